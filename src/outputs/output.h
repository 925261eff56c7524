// Checked, line-at-a-time text output for the results and copy files.
//
// A line is assembled in memory and handed to the file in one series of
// writes when it is ended, so that a file cut short by a failure holds only
// complete lines. Every write, sync and close is checked; once one fails the
// object stays failed and the caller ends the run with "could not write
// output file", giving the system's reason.
//
// A file whose name ends in ".gz" is written compressed, in BGZF blocks (the
// gzip members of at most 64 KiB of text that bgzip writes), so that gzip
// reads it and htslib's readers take it as BGZF. Its lines gather in the block
// being filled, and a block is written when the next line would not fit:
// blocks end at line ends wherever a line fits in one, and every block in the
// file is complete. On the way out, a failed run included, the last lines go
// out in a final block followed by the end-of-file block.
//
// A file is opened in two steps. open() opens it without changing it (created
// when missing) and takes an exclusive advisory lock on it, so that a second
// run writing the same file stops before it touches it; start() empties it
// once every check of the start-up has passed. A run that ends before start()
// leaves an existing file as it was (and removes one that it created).
//
// For the signal handler (install_stop_handlers) the outputs publish one
// cut point: for every open output a length that ends on a complete line,
// all of them holding the lines of the same markers (the results file one
// header line more), so that an interrupted run keeps, in every output, the
// markers whose rows the results file keeps. A compressed file can only be
// cut at the end of a block, so one output leads: the results file when it
// is compressed, else a compressed copy, else the results file. Each time the
// leading output can be cut after a further marker (a row of a plain file, a
// block written at a line end), the others give their point after the same
// marker: a plain file from its last two line ends, a compressed one by
// writing the block being filled up to that marker (which the lead's rare
// blocks make rare).
#pragma once

#include <cstdio>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"
#include "live_outputs.h"
#include "number_text.h"


// The fields of a results row (or a copy line) appended to the text that D
// holds (D::line() gives it). Numbers use the default stream format (six
// significant digits, "nan"/"inf" as such); every field but word() is led by
// one blank.
template <class D>
class row_fields {
 public:
  void word(std::string_view s) { text().append(s); }
  void sep_word(std::string_view s) {
    text().push_back(' ');
    text().append(s);
  }
  void num(double v) {
    text().push_back(' ');
    append_number(text(), v);
  }
  void integer(long long v) {
    char buf[24];
    const int n = std::snprintf(buf, sizeof buf, " %lld", v);
    text().append(buf, static_cast<size_t>(n));
  }
  void na(int count = 1) {
    for (int i = 0; i < count; ++i) text().append(" NA");
  }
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

 private:
  std::string& text() { return static_cast<D*>(this)->line(); }
};

class text_out : public row_fields<text_out> {
 public:
  text_out() = default;
  text_out(const text_out&) = delete;
  text_out& operator=(const text_out&) = delete;
  ~text_out();

  enum class open_result { ok, cannot_open, locked };
  // Opens the file for writing without truncating it and locks it. primary:
  // this is the results file, whose rows an interrupted run counts.
  // header: its first line is a header, no marker's (the results file's and
  // the summary statistics').
  open_result open(const std::string& name, bool primary, bool header);
  // Empties the file (a regular file; other files are written as they are).
  // False when that fails.
  bool start();
  bool is_open() const { return fd_ >= 0; }
  bool started() const { return started_; }
  const std::string& name() const { return name_; }

  std::string& line() { return line_; }                        // for specialised formatters

  // Ends the line and writes it. Returns false after a write failure.
  bool end_line();
  // Syncs the file to storage and closes it; false when anything failed.
  // The first output of several to close first brings the cut point up to
  // every line written (see sync_outputs).
  bool close();
  bool failed() const { return failed_; }
  // The system's reason for the first failure, or for a failed open() ("" while
  // nothing failed).
  const char* failure() const;

  bool compressed() const { return gz_; }
  bool is_primary() const { return primary_; }

