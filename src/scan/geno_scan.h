// Genotype file reading shared by the single-marker and the multi-marker scans:
// the record reader, the progress checkpoint, the end-of-file report, the
// totals and the fatal messages of the scan.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "geno_source.h"
#include "gzstream.h"
#include "state.h"

// Outcome of reading part of a genotype record.
enum class record_status {
  ok,              // the part was read
  end_of_file,     // the data ended cleanly before the first text field
  unexpected_end,  // the data failed inside the text fields, or zlib failed
  bad_probability, // a probability is unreadable or negative, or the data failed inside it
  wrong_count      // the line ends before, or goes on after, the fields of one record
};

// Reads whitespace-separated tokens straight from the stream buffer's memory
// and converts probabilities with std::from_chars. A record is one line: the
// five text fields and the probabilities, then the line ends ('\n' or the end
// of the data; other white space before it is allowed). Lines holding only
// white space are passed over. One reader serves one file at a time; its
// scratch space is kept from file to file.
class geno_reader {
 public:
  geno_reader();

  // Opens name as an igzstream. False when the stream is not good afterwards.
  bool open(const std::string& name);
  // Closes the file. False when zlib reported a failure at any point.
  bool close();
  bool is_open() { return in_.rdbuf()->is_open(); }

  // The five text fields id1, id2, pos, alleleA, alleleB into m, from the
  // next line that is not blank. end_of_file only when no field was read and
  // the data ended cleanly; wrong_count when the line ends before the fifth.
  record_status read_fields(marker_data& m);
  // One triple per inclusion flag; the triples of flagged (analysed)
  // individuals go, in order, into m.p0, m.p1, m.p2, which hold at least as
  // many entries as there are true flags. Then the line must end:
  // wrong_count when it ends before the last probability or holds more.
  record_status read_probabilities(marker_data& m, const std::vector<char>& include);

  // The line number in the file of the record being read (1 = first line).
  std::int64_t record_line() const { return record_line_; }
  // After wrong_count: the number of fields on that line.
  std::int64_t line_fields() const { return line_fields_; }

  // Lower level: the next token, wherever it is (line ends are passed over
  // and counted). 1 = token in *tok (valid until the next call), 0 = clean
  // end of data, -1 = the data failed, -2 = a token longer than
  // max_token_bytes (binary data, most likely; reading stops there).
  int next_token(std::string_view* tok);
  static constexpr std::size_t max_token_bytes = std::size_t(1) << 20;

  // Why the last reading failed, in a few words ("" when the data did not
  // fail: a clean end, or a token that is not a number).
  const char* failure();

  // The gzip member the last bytes read came from, and the member found
  // damaged (-1: none); see gzstreambuf. check_member() reads on to the end
  // of the current member after a record that could not be read, so that
  // damage there is known.
  int member() { return in_.rdbuf()->member(); }
  int damaged_member() { return in_.rdbuf()->damaged_member(); }
  void check_member() { in_.rdbuf()->finish_member(); }

  // For a reader that takes whole lines: passes over white space and line
  // ends to the start of the next record (1; 0 at a clean end of data, -1
  // when the data failed, as read_fields would find them), the stream
  // buffer itself, and the line end the caller consumed.
  int start_line() {
    const int r = skip_space(true);
    if (r == 1) record_line_ = line_;
    return r;
  }
  gzstreambuf& buffer() { return *in_.rdbuf(); }
  void count_line() { ++line_; }

 private:
  // Passes over white space. With lines, line ends too (counted); without,
  // it stops at a '\n' and returns 2. Otherwise 1 at a token, 0 at a clean
  // end of data, -1 when the data failed.
  int skip_space(bool lines);
  // The token that starts at the reading position; 1, -1 or -2 as next_token.
  int take_token(std::string_view* tok);
  // After the last probability: the rest of the line must be blank. Returns
  // ok (the line end consumed) or wrong_count (line_fields_ set).
  record_status end_line(std::int64_t fields_read);
  // Remembers a negative probability for failure().
  void note_negative(std::string_view tok);

