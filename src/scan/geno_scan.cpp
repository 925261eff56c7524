// Genotype file scan: inclusion list, the file loop, progress and totals, and
// the single-marker scan's own steps.
#include "input_file.h"
#include "geno_scan.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <system_error>

#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "console.h"
#include "bounded_read.h"
#include "console.h"
#include "error.h"
#include "geno_errors.h"
#include "geno_range.h"
#include "exit_status.h"
#include "methods.h"
#include "phases.h"
#include "results_writer.h"
#include "rmath.h"

namespace {

void out_line(const std::string& s) { console::line(s); }

double clock_seconds(long reading) { return static_cast<double>(reading) / 1000000.0; }

}  // namespace

// ---------------------------------------------------------------- progress and totals

const scan_wording single_scan_wording = {"snp", "processing"};
const scan_wording locus_scan_wording = {"line", "reading"};

void start_scan_clock(scan_totals& t) {
  t.last_clock = static_cast<long>(std::clock());
  t.elapsed = 0;
  t.total_records = 0;
  t.in_range = 0;
}

namespace {

// Time left, as a few words: "40 s", "12 min", "3.5 h".
std::string time_left(double seconds) {
  if (!(seconds >= 0)) seconds = 0;
  if (seconds < 90) return number_text(fprec(seconds, 2)) + " s";
  if (seconds < 5400) return number_text(fprec(seconds / 60, 2)) + " min";
  return number_text(fprec(seconds / 3600, 2)) + " h";
}

}  // namespace

void progress_checkpoint(run_state& st, const marker_data& m, const scan_wording& w,
                         std::int64_t markers, std::int64_t passed) {
  long now = static_cast<long>(std::clock());
  double t = clock_seconds(now - st.totals.last_clock);
  st.totals.elapsed += t;
  st.totals.file_elapsed += t;
  if (st.cfg.progress) {
    std::string s = "# processing ";
    s += w.progress_noun;
    s += " [ " + m.id1 + " " + m.id2 + " " + m.pos + " ] number " + std::to_string(m.record) +
         " at " + number_text(fprec(t * 125 / 9, 2)) + " hours/million SNPs";
    const std::int64_t at = m.record + passed;
    if (markers > 0 && at <= markers) {
      const double done = static_cast<double>(at);
      const double left = static_cast<double>(markers - at);
      s += ", " + std::to_string(at * 100 / markers) + "% of the file, about " +
           time_left(st.totals.file_elapsed / done * left) + " left";
    }
    s += "       \r";
    console::progress(s);
  }
  st.totals.last_clock = now;
}

void report_file_finished(run_state& st, const std::string& name, std::int64_t records,
                          const scan_wording& w, bool holds_markers) {
  out_line(std::string("# finished ") + w.finished_verb + " genotype file [ " + name + " ] with " +
           std::to_string(records) + " SNPs        ");
  if (records == 0 && !holds_markers)
    warning_block({"! warning : [ " + name + " ] was empty, or does not exist"});
  else
    st.totals.total_records += records;
}

void report_file_extras(const std::string& name, std::int64_t skipped, std::int64_t in_range) {
  auto markers = [](std::int64_t k) { return std::to_string(k) + (k == 1 ? " marker" : " markers"); };
  if (skipped > 0) out_line("# [ " + name + " ] : " + markers(skipped) + " with more than two alleles skipped");
  if (in_range >= 0) out_line("# [ " + name + " ] : " + markers(in_range) + " in the --range ranges");
}

void warn_nothing_selected(const run_state& st) {
  if (st.results.markers() > 0) return;
  auto markers = [](std::int64_t k) { return "[ " + std::to_string(k) + (k == 1 ? " ] marker" : " ] markers"); };
  const std::int64_t read = st.totals.total_records;
  if (!st.cfg.ranges.empty() && st.totals.in_range == 0) {
    // Files that held no marker at all have had their own warning. The
    // chromosomes of the ranges and of the files side by side show why
    // (another spelling is not the cause: names compare by chrom_key).
    if (st.totals.chromosomes.empty()) return;
    chrom_list asked;
    for (const geno_range& r : st.cfg.ranges) asked.add(r.chrom);
    std::vector<std::string> w = {"! warning : no marker of the genotype files lies in the --range ranges: none was scanned",
                                  "!         : chromosomes of the ranges: " + asked.shown(),
                                  "!         : chromosomes of the genotype files: " + st.totals.chromosomes.shown()};
    if (read > 0) w.push_back("!         : " + markers(read) + " read, none of them in range");
    console::warning(w);
    return;
  }
  const std::int64_t listed = static_cast<std::int64_t>(st.only_set.size());
  const std::int64_t considered = st.cfg.ranges.empty() ? read : st.totals.in_range;
  if (st.sw.only && considered > 0)
    console::warning({"! warning : no marker is in the --only list [ " + st.sw.only_file + " ]: the results file has no rows",
                      "!         : " + markers(considered) + (st.cfg.ranges.empty() ? " read" : " in range") +
                          ", none of them among the list's " + std::to_string(listed) +
                          (listed == 1 ? " identifier" : " identifiers")});
}

