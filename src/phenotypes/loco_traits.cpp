// --pred: the leave-one-chromosome-out predictions of the run's traits, read
// once for every trait's analysed individuals before the genotype files are
// mapped, so that an individual without a prediction is left out of its
// trait's analysis from the start (on every chromosome alike).
#include <string>
#include <vector>

#include "console.h"
#include "error.h"
#include "exit_status.h"
#include "loco_pred.h"
#include "phases.h"
#include "pheno.h"
#include "state.h"

namespace {

// The default branch takes malformed and also none, so a loco_error whose kind was never set is
// still reported as malformed.
error_class class_of(const loco_error& e) {
  switch (e.kind) {
    case loco_error::cannot_open:
      return error_class::cannot_open;
    case loco_error::inconsistent:
      return error_class::inconsistent;
    default:
      return error_class::malformed;
  }
}

// An open failure goes through cannot_open_file with the system's reason and no line number. The
// other kinds put file and line in the text through loco_error_text, and again in the record's own
// fields through about.
error_record prediction_error(const std::string& what, const loco_error& e) {
  if (e.kind == loco_error::cannot_open) return cannot_open_file(what, e.file, e.words).about(e.file);
  return error_record::make(class_of(e), "cannot read " + what)
      .add(loco_error_text(e))
      .about(e.file, e.line);
}

// Keeps the analysed individuals i with keep[i]: the trait's values,
// covariates (column-major, so each column moves), inclusion flags and
// predictions.
void keep_individuals(trait_prep& t, const std::vector<char>& keep) {
  // Residuals and normal scores are not moved here, so this has to run before the preparation,
  // which sizes them from ph.n.
  phenotype_data& ph = t.ph;
  const std::size_t N = static_cast<std::size_t>(ph.n), L = static_cast<std::size_t>(ph.nc) + 3;
  std::size_t M = 0;
  for (char k : keep) M += k != 0;
  // The column length shrinks from N to M, so every column start shifts. With N = 3 and keep =
  // {1,0,1}, M is 2 and the last value of column 1 goes from index 5 to index 3.
  std::vector<double> X(M * L);
  for (std::size_t j = 0; j < L; ++j)
    for (std::size_t i = 0, k = 0; i < N; ++i)
      if (keep[i]) X[j * M + k++] = ph.X[j * N + i];
  ph.X.swap(X);
  const auto compact = [&](std::vector<double>& v) {
    // A chromosome the file lacks has an empty vector, which must stay empty because has() tests
    // just that.
    if (v.size() != N) return;
    std::size_t k = 0;
    for (std::size_t i = 0; i < N; ++i)
      if (keep[i]) v[k++] = v[i];
    v.resize(M);
  };
  compact(ph.y);
  compact(ph.raw);
  for (std::vector<double>& v : t.loco.pred.values) compact(v);
  // keep is indexed by analysed individual and include by data line, so a advances on every line
  // that was flagged, even one cleared here. include {1,0,1,1} with keep {1,0,1} becomes
  // {1,0,0,1}.
  std::size_t a = 0;
  for (std::size_t line = 0; line < ph.include.size(); ++line) {
    if (!ph.include[line]) continue;
    if (!keep[a]) ph.include[line] = 0;
    ++a;
  }
  std::vector<char> in_file;
  for (std::size_t i = 0; i < N; ++i)
    if (keep[i]) in_file.push_back(t.loco.pred.in_file[i]);
  t.loco.pred.in_file.swap(in_file);
  t.loco.pred.n = M;
  ph.n = static_cast<int>(M);
}

}  // namespace

std::vector<int> loco_scan_chromosomes(const io_spec& cfg, const loco_predictions& p) {
  if (!cfg.chr.empty()) return {loco_chromosome(cfg.chr.data(), cfg.chr.size())};
  // --range names the chromosomes the scan reaches, when every range names one.
  std::vector<int> out;
  for (const geno_range& r : cfg.ranges) {
    const int c = loco_chromosome(r.chrom.data(), r.chrom.size());
    // One range without a recognised chromosome leaves the reach of the scan unknown, so whatever
    // was collected is dropped for all chromosomes of the file.
    if (c == 0) return p.chromosomes();
    bool seen = false;
    // Several ranges may lie on one chromosome, and X and its pseudo-autosomal names all give 23;
    // each number is kept once.
    for (int d : out) seen = seen || d == c;
    if (!seen) out.push_back(c);
  }
  return out.empty() ? p.chromosomes() : out;
}