  igzstream in_;
  std::string scratch_;
  std::string detail_;  // what failure() says about a negative probability
  bool too_long_ = false;
  std::int64_t line_ = 1;         // line of the reading position
  std::int64_t record_line_ = 0;  // line of the current record
  std::int64_t line_fields_ = 0;
};

// Reads a probability as stream extraction into a double would for a plain
// decimal (one leading '+' allowed); the whole token must be the number.
// Written forms of infinity and not-a-number are rejected, as is overflow,
// and so is a negative number: a minus sign is allowed only before a zero
// ("-0", "-0.000").
bool parse_probability(std::string_view tok, double* v);
// True when a token read as the number v is a negative number: v below
// zero, or a nonzero mantissa written with a minus sign that rounded to zero.
bool is_negative_number(std::string_view tok, double v);

// Scan wording: the single-marker scan says "snp" and "processing", the
// multi-marker scan "line" and "reading".
struct scan_wording {
  const char* progress_noun;   // "# processing <noun> [ ..."
  const char* finished_verb;   // "# finished <verb> genotype file [ ..."
};
extern const scan_wording single_scan_wording;
extern const scan_wording locus_scan_wording;

// Starts the scan clock and resets the totals.
void start_scan_clock(scan_totals& t);
// Progress checkpoint after record m.record of the current file (called when
// the count is a multiple of progress_interval): accumulates processor time
// and, when progress reporting is on, prints the carriage-return line.
constexpr int progress_interval = 20;
// With the number of markers of the file known (markers > 0) the line also
// shows how far the file is and the time left at the speed so far; `passed`
// is the number of markers the source has passed over unread (more than two
// alleles), which count towards the file's markers but not m.record.
void progress_checkpoint(run_state& st, const marker_data& m, const scan_wording& w,
                         std::int64_t markers = -1, std::int64_t passed = 0);
// End of one file that ended normally: finishing line, empty-file warning or
// addition of its records to the totals.
void report_file_finished(run_state& st, const std::string& name, std::int64_t records,
                          const scan_wording& w);
// After the finishing line: the markers skipped for more than two alleles
// (when any) and, with in_range >= 0, the number inside --range.
void report_file_extras(const std::string& name, std::int64_t skipped, std::int64_t in_range);
// Totals and average speed, then "#".
void print_scan_totals(run_state& st);

// Fatal messages of the scan (framed on standard error). Each returns the exit
// status to hand back.
int fatal_cannot_open_genotype(const std::string& name);
// A non-empty `why` (geno_reader::failure) adds a line saying what failed.
// A non-empty `removed` (remove_damaged_rows) is a further line.
int fatal_unexpected_termination(const std::string& name, const char* why = "",
                                 const std::string& removed = "");
int fatal_bad_probability(const std::string& name, std::int64_t record, const std::string& id2,
                          const char* why = "", const std::string& removed = "");
// A line that does not hold exactly one record: `fields` fields where the
// five text fields and `expected` probabilities belong (id2 is named when
// the line holds all five text fields); `counted` names what the triples are
// counted by.
int fatal_wrong_field_count(const std::string& name, std::int64_t line, const std::string& id2,
                            std::int64_t fields, std::int64_t expected,
                            const char* counted = "data lines of the phenotype file");
// A non-empty `why` (text_out::failure) adds the system's reason.
int fatal_write_failed(const std::string& name, const char* why = "");
inline int fatal_write_failed(const text_out& o) { return fatal_write_failed(o.name(), o.failure()); }

// Framed blocks: "!", the lines, "!"; errors on standard error, warnings on
// standard output.
void error_block(std::initializer_list<std::string_view> lines);
void warning_block(std::initializer_list<std::string_view> lines);

