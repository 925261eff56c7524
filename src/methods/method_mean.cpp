// Least-squares regression of the phenotype on the expected dosage.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "methods.h"
#include "pvalue.h"

bool dosages_constant(double lo, double hi) { return hi - lo <= monomorphic_dosage_range; }

void precompute_mean(const dvec& p1, const dvec& p2, int n, double S1, double S2, double* d_out,
                     double* Sxx_out) {
  *Sxx_out = 0;
  if (n <= 0) return;
  const double m = (S1 + 2 * S2) / n;
  double sxx = 0;
  double lo = p1[0] + 2 * p2[0], hi = lo;
  for (int i = 0; i < n; ++i) {
    const double x = p1[i] + 2 * p2[i];
    if (x < lo) lo = x;
    if (x > hi) hi = x;
    double d = x - m;
    d_out[i] = d;
    sxx += d * d;
  }
  // Equal dosages centred on a mean taken from rounded sums leave a tiny
  // constant instead of zeros; such a marker has no variation.
  if (dosages_constant(lo, hi) && sxx > 0) {
    for (int i = 0; i < n; ++i) d_out[i] = 0;
    sxx = 0;
  }
  *Sxx_out = sxx;
}

int method_mean(const dvec& y, const dvec& d, int n, double Sxx, double Syy, double df_offset,
                double Sxx_offset, double* beta_out, double* se_out, double* p_out,
                double* log10p_out) {
  double S = 0;
  for (int i = 0; i < n; ++i) S += y[i] * d[i];
  return method_mean_sum(S, n, Sxx, Syy, df_offset, Sxx_offset, beta_out, se_out, p_out, log10p_out);
}

namespace {

// Two doubles side by side: one multiplication and one addition for both,
// each exactly the operation on its own double.
typedef double double2 __attribute__((vector_size(16)));

// The sums of B adjacent columns (B even), each added up in the order of the
// individuals as method_mean adds its one sum, in B / 2 pairs of
// accumulators held in registers.
template <int B>
void column_pairs(const double* Y, std::size_t n, std::size_t C, const double* d, double* S) {
  constexpr int P = B / 2;
  double2 acc[P];
  for (int k = 0; k < P; ++k) acc[k] = double2{0.0, 0.0};
  for (std::size_t i = 0; i < n; ++i) {
    const double2 di = {d[i], d[i]};
    const double* row = Y + i * C;
    for (int k = 0; k < P; ++k) {
      double2 y;
      std::memcpy(&y, row + 2 * k, sizeof y);
      acc[k] += y * di;
    }
  }
  for (int k = 0; k < P; ++k) std::memcpy(S + 2 * k, &acc[k], sizeof acc[k]);
}

// One column on its own.
void column_sum(const double* Y, std::size_t n, std::size_t C, const double* d, double* S) {
  double acc = 0;
  for (std::size_t i = 0; i < n; ++i) acc += Y[i * C] * d[i];
  *S = acc;
}

}  // namespace

void dosage_sums(const double* Y, int n, int C, const double* d, double* S) {
  const std::size_t N = static_cast<std::size_t>(n), cols = static_cast<std::size_t>(C);
  // Sixteen sums at a time keep enough additions in flight to hide their
  // latency; each sum still takes its products one after another.
  std::size_t c = 0;
  for (; c + 16 <= cols; c += 16) column_pairs<16>(Y + c, N, cols, d, S + c);
  for (; c + 8 <= cols; c += 8) column_pairs<8>(Y + c, N, cols, d, S + c);
  for (; c + 2 <= cols; c += 2) column_pairs<2>(Y + c, N, cols, d, S + c);
  for (; c < cols; ++c) column_sum(Y + c, N, cols, d, S + c);
}

namespace {

// Four groups of C columns each, side by side: the sums of each column still
// take their products in the order of its group's individuals, and the four
// groups' additions go on together instead of each waiting for the one
// before.
template <int C>
void four_groups(const double* const* Y, const int* n, const double* const* d, double* const* S) {
  double acc[4][C];
  std::size_t common = static_cast<std::size_t>(n[0]);
  for (int k = 0; k < 4; ++k) {
    for (int c = 0; c < C; ++c) acc[k][c] = 0;
    common = std::min(common, static_cast<std::size_t>(n[k]));
  }
  for (std::size_t i = 0; i < common; ++i)
    for (int k = 0; k < 4; ++k)
      for (int c = 0; c < C; ++c) acc[k][c] += Y[k][i * C + c] * d[k][i];
  for (int k = 0; k < 4; ++k) {
    for (std::size_t i = common; i < static_cast<std::size_t>(n[k]); ++i)
      for (int c = 0; c < C; ++c) acc[k][c] += Y[k][i * C + c] * d[k][i];
    for (int c = 0; c < C; ++c) S[k][c] = acc[k][c];
  }
}

}  // namespace

void dosage_sums_of_four(int C, const double* const* Y, const int* n, const double* const* d, double* const* S) {
  switch (C) {
    case 1: return four_groups<1>(Y, n, d, S);
    case 2: return four_groups<2>(Y, n, d, S);
    case 3: return four_groups<3>(Y, n, d, S);
    default:
      for (int k = 0; k < 4; ++k) dosage_sums(Y[k], n[k], C, d[k], S[k]);
  }
}

int method_mean_sum(double S, int n, double Sxx, double Syy, double df_offset, double Sxx_offset,
                    double* beta_out, double* se_out, double* p_out, double* log10p_out) {
  const double A = Sxx + Sxx_offset;
  if (!(A > 0)) return 0;
  const double df = n + df_offset;
  if (!(df > 0)) return 0;
  const double beta = S / A;
  const double se = std::sqrt((Syy / A - beta * beta) / df);
  *beta_out = beta;
  *se_out = se;
  *p_out = p_t_two_sided(beta, se, df, log10p_out);
  return 1;
}
