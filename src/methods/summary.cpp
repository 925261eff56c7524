/*
 * Reduces one marker's genotype probabilities or calls to scalar summaries, with no shared state;
 * sums passed in must cover the same n individuals.
 */
#include "summary.h"

double minor_allele_frequency(double S1, double S2, int n) {
  double f = (S2 + 0.5 * S1) / n;
  return f < 0.5 ? f : 1 - f;
}

double allele_b_frequency(double S1, double S2, int n) { return (S1 + 2 * S2) / (2.0 * n); }

double rsq_hat(const std::vector<double>& p1, const std::vector<double>& p2, double S1, double S2,
               int n) {
  double A = 0, B = 0;
  for (int i = 0; i < n; ++i) {
    double g = p1[i] + 2 * p2[i];
    // When every genotype is certain, A equals B and the ratio is 1, or 0/0 if all are identical.
    A += p1[i] + 4 * p2[i];
    B += g * g;
  }
  double m = (S1 + 2 * S2) / n;
  return (B / n - m * m) / (A / n - m * m);
}

double compute_alphaHat(const std::vector<double>& p0, const std::vector<double>& p1,
                        const std::vector<double>& p2, double S0, double S1, double S2, int n) {
  double Q0 = 0, Q1 = 0, Q2 = 0;
  for (int i = 0; i < n; ++i) {
    Q0 += p0[i] * p0[i];
    Q1 += p1[i] * p1[i];
    Q2 += p2[i] * p2[i];
  }
  // Certain probabilities give T = Q, hence 0: n = 4 with two carriers gives 0 * 2 / (2 - 1).
  auto term = [n](double T, double Q) { return (T - Q) * T / (Q - T * T / n); };
  return ((term(S1, Q1) + term(S0, Q0)) + term(S2, Q2)) / n;
}

void count_calls(const std::vector<int>& calls, int n, int* nAA, int* nAB, int* nBB) {
  int c[3] = {0, 0, 0};
  for (int i = 0; i < n; ++i) {
    int g = calls[i];
    // Other codes, such as -1 for not called, are skipped, so the counts can total less than n.
    if (g >= 0 && g <= 2) ++c[g];
  }
  *nAA = c[0];
  *nAB = c[1];
  *nBB = c[2];
}
