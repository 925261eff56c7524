// Permuted and simulated phenotypes for calibrating the mean-dosage test.
//
// The store holds the normal phenotype in slot 0 and R permuted copies behind
// it, generated once before the scan from one permutation index that is
// shuffled in place and never reset. Every random number comes from the one
// generator of the run, in a fixed order: pre-generated shuffles here, then per
// marker the simulated-phenotype draws and the extra sequential shuffles.
// The synthetic ("magic") test of --test-beta lives here too: it replaces slot 0,
// its Syy and the marker's centred dosage by simulated values before any other
// test of the marker runs.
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

int pregenerate_permutations(run_state& st) {
  const int n = st.ph.n;
  perm_state& P = st.perm;
  P.R = permutation_count(st.sw, n);
  P.store.assign(static_cast<size_t>(P.R) + 1, std::vector<double>());
  P.store[0] = st.ph.resid;
  P.syy = st.ph.rss;
  P.idx.resize(n);
  for (int i = 0; i < n; ++i) P.idx[i] = i;

  if (st.sw.perm_verbose || st.sw.besag_clifford || st.sw.test_beta) {
    console::line("# pre-generating [ " + std::to_string(P.R) + " ] permutations of phenotypes");
    for (int k = 1; k <= P.R; ++k) {
      shuffle_index(P.idx);
      P.store[k].resize(n);
      fill_permuted(P.store[k], P.store[0], P.idx);
    }
  }
  return setup_dosage_adjustment(st);
}

int write_magic_block(run_state& st, marker_data& m) {
  if (!st.sw.test_beta) return status_ok;
  perm_state& P = st.perm;
  const int n = st.ph.n;
  text_out& out = st.results;

  shuffle_index(P.idx);
  synthetic(P.store[0].data(), P.store[1], m.d.data(), m.p0, m.cum, n, P.idx,
            st.sw.test_beta_value, &P.syy, &m.sxx);

  double beta = 0, se = 0, p = 0;
  if (st.sw.mixture) {
    // Start again from the mixture fitted before the scan, refit it to this
    // marker's synthetic phenotype and move the null location with it; the
    // mixture tests of the marker then use the refitted model.
    mixture_model& mx = st.mix;
    mx.weights = mx.saved_weights;
    mx.means = mx.saved_means;
    mx.sds = mx.saved_sds;
    const int K = static_cast<int>(mx.weights.size());
    int passes;
    double alpha, gain;
    if (!refit_mixture(P.store[0], n, P.syy, K, st.sw.mix_centered, mx.weights, mx.means, mx.sds,
                       false) ||
        !method_mix_null(P.store[0], n, K, mx.weights, mx.means, mx.sds, &passes, &alpha, &gain,
                         false)) {
      console::error({"! fatal error : could not (re)fit mixture model to simulated phenotype"});
      return status_fatal;
    }
    mx.alpha = alpha;
    int nits = 0;
    double lp = 0;
    const bool ok = method_mean_mix(P.store[0], m.d, n, K, mx.weights, mx.means, mx.sds,
                                    mx.alpha, &nits, &beta, &se, &p, &mx.work,
                                    st.sw.log10p ? &lp : nullptr);
    out.count_values_or_na(ok, nits, {beta, se, st.sw.log10p ? lp : p});
    return status_ok;
  }

  // With --adjust-dosage the synthetic genotype is adjusted like the dosage,
  // and the synthetic phenotype's y'My replaces that of slot 0.
  double lp = 0;
  double* const lpp = st.sw.log10p ? &lp : nullptr;
  bool ok;
  if (dosage_adjusted(st)) {
    dosage_adjustment& a = st.adj;
    a.slot_ss[0] = residual_ss(a, P.store[0].data());
    adjust_dosage(a, m.d.data());
    ok = method_mean(P.store[0], a.d, n, a.sxx, a.slot_ss[0], -(st.ph.nc + 2.0), 0, &beta, &se,
                     &p, lpp) != 0;
  } else {
    ok = method_mean(P.store[0], m.d, n, m.sxx, P.syy, -2, 0, &beta, &se, &p, lpp) != 0;
  }
  out.values_or_na(ok, {beta, se, st.sw.log10p ? lp : p});
  return status_ok;
}

void write_perm_columns(run_state& st, marker_data& m, bool observed_ok, double p_obs) {
  perm_state& P = st.perm;
  text_out& out = st.results;
  const int n = st.ph.n;
  double beta, se, p, lp = 0;
  const bool log10p = st.sw.log10p;
  // The dosage and the sums of squares the mean test of a slot uses: with
  // --adjust-dosage the adjusted dosage (already formed for the observed test)
  // and each slot's own y'My.
  const bool adj = dosage_adjusted(st);
  const dvec& d = adj ? st.adj.d : m.d;
  const double sxx = adj ? st.adj.sxx : m.sxx;
  const double df_offset = adj ? -(st.ph.nc + 2.0) : -2.0;
  auto slot_ss = [&](int k) { return adj ? st.adj.slot_ss[k] : P.syy; };

  if (st.sw.perm_verbose) {
    if (!observed_ok) {
      out.na(P.R);
      return;
    }
    for (int k = 1; k <= P.R; ++k) {
      if (method_mean(P.store[k], d, n, sxx, slot_ss(k), df_offset, 0, &beta, &se, &p,
                      log10p ? &lp : nullptr))
        out.num(log10p ? lp : p);
      else
        out.na();
    }
  } else if (st.sw.besag_clifford) {
    if (!observed_ok) {
      out.na();
      return;
    }
    // Sequential stopping: permute until bc_hits permuted p-values at most p_obs
    // were seen, or bc_max permutations were made. Past the store, the last
    // slot is refilled from a fresh shuffle and stays refilled.
    const int hits = st.sw.bc_hits, max_perms = st.sw.bc_max;
    int h = 0, L = 0;
    double pperm;
    for (;;) {
      int slot;
      if (L < P.R) {
        slot = L + 1;
      } else {
        shuffle_index(P.idx);
        fill_permuted(P.store[P.R], P.store[0], P.idx);
        if (adj) st.adj.slot_ss[P.R] = residual_ss(st.adj, P.store[P.R].data());
        slot = P.R;
      }
      const int ok =
          method_mean(P.store[slot], d, n, sxx, slot_ss(slot), df_offset, 0, &beta, &se, &p);
      ++L;
      if (ok && p <= p_obs) ++h;
      if (h >= hits) {
        pperm = static_cast<double>(h) / L;
        break;
      }
      if (L >= max_perms) {
        pperm = static_cast<double>(h + 1) / max_perms;
        break;
      }
    }
    // An empirical p-value: its -log10 is that of the value itself.
    out.num(log10p ? neg_log10(pperm) : pperm);
  }
}
