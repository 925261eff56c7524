// Saddle-point approximation to the null distribution of the logistic score.
//
// Under the covariate-only fit (probabilities mu_i, logits eta_i) the score of
// the covariate-adjusted dosage g~, S = sum g~_i (y_i - mu_i), is a sum of
// independent shifted Bernoulli terms with cumulant generating function
//   K(t) = sum log(1 - mu_i + mu_i exp(t g~_i)) - t sum mu_i g~_i
//        = sum [log1pexp(eta_i + t g~_i) - log1pexp(eta_i)] - t sum mu_i g~_i,
//   K'(t) = sum g~_i (expit(eta_i + t g~_i) - mu_i),
//   K''(t) = sum g~_i^2 p_i (1 - p_i), p_i = expit(eta_i + t g~_i);
// the logit forms on the right neither overflow nor lose digits where mu is
// near 0 or 1. The tail beyond q comes from the Lugannani-Rice formula
// (Lugannani and Rice 1980; for this score Dey et al. 2017) at the saddle point
// K'(t) = q: with w = sign(t) sqrt(2 (t q - K(t))) and v = t sqrt(K''(t)),
//   P(S >= q) = 1 - Phi(w) + phi(w) (1/v - 1/w),
// and the lower tail by symmetry. On the log scale, with a = |w|, b = |v| and
// the Mills ratio R(a) = (1 - Phi(a)) / phi(a),
//   log P = log(1 - Phi(a)) + log1p((1/b - 1/a) / R(a)),
// which stays exact where P is far below the smallest double.
#include <algorithm>
#include <cmath>

#include "binary_fits.h"
#include "lapack.h"
#include "rmath.h"

namespace {

inline double log1p_exp(double x) {
  return x > 0 ? x + std::log1p(std::exp(-x)) : std::log1p(std::exp(x));
}

// K'(t) and K''(t) in one pass.
void cgf_derivatives(const spa_null& m, const double* gt, double t, double* k1, double* k2) {
  double s1 = 0, s2 = 0;
  for (int i = 0; i < m.n; ++i) {
    const double x = m.eta[i] + t * gt[i];
    const double e = std::exp(-std::fabs(x));
    const double inv = 1.0 / (1.0 + e);
    const double p = x >= 0 ? inv : e * inv;
    s1 += gt[i] * (p - m.mu[i]);
    s2 += gt[i] * gt[i] * (e * inv * inv);
  }
  *k1 = s1;
  *k2 = s2;
}

// t q - K(t), the exponent of the saddle-point density; sum_mu_g = sum mu g~.
double tilted_exponent(const spa_null& m, const double* gt, double t, double q, double sum_mu_g) {
  double k = 0;
  for (int i = 0; i < m.n; ++i) k += log1p_exp(m.eta[i] + t * gt[i]) - log1p_exp(m.eta[i]);
  return t * q - (k - t * sum_mu_g);
}

// log P(S >= q) for q > 0, log P(S <= q) for q < 0, by Lugannani-Rice.
// smax (smin) is the largest (smallest) value S can take; V = K''(0). False
// when no saddle point is found.
bool log_tail(const spa_null& m, const double* gt, double q, double V, double smax, double smin,
              double sum_mu_g, double* log_p) {
  const double edge = q > 0 ? smax : smin;  // same sign as q (or 0)
  const double rel = 1e-12;
  if (std::fabs(q) > std::fabs(edge) * (1 + rel)) {  // no outcome reaches q
    *log_p = -INFINITY;
    return true;
  }
  if (std::fabs(q) >= std::fabs(edge) * (1 - rel)) {
    // q is the extreme outcome itself, reached when y = 1 exactly where g~ has
    // the sign of q and y = 0 where it has the other: its probability.
    double lp = 0;
    for (int i = 0; i < m.n; ++i) {
      if (gt[i] == 0) continue;
      const bool one = (gt[i] > 0) == (q > 0);
      lp += one ? -log1p_exp(-m.eta[i]) : -log1p_exp(m.eta[i]);
    }
    *log_p = lp;
    return true;
  }

  // Bracketed Newton on f(t) = K'(t) - q, increasing in t, f(0) = -q.
  double lo = q > 0 ? 0.0 : -INFINITY, hi = q > 0 ? INFINITY : 0.0;
  double t = q / V;  // the Newton step from 0
  double k1 = 0, k2 = 0;
  bool found = false;
  for (int it = 0; it < 500; ++it) {
    cgf_derivatives(m, gt, t, &k1, &k2);
    const double f = k1 - q;
    if (f == 0) {
      found = true;
      break;
    }
    if (f < 0)
      lo = t;
    else
      hi = t;
    double next = t - f / k2;
    if (!(next > lo && next < hi)) {
      // Outside the bracket (or K'' vanished): widen the side still open, or
      // bisect, geometrically while the bracket spans orders of magnitude.
      if (std::isinf(lo) || std::isinf(hi))
        next = 2 * t;
      else if (lo * hi > 0 && std::max(lo / hi, hi / lo) > 4)
        next = (q > 0 ? 1 : -1) * std::sqrt(lo * hi);
      else
        next = 0.5 * (lo + hi);
    }
    if (!std::isfinite(next)) return false;
    const bool done = std::fabs(next - t) <= 1e-14 * std::fabs(t);
    t = next;
    if (done) {
      cgf_derivatives(m, gt, t, &k1, &k2);
      found = true;
      break;
    }
  }
  if (!found || !(k2 > 0)) return false;

  const double w2 = 2 * tilted_exponent(m, gt, t, q, sum_mu_g);
  if (!(w2 > 0) || !std::isfinite(w2)) return false;
  const double a = std::sqrt(w2);
  const double b = std::fabs(t) * std::sqrt(k2);
  const double log_upper = pnorm(a, 0.0, 1.0, 0, 1);
  const double mills = std::exp(log_upper - dnorm(a, 0.0, 1.0, 1));
  const double corr = (1 / b - 1 / a) / mills;
  if (corr > -1) {
    *log_p = log_upper + std::log1p(corr);
  } else {
    // The formula leaves (0, 1) only far from the lattice-free case it assumes;
    // Barndorff-Nielsen's form of the same approximation stays inside.
    *log_p = pnorm(a + std::log(b / a) / a, 0.0, 1.0, 0, 1);
  }
  return std::isfinite(*log_p) || *log_p == -INFINITY;
}

}  // namespace

