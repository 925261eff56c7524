// The binary test of one marker with its fallbacks (binary_test.h).
#include "binary_test.h"

#include <cmath>

#include "binary_fits.h"
#include "config.h"
#include "method_work.h"
#include "methods.h"
#include "pvalue.h"
#include "trait.h"

namespace {

bool falls_back(bool logistic_ok, double p, double threshold) {
  return !logistic_ok || threshold >= 1 || p < threshold;
}

void firth_fallback(const binary_state& bin, int nc, int n, const binary_scratch& w, binary_outcome& r) {
  firth_result f;
  r.fit = "firth";
  r.ok = method_firth(bin.trait.data(), w.d.data(), n, w.logit.X.data(), nc,
                      bin.offset_or_null(), bin.coef.data(), firth_se::information, &f,
                      &w.firth, r.ok ? w.logit.beta.data() : nullptr);
  if (!r.ok) return;
  r.nits = f.iterations;
  r.beta = f.beta;
  r.se = f.se;
  r.p = f.p;
  r.log10p = f.log10p;
}

void spa_fallback(const binary_state& bin, const binary_scratch& w, binary_outcome& r) {
  spa_result s;
  r.fit = "spa";
  if (!method_spa(bin.spa, w.d.data(), &s, &w.spa)) {
    r.ok = false;
    return;
  }
  if (!r.ok) {
    // No logistic estimate: the first Newton update from the null fit, whose
    // dosage component is the score over its covariate-adjusted information.
    r.nits = 1;
    r.beta = s.score / s.var;
    r.se = 1 / std::sqrt(s.var);
  }
  // The statistic from the log of p, exact where p is far below the smallest double.
  const double chisq = chisq1_for_log_p(-s.log10p * M_LN10);
  if (chisq > 0) r.se = lr_se(r.beta, chisq);
  r.p = s.p;
  r.log10p = s.log10p;
  r.ok = std::isfinite(r.beta) && std::isfinite(r.se) && std::isfinite(r.log10p);
}

}  // namespace

void binary_test(const run_switches& sw, const binary_state& bin, int nc, int n, const binary_scratch& w,
                 binary_outcome* out) {
  binary_outcome& r = *out;
  r = binary_outcome();
  r.fit = "logistic";
  // The fit starts from the prefit coefficients and only reads them; the SNP
  // column goes into the work area's own copy of the design.
  double* coef = const_cast<double*>(bin.coef.data());
  r.nits = method_logistic(bin.trait, w.d, n, w.logit.X.data(), nc, coef, false, &r.beta,
                           &r.se, &r.p, sw.log10p ? &r.log10p : nullptr, &w.logit, bin.offset_or_null());
  r.ok = r.nits != 0;
  if (sw.firth && falls_back(r.ok, r.p, sw.firth_threshold))
    firth_fallback(bin, nc, n, w, r);
  else if (sw.spa && falls_back(r.ok, r.p, sw.spa_threshold))
    spa_fallback(bin, w, r);
}
