#include "pvalue.h"

#include <cmath>

#include "rmath.h"

namespace {

// -log10 p from ln p. A p that comes out slightly above 1 (a two-sided t at
// t = 0 is exactly 1) keeps its sign: nothing is clipped.
inline double from_ln(double ln_p) { return -ln_p / M_LN10; }

}  // namespace

double p_t_two_sided(double beta, double se, double df, double* log10p) {
  const double a = -std::fabs(beta) / se;
  if (log10p) *log10p = from_ln(M_LN2 + pt(a, df, 1, 1));
  return 2 * pt(a, df, 1, 0);
}

double p_t_lower(double t, double df, double* log10p) {
  if (log10p) *log10p = from_ln(pt(t, df, 1, 1));
  return pt(t, df, 1, 0);
}

double p_chisq_upper(double x, double df, double* log10p) {
  if (log10p) *log10p = from_ln(pchisq(x, df, 0, 1));
  return pchisq(x, df, 0, 0);
}

double neg_log10(double p) { return -std::log10(p); }

double lr_se(double beta, double statistic) { return std::fabs(beta) / std::sqrt(statistic); }
