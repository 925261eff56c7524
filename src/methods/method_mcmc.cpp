// Gibbs-sampling test: the genotypes are latent with prior p0, p1, p2, and the
// sampler alternates between genotypes, residual variance, slope and intercept.
// Each kept sweep contributes the least-squares slope given its genotypes, the
// slope's conditional variance and a one-sided t-test p-value.
#include <cmath>

#include "methods.h"
#include "pvalue.h"
#include "rmath.h"

namespace {

// Unnormalised posterior weights of the three genotypes of one individual.
// The plain form is used whenever it is representable; when all three
// exponentials underflow (a residual far out in the tail of the current
// variance) the exponents are shifted by their smallest value first, which
// leaves the ratios unchanged.
inline void genotype_weights(double p0, double p1, double p2, double v, double beta, double s2,
                             double* a0, double* a1, double* a2) {
  const double e0 = 0.5 * v * v / s2;
  const double e1 = 0.5 * (v - beta) * (v - beta) / s2;
  const double e2 = 0.5 * (v - 2 * beta) * (v - 2 * beta) / s2;
  *a0 = p0 * std::exp(-e0);
  *a1 = p1 * std::exp(-e1);
  *a2 = p2 * std::exp(-e2);
  if (*a0 + *a1 + *a2 > 0) return;
  double lo = INFINITY;
  if (p0 > 0 && e0 < lo) lo = e0;
  if (p1 > 0 && e1 < lo) lo = e1;
  if (p2 > 0 && e2 < lo) lo = e2;
  if (!std::isfinite(lo)) return;  // no usable weight: leave the plain values
  *a0 = p0 > 0 ? p0 * std::exp(lo - e0) : 0;
  *a1 = p1 > 0 ? p1 * std::exp(lo - e1) : 0;
  *a2 = p2 > 0 ? p2 * std::exp(lo - e2) : 0;
}

}  // namespace

int method_mcmc(const dvec& y, const dvec& p0, const dvec& p1, const dvec& p2, int n, double Syy,
                double df_offset, double Sxx_offset, int nsims, int burnin, int* nkept_out,
                double* beta_out, double* se_out, double* p_out, double* log10p_out) {
  *beta_out = -999;
  *se_out = -999;
  *p_out = -999;
  *nkept_out = 0;
  const double df = n + df_offset;
  if (!(df > 2)) return 0;
  if (nsims < 1) return 0;

  double mu = 0, beta = 0, s2 = Syy / n;
  double Sb = 0, Sb2 = 0, Sw = 0;
  int nkept = 0;

  for (int i = 0; i < nsims; ++i) {
    // Genotypes given mu, beta, s2; up to four attempts to get any variation.
    double Sg = 0, Sxx = 0, Sgy = 0;
    bool varied = false;
    for (int attempt = 0; attempt < 4 && !varied; ++attempt) {
      long nAB = 0, nBB = 0;
      Sgy = 0;
      for (int k = 0; k < n; ++k) {
        double a0, a1, a2;
        genotype_weights(p0[k], p1[k], p2[k], y[k] - mu, beta, s2, &a0, &a1, &a2);
        const double D = a0 + a1 + a2;
        const double u = unif_rand();
        if (u < a0 / D) continue;
        if (u < (a0 + a1) / D) {
          ++nAB;
          Sgy += y[k];
        } else {
          ++nBB;
          Sgy += 2 * y[k];
        }
      }
      Sg = 2.0 * nBB + nAB;
      Sxx = 4.0 * nBB + nAB - Sg * Sg / n + Sxx_offset;
      varied = Sxx > 0;
    }
    if (!varied) return 0;

    // Least squares given the genotypes, and the one-sided p-value of the slope.
    const double bhat = Sgy / Sxx;
    const double RSS = Syy - Sxx * bhat * bhat;
    const double vb = RSS / Sxx / (df - 2);
    const double w = pt(-bhat / std::sqrt(RSS / (Sxx * df)), df, 1, 0);

    // Variance, slope and intercept given the genotypes.
    s2 = 1 / rgamma(df / 2, 2 / RSS);
    beta = rnorm(bhat, std::sqrt(s2 / Sxx));
    const double m = rnorm(0, std::sqrt(s2 / n));

    if (i >= burnin) {
      Sb += bhat;
      Sb2 += bhat * bhat + vb;
      Sw += w;
      ++nkept;
    }
    mu = m - Sg * beta / n;
  }

  if (nkept == 0) return 0;
  *nkept_out = nkept;
  *beta_out = Sb / nkept;
  *se_out = std::sqrt(Sb2 / nkept - *beta_out * *beta_out);
  const double pbar = Sw / nkept;
  *p_out = pbar < 0.5 ? 2 * pbar : 2 * (1 - pbar);
  // An average over the sweeps: there is no distribution to take a log tail from.
  if (log10p_out) *log10p_out = neg_log10(*p_out);
  return 1;
}
