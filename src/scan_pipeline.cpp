// The single-marker scan: each record is prepared (calls, copy line,
// normalisation, every test that draws no random numbers, the row's text) in
// a work area, then written in record order, where the tests that draw random
// numbers run first.
#include <algorithm>
#include <iostream>

#include "dosage_adjust.h"
#include "exit_status.h"
#include "geno_scan.h"
#include "marker_work.h"
#include "phases.h"
#include "results_writer.h"
#include "test_table.h"

void row_text::integer(long long v) {
  char buf[24];
  int n = std::snprintf(buf, sizeof buf, " %lld", v);
  s_.append(buf, static_cast<size_t>(n));
}

void marker_work::setup(const run_state& st) {
  const int n = st.ph.n;
  m.resize(n);
  if (st.sw.test_beta) y_syn.assign(n, 0.0);
  if (dosage_adjusted(st)) size_dosage_scratch(st.adj, adj);
  if (st.sw.mixture) mixw.reserve_for(st.sw.mixture_components);
  if (st.sw.method_binary) logit.X = st.ph.X;
  mixw.errors = &errors;
  holes.reserve(32);
}

namespace {

// The worker's part of a record whose probabilities are read: everything up
// to the row's text, from the read-only run state.
void prepare_marker(const run_state& st, marker_work& w) {
  const run_switches& sw = st.sw;
  marker_data& m = w.m;
  const int n = st.ph.n;
  w.status = status_ok;
  w.errors.clear();
  w.skip = sw.only && st.only_set.find(m.id2) == st.only_set.end();
  if (w.skip) return;
  if (sw.method_call || sw.test_hw || sw.copy_calls) call_genotypes(m, n, sw.call_thresh, m.calls);
  if (sw.copy) form_copy_line(st, m, w.copy);
  if (!normalise_probabilities(m, n)) {
    w.errors = "!\n! fatal internal error : could not kludge individual(s) with p0+p1+p2=0\n"
               "!                        line " + std::to_string(m.record) + " snp " + m.id2 +
               "\n!\n";
    w.status = status_kludge_failed;
    return;
  }
  form_row(st, w);
}

void print_errors(const std::string& e) {
  if (e.empty()) return;
  std::cout.flush();
  std::cerr << e;
  std::cerr.flush();
}

// The writer's part, in record order: copy line, messages, the tests of the
// ordered lane, the row. Returns the exit status.
int write_marker(run_state& st, marker_work& w) {
  if (w.skip) return status_ok;
  if (st.sw.copy) {
    st.copy.line().append(w.copy.str());
    if (!st.copy.end_line()) return fatal_write_failed(st.copy.name());
  }
  print_errors(w.errors);
  if (w.status != status_ok) return w.status;
  const int s = finish_row(st, w);
  if (s != status_ok) return s;
  st.results.line().append(finished_row(w));
  if (!st.results.end_line()) return fatal_write_failed(st.results.name());
  return status_ok;
}

}  // namespace

int run_single_scan(run_state& st) {
  marker_work w;
  w.setup(st);
  start_scan_clock(st.totals);

  int s = for_each_record(st, w.m, single_scan_wording, [&](marker_data&) -> int {
    prepare_marker(st, w);
    return write_marker(st, w);
  });
  if (s != status_ok) return s;

  s = close_outputs(st);
  if (s != status_ok) return s;
  print_scan_totals(st);
  return status_ok;
}