bool fit_spa_null(const int* y, const double* X, int n, int nc, const double* offset,
                  spa_null* out, firth_work* work) {
  firth_work own;
  firth_work& w = work ? *work : own;
  const int K = nc + 1;
  std::vector<double> beta(K, 0.0);
  const int it = logistic_newton(y, X, n, K, K, offset, false, beta.data(), nullptr, &w);
  if (it == 0) return false;

  spa_null& m = *out;
  m.n = n;
  m.K = K;
  m.iterations = it;
  m.y.assign(y, y + n);
  m.eta.assign(w.eta.begin(), w.eta.begin() + n);
  m.mu.assign(w.mu.begin(), w.mu.begin() + n);
  m.nu.assign(w.nu.begin(), w.nu.begin() + n);
  m.wt.assign(w.wt.begin(), w.wt.begin() + n);
  // C = X L^-T
  m.C.assign(X, X + static_cast<size_t>(n) * K);
  const char right = 'R', lower = 'L', trans = 'T', non_unit = 'N';
  const double d_one = 1.0;
  dtrsm_(&right, &lower, &trans, &non_unit, &n, &K, &d_one, w.info.data(), &K, m.C.data(), &n);
  return true;
}

void size_spa_work(spa_work* work, int n, int K) {
  work->gt.resize(n);
  work->u.resize(K);
}

bool method_spa(const spa_null& m, const double* g, spa_result* out, spa_work* work) {
  spa_work own;
  spa_work& w = work ? *work : own;
  const int n = m.n, K = m.K;
  size_spa_work(&w, n, K);

  // g~ = g - C C'(w g)
  for (int i = 0; i < n; ++i) w.gt[i] = m.wt[i] * g[i];
  const char no_trans = 'N', trans = 'T';
  const int one = 1;
  const double d_one = 1.0, d_zero = 0.0, d_minus = -1.0;
  dgemv_(&trans, &n, &K, &d_one, m.C.data(), &n, w.gt.data(), &one, &d_zero, w.u.data(), &one);
  std::copy(g, g + n, w.gt.begin());
  dgemv_(&no_trans, &n, &K, &d_minus, m.C.data(), &n, w.u.data(), &one, &d_one, w.gt.data(),
         &one);

  double s = 0, V = 0, Vg = 0, smax = 0, smin = 0, sum_mu_g = 0;
  for (int i = 0; i < n; ++i) {
    const double x = w.gt[i];
    s += x * (m.y[i] ? m.nu[i] : -m.mu[i]);
    V += m.wt[i] * x * x;
    Vg += m.wt[i] * g[i] * g[i];
    sum_mu_g += m.mu[i] * x;
    if (x > 0) {
      smax += x * m.nu[i];
      smin -= x * m.mu[i];
    } else {
      smax -= x * m.mu[i];
      smin += x * m.nu[i];
    }
  }
  // A dosage the covariates explain leaves only the rounding of the projection.
  if (!(V > 1e-12 * Vg) || !std::isfinite(V)) return false;
  const double z = s / std::sqrt(V);

  double ln_p = 0;
  bool saddle = false;
  if (std::fabs(z) < spa_normal_below) {
    ln_p = M_LN2 + pnorm(-std::fabs(z), 0.0, 1.0, 1, 1);
  } else {
    double lu = 0, ll = 0;
    const double q = std::fabs(s);
    if (!log_tail(m, w.gt.data(), q, V, smax, smin, sum_mu_g, &lu)) return false;
    if (!log_tail(m, w.gt.data(), -q, V, smax, smin, sum_mu_g, &ll)) return false;
    ln_p = lu == -INFINITY ? ll : ll == -INFINITY ? lu : logspace_add(lu, ll);
    saddle = true;
  }
  if (std::isnan(ln_p)) return false;

  out->score = s;
  out->var = V;
  out->z = z;
  out->p = std::exp(ln_p);
  out->log10p = -ln_p / M_LN10;
  out->saddle = saddle;
  return true;
}

double chisq1_for_log_p(double ln_p) { return qchisq(ln_p, 1.0, 0, 1); }