  // A plain file may hold its ended lines in memory (set before start()):
  // a run writing many files at once (the results files of several traits)
  // then writes each in large pieces, at points where every file is at the
  // same row, instead of one write per line. The lines held go out at
  // flush() and on close(); the cut point follows what the file holds; like
  // a compressed output, a signal makes the run stop at the next row of the
  // primary file, when every held line is written.
  void hold_lines() { hold_ = !gz_; }
  bool holds_lines() const { return hold_; }
  std::size_t held_bytes() const { return held_.size(); }
  // Writes the lines held. False after a write failure.
  bool flush();
  // Complete lines ended so far (held ones included).
  long long lines() const { return lines_; }
  // The markers they hold: the lines, less a header.
  long long markers() const { return markers_in(lines_); }

  // A point of the output, between two lines, to cut it back to later.
  struct point {
    unsigned long long length = 0;       // bytes of text (uncompressed) before it
    long long lines = 0;
    unsigned long long file_length = 0;  // compressed: bytes of the blocks written
    unsigned long long aligned = 0;      // and the last block end at a line end
    long long aligned_lines = 0;
    std::string pending;                 // and the text of the block being filled
    long long before_last = -1;          // the line end before the last line (plain)
    long long last_start = -1;           // where the last line starts in `pending`
    // The outputs' cut point at that moment (the lengths of the slots in
    // use), unless it was remembered without it.
    bool has_cut_point = false;
    std::vector<long long> held;
    long long held_rows = -1;
  };
  // The current point into p (reusing its storage), with the outputs' cut
  // point of the moment unless `with_cut_point` is false (several outputs
  // remembered at one moment need it once: restore_cut_point).
  void remember(point& p, bool with_cut_point = true) const;
  // True when lines were ended since p was remembered.
  bool moved_since(const point& p) const { return committed_ != p.length; }
  // Cuts the output back to p (remembered since the last start()). False
  // when that fails. The cut point goes back to the one of that moment
  // first; sync_outputs() brings it forward once every output is cut back.
  bool cut_back(const point& p);

  // A length to cut this output back to that leaves exactly `m` markers,
  // into *len; -1 for an output not started (it is left as it is). With
  // `force` a compressed output writes the block being filled up to that
  // marker when no block ends there. False when there is no such length:
  // `m` is not the last marker nor the one before, or without `force`.
  bool cut_length(long long m, bool force, long long* len);

 private:
  long long markers_in(long long lines) const { return header_ && lines > 0 ? lines - 1 : lines; }
  // This output's own cut point moved to `m` markers: the lead publishes the
  // point of all; another output, its longer length for the markers already
  // published (the results header).
  void moved(long long m);
  void fail(int err);
  // After a failed write: the file back to the last block that ended a line.
  void drop_partial_block();
  bool write_all(const void* data, size_t n);
  bool write_block(const char* text, size_t n);
  bool end_line_compressed();
  bool finish_compressed();

  int fd_ = -1;
  int slot_ = -1;          // index in the table the signal handler reads
  bool regular_ = false;   // a regular file: it can be truncated
  bool created_ = false;   // open() created the file
  bool started_ = false;
  bool primary_ = false;
  bool header_ = false;    // the first line is a header
  std::string name_;
  std::string line_;
  bool failed_ = false;
  int errno_ = 0;
  unsigned long long committed_ = 0;  // bytes of complete lines written (held ones included)
  long long before_last_ = -1;        // committed_ before the last line, -1 unknown
  long long lines_ = 0;
  // Held lines: the text not written yet; what the file itself holds.
  bool hold_ = false;
  std::string held_;
  unsigned long long written_ = 0;
  long long written_lines_ = 0;
  // Compressed output.
  bool gz_ = false;
  std::string block_;                 // text of the block being filled
  std::unique_ptr<unsigned char[]> zbuf_;
  unsigned long long file_length_ = 0;  // bytes of the blocks written
  unsigned long long aligned_ = 0;      // file length at the last block that ended a line
  long long aligned_lines_ = 0;         // lines before that point
  long long last_start_ = -1;           // offset in block_ where the last line starts, -1: not in it
};

// At a moment when every open output holds the same markers (after a
// cut-back, at the end of the scan): the cut point moves to all of them, each
// compressed output writing the block it is filling. Nothing moves when the
// outputs hold different numbers of markers.
void sync_outputs();

// Publishes the outputs' cut point kept in p (when it has one), before
// outputs remembered at that moment are cut back.
void restore_cut_point(const text_out::point& p);

// A write failure of an output, reported; returns the exit status.
inline int fatal_write_failed(const text_out& o) { return report(write_failed(o.name(), o.failure())); }
