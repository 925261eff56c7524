#include "output.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>

text_out::~text_out() {
  if (f_) std::fclose(f_);
}

bool text_out::open(const std::string& name) {
  name_ = name;
  failed_ = false;
  committed_ = 0;
  line_.clear();
  f_ = std::fopen(name.c_str(), "w");
  // Each line goes out in one write of its own, so nothing of a failed line
  // stays buffered to reach the file later.
  if (f_) std::setvbuf(f_, nullptr, _IONBF, 0);
  return f_ != nullptr;
}

void append_number(std::string& s, double v) {
  // The standard streams' default floating-point form is printf's %g with
  // precision 6, which also spells infinity as inf. Not-a-number is written
  // "nan" whatever its sign bit (0/0 on this hardware sets it).
  if (std::isnan(v)) {
    s.append("nan");
    return;
  }
  char buf[32];
  int n = std::snprintf(buf, sizeof buf, "%g", v);
  s.append(buf, static_cast<size_t>(n));
}

void text_out::num(double v) {
  line_.push_back(' ');
  append_number(line_, v);
}

void text_out::integer(long long v) {
  char buf[24];
  int n = std::snprintf(buf, sizeof buf, " %lld", v);
  line_.append(buf, static_cast<size_t>(n));
}

bool text_out::end_line() {
  line_.push_back('\n');
  if (!f_ || failed_) {
    failed_ = true;
    line_.clear();
    return false;
  }
  if (std::fwrite(line_.data(), 1, line_.size(), f_) != line_.size() || std::fflush(f_) != 0) {
    failed_ = true;
    // Drop whatever part of this line reached the file, so that the file ends
    // with the last complete line (harmless where truncation is impossible).
    if (ftruncate(fileno(f_), static_cast<off_t>(committed_)) != 0) {
    }
  } else {
    committed_ += line_.size();
  }
  line_.clear();
  return !failed_;
}

bool text_out::close() {
  if (!f_) return !failed_;
  if (std::fflush(f_) != 0) failed_ = true;
  if (std::fclose(f_) != 0) failed_ = true;
  f_ = nullptr;
  return !failed_;
}
