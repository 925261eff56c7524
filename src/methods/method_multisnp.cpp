// Joint least-squares fit of the phenotype on the dosages of the markers of one
// locus, by Cholesky factorisation of the centred cross-product matrix.
#include <algorithm>
#include <cmath>
#include <vector>

#include "lapack.h"
#include "methods.h"
#include "pvalue.h"
#include "trait.h"

namespace {

// A kept marker whose centred dosage is, up to this fraction of its own sum of
// squares, a linear combination of the markers kept before it leaves the
// cross-product matrix singular for practical purposes. Exactly collinear
// columns rarely give an exactly zero pivot in floating point, so the pivot is
// compared with the column's sum of squares rather than with zero. The ratio
// is 1 - R^2 of the marker on the earlier ones; at this level the estimates
// would already carry errors of order 1e-6.
constexpr double collinear_tolerance = 1e-10;

bool has_variation(const double* x, int n) {
  if (n <= 0) return false;
  double lo = x[0], hi = x[0];
  for (int i = 1; i < n; ++i) {
    if (x[i] != x[i]) return true;  // NaN: left to the fit
    if (x[i] < lo) lo = x[i];
    if (x[i] > hi) hi = x[i];
  }
  return !dosages_constant(lo, hi);
}

}  // namespace

namespace {

// The centred columns of the k markers of X (n values each) that vary, in
// locus order, into Z; their indices into kept, their sums of squares into ss.
void centred_columns(const dvec& X, int n, int k, std::vector<int>& kept, std::vector<double>& ss,
                     std::vector<double>& Z) {
  const std::size_t N = static_cast<std::size_t>(n);
  kept.reserve(static_cast<std::size_t>(k));
  for (int j = 0; j < k; ++j) {
    const double* x = X.data() + static_cast<std::size_t>(j) * N;
    if (!has_variation(x, n)) continue;
    double mean = 0;
    for (std::size_t i = 0; i < N; ++i) mean += x[i];
    mean /= n;
    std::size_t base = Z.size();
    Z.resize(base + N);
    double s = 0;
    for (std::size_t i = 0; i < N; ++i) {
      double d = x[i] - mean;
      Z[base + i] = d;
      s += d * d;
    }
    if (!(s > 0)) {
      Z.resize(base);
      continue;
    }
    kept.push_back(j);
    ss.push_back(s);
  }
}

// A = Z'Z for the m columns of Z (N values each), the lower triangle.
void cross_products(const std::vector<double>& Z, std::size_t N, std::size_t m, std::vector<double>& A) {
  A.assign(m * m, 0.0);
  for (std::size_t j = 0; j < m; ++j) {
    const double* zj = Z.data() + j * N;
    for (std::size_t l = j; l < m; ++l) {
      const double* zl = Z.data() + l * N;
      double s = 0;
      for (std::size_t i = 0; i < N; ++i) s += zj[i] * zl[i];
      A[j * m + l] = s;  // row l, column j
    }
  }
}

}  // namespace

bool method_multiSNP(const dvec& y, const dvec& X, int n, int k, double df_offset, dvec& beta,
                     dvec& se, dvec& p, double& explVar, double& explVarAdj, dvec* log10p) {
  if (n <= 0 || k < 0) return false;
  const std::size_t N = static_cast<std::size_t>(n);

  double syy = 0;
  for (std::size_t i = 0; i < N; ++i) syy += y[i] * y[i];

  // Centred columns of the markers with variation, in locus order.
  std::vector<int> kept;
  std::vector<double> ss;
  std::vector<double> Z;
  centred_columns(X, n, k, kept, ss, Z);
  const int M = static_cast<int>(kept.size());

  if (M == 0) {
    explVar = 0;
    explVarAdj = 0;
    return true;
  }

  // A = Z'Z (lower triangle) and b = Z'y.
  const std::size_t m = static_cast<std::size_t>(M);
  std::vector<double> A;
  cross_products(Z, N, m, A);
  std::vector<double> g(m);
  const int one = 1;
  const double d_one = 1.0, d_zero = 0.0;
  dgemv_("T", &n, &M, &d_one, Z.data(), &n, y.data(), &one, &d_zero, g.data(), &one);

  int info = 0;
  dposv_("L", &M, &one, A.data(), &M, g.data(), &M, &info);
  if (info != 0) return false;
  for (std::size_t j = 0; j < m; ++j) {
    double pivot = A[j * m + j];
    if (!(pivot * pivot > collinear_tolerance * ss[j])) return false;
  }

  for (std::size_t j = 0; j < m; ++j) beta[static_cast<std::size_t>(kept[j])] = g[j];

  // Residuals y - Z g.
  std::vector<double> r(y.begin(), y.begin() + static_cast<std::ptrdiff_t>(N));
  const double d_minus_one = -1.0;
  dgemv_("N", &n, &M, &d_minus_one, Z.data(), &n, g.data(), &one, &d_one, r.data(), &one);
  double rss = 0;
  for (std::size_t i = 0; i < N; ++i) rss += r[i] * r[i];
  explVar = 1.0 - rss / syy;
  explVarAdj = explVar - static_cast<double>(M) / n;

  dpotri_("L", &M, A.data(), &M, &info);
  if (info != 0) return false;

  const double df = n + df_offset + 1 - M;
  const double s2 = rss / df;
  for (std::size_t j = 0; j < m; ++j) {
    std::size_t at = static_cast<std::size_t>(kept[j]);
    double sej = std::sqrt(A[j * m + j] * s2);
    se[at] = sej;
    p[at] = p_t_two_sided(g[j], sej, df, log10p ? &(*log10p)[at] : nullptr);
  }
  return true;
}

bool method_multiSNP(const trait_view& v, const dvec& X, int k, dvec& beta, dvec& se, dvec& p,
                     double& explVar, double& explVarAdj, dvec* log10p) {
  return method_multiSNP(*v.y, X, v.n, k, v.df_offset, beta, se, p, explVar, explVarAdj, log10p);
}
