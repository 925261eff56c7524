// Least-squares test on best-guess genotypes: individuals without a call are
// dropped and the phenotype is re-centred over the called ones.
#include <cmath>

#include "methods.h"
#include "pvalue.h"

int method_call(const dvec& y, const ivec& k, int n, double df_offset, double Sxx_offset,
                int* ncalled_out, double* beta_out, double* se_out, double* p_out,
                double* log10p_out) {
  *ncalled_out = 0;
  int m = 0, nAB = 0, nBB = 0;
  double Sy = 0, Syy = 0, Sgy = 0;
  for (int i = 0; i < n; ++i) {
    const int g = k[i];
    if (g < 0 || g > 2) continue;
    const double yi = y[i];
    ++m;
    if (g == 1) ++nAB;
    else if (g == 2) ++nBB;
    Sy += yi;
    Syy += yi * yi;
    Sgy += g * yi;
  }
  *ncalled_out = m;
  // Nobody called (m = 0 makes nAB = m), or a single called genotype.
  if (nAB == m || nBB == m || (nAB == 0 && nBB == 0)) return 0;

  const double dm = m;
  const double Sg = 2.0 * nBB + nAB;
  const double Sgg = 4.0 * nBB + nAB;
  const double Sxx = Sgg - Sg * Sg / dm + Sxx_offset;
  if (!(Sxx > 0)) return 0;
  const double df = dm + df_offset;
  if (!(df > 0)) return 0;

  const double Sxy = Sgy - Sg * Sy / dm;
  const double Syy_c = Syy - Sy * Sy / dm;
  const double beta = Sxy / Sxx;
  const double se = std::sqrt((Syy_c / Sxx - beta * beta) / df);
  *beta_out = beta;
  *se_out = se;
  *p_out = p_t_two_sided(beta, se, df, log10p_out);
  return 1;
}