// Takes each genotype file of st.inputs in turn (with its name from the front
// of st.cfg.geno_files, st.cfg.geno_file naming the current one), opens it
// when its source is not open yet, reads its markers, makes the progress
// checkpoints and calls on_record(m) for each marker delivered (with
// --range, only those in the ranges); a non-zero result of on_record ends
// the scan with that status. Reports every file's end and the fatal reading
// errors. Does not print the totals. Returns the exit status.
template <class F>
int for_each_record(run_state& st, marker_data& m, const scan_wording& w, F&& on_record);
// The same with the record read into *slot() each time (a null slot ends the
// scan: the status comes from defer->drain) and, with `defer`, the progress
// checkpoints and the end-of-file report deferred as next_record says.
namespace scan_detail { struct deferral; }
template <class S, class F>
int for_each_record_into(run_state& st, S&& slot, const scan_wording& w, F&& on_record,
                         scan_detail::deferral* defer);

// The single-marker scan's own steps, exposed for the tests.
// Called genotypes from the probabilities as read.
void call_genotypes(const marker_data& m, int n, double thresh, std::vector<int>& calls);
// Normalisation and missing-genotype rule; false when individuals were left
// unrepaired (the internal consistency check).
bool normalise_probabilities(marker_data& m, int n);

// ---- implementation of the template ----
namespace scan_detail {
// Counters of the file being read.
struct file_scan {
  std::int64_t count = 0;     // markers read
  std::int64_t in_range = 0;  // of them inside --range (when the scan filters)
  std::int64_t markers = -1;  // markers the header announces, -1 when unknown
  bool filter = false;        // the scan filters on --range
};
int open_file(run_state& st, geno_input& in, file_scan& fs);
// Reads the next marker into m (m.record = its number in the file). False at
// the end of the file: *status is then 0 after a normal end (already
// reported), or the exit status after the fatal message.
//
// With a pipeline (`defer` not null) nothing about the records in flight may
// be printed ahead of their rows: the record's progress checkpoint is only
// flagged in defer->progress_due, and before the end-of-file report or a
// fatal message defer->drain(defer->ctx) writes every record read before;
// a non-zero status from it ends the scan with nothing more printed.
struct deferral {
  int (*drain)(void* ctx);
  // A record read but outside --range: its checkpoint still comes in order.
  void (*pass)(void* ctx);
  void* ctx;
  // After a file is opened: may read records ahead of the normal reading
  // (each as a whole line); the normal reading goes on from where it stops.
  // A non-zero status ends the scan.
  int (*lines)(void* ctx, geno_input& in, file_scan& fs) = nullptr;
  bool progress_due = false;
  int member = -1;            // gzip member of the record, for note_record_member
  std::int64_t markers = -1;  // markers of the file, for the progress line
  std::int64_t passed = 0;    // markers the source passed over so far, likewise
};
bool next_record(run_state& st, geno_source& src, marker_data& m, file_scan& fs,
                 const scan_wording& w, int* status, deferral* defer = nullptr);
bool in_ranges(const run_state& st, const marker_data& m);
}  // namespace scan_detail

template <class F>
int for_each_record(run_state& st, marker_data& m, const scan_wording& w, F&& on_record) {
  return for_each_record_into(
      st, [&]() -> marker_data* { return &m; }, w, on_record, nullptr);
}

template <class S, class F>
int for_each_record_into(run_state& st, S&& slot, const scan_wording& w, F&& on_record,
                         scan_detail::deferral* defer) {
  while (!st.inputs.empty()) {
    geno_input in = std::move(st.inputs.front());
    st.inputs.pop_front();
    st.cfg.geno_file = in.name;
    if (!st.cfg.geno_files.empty()) st.cfg.geno_files.pop_front();
    scan_detail::file_scan fs;
    int s = scan_detail::open_file(st, in, fs);
    if (s != 0) return s;
    if (defer && defer->lines) {
      s = defer->lines(defer->ctx, in, fs);
      if (s != 0) return s;
    }
    for (;;) {
      marker_data* m = slot();
      if (m == nullptr) return defer ? defer->drain(defer->ctx) : 0;
      if (!scan_detail::next_record(st, *in.source, *m, fs, w, &s, defer)) break;
      if (fs.filter) {
        if (!scan_detail::in_ranges(st, *m)) {
          if (defer) defer->pass(defer->ctx);
          continue;
        }
        ++fs.in_range;
      }
      s = on_record(*m);
      if (s != 0) return s;
    }
    if (s != 0) return s;
  }
  return 0;
}
