// Checked, line-at-a-time text output for the results and copy files.
//
// A line is assembled in memory and handed to the file in one series of
// writes when it is ended, so that a file cut short by a failure holds only
// complete lines. Every write, sync and close is checked; once one fails the
// object stays failed and the caller ends the run with "could not write
// output file", giving the system's reason.
//
// A file is opened in two steps. open() opens it without changing it (created
// when missing) and takes an exclusive advisory lock on it, so that a second
// run writing the same file stops before it touches it; start() empties it
// once every check of the start-up has passed. A run that ends before start()
// leaves an existing file as it was (and removes one that it created).
//
// The length of the complete lines of each open output is published for the
// signal handler (install_stop_handlers): an interrupted run cuts its outputs
// back to their last complete row. The results file is the primary output:
// each of its rows marks the point to which all outputs are cut back, so that
// the copy file keeps the lines of the same markers.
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

  enum class open_result { ok, cannot_open, locked };
  // Opens the file for writing without truncating it and locks it. primary:
  // this is the results file, whose rows are the cutting points.
  open_result open(const std::string& name, bool primary);
  // Empties the file (a regular file; other files are written as they are).
  // False when that fails.
  bool start();
  bool is_open() const { return fd_ >= 0; }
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

  // Ends the line and writes it. Returns false after a write failure.
  bool end_line();
  // Syncs the file to storage and closes it; false when anything failed.
  bool close();
  bool failed() const { return failed_; }
  // The system's reason for the first failure ("" while nothing failed).
  const char* failure() const;

  // Bytes and lines of complete lines in the file.
  unsigned long long committed() const { return committed_; }
  long long lines() const { return lines_; }
  // Cuts the file back to the first `length` bytes holding `lines` lines
  // (a point committed() and lines() gave earlier). False when that fails.
  bool cut_back(unsigned long long length, long long lines);

 private:
  void fail(int err);
  void publish();

  int fd_ = -1;
  int slot_ = -1;          // index in the table the signal handler reads
  bool regular_ = false;   // a regular file: it can be truncated
  bool created_ = false;   // open() created the file
  bool started_ = false;
  bool primary_ = false;
  std::string name_;
  std::string line_;
  bool failed_ = false;
  int errno_ = 0;
  unsigned long long committed_ = 0;  // bytes of complete lines written
  long long lines_ = 0;
};

// Appends v in the default stream format (as `os << v` would) to s.
void append_number(std::string& s, double v);

// Installs the handlers of SIGINT, SIGTERM and SIGHUP: the outputs are cut
// back to the last complete row of the results file, standard error says
// which signal ended the run and how many markers were written, and the
// process exits with status 128 + the signal number. Called once, from the
// main thread, before any output is opened.
void install_stop_handlers();
