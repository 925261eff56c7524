// --pred in the scan: a marker's chromosome decides which leave-one-
// chromosome-out prediction its tests take out of the trait; every change of
// chromosome prepares the traits again (once per run of markers of one
// chromosome, so a file that returns to an earlier chromosome prepares it
// again, with the same result).
#include "loco_scan.h"

#include <string>

#include "console.h"
#include "error.h"
#include "exit_status.h"
#include "geno_source.h"
#include "loco_pred.h"
#include "marker_data.h"
#include "phases.h"
#include "state.h"

// Ties each marker's tests to trait preparations made for its chromosome. The current chromosome
// is held in the loco_scan_state, and a marker is compared with it first, so work is done only on
// a change. A change first checks that every trait has a prediction, then drains pending records,
// then prepares the traits again. A marker lacking a prediction is either counted and passed over
// or ends the scan with an error.
int check_chr_option(const run_state& st) {
  if (st.cfg.chr.empty()) return status_ok;
  // The file loop takes entries off st.inputs as it goes, so this covers every file only if called
  // before the scan starts.
  for (const geno_input& in : st.inputs)
    if (in.source->format() != geno_format::text)
      return report(error_record::make(error_class::inconsistent,
                                       "--chr sets the chromosome of .gen files, and [ " + in.name + " ] is not one")
                        .note("BGEN and VCF/BCF records name their own chromosome")
                        .about(in.name));
  return status_ok;
}

int loco_marker(run_state& st, loco_scan_state& ls, const marker_data& m, bool* skip, int (*drain)(void*),
                void* ctx) {
  *skip = false;
  // With --chr the name is the same for every marker, so once the traits are prepared each later
  // marker returns at the comparison below.
  const std::string& name = st.cfg.chr.empty() ? m.id1 : st.cfg.chr;
  const int c = loco_chromosome(name.data(), name.size());
  if (c == ls.chromosome) return status_ok;
  const trait_prep* lacking = nullptr;
  for (const trait_prep* t : st.traits)
    if (lacking == nullptr && !t->loco.pred.has(c)) lacking = t;
  if (lacking != nullptr) {
    if (st.cfg.pred_skip_missing_chr) {
      *skip = true;
      // ls.chromosome stays as it was, since the traits were not touched: with markers on 1, 4
      // (lacking) and 1, the third needs no new preparation.
      ++ls.skipped;
      ls.skipped_chromosomes.add(chrom_key(name));
      return status_ok;
    }
    // Records still in flight are written before the error is reported; a failing drain returns
    // its own status instead.
    const int s = drain ? drain(ctx) : 0;
    if (s != 0) return s;
    const std::string where = "marker [ " + m.id2 + " ] (record " + std::to_string(m.record) + " of [ " +
                              st.cfg.geno_file + " ])";
    error_record e = c == 0 ? error_record::make(error_class::inconsistent,
                                                 where + " is on chromosome [ " + name +
                                                     " ], which has no leave-one-chromosome-out predictions")
                                  .add("predictions are for chromosomes 1-22 and X (23)")
                            : error_record::make(error_class::inconsistent,
                                                 where + " is on chromosome [ " + name +
                                                     " ], for which the prediction file [ " +
                                                     lacking->loco.pred.file + " ] has no line");
    if (c == 0 && st.cfg.chr.empty() && chrom_number(name) == 0)
      e.note("for a .gen file whose first field is not the chromosome, --chr gives it");
    e.note("--pred-skip-missing-chr passes over such markers");
    return report(e.about(st.cfg.geno_file, m.record, m.id2));
  }
  // Records in flight belong to the old chromosome, so they must be finished before the traits
  // they are tested with change.
  const int s = drain ? drain(ctx) : 0;
  if (s != 0) return s;
  return loco_prepare(st, ls, c);
}

// Must choose the name by the same rule as loco_marker, or the two would disagree about a line's
// chromosome.
int loco_line_chromosome(const run_state& st, std::string_view name) {
  if (!st.cfg.chr.empty()) return loco_chromosome(st.cfg.chr.data(), st.cfg.chr.size());
  return loco_chromosome(name.data(), name.size());
}

bool loco_has(const run_state& st, int c) {
  for (const trait_prep* t : st.traits)
    if (!t->loco.pred.has(c)) return false;
  return true;
}

int loco_prepare(run_state& st, loco_scan_state& ls, int c) {
  // Before the first marker the traits already hold the preparation of the
  // chromosome they were prepared for.
  if (ls.chromosome == -1 && st.traits[0]->loco.chromosome == c) {
    ls.chromosome = c;
    return status_ok;
  }
  // On failure ls.chromosome keeps its old value, so the new chromosome is never recorded as
  // prepared.
  const int s = prepare_traits_for_chromosome(st, c);
  if (s != status_ok) return s;
  ls.chromosome = c;
  return status_ok;
}

void report_loco_skipped(const loco_scan_state& ls) {
  if (ls.skipped == 0) return;
  console::line("# passed over " + std::to_string(ls.skipped) + (ls.skipped == 1 ? " marker" : " markers") +
                " on chromosomes without predictions " + ls.skipped_chromosomes.shown() +
                " (--pred-skip-missing-chr)");
}
