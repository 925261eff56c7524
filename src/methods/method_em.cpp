// Maximum-likelihood test with the genotype as a latent variable.
//
// Model: y_j ~ p0_j N(mu, sigma^2) + p1_j N(mu + beta, sigma^2) + p2_j N(mu + 2 beta, sigma^2).
// EM: the E-step gives the posterior dosage E_j and squared dosage F_j; the
// M-step is the least-squares fit of y on the posterior dosage with the expected
// residual sum of squares for sigma^2. The fit stops once the slope changes by a
// relative 1e-6 between passes; the likelihood ratio against the null normal
// with sd sqrt(Syy / n) gives the p-value.
#include <cmath>

#include "methods.h"
#include "pvalue.h"
#include "rmath.h"

namespace {
constexpr int kMaxPasses = 500;
constexpr double kTol = 1e-6;
}  // namespace

int method_em(const dvec& y, const dvec& p0, const dvec& p1, const dvec& p2, int n, double Syy,
              int* nits_out, double* beta_out, double* se_out, double* p_out,
              double* log10p_out) {
  const double dn = n;
  const double sigma0 = std::sqrt(Syy / dn);
  double beta = 0, mu = 0, sigma = sigma0, beta_prev = 0;
  int nits = -1;
  for (int pass = 0; pass < kMaxPasses; ++pass) {
    double Sg = 0, Sgg = 0, Sgy = 0;
    for (int j = 0; j < n; ++j) {
      const double r = y[j] - mu;
      const double w0 = p0[j] * dnorm(r, 0.0, sigma, 0);
      const double w1 = p1[j] * dnorm(r - beta, 0.0, sigma, 0);
      const double w2 = p2[j] * dnorm(r - 2.0 * beta, 0.0, sigma, 0);
      const double L = w0 + w1 + w2;
      const double E = (w1 + 2.0 * w2) / L;
      const double F = (w1 + 4.0 * w2) / L;
      Sg += E;
      Sgg += F;
      Sgy += E * y[j];
    }
    const double Sgg_c = Sgg - Sg * Sg / dn;
    beta = Sgy / Sgg_c;
    mu = -beta * Sg / dn;
    sigma = std::sqrt((Syy - beta * beta * Sgg_c) / dn);
    if (pass >= 1) {
      // A sign change or a zero slope gives a log of a non-positive number or
      // of 0/0, which never passes.
      const bool converged = std::fabs(std::log(beta / beta_prev)) < kTol;
      beta_prev = beta;
      if (converged) {
        nits = pass;
        break;
      }
    }
  }
  if (nits < 0) return 0;

  double lrt = 0;
  for (int j = 0; j < n; ++j) {
    const double r = y[j] - mu;
    const double L = p0[j] * dnorm(r, 0.0, sigma, 0) + p1[j] * dnorm(r - beta, 0.0, sigma, 0) +
                     p2[j] * dnorm(r - 2.0 * beta, 0.0, sigma, 0);
    lrt += std::log(L) - dnorm(y[j], 0.0, sigma0, 1);
  }
  lrt *= 2.0;
  *nits_out = nits;
  *beta_out = beta;
  *se_out = lr_se(beta, lrt);
  *p_out = p_chisq_upper(lrt, 1.0, log10p_out);
  return 1;
}
