// Genotype file reading shared by the single-marker and the multi-marker scans:
// the file loop, the progress checkpoint, the end-of-file report and the
// totals.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "chrom_name.h"
#include "error.h"
#include "geno_source.h"
#include "state.h"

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
// addition of its records to the totals. A file known to hold markers
// (holds_markers: none of them was in --range) is not empty.
void report_file_finished(run_state& st, const std::string& name, std::int64_t records,
                          const scan_wording& w, bool holds_markers = false);
// After the finishing line: the markers skipped for more than two alleles
// (when any) and, with in_range >= 0, the number inside --range.
void report_file_extras(const std::string& name, std::int64_t skipped, std::int64_t in_range);
// Totals (markers read, rows written) and average speed, then "#", after
// the warning of warn_nothing_selected.
void print_scan_totals(run_state& st);
// A scan that wrote no row because --range or --only left every marker out:
// a warning naming the selection and the counts (for --range, the
// chromosomes of the ranges beside those of the files).
void warn_nothing_selected(const run_state& st);

// Takes each genotype file of st.inputs in turn (st.cfg.geno_file naming the
// current one; st.cfg.geno_files, the command line's list, is left as it
// is), opens it when its source is not open yet, reads its markers, makes the progress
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
// unrepaired (the internal consistency check). With `without`, (sized n)
// flags the individuals whose triple as read summed to 0 or less.
bool normalise_probabilities(marker_data& m, int n, std::vector<char>* without = nullptr);
// For groups of traits whose tests read only the marker's sums and centred
// dosage: from m normalised individual by individual (`without` flagging
// those without information as read), for each group the sums s0, s1, s2,
// ninfo, the centred dosage d and its sxx of the individuals at places
// at[k], into *g[k] (with the marker's text fields), exactly as
// restrict_marker, normalise_probabilities and precompute_mean give them on
// those individuals alone (the missing ones repaired over them).
// x is scratch of one value per individual of m.
void group_dosage(const std::vector<const std::vector<int>*>& at, const marker_data& m,
                  const std::vector<char>& without, std::vector<double>& x, const std::vector<marker_data*>& g);
// The probabilities as read (and with `calls` the called genotypes) of the
// individuals at places `at` of `from`, into `to` (sized for them), with the
// marker's text fields.
void restrict_marker(const marker_data& from, const std::vector<int>& at, bool calls, marker_data& to);

// ---- implementation of the template ----
namespace scan_detail {
// Counters of the file being read.
struct file_scan {
  std::int64_t count = 0;     // markers read
  std::int64_t in_range = 0;  // of them inside --range (when the scan filters)
  std::int64_t markers = -1;  // markers the header announces, -1 when unknown
  bool filter = false;        // the scan filters on --range
  chrom_list chroms;          // when it does: the chromosomes of the markers read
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
        fs.chroms.add(m->id1);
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
