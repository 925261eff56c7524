// Permuted and simulated phenotypes for calibrating the mean-dosage test.
//
// The store holds the normal phenotype in slot 0 and R permuted copies behind
// it, generated once before the scan from one permutation index that is
// shuffled in place and never reset. Every random number comes from the one
// generator of the run, in a fixed order: pre-generated shuffles here, then per
// marker the simulated-phenotype draws and the extra sequential shuffles.
// The synthetic ("magic") phenotype of --test-beta is drawn here too; its test
// and the permutation columns are in the table of tests.
#include <algorithm>
#include <cmath>

#include "console.h"
#include "dosage_adjust.h"
#include "exit_status.h"
#include "methods.h"
#include "mixture.h"
#include "phases.h"
#include "pvalue.h"
#include "rmath.h"

namespace {

// Cap on the number of permuted values the store holds for the sequential test.
constexpr long store_cap_values = 50000000;

// slot = y taken at the current index order.
void fill_permuted(std::vector<double>& slot, const std::vector<double>& y,
                   const std::vector<int>& idx) {
  for (size_t i = 0; i < idx.size(); ++i) slot[i] = y[idx[i]];
}

}  // namespace

int permutation_count(const run_switches& sw, int n) {
  if (sw.perm_verbose) return sw.perm_count;
  if (sw.besag_clifford) {
    // At least one slot, so that on-the-fly shuffles never overwrite slot 0.
    long fit = n > 0 ? store_cap_values / n : store_cap_values;
    return static_cast<int>(std::max(1L, std::min(fit, static_cast<long>(sw.bc_max))));
  }
  if (sw.test_beta) return 1;
  return 0;
}

void shuffle_index(std::vector<int>& idx) {
  const int n = static_cast<int>(idx.size());
  for (int t = 0; t + 1 < n; ++t) {
    const int r = n - t;
    const double u = unif_rand();
    const int j = std::min(static_cast<int>(std::floor(u * r)), r - 1);
    std::swap(idx[t], idx[t + j]);
  }
}

void synthetic(double* y_out, const dvec& y_base, double* g_out, const dvec& q0, const dvec& q01,
               int n, const ivec& idx, double B, double* Syy_out, double* Sxx_out) {
  double sy = 0, syy = 0, sg = 0, sgg = 0;
  for (int i = 0; i < n; ++i) {
    double y = y_base[idx[i]];
    double g;
    const double u = unif_rand();
    if (u < q0[i]) {
      g = 0;
    } else if (u < q01[i]) {
      g = 1;
      y += B;
    } else {
      g = 2;
      y += 2 * B;
    }
    y_out[i] = y;
    g_out[i] = g;
    sy += y;
    syy += y * y;
    sg += g;
    sgg += g * g;
  }
  const double my = sy / n, mg = sg / n;
  for (int i = 0; i < n; ++i) {
    y_out[i] -= my;
    g_out[i] -= mg;
  }
  *Syy_out = syy - n * my * my;
  *Sxx_out = sgg - n * mg * mg;
}

int pregenerate_permutations(run_state& st) { return pregenerate_permutations(st.sw, st); }

int pregenerate_permutations(const run_switches& sw, trait_prep& t) {
  const int n = t.ph.n;
  perm_state& P = t.perm;
  P.R = permutation_count(sw, n);
  P.store.assign(static_cast<size_t>(P.R) + 1, std::vector<double>());
  P.store[0] = t.ph.resid;
  P.syy = t.ph.rss;
  P.idx.resize(n);
  for (int i = 0; i < n; ++i) P.idx[i] = i;

  if (sw.perm_verbose || sw.besag_clifford || sw.test_beta) {
    console::line("# pre-generating [ " + std::to_string(P.R) + " ] permutations of phenotypes");
    for (int k = 1; k <= P.R; ++k) {
      shuffle_index(P.idx);
      P.store[k].resize(n);
      fill_permuted(P.store[k], P.store[0], P.idx);
    }
  }
  return setup_dosage_adjustment(sw, t);
}