void print_scan_totals(run_state& st) {
  long now = static_cast<long>(std::clock());
  st.totals.elapsed += clock_seconds(now - st.totals.last_clock);
  st.totals.last_clock = now;
  warn_nothing_selected(st);
  double T = st.totals.elapsed;
  double total = static_cast<double>(st.totals.total_records);
  const long long rows = st.results.markers();
  out_line("# finished processing all genotype files with total " + std::to_string(st.totals.total_records) +
           " SNPs, " + std::to_string(rows) + (rows == 1 ? " row" : " rows") + " written");
  if (total == 0)
    out_line("# average speed not measured: no marker was scanned");
  else if (!(T > 0))
    out_line("# average speed not measured: the scan took no measurable processor time");
  else
    out_line("# average speed " + number_text(fprec(T * 2500 / 9 / total, 3)) + " hours/million SNPs or " +
             number_text(fprec(total / T, 2)) + " SNPs/second");
  out_line("#");
}

// ---------------------------------------------------------------- file loop

namespace scan_detail {

int open_file(run_state& st, geno_input& in, file_scan& fs) {
  out_line("# processing genotype file [ " + in.name + " ]");
  if (!in.opened) {
    if (!in.source->open(in.name)) return report(in.source->failure(in.name, ""));
    in.opened = true;
  }
  fs.markers = in.source->marker_count();
  fs.filter = !st.cfg.ranges.empty() && !in.filters_ranges;
  st.totals.file_elapsed = 0;
  return 0;
}

}  // namespace scan_detail

// Readable and not a directory, judged without opening: a FIFO opened here
// and closed again could lose its writer before the scan reads it.
int check_genotype_files(run_state& st) {
  for (const std::string& name : st.cfg.geno_files) {
    if (!readable_input(name)) return report(cannot_open_genotype(name));
  }
  return status_ok;
}

namespace scan_detail {

bool next_record(run_state& st, geno_source& src, marker_data& m, file_scan& fs,
                 const scan_wording& w, int* status, deferral* defer) {
  const std::string& name = st.cfg.geno_file;
  if (fs.count == 0) st.member_start = member_mark{};  // a new file
  member_trail* trail = src.members();
  const geno_source::result r = src.next(m);
  if (r == geno_source::record) {
    m.record = ++fs.count;
    m.chromosome_known = src.names_chromosome();
    const bool due = fs.count % progress_interval == 0;
    if (defer) {
      // The checkpoint and the point before the record's row come when it is written.
      defer->progress_due = due;
      defer->member = trail ? trail->member() : -1;
      defer->markers = fs.markers;
      defer->passed = src.skipped();
      return true;
    }
    if (due) progress_checkpoint(st, m, w, fs.markers, src.skipped());
    note_record_member(st, trail ? trail->member() : -1, m);
    return true;
  }
  if (defer) {
    // Every record read before is written before anything is said.
    const int s = defer->drain(defer->ctx);
    if (s != 0) {
      *status = s;
      return false;
    }
  }
  if (r == geno_source::end) {
    std::int64_t in_range = -1;
    std::vector<std::string> held;
    if (!st.cfg.ranges.empty()) {
      in_range = fs.filter ? fs.in_range : src.in_range();
      held = fs.filter ? fs.chroms.names() : src.chromosomes();
      st.totals.in_range += std::max<std::int64_t>(in_range, 0);
      for (const std::string& c : held) st.totals.chromosomes.add(c);
    }
    report_file_finished(st, name, fs.count, w, !held.empty());
    report_file_extras(name, src.skipped(), in_range);
    *status = 0;
    return false;
  }
  std::string removed;
  if (trail) {
    const member_mark& k = st.member_start;
    trail->settle_failure(k.member, results_moved_since(st, k) || st.copy.moved_since(k.copy));
    // The record whose fields were read had its checkpoint before the failure.
    const std::int64_t failed = trail->failed_record();
    if (failed > 0 && failed % progress_interval == 0) {
      m.record = failed;
      progress_checkpoint(st, m, w, fs.markers, src.skipped());
    }
    removed = remove_damaged_rows(st, trail->damaged_member());
  }
  *status = report(src.failure(name, removed));
  return false;
}

bool in_ranges(const run_state& st, const marker_data& m) {
  return ::in_ranges(st.cfg.ranges, m.id1, m.pos);
}

}  // namespace scan_detail

