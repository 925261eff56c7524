// Checked, line-at-a-time text output for the results and copy files.
//
// A line is assembled in memory and handed to the file, then flushed, when it is
// ended, so that a file cut short by a failure holds only complete lines. Every
// write, flush and close is checked; once one fails the object stays failed and
// the caller ends the run with "could not write output file".
#pragma once

#include <cstdio>
#include <initializer_list>
#include <string>
#include <string_view>

class text_out {
 public:
  text_out() = default;
  text_out(const text_out&) = delete;
  text_out& operator=(const text_out&) = delete;
  ~text_out();

  // Creates or truncates the file. Returns false when it cannot be opened.
  bool open(const std::string& name);
  bool is_open() const { return f_ != nullptr; }
  const std::string& name() const { return name_; }

  // Appends to the current line. Numbers use the default stream format
  // (six significant digits, "nan"/"inf" as such).
  void word(std::string_view s) { line_.append(s); }           // no separator
  void sep_word(std::string_view s) { line_.push_back(' '); line_.append(s); }
  void num(double v);                                          // " " + v
  void integer(long long v);                                   // " " + v
  void na(int count = 1) { for (int i = 0; i < count; ++i) line_.append(" NA"); }
  // A test's fields: its values when it succeeded, otherwise one NA for each;
  // the second form leads with a count (calls used, iterations, kept draws).
  void values_or_na(bool ok, std::initializer_list<double> values) {
    if (ok)
      for (double v : values) num(v);
    else
      na(static_cast<int>(values.size()));
  }
  void count_values_or_na(bool ok, long long count, std::initializer_list<double> values) {
    if (ok)
      integer(count);
    else
      na();
    values_or_na(ok, values);
  }
  std::string& line() { return line_; }                        // for specialised formatters

  // Ends the line, writes and flushes it. Returns false after a write failure.
  bool end_line();
  // Writes what is pending and closes the file; false when anything failed.
  bool close();
  bool failed() const { return failed_; }

 private:
  std::FILE* f_ = nullptr;
  std::string name_;
  std::string line_;
  bool failed_ = false;
  unsigned long long committed_ = 0;  // bytes of complete lines written
};

// Appends v in the default stream format (as `os << v` would) to s.
void append_number(std::string& s, double v);
