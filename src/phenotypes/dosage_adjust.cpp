#include "dosage_adjust.h"

#include <algorithm>

#include "console.h"
#include "error.h"
#include "exit_status.h"
#include "lapack.h"
#include "state.h"

bool build_dosage_adjustment(const double* X, int n, int nc, dosage_adjustment& a) {
  a.n = n;
  a.nc = nc;
  a.q.assign(static_cast<size_t>(n) * nc, 0.0);
  if (nc == 0) return true;
  if (n <= nc) return false;
  // Centring the columns takes the intercept out; the QR factorisation of
  // what is left gives the orthonormal basis.
  std::vector<double> col_ss(nc, 0.0);
  for (int j = 0; j < nc; ++j) {
    const double* x = X + static_cast<size_t>(j) * n;
    double* q = a.q.data() + static_cast<size_t>(j) * n;
    double mean = 0;
    for (int i = 0; i < n; ++i) mean += x[i];
    mean /= n;
    for (int i = 0; i < n; ++i) {
      q[i] = x[i] - mean;
      col_ss[j] += q[i] * q[i];
    }
  }
  std::vector<double> tau(nc);
  std::vector<double> work(1);
  int lwork = -1, info = 0;
  dgeqrf_(&n, &nc, a.q.data(), &n, tau.data(), work.data(), &lwork, &info);
  lwork = std::max(1, static_cast<int>(work[0]));
  work.resize(lwork);
  dgeqrf_(&n, &nc, a.q.data(), &n, tau.data(), work.data(), &lwork, &info);
  if (info != 0) return false;
  // R_jj^2 / (centred sum of squares of column j) is 1 - R^2 of covariate j
  // on the ones before it: near 0, it is a combination of them and the intercept.
  for (int j = 0; j < nc; ++j) {
    const double r = a.q[static_cast<size_t>(j) * n + j];
    if (!(r * r > 1e-10 * col_ss[j])) return false;
  }
  lwork = -1;
  dorgqr_(&n, &nc, &nc, a.q.data(), &n, tau.data(), work.data(), &lwork, &info);
  lwork = std::max(1, static_cast<int>(work[0]));
  work.resize(lwork);
  dorgqr_(&n, &nc, &nc, a.q.data(), &n, tau.data(), work.data(), &lwork, &info);
  return info == 0;
}

void size_dosage_scratch(const dosage_adjustment& a, dosage_scratch& w) {
  w.d.assign(a.n, 0.0);
  w.coef.assign(a.nc, 0.0);
  w.sxx = 0;
}

void adjust_dosage(const dosage_adjustment& a, dosage_scratch& w, const double* d) {
  const int n = a.n, nc = a.nc;
  double mean = 0;
  for (int i = 0; i < n; ++i) mean += d[i];
  mean /= n;
  double* out = w.d.data();
  double centred_ss = 0;
  for (int i = 0; i < n; ++i) {
    out[i] = d[i] - mean;
    centred_ss += out[i] * out[i];
  }
  if (nc > 0) {
    // out = out - Q (Q' out)
    const int one = 1;
    const double d_one = 1.0, d_zero = 0.0, d_minus_one = -1.0;
    dgemv_("T", &n, &nc, &d_one, a.q.data(), &n, out, &one, &d_zero, w.coef.data(), &one);
    dgemv_("N", &n, &nc, &d_minus_one, a.q.data(), &n, w.coef.data(), &one, &d_one, out, &one);
  }
  double ss = 0;
  for (int i = 0; i < n; ++i) ss += out[i] * out[i];
  // A dosage the covariates explain (to rounding) leaves only rounding noise,
  // which would give a huge slope: like a monomorphic marker, it has nothing
  // left to test. Same bound as for a covariate the others explain.
  if (!(ss > 1e-10 * centred_ss)) {
    for (int i = 0; i < n; ++i) out[i] = 0;
    ss = 0;
  }
  w.sxx = ss;
}

double residual_ss(const dosage_adjustment& a, dosage_scratch& w, const double* y) {
  const int n = a.n, nc = a.nc;
  double mean = 0;
  for (int i = 0; i < n; ++i) mean += y[i];
  mean /= n;
  double ss = 0;
  for (int i = 0; i < n; ++i) ss += (y[i] - mean) * (y[i] - mean);
  if (nc > 0) {
    // The basis is orthogonal to the intercept: Q'y = Q'(y - mean).
    const int one = 1;
    const double d_one = 1.0, d_zero = 0.0;
    dgemv_("T", &n, &nc, &d_one, a.q.data(), &n, y, &one, &d_zero, w.coef.data(), &one);
    for (int j = 0; j < nc; ++j) ss -= w.coef[j] * w.coef[j];
  }
  return ss > 0 ? ss : 0;
}

bool dosage_adjusted(const run_switches& sw, const trait_prep& t) {
  return sw.adjust_dosage && t.ph.nc > 0;
}

bool dosage_adjusted(const run_state& st) { return dosage_adjusted(st.sw, st); }

int setup_dosage_adjustment(run_state& st) { return setup_dosage_adjustment(st.sw, st); }

int setup_dosage_adjustment(const run_switches& sw, trait_prep& t) {
  if (!dosage_adjusted(sw, t)) return status_ok;
  dosage_adjustment& a = t.adj;
  if (!build_dosage_adjustment(t.ph.X.data(), t.ph.n, t.ph.nc, a)) {
    return report(error_record::make(error_class::inconsistent,
                                     "cannot regress the covariates out of the dosage (collinear covariates)"));
  }
  const auto& store = t.perm.store;
  dosage_scratch w;
  size_dosage_scratch(a, w);
  a.slot_ss.assign(store.size(), 0.0);
  for (size_t k = 0; k < store.size(); ++k)
    if (store[k].size() == static_cast<size_t>(t.ph.n)) a.slot_ss[k] = residual_ss(a, w, store[k].data());
  if (sw.qqnormal && t.ph.qq.size() == static_cast<size_t>(t.ph.n))
    a.ss_qq = residual_ss(a, w, t.ph.qq.data());
  return status_ok;
}
