#include "output.h"

#include <cerrno>
#include <cstdio>

text_out::~text_out() {
  if (f_) std::fclose(f_);
}

bool text_out::open(const std::string& name) {
  name_ = name;
  failed_ = false;
  line_.clear();
  f_ = std::fopen(name.c_str(), "w");
  return f_ != nullptr;
}

void append_number(std::string& s, double v) {
  // The standard streams' default floating-point form is printf's %g with
  // precision 6, which also spells not-a-number and infinity as nan and inf.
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
  if (std::fwrite(line_.data(), 1, line_.size(), f_) != line_.size() || std::fflush(f_) != 0)
    failed_ = true;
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
