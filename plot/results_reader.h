// Line-by-line reading of results tables (plain text or gzip) in large
// blocks, and splitting of lines into blank-separated fields.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kplot {

class line_reader {
 public:
  line_reader() = default;
  line_reader(const line_reader&) = delete;
  line_reader& operator=(const line_reader&) = delete;
  ~line_reader() { close(); }

  // Opens a plain or gzip-compressed file; false when it cannot be opened.
  bool open(const std::string& path);
  void close();

  // The next line without its line end ("\n" or "\r\n"). False at the end of
  // the file or on a read error (then failed() is true).
  bool next(std::string_view& line);
  bool failed() const { return failed_; }
  std::string error_text() const { return error_; }
  unsigned long long line_number() const { return line_no_; }

 private:
  bool fill();

  gzFile gz_ = nullptr;
  std::vector<char> buf_;
  std::size_t begin_ = 0;  // first unread byte
  std::size_t end_ = 0;    // one past the last valid byte
  bool eof_ = false;
  bool failed_ = false;
  std::string error_;
  unsigned long long line_no_ = 0;
};

// Splits on blanks and tabs (runs count as one separator).
void split_fields(std::string_view line, std::vector<std::string_view>& out);

// Picks fields by column index from a line without splitting all of it.
// wanted must be sorted ascending and free of repeats; out gets one view per
// wanted index. False when the line has too few fields.
bool pick_fields(std::string_view line, const std::vector<std::size_t>& wanted,
                 std::vector<std::string_view>& out);

}  // namespace kplot
