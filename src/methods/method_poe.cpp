// Parent-of-origin dispersion test: heterozygotes whose phenotype depends on the
// parent the allele came from are more spread out around their genotype median
// than homozygotes. The absolute deviations from the probability-weighted
// genotype medians are regressed on the heterozygote probability.
#include <cmath>
#include <cstdint>
#include <vector>

#include "methods.h"
#include "method_work.h"
#include "pvalue.h"
#include "sort.h"

double fuzzy_median(const dvec& v, const dvec& w, poe_work* work) {
  poe_work own;
  poe_work& ws = work ? *work : own;
  ::sort(v, ws.sorted, ws.order);
  const size_t K = w.size();
  ws.dist.resize(K);
  // Right sums R_j = u_j + ... + u_K, accumulated from the end.
  double right = 0;
  for (size_t j = K; j-- > 0;) {
    right += w[ws.order[j]];
    ws.dist[j] = right;
  }
  double left = 0, dmin = 2;
  for (size_t j = 0; j < K; ++j) {
    const double u = w[ws.order[j]];
    left += u;
    const double d = u != 0 ? std::fabs(left - ws.dist[j]) : 2;
    ws.dist[j] = d;
    if (d < dmin) dmin = d;
  }
  double sum = 0;
  long count = 0;
  for (size_t j = 0; j < K; ++j)
    if (ws.dist[j] == dmin) {
      sum += ws.sorted[j];
      ++count;
    }
  return sum / count;
}

int method_poe(const dvec& p0, const dvec& p1, const dvec& p2, const dvec& y, double n,
               double* beta_out, double* se_out, double* p_out, double* varAA_out,
               double* varAB_out, double* varBB_out, double* log10p_out, poe_work* work) {
  poe_work own;
  poe_work& ws = work ? *work : own;
  const size_t N = y.size();

  // Standardise a copy of the phenotype.
  double sum = 0;
  for (size_t i = 0; i < N; ++i) sum += y[i];
  const double m = sum / n;
  double ss = 0;
  for (size_t i = 0; i < N; ++i) ss += (y[i] - m) * (y[i] - m);
  const double s = std::sqrt(ss / (n - 1));
  ws.z.resize(N);
  for (size_t i = 0; i < N; ++i) ws.z[i] = (y[i] - m) / s;
  const dvec& z = ws.z;

  const double medBB = fuzzy_median(z, p2, &ws);
  const double medAB = fuzzy_median(z, p1, &ws);
  const double medAA = fuzzy_median(z, p0, &ws);

  // Probability-weighted variance of the standardised phenotype per genotype.
  const dvec* weights[3] = {&p0, &p1, &p2};
  double* var_out[3] = {varAA_out, varAB_out, varBB_out};
  for (int g = 0; g < 3; ++g) {
    const dvec& w = *weights[g];
    double sw = 0, swy = 0;
    for (size_t i = 0; i < N; ++i) {
      sw += w[i];
      swy += w[i] * z[i];
    }
    const double mean = swy / sw;
    double swd = 0;
    for (size_t i = 0; i < N; ++i) swd += w[i] * (z[i] - mean) * (z[i] - mean);
    *var_out[g] = swd / (sw - 1);
  }

  ws.dev.resize(N);
  double SSd = 0, sum_d = 0, sum_het = 0, sum_hom = 0, S1 = 0, S02 = 0;
  for (size_t i = 0; i < N; ++i) {
    const double d = std::fabs(z[i] - (p0[i] * medAA + p1[i] * medAB + p2[i] * medBB));
    ws.dev[i] = d;
    SSd += d * d;
    sum_d += d;
    sum_het += p1[i] * d;
    S1 += p1[i];
  }
  double s0 = 0, s2 = 0;
  for (size_t i = 0; i < N; ++i) {
    s0 += p0[i];
    s2 += p2[i];
    sum_hom += (p0[i] + p2[i]) * ws.dev[i];
  }
  S02 = s0 + s2;
  const double Dall = sum_d / n;
  const double Dhet = sum_het / S1;
  const double Dhom = sum_hom / S02;

  // The heterozygote probabilities stand in for 0/1 indicators: their sum
  // replaces the sum of their squares.
  const double h = S1 / n;
  const double Shh = S1 - h * h * n;
  const double beta = ((Dhet - Dall) * (1 - h) * S1 - (Dhom - Dall) * S02 * h) / Shh;
  const double se = std::sqrt((SSd - n * Dall * Dall - beta * beta * Shh) / (n - 1) / Shh);
  const double p =
      p_t_lower(-beta / se, static_cast<double>(static_cast<long>(n) - 1), log10p_out);

  *beta_out = beta;
  *se_out = se;
  *p_out = p;
  return 1;
}
