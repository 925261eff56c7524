// SNP-by-covariate interaction: least squares of the raw phenotype on the
// covariates, the intercept, the centred dosage d and d times the first
// covariate, with the product term tested by its ordinary standard error, or
// both genetic terms by their heteroscedasticity-consistent (HC0) errors.
#include <cmath>
#include <iostream>
#include <vector>

#include "console.h"
#include "lapack.h"
#include "methods.h"
#include "method_work.h"
#include "phases.h"
#include "pvalue.h"

namespace {


// Z'Z (lower triangle, leading dimension K = nc + 3) and Z'Y into w.ZtZ and the
// first column of w.rhs: the covariate and intercept block comes from the
// workspace left by the phenotype preparation, the two genetic rows are added.
void cross_products(const dvec& Y, const dvec& d, const double* X, const double* W,
                    const double* wv, int n, int nc, interaction_work& w) {
  const int K = nc + 3;
  const int s = nc + 1;  // SNP parameter
  const int t = nc + 2;  // interaction parameter
  w.ZtZ.assign(W, W + static_cast<size_t>(K) * K);
  w.rhs.assign(static_cast<size_t>(K) * 3, 0.0);
  for (int j = 0; j < K; ++j) w.rhs[j] = wv[j];
  // The two genetic rows start from zero whatever the spare workspace holds.
  for (int j = 0; j <= s; ++j) w.ZtZ[s + j * K] = 0.0;
  for (int j = 0; j <= t; ++j) w.ZtZ[t + j * K] = 0.0;
  w.rhs[s] = 0.0;
  w.rhs[t] = 0.0;

  const double* x0 = X;  // first covariate
  for (int j = 0; j < nc; ++j) {
    const double* xj = X + static_cast<size_t>(j) * n;
    double& a = w.ZtZ[s + j * K];
    double& c = w.ZtZ[t + j * K];
    for (int i = 0; i < n; ++i) {
      a += d[i] * xj[i];
      c += d[i] * x0[i] * xj[i];
    }
  }
  double& s_int = w.ZtZ[s + nc * K];
  double& s_snp = w.ZtZ[s + s * K];
  double& t_int = w.ZtZ[t + nc * K];
  double& t_snp = w.ZtZ[t + s * K];
  double& t_t = w.ZtZ[t + t * K];
  double& y_s = w.rhs[s];
  double& y_t = w.rhs[t];
  for (int i = 0; i < n; ++i) {
    const double di = d[i];
    const double fi = di * x0[i];
    s_int += di;
    s_snp += di * di;
    t_int += fi;
    t_snp += di * fi;
    t_t += fi * fi;
    y_s += Y[i] * di;
    y_t += Y[i] * fi;
  }
}

// Solves Z'Z X = rhs (nrhs columns) on a fresh copy of Z'Z; false when Z'Z is
// not positive definite.
bool solve(interaction_work& w, int K, int nrhs, double* rhs) {
  w.factor = w.ZtZ;
  const char lower = 'L';
  int info = 0;
  dposv_(&lower, &K, &nrhs, w.factor.data(), &K, rhs, &K, &info);
  return info == 0;
}

}  // namespace

int method_interaction(const dvec& Y, const dvec& d, const double* X, const double* W,
                       const double* w, int n, double Syy_raw, int nc, double* beta_out,
                       double* se_out, double* p_out, double* log10p_out,
                       interaction_work* work) {
  const int K = nc + 3;
  const int df = n - K;
  if (df < 1) return 0;
  interaction_work own;
  interaction_work& wk = work ? *work : own;
  cross_products(Y, d, X, W, w, n, nc, wk);

  // [b, u] = (Z'Z)^-1 [Z'Y, e_K]
  double* b = wk.rhs.data();
  double* u = b + K;
  u[K - 1] = 1.0;
  if (!solve(wk, K, 2, b)) return 0;

  // RSS = Y'Y - b'(Z'Z)b; it cannot be negative, so round-off below zero is an exact fit.
  wk.tmp.resize(static_cast<size_t>(K) * 3);
  const char lower = 'L';
  const int one = 1;
  const double d_one = 1.0, d_zero = 0.0;
  dsymv_(&lower, &K, &d_one, wk.ZtZ.data(), &K, b, &one, &d_zero, wk.tmp.data(), &one);
  double bAb = 0;
  for (int j = 0; j < K; ++j) bAb += b[j] * wk.tmp[j];
  double rss = Syy_raw - bAb;
  if (rss < 0) rss = 0;

  const double beta = b[K - 1];
  const double se = std::sqrt(u[K - 1] * rss / df);
  *beta_out = beta;
  *se_out = se;
  *p_out = p_t_two_sided(beta, se, df, log10p_out);
  return 1;
}