// ---------------------------------------------------------------- inclusion list

int read_inclusion_list(run_state& st) {
  const std::string& name = st.sw.only_file;
  std::ifstream in;
  error_record e;
  if (!open_list_file(name, "only", in, &e)) return report(e);
  out_line("# reading inclusion list [ " + name + " ]");
  std::string word;
  read_result r;
  while ((r = read_word(in, word)) == read_result::ok) st.only_set.insert(word);
  if (r != read_result::end) {
    return report(error_record::make(error_class::malformed,
                              r == read_result::too_long ? "inclusion list file [ " + name + " ] has a word longer than " +
                                                               std::to_string(max_word_bytes) + " bytes"
                                                         : "could not read inclusion list file [ " + name + " ]")
               .about(name));
  }
  out_line("# read " + std::to_string(st.only_set.size()) + " items for inclusion");
  return status_ok;
}

// ---------------------------------------------------------------- single-marker scan

void call_genotypes(const marker_data& m, int n, double t, std::vector<int>& calls) {
  for (int i = 0; i < n; ++i) {
    double a = m.p0[i], b = m.p1[i], c = m.p2[i];
    int g = -1;
    if (a >= t && a > b && a > c)
      g = 0;
    else if (b >= t && b > a && b > c)
      g = 1;
    else if (c >= t && c > a && c > b)
      g = 2;
    calls[i] = g;
  }
}

void restrict_marker(const marker_data& from, const std::vector<int>& at, bool calls, marker_data& to) {
  const std::size_t n = at.size();
  for (std::size_t j = 0; j < n; ++j) {
    const std::size_t i = static_cast<std::size_t>(at[j]);
    to.p0[j] = from.p0[i];
    to.p1[j] = from.p1[i];
    to.p2[j] = from.p2[i];
  }
  if (calls)
    for (std::size_t j = 0; j < n; ++j) to.calls[j] = from.calls[static_cast<std::size_t>(at[j])];
  to.copy_identity(from);
}

bool normalise_probabilities(marker_data& m, int n, std::vector<char>* without) {
  double* p0 = m.p0.data();
  double* p1 = m.p1.data();
  double* p2 = m.p2.data();
  double* cum = m.cum.data();
  double S0 = 0, S1 = 0, S2 = 0;
  int missing = 0;
  for (int i = 0; i < n; ++i) {
    double s = p0[i] + p1[i] + p2[i];
    // A sum that is not a number is not "missing": it travels on as such.
    const bool none = s <= 0;
    if (without) (*without)[static_cast<std::size_t>(i)] = none;
    if (none) {
      ++missing;
      continue;
    }
    // Dividing by a sum of exactly 1 changes nothing; on files printed with
    // a few decimals most triples sum to exactly 1.
    if (s != 1) {
      p0[i] /= s;
      p1[i] /= s;
      p2[i] /= s;
    }
    cum[i] = p0[i] + p1[i];
    S0 += p0[i];
    S1 += p1[i];
    S2 += p2[i];
  }
  m.ninfo = n - missing;
  if (missing >= 1) {
    // Individuals without information get the mean triple of the others,
    // each mean summed on its own (1 - q1 - q2 can come out below zero).
    double q0 = 0.25, q1 = 0.5, q2 = 0.25;
    int rest = n - missing;
    if (rest > 0) {
      q0 = S0 / rest;
      q1 = S1 / rest;
      q2 = S2 / rest;
    }
    for (int i = 0; i < n; ++i) {
      if (p0[i] + p1[i] + p2[i] <= 0) {
        p0[i] = q0;
        p1[i] = q1;
        p2[i] = q2;
        cum[i] = q0 + q1;
        S0 += q0;
        S1 += q1;
        S2 += q2;
        --missing;
      }
    }
  }
  m.s0 = S0;
  m.s1 = S1;
  m.s2 = S2;
  return missing == 0;
}

