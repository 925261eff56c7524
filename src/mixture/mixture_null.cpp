// Null model of the mixture analysis (a common shift alpha of the fitted mixture)
// and the set-up phase that fits the mixture before the scan.
#include <cmath>
#include <iostream>

#include "console.h"
#include "error.h"
#include "exit_status.h"
#include "mixture.h"
#include "number_text.h"
#include "rmath.h"
#include "state.h"

namespace {

constexpr int null_passes = 500;
// Bound on |log(alpha / prev)|, a relative change of about one in a million.
constexpr double null_tol = 1e-6;

}  // namespace

bool method_mix_null(const std::vector<double>& y, int n, int K, const std::vector<double>& w,
                     const std::vector<double>& m, const std::vector<double>& s, int* passes_out,
                     double* alpha_out, double* gain_out, bool report, mixture_work* work) {
  // Called for every marker under --test-beta: scratch space grows once.
  mixture_work own;
  mixture_work& ws = work ? *work : own;
  // Sizes the buffers for K, so it has to precede the two data() calls.
  ws.set_precisions(s, K);
  const double* prec = ws.prec.data();
  double* r = ws.dens.data();

  double alpha = 0, prev = 0;
  int pass = -1;
  for (int j = 0; j < null_passes; ++j) {
    // EM update of the shift: precision-weighted mean of y - mu_k.
    double A = 0, B = 0;
    for (int i = 0; i < n; ++i) {
      const double x = y[i] - alpha;
      double tot = 0;
      for (int k = 0; k < K; ++k) {
        r[k] = w[k] * dnorm4(x, m[k], s[k], 0);
        tot += r[k];
      }
      for (int k = 0; k < K; ++k) {
        // Posterior of component k times its relative precision. If all densities underflow to 0,
        // this is 0 / 0: the NaN spreads to alpha, no convergence test holds and the function
        // returns false after the last pass.
        const double t = prec[k] * r[k] / tot;
        A += t * (y[i] - m[k]);
        B += t;
      }
    }
    alpha = A / B;
    // Relative change; an estimate repeated exactly (zero included) has converged too.
    if (j >= 2 && (std::fabs(std::log(alpha / prev)) < null_tol || alpha == prev)) {
      // Passes are counted from 0, so the smallest number reported is 2, after three updates.
      pass = j;
      break;
    }
    prev = alpha;
  }
  // No convergence: the output arguments keep whatever the caller had in them.
  if (pass < 0) return false;

  // The gain compares the shifted mixture with the unshifted one, each summed over components
  // before the log.
  double gain = 0;
  for (int i = 0; i < n; ++i) {
    double f1 = 0, f0 = 0;
    for (int k = 0; k < K; ++k) {
      f1 += w[k] * dnorm4(y[i] - alpha, m[k], s[k], 0);
      f0 += w[k] * dnorm4(y[i], m[k], s[k], 0);
    }
    gain += std::log(f1) - std::log(f0);
  }
  *passes_out = pass;
  *alpha_out = alpha;
  *gain_out = gain;
  if (report)
    console::line("# estimated null alpha = " + number_text(alpha) + " ( increase in lnLik = " + number_text(gain) +
                  " vs. alpha = 0 )");
  return true;
}

int setup_mixture(run_state& st) { return setup_mixture(st.cfg, st.sw, st); }

int setup_mixture(const io_spec& cfg, const run_switches& sw, trait_prep& t) {
  mixture_model& mx = t.mix;
  const int K = sw.mixture_components;
  const int n = t.ph.n;
  const std::vector<double>& y = t.ph.resid;

  // Every vector gets its full length here: the hint reader and precompute_score_mix store by
  // index and do not resize.
  mx.weights.assign(K, 0);
  mx.means.assign(K, 0);
  mx.sds.assign(K, 0);
  mx.saved_weights.assign(K, 0);
  mx.saved_means.assign(K, 0);
  mx.saved_sds.assign(K, 0);
  mx.U.assign(n, 0);
  mx.V.assign(n, 0);

  bool ok;
  if (cfg.mix_hint_set) {
    if (!read_mix_hint(cfg, K, mx.weights, mx.means, mx.sds)) {
      return report(error_record::make(error_class::malformed, "parse failed").about(cfg.mix_hint_file));
    }
    ok = refit_mixture(y, n, t.ph.rss, K, false, mx.weights, mx.means, mx.sds, true);
  } else {
    ok = fit_mixture(y, n, t.ph.rss, K, sw.mix_centered, mx.weights, mx.means, mx.sds, cfg, true);
  }
  // The null shift is estimated only from a mixture that was fitted, and its failure counts as a
  // failed fit too. The pass count and the gain are not kept.
  if (ok) {
    int passes;
    double gain;
    ok = method_mix_null(y, n, K, mx.weights, mx.means, mx.sds, &passes, &mx.alpha, &gain, true);
  }
  if (!ok) {
    return report(error_record::make(error_class::inconsistent, "failed to fit mixture model"));
  }

  // A second copy of the fitted parameters, taken after the last step that can fail.
  mx.saved_weights = mx.weights;
  mx.saved_means = mx.means;
  mx.saved_sds = mx.sds;
  // U and V depend on the trait and the mixture but on no marker, so one computation serves every
  // later call of method_score_mix.
  if (sw.method_score) precompute_score_mix(mx.U, mx.V, y, n, mx.weights, mx.means, mx.sds, K);
  return status_ok;
}