int method_robust(const dvec& Y, const dvec& d, const double* X, const double* W, const double* w,
                  int n, double /*Syy_raw*/, int nc, double* ibeta_out, double* ise_out,
                  double* ip_out, double* sbeta_out, double* sse_out, double* sp_out,
                  double* cov_out, double* ilog10p_out, double* slog10p_out,
                  interaction_work* work) {
  const int K = nc + 3;
  const int s = nc + 1;
  const int t = nc + 2;
  const int df = n - K;
  if (df < 1) return 0;
  interaction_work own;
  interaction_work& wk = work ? *work : own;

  // Full design Z: covariates, intercept, d, d times the first covariate.
  const size_t N = static_cast<size_t>(n);
  wk.Z.resize(N * K);
  double* Z = wk.Z.data();
  for (size_t i = 0; i < N * nc; ++i) Z[i] = X[i];
  for (size_t i = 0; i < N; ++i) {
    Z[nc * N + i] = 1.0;
    Z[s * N + i] = d[i];
    Z[t * N + i] = d[i] * X[i];
  }

  cross_products(Y, d, X, W, w, n, nc, wk);
  // [b, u, v] = (Z'Z)^-1 [Z'Y, e_int, e_snp]
  double* b = wk.rhs.data();
  double* u = b + K;
  double* v = b + 2 * K;
  u[t] = 1.0;
  v[s] = 1.0;
  if (!solve(wk, K, 3, b)) return 0;

  // Squared residuals r_i^2 = (Y_i - (Z b)_i)^2.
  wk.fit.resize(N);
  const char no_trans = 'N';
  const char lower = 'L';
  const int one = 1;
  const double d_one = 1.0, d_zero = 0.0;
  dgemv_(&no_trans, &n, &K, &d_one, Z, &n, b, &one, &d_zero, wk.fit.data(), &one);
  for (size_t i = 0; i < N; ++i) {
    const double r = Y[i] - wk.fit[i];
    wk.fit[i] = r * r;
  }

  // Meat M = sum_i r_i^2 z_i z_i' (lower triangle).
  wk.meat.assign(static_cast<size_t>(K) * K, 0.0);
  for (int j = 0; j < K; ++j) {
    const double* zj = Z + j * N;
    for (int k = j; k < K; ++k) {
      const double* zk = Z + k * N;
      double acc = 0;
      for (size_t i = 0; i < N; ++i) acc += wk.fit[i] * zj[i] * zk[i];
      wk.meat[k + j * K] = acc;
    }
  }

  // (Z'Z)^-1 M (Z'Z)^-1 applied to Z'Y, e_int and e_snp.
  wk.tmp.resize(static_cast<size_t>(K) * 3);
  for (int c = 0; c < 3; ++c)
    dsymv_(&lower, &K, &d_one, wk.meat.data(), &K, b + c * K, &one, &d_zero,
           wk.tmp.data() + c * K, &one);
  if (!solve(wk, K, 3, wk.tmp.data())) return 0;
  const double* V_int = wk.tmp.data() + K;      // column of V for the interaction
  const double* V_snp = wk.tmp.data() + 2 * K;  // column of V for the SNP

  const double ibeta = b[t];
  const double ise = std::sqrt(V_int[t]);
  const double sbeta = b[s];
  const double sse = std::sqrt(V_snp[s]);
  *ibeta_out = ibeta;
  *ise_out = ise;
  *ip_out = p_t_two_sided(ibeta, ise, df, ilog10p_out);
  *sbeta_out = sbeta;
  *sse_out = sse;
  *sp_out = p_t_two_sided(sbeta, sse, df, slog10p_out);
  *cov_out = V_int[s];
  return 1;
}

int choose_interaction_covariate(run_state& st) {
  st.interaction_covariate = 0;
  if (st.ph.nc >= 2 && !st.ph.covar_names.empty()) {
    console::warning({"! warning : only first covariate [ " + st.ph.covar_names[0] +
                          " ] will be tested for interaction",
                      "!         : other covariates are used for adjustment only"});
  }
  return 0;
}
