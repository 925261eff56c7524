// Copy of the analysed individuals' genotype data, in one of three forms:
// probabilities, expected dosages, or called genotypes as allele pairs.
#include <string>

#include "console.h"
#include "exit_status.h"
#include "error.h"
#include "marker_work.h"
#include "output.h"
#include "phases.h"
#include "results_writer.h"

// Announces the chosen form and opens the copy file, returning status_ok or the status of the
// failure. An existing file keeps its contents here, since text_out::open() does not truncate;
// start() empties it.
int open_copy(run_state& st) {
  const run_switches& sw = st.sw;
  std::string num;
  if (sw.copy_calls) {
    // append_number keeps the short %g form: 0.9 prints as 0.9, where std::to_string would give
    // 0.900000.
    append_number(num, sw.call_thresh);
    console::line("# copying called genotypes to [ " + sw.copy_file + " ]");
    console::line("#     using calling threshold [ " + num + " ]");
  } else if (sw.copy_dose) {
    console::line("# copying genotype dosages to [ " + sw.copy_file + " ]");
  } else {
    console::line("# copying genotype probabilities to [ " + sw.copy_file + " ]");
  }
  console::line("# copying for " + std::to_string(st.scan_n()) + " individuals with non-missing phenotypes ONLY");
  switch (st.copy.open(sw.copy_file, false, false)) {
    case text_out::open_result::ok: return status_ok;
    case text_out::open_result::locked: return fatal_output_locked(sw.copy_file);
    case text_out::open_result::cannot_open: break;
  }
  return report(cannot_open_file("copy output file", sw.copy_file, st.copy.failure()));
}

// Builds one marker's line in o and leaves ending it to the caller. copy_calls wins over
// copy_dose, as in open_copy, so the data match the form announced there.
void form_copy_line(const run_state& st, const marker_data& m, row_text& o) {
  o.clear();
  const int n = st.scan_n();
  if (st.sw.copy_calls) {
    o.word(m.id1);
    o.sep_word(m.id2);
    o.sep_word("0");
    o.sep_word(m.pos);
    for (int i = 0; i < n; ++i) {
      switch (m.calls[i]) {
        case 0: o.sep_word(m.allele_a); o.sep_word(m.allele_a); break;
        case 1: o.sep_word(m.allele_a); o.sep_word(m.allele_b); break;
        case 2: o.sep_word(m.allele_b); o.sep_word(m.allele_b); break;
        // Any call other than 0, 1 or 2 becomes a missing pair.
        default: o.word(" 0 0"); break;
      }
    }
  } else {
    o.word(m.id1);
    o.sep_word(m.id2);
    o.sep_word(m.pos);
    o.sep_word(m.allele_a);
    o.sep_word(m.allele_b);
    if (st.sw.copy_dose) {
      // Expected count of allele_b: probabilities 0.1, 0.3, 0.6 give 0.3 + 2 * 0.6 = 1.5.
      for (int i = 0; i < n; ++i) o.num(m.p1[i] + 2 * m.p2[i]);
    } else {
      for (int i = 0; i < n; ++i) {
        o.num(m.p0[i]);
        o.num(m.p1[i]);
        o.num(m.p2[i]);
      }
    }
  }
}
