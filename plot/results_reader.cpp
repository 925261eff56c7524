/*
 * Reads a plain or gzip file in blocks into one buffer and cuts it into lines, then fields. next()
 * hands out views into that buffer and calls fill() when no line end is left in it, which may move
 * or reallocate the bytes. A line, and the fields cut from it, must therefore be used or copied
 * before the next call of next(), open() or the destructor.
 */
#include "results_reader.h"

#include <cstring>

namespace kplot {

namespace {
constexpr std::size_t kBlock = 1 << 20;
inline bool is_blank(char c) { return c == ' ' || c == '\t'; }
}  // namespace

bool line_reader::open(const std::string& path) {
  close();
  gz_ = gzopen(path.c_str(), "rb");
  if (!gz_) return false;
  gzbuffer(gz_, 256 * 1024);
  buf_.resize(2 * kBlock);
  begin_ = end_ = 0;
  eof_ = failed_ = false;
  error_.clear();
  line_no_ = 0;
  return true;
}

void line_reader::close() {
  if (gz_) gzclose(gz_);
  gz_ = nullptr;
}

bool line_reader::fill() {
  if (eof_ || failed_) return false;
  if (begin_ > 0) {
    std::memmove(buf_.data(), buf_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  // At least 1 MiB stays free, so a return of 0 means end of data, and long lines fit: 1.5 MiB
  // unread grows the buffer to 2.5 MiB.
  if (buf_.size() - end_ < kBlock) buf_.resize(end_ + kBlock);
  int got = gzread(gz_, buf_.data() + end_, static_cast<unsigned>(buf_.size() - end_));
  if (got < 0) {
    int code = 0;
    const char* msg = gzerror(gz_, &code);
    failed_ = true;
    error_ = msg ? msg : "read error";
    return false;
  }
  if (got == 0) {
    eof_ = true;
    return false;
  }
  end_ += static_cast<std::size_t>(got);
  return true;
}

bool line_reader::next(std::string_view& line) {
  if (!gz_) return false;
  std::size_t scanned = begin_;
  for (;;) {
    const char* start = buf_.data() + scanned;
    const void* nl = std::memchr(start, '\n', end_ - scanned);
    if (nl) {
      std::size_t stop = static_cast<const char*>(nl) - buf_.data();
      std::size_t len = stop - begin_;
      if (len > 0 && buf_[stop - 1] == '\r') --len;
      line = std::string_view(buf_.data() + begin_, len);
      begin_ = stop + 1;
      ++line_no_;
      return true;
    }
    // Kept relative to begin_ because fill() shifts the unread bytes: with begin_ 100 and end_
    // 160, the search resumes at 60.
    std::size_t offset = end_ - begin_;
    if (!fill()) {
      // After a read error the partial line is withheld.
      if (failed_ || begin_ == end_) return false;
      // last line without a line end
      std::size_t len = end_ - begin_;
      if (buf_[end_ - 1] == '\r') --len;
      line = std::string_view(buf_.data() + begin_, len);
      begin_ = end_;
      ++line_no_;
      return true;
    }
    scanned = begin_ + offset;
  }
}

void split_fields(std::string_view line, std::vector<std::string_view>& out) {
  out.clear();
  std::size_t i = 0, n = line.size();
  while (i < n) {
    while (i < n && is_blank(line[i])) ++i;
    if (i == n) break;
    std::size_t j = i;
    while (j < n && !is_blank(line[j])) ++j;
    out.emplace_back(line.data() + i, j - i);
    i = j;
  }
}

bool pick_fields(std::string_view line, const std::vector<std::size_t>& wanted,
                 std::vector<std::string_view>& out) {
  out.resize(wanted.size());
  const char* p = line.data();
  const char* end = p + line.size();
  std::size_t field = 0;
  // k advances only on a match, so {0, 2} on "a b c d" stops after c; a repeated or descending
  // index never matches and ends in false.
  for (std::size_t k = 0; k < wanted.size(); ++field) {
    while (p != end && is_blank(*p)) ++p;
    if (p == end) return false;
    const char* start = p;
    while (p != end && !is_blank(*p)) ++p;
    if (field == wanted[k]) out[k++] = std::string_view(start, static_cast<std::size_t>(p - start));
  }
  return true;
}

}  // namespace kplot
