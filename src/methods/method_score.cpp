// Score test for the dosage effect when the genotype is uncertain.
//
// Under y_i ~ sum_g P(G_i = g) N(mu + beta g, sigma^2) the score for beta at
// beta = 0 is sum g_i y_i / sigma^2 with g_i the expected dosage. The observed
// information for beta is sum e_i / sigma^2 - sum v_i y_i^2 / sigma^4, where
// e_i is the expected squared dosage and v_i = e_i - g_i^2 the dosage variance:
// the complete-data information less what the genotype uncertainty takes away.
// Profiling out mu removes Sg^2 / (N sigma^2). sigma^2 is estimated by
// Syy / (n + df_offset).
//
// The cross-information of beta with sigma^2 is taken at its expectation
// under the null, 0, so profiling out sigma^2 removes nothing. Its observed
// value would remove 2 Sgy^2 / (N sigma^4), which grows with the effect being
// tested: the information would then fall as the association gets stronger
// (with exact genotypes, 1000 individuals, at R^2 0.23 the estimate came out
// 84% too large and from R^2 0.25 on the test failed). With the null value, a
// marker without uncertainty gives the least-squares slope exactly, and the
// information ratio below is (1 - R^2)(N - 2) / (N + 2).
//
// The test has failed (status 0) when the information is not a positive finite
// number, or when the one-step estimate would explain at least the whole
// phenotype sum of squares: beta^2 V >= Syy, with V = sum e - (sum g)^2 / N the
// dosage sum of squares of the information ratio. That ratio is
// (Syy / V - beta^2) I / (N + 2), so for I > 0 it is positive exactly when
// beta^2 V < Syy; it is checked in that form, which also fails V <= 0 (no
// dosage variation at all, where the ratio is undefined).
#include <cmath>

#include "methods.h"
#include "pvalue.h"

int method_score(double df_offset, const dvec& p1, const dvec& p2, const dvec& y, double n,
                 double Syy, double* beta_out, double* se_out, double* p_out,
                 double* log10p_out) {
  const double s2 = Syy / (n + df_offset);
  double Sg = 0, Se = 0, Sgy = 0, Svyy = 0;
  for (int i = 0; i < n; ++i) {
    const double g = p1[i] + 2.0 * p2[i];
    const double e = p1[i] + 4.0 * p2[i];
    const double yi = y[i];
    Sg += g;
    Se += e;
    Sgy += g * yi;
    Svyy += (e - g * g) * yi * yi;
  }
  const double U = Sgy / s2;
  const double I = (n * (s2 * Se - Svyy) - s2 * Sg * Sg) / (n * s2 * s2);
  if (!(I > 0) || !std::isfinite(I)) return 0;
  const double beta = U / I;
  const double V = Se - Sg * Sg / n;
  const double unexplained = Syy / V - beta * beta;
  if (!(unexplained > 0) || !std::isfinite(unexplained)) return 0;
  *beta_out = beta;
  *se_out = std::sqrt(1.0 / I);
  *p_out = p_chisq_upper(U * U / I, 1.0, log10p_out);
  return 1;
}