namespace {

// Up to four groups at once: each group's sums are added one after another
// in its individuals' order, as for the group alone, but the additions of
// the four groups go on side by side instead of each waiting for the one
// before. An individual without information adds +0 to the sums (which are
// never -0), leaving them as they are.
// With `Missing` false no individual lacks information and the flags are
// not read. x holds each individual's dosage p1 + 2 p2 (the same sum for
// every group).
template <int B, bool Missing>
void group_dosages(const marker_data& m, const char* none, const double* x, const std::vector<int>* const* at,
                   marker_data* const* g) {
  const double* p0 = m.p0.data();
  const double* p1 = m.p1.data();
  const double* p2 = m.p2.data();
  std::size_t n[B], common = static_cast<std::size_t>(-1);
  const int* idx[B];
  for (int k = 0; k < B; ++k) {
    n[k] = at[k]->size();
    idx[k] = at[k]->data();
    common = std::min(common, n[k]);
  }
  // The sums of normalise_probabilities over each group: those with
  // information in their order, then the repaired ones.
  double S0[B], S1[B], S2[B];
  std::size_t missing[B];
  for (int k = 0; k < B; ++k) S0[k] = S1[k] = S2[k] = 0, missing[k] = 0;
  const auto add = [&](int k, std::size_t j) {
    const std::size_t i = static_cast<std::size_t>(idx[k][j]);
    if (Missing) {
      const bool w = none[i] != 0;
      missing[k] += w;
      S0[k] += w ? 0.0 : p0[i];
      S1[k] += w ? 0.0 : p1[i];
      S2[k] += w ? 0.0 : p2[i];
    } else {
      S0[k] += p0[i];
      S1[k] += p1[i];
      S2[k] += p2[i];
    }
  };
  for (std::size_t j = 0; j < common; ++j)
    for (int k = 0; k < B; ++k) add(k, j);
  for (int k = 0; k < B; ++k)
    for (std::size_t j = common; j < n[k]; ++j) add(k, j);
  double q1[B], q2[B], qx[B], mean[B], lo[B], hi[B], sxx[B], *d[B];
  for (int k = 0; k < B; ++k) {
    marker_data& gk = *g[k];
    gk.ninfo = static_cast<int>(n[k] - missing[k]);
    q1[k] = 0.5;
    q2[k] = 0.25;
    if (missing[k] > 0) {
      double q0 = 0.25;
      const std::size_t rest = n[k] - missing[k];
      if (rest > 0) {
        q0 = S0[k] / static_cast<double>(rest);
        q1[k] = S1[k] / static_cast<double>(rest);
        q2[k] = S2[k] / static_cast<double>(rest);
      }
      for (std::size_t r = 0; r < missing[k]; ++r) {
        S0[k] += q0;
        S1[k] += q1[k];
        S2[k] += q2[k];
      }
    }
    gk.s0 = S0[k];
    gk.s1 = S1[k];
    gk.s2 = S2[k];
    gk.copy_identity(m);
    // The centred dosage of precompute_mean, its range and sum of squares.
    mean[k] = n[k] > 0 ? (S1[k] + 2 * S2[k]) / static_cast<double>(n[k]) : 0;
    sxx[k] = 0;
    d[k] = gk.d.data();
    qx[k] = q1[k] + 2 * q2[k];
    if (n[k] > 0) {
      const std::size_t i = static_cast<std::size_t>(idx[k][0]);
      lo[k] = hi[k] = Missing && none[i] ? qx[k] : x[i];
    }
  }
  const auto centre = [&](int k, std::size_t j) {
    const std::size_t i = static_cast<std::size_t>(idx[k][j]);
    const double xi = Missing && none[i] ? qx[k] : x[i];
    lo[k] = std::min(lo[k], xi);
    hi[k] = std::max(hi[k], xi);
    const double dj = xi - mean[k];
    d[k][j] = dj;
    sxx[k] += dj * dj;
  };
  for (std::size_t j = 0; j < common; ++j)
    for (int k = 0; k < B; ++k) centre(k, j);
  for (int k = 0; k < B; ++k)
    for (std::size_t j = common; j < n[k]; ++j) centre(k, j);
  for (int k = 0; k < B; ++k) {
    if (n[k] > 0 && dosages_constant(lo[k], hi[k]) && sxx[k] > 0) {
      std::fill(d[k], d[k] + n[k], 0.0);
      sxx[k] = 0;
    }
    g[k]->sxx = sxx[k];
  }
}

}  // namespace

void group_dosage(const std::vector<const std::vector<int>*>& at, const marker_data& m,
                  const std::vector<char>& without, std::vector<double>& x, const std::vector<marker_data*>& g) {
  // Each individual's dosage, as precompute_mean forms it from its
  // normalised probabilities.
  const std::size_t n = x.size();
  for (std::size_t i = 0; i < n; ++i) x[i] = m.p1[i] + 2 * m.p2[i];
  const char* none = without.data();
  std::size_t k = 0;
  if (m.ninfo == static_cast<int>(n)) {
    for (; k + 4 <= at.size(); k += 4) group_dosages<4, false>(m, none, x.data(), at.data() + k, g.data() + k);
    for (; k < at.size(); ++k) group_dosages<1, false>(m, none, x.data(), at.data() + k, g.data() + k);
  } else {
    for (; k + 4 <= at.size(); k += 4) group_dosages<4, true>(m, none, x.data(), at.data() + k, g.data() + k);
    for (; k < at.size(); ++k) group_dosages<1, true>(m, none, x.data(), at.data() + k, g.data() + k);
  }
}