int attach_predictions(run_state& st, const std::vector<std::string>& line_ids) {
  std::vector<loco_list_entry> list;
  loco_error err;
  if (!read_loco_list(st.cfg.pred_list, list, &err)) return report(prediction_error("prediction list file", err));
  for (const loco_list_entry& e : list) {
    bool analysed = false;
    // The list may serve more traits than this run analyses, so a surplus entry is only mentioned,
    // while a trait without an entry ends the run below.
    for (const trait_prep* t : st.traits) analysed = analysed || t->name == e.trait;
    if (!analysed)
      console::line("# prediction list [ " + st.cfg.pred_list + " ] line " + std::to_string(e.line) + ": trait [ " +
                    e.trait + " ] is not analysed in this run");
  }
  for (trait_prep* t : st.traits) {
    const loco_list_entry* e = find_loco_trait(list, t->name);
    if (e == nullptr)
      return report(error_record::make(error_class::inconsistent,
                                       "trait [ " + t->name + " ] has no prediction file in [ " + st.cfg.pred_list + " ]")
                        .note("the list file gives, on each line, a trait's column name and its prediction file")
                        .about(st.cfg.pred_list));
    // Keys are collected in data line order, the order of the rows of ph.y and ph.X, so prediction
    // i belongs to analysed individual i.
    std::vector<std::string> keys;
    keys.reserve(static_cast<std::size_t>(t->ph.n));
    for (std::size_t line = 0; line < t->ph.include.size(); ++line)
      if (t->ph.include[line]) keys.push_back(line < line_ids.size() ? line_ids[line] : std::string());
    loco_predictions& p = t->loco.pred;
    if (!read_loco_predictions(e->path, keys, p, &err))
      return report(prediction_error("prediction file of trait [ " + t->name + " ]", err));
    std::vector<char> usable;
    const std::int64_t without = loco_usable(p, loco_scan_chromosomes(st.cfg, p), usable);
    // without already includes the absent individuals: 5 without, 2 of them absent, leaves 3 with
    // NA.
    const std::int64_t na = without - p.absent;
    const std::size_t chromosomes = p.chromosomes().size();
    console::line("# trait [ " + t->name + " ]: predictions for " + std::to_string(chromosomes) +
                  (chromosomes == 1 ? " chromosome" : " chromosomes") + " read from [ " + e->path + " ], " +
                  std::to_string(p.ignored) + " of its identifiers not analysed");
    if (without > 0) {
      console::line("# left out " + std::to_string(without) + " analysed individuals without a prediction (" +
                    std::to_string(p.absent) + " absent from the file, " + std::to_string(na) +
                    " with NA on a chromosome of the scan)");
      keep_individuals(*t, usable);
      console::line("# will analyse data for " + std::to_string(t->ph.n) + " individuals");
    }
    // Checked after the trimming, which can leave a trait with nobody.
    if (t->ph.n == 0)
      return report(error_record::make(error_class::inconsistent, "no analysed individual of trait [ " + t->name +
                                                                      " ] has a prediction in [ " + e->path + " ]"));
    // Copied only now because keep_individuals does not trim loco.y; taken earlier, its rows would
    // no longer match the predictions.
    t->loco.y = t->ph.y;
  }
  // The scan reads the individuals that some trait still analyses.
  st.scan_include.assign(st.traits[0]->ph.include.size(), 0);
  // Each include has one flag per data line, so the flags combine by position: {1,0,1} and {0,0,1}
  // give {1,0,1} and n_scan 2. This replaces the union made before individuals were left out.
  for (const trait_prep* t : st.traits)
    for (std::size_t line = 0; line < t->ph.include.size(); ++line)
      st.scan_include[line] = st.scan_include[line] || t->ph.include[line];
  st.n_scan = 0;
  for (char c : st.scan_include) st.n_scan += c != 0;
  return status_ok;
}
