// Firth-penalised logistic regression and its penalised likelihood-ratio test.
//
// Firth (1993) removes the first-order bias of the maximum-likelihood estimate
// by maximising l*(beta) = l(beta) + log det I(beta) / 2, I = X'WX, which in
// the logistic model is the posterior mode under the Jeffreys prior. Its
// gradient is the modified score U*_j = sum x_ij (y_i - mu_i + h_i (1/2 - mu_i)),
// h the diagonal of the hat matrix W^1/2 X I^-1 X' W^1/2. The maximum is finite
// under separation, where the plain fit runs away. The test of the dosage is
// the penalised likelihood ratio of Heinze and Schemper (2002): 2 [l*(beta) -
// l*(beta0)], beta0 the maximum of the same l* (penalty from the full design,
// dosage column included) with the dosage coefficient held at 0, chi-squared
// with one degree of freedom.
//
// The steps are I_ff^-1 U*_f (Fisher scoring on the modified score, the usual
// way to fit it), halved where they overshoot (logistic_newton).
#include <algorithm>
#include <cmath>

#include "binary_fits.h"
#include "lapack.h"
#include "pvalue.h"

namespace {

const char kLower = 'L';
const int kOne = 1;

// Grows the work area to n individuals and K coefficients.
void size_work(firth_work& w, int n, int K) {
  const size_t N = static_cast<size_t>(n);
  w.beta.resize(K);
  w.beta0.resize(K);
  w.beta2.resize(K);
  w.step.resize(K);
  w.trial.resize(K);
  w.score.resize(K);
  w.eta.resize(N);
  w.mu.resize(N);
  w.nu.resize(N);
  w.wt.resize(N);
  w.root.resize(N);
  w.resid.resize(N);
  w.A.resize(N * K);
  w.info.resize(static_cast<size_t>(K) * K);
  w.grad.resize(K);
  w.hess.resize(static_cast<size_t>(K) * K);
}

// State of the fit at beta: eta, mu, nu = 1 - mu, wt = mu nu, resid = y - mu,
// the Cholesky factor of X'WX in info and, when penalised, the hat diagonal
// folded into resid (resid_i += h_i (1/2 - mu_i)), so that X' resid is the
// (modified) score, of which score receives the first nfree entries. Returns
// the (penalised) log-likelihood, NaN when X'WX is not positive definite or a
// value is not finite.
double evaluate(const int* y, const double* X, int n, int K, int nfree, const double* offset,
                bool penalised, const double* beta, firth_work& w) {
  const char no_trans = 'N', trans = 'T';
  const double d_one = 1.0, d_zero = 0.0;
  dgemv_(&no_trans, &n, &K, &d_one, X, &n, beta, &kOne, &d_zero, w.eta.data(), &kOne);
  double loglik = 0;
  for (int i = 0; i < n; ++i) {
    const double eta = w.eta[i] + (offset ? offset[i] : 0.0);
    w.eta[i] = eta;
    // With e = exp(-|eta|) nothing overflows and 1 - mu keeps its digits
    // where mu is near 1.
    const double e = std::exp(-std::fabs(eta));
    const double inv = 1.0 / (1.0 + e);
    const double mu = eta >= 0 ? inv : e * inv;
    const double nu = eta >= 0 ? e * inv : inv;
    w.mu[i] = mu;
    w.nu[i] = nu;
    w.wt[i] = e * inv * inv;
    w.root[i] = std::sqrt(e) * inv;
    // y eta - log(1 + exp(eta)) = log mu (y = 1) or log(1 - mu) (y = 0)
    loglik -= std::log1p(e) + (y[i] ? std::max(-eta, 0.0) : std::max(eta, 0.0));
    w.resid[i] = y[i] ? nu : -mu;
  }
  if (!std::isfinite(loglik)) return NAN;

  // A = W^1/2 X, I = A'A, L L' = I
  for (int j = 0; j < K; ++j) {
    const double* xj = X + static_cast<size_t>(j) * n;
    double* aj = w.A.data() + static_cast<size_t>(j) * n;
    for (int i = 0; i < n; ++i) aj[i] = w.root[i] * xj[i];
  }
  dsyrk_(&kLower, &trans, &K, &n, &d_one, w.A.data(), &n, &d_zero, w.info.data(), &K);
  int info = 0;
  dpotrf_(&kLower, &K, w.info.data(), &K, &info);
  if (info != 0) return NAN;
  if (!penalised) {
    dgemv_(&trans, &n, &nfree, &d_one, X, &n, w.resid.data(), &kOne, &d_zero, w.score.data(),
           &kOne);
    return loglik;
  }

  double logdet = 0;
  for (int j = 0; j < K; ++j) logdet += std::log(w.info[static_cast<size_t>(j) * K + j]);
  // h_i = |row i of A L^-T|^2
  const char right = 'R', non_unit = 'N';
  dtrsm_(&right, &kLower, &trans, &non_unit, &n, &K, &d_one, w.info.data(), &K, w.A.data(), &n);
  for (int i = 0; i < n; ++i) {
    double h = 0;
    for (int j = 0; j < K; ++j) {
      const double b = w.A[static_cast<size_t>(j) * n + i];
      h += b * b;
    }
    w.resid[i] += h * (0.5 - w.mu[i]);
  }
  dgemv_(&trans, &n, &nfree, &d_one, X, &n, w.resid.data(), &kOne, &d_zero, w.score.data(),
         &kOne);
  const double value = loglik + logdet;
  return std::isfinite(value) ? value : NAN;
}

// The Newton step -H^-1 U* of the free coefficients at beta into w.step, H the
// Hessian of l* from central differences of the modified score (the score is
// analytic, so the differences lose only about a third of the digits, and the
// maximum itself, where the score vanishes, keeps all of them). False when a
// trial point cannot be evaluated or -H is not positive definite (not near a
// maximum). Leaves the state of the work area at the last trial point.
bool newton_step(const int* y, const double* X, int n, int K, int nfree, const double* offset,
                 const double* beta, firth_work& w) {
  std::copy(w.score.begin(), w.score.begin() + nfree, w.grad.begin());
  std::copy(beta, beta + K, w.trial.begin());
  for (int j = 0; j < nfree; ++j) {
    const double h = 1e-5 * std::max(1.0, std::fabs(beta[j]));
    double* col = w.hess.data() + static_cast<size_t>(j) * nfree;
    w.trial[j] = beta[j] + h;
    if (std::isnan(evaluate(y, X, n, K, nfree, offset, true, w.trial.data(), w))) return false;
    std::copy(w.score.begin(), w.score.begin() + nfree, col);
    w.trial[j] = beta[j] - h;
    if (std::isnan(evaluate(y, X, n, K, nfree, offset, true, w.trial.data(), w))) return false;
    for (int k = 0; k < nfree; ++k) col[k] = -(col[k] - w.score[k]) / (2 * h);
    w.trial[j] = beta[j];
  }
  for (int j = 0; j < nfree; ++j)
    for (int k = 0; k < j; ++k) {
      double& a = w.hess[static_cast<size_t>(j) * nfree + k];
      double& b = w.hess[static_cast<size_t>(k) * nfree + j];
      a = b = 0.5 * (a + b);
    }
  int info = 0;
  dpotrf_(&kLower, &nfree, w.hess.data(), &nfree, &info);
  if (info != 0) return false;
  std::copy(w.grad.begin(), w.grad.begin() + nfree, w.step.begin());
  dpotrs_(&kLower, &nfree, &kOne, w.hess.data(), &nfree, w.step.data(), &nfree, &info);
  return info == 0;
}

}  // namespace

void size_firth_work(firth_work* work, int n, int K) { size_work(*work, n, K); }

int logistic_newton(const int* y, const double* X, int n, int K, int nfree,
                    const double* offset, bool penalised, double* beta, double* objective,
                    firth_work* work) {
  firth_work own;
  firth_work& w = work ? *work : own;
  size_work(w, n, K);

  double value = evaluate(y, X, n, K, nfree, offset, penalised, beta, w);
  if (std::isnan(value)) return 0;
  for (int it = 1; it <= firth_max_iterations; ++it) {
    // Step of the free coefficients: I_ff^-1 U_f, from the leading block of the
    // Cholesky factor of I (the factor of a leading block is the leading block
    // of the factor); the Newton step once the penalised fit has taken
    // firth_fisher_updates of those. Where -H is not positive definite (not
    // yet near a maximum) the state at beta is restored for the Fisher step.
    bool newton = penalised && it > firth_fisher_updates &&
                  newton_step(y, X, n, K, nfree, offset, beta, w);
    if (!newton && penalised && it > firth_fisher_updates &&
        std::isnan(evaluate(y, X, n, K, nfree, offset, penalised, beta, w)))
      return 0;
    if (!newton) {
      std::copy(w.score.begin(), w.score.begin() + nfree, w.step.begin());
      int info = 0;
      dpotrs_(&kLower, &nfree, &kOne, w.info.data(), &K, w.step.data(), &nfree, &info);
      if (info != 0) return 0;
    }
    double D = 0, longest = 0;
    for (int j = 0; j < nfree; ++j) {
      D += w.step[j] * w.step[j];
      longest = std::max(longest, std::fabs(w.step[j]));
    }
    if (!std::isfinite(D)) return 0;
    if (longest > firth_max_step)
      for (int j = 0; j < nfree; ++j) w.step[j] *= firth_max_step / longest;

    // The step is an ascent direction (I is positive definite), but the
    // information underestimates the curvature of the penalty where the data
    // are few (rare carriers, separation), so a whole step can overshoot the
    // maximum along it. It is halved until the objective rises or the slope
    // along it at the trial point is still upwards; the slope decides where
    // the change of the objective is below the rounding of its sums. A
    // converging step is taken as it is.
    const bool converging = D <= firth_tolerance;
    double next = NAN;
    for (int halvings = 0;; ++halvings) {
      for (int j = 0; j < K; ++j) w.trial[j] = beta[j] + (j < nfree ? w.step[j] : 0.0);
      next = evaluate(y, X, n, K, nfree, offset, penalised, w.trial.data(), w);
      if (!std::isnan(next)) {
        double slope = 0;
        for (int j = 0; j < nfree; ++j) slope += w.score[j] * w.step[j];
        if (converging || next >= value || slope >= 0) break;
      }
      if (halvings == firth_max_halvings) return 0;
      for (int j = 0; j < nfree; ++j) w.step[j] *= 0.5;
    }
    for (int j = 0; j < nfree; ++j) beta[j] = w.trial[j];
    value = next;
    if (converging) {
      if (objective) *objective = value;
      return it;
    }
  }
  return 0;
}

double firth_penalised_loglik(const int* y, const double* X, int n, int K, const double* offset,
                              const double* beta, firth_work* work) {
  firth_work own;
  firth_work& w = work ? *work : own;
  size_work(w, n, K);
  return evaluate(y, X, n, K, K, offset, true, beta, w);
}

bool method_firth(const int* y, const double* g, int n, double* X, int nc, const double* offset,
                  const double* start, firth_se se_kind, firth_result* out, firth_work* work,
                  const double* full_start) {
  firth_work own;
  firth_work& w = work ? *work : own;
  const int K = nc + 2;
  size_work(w, n, K);
  std::copy(g, g + n, X + static_cast<size_t>(nc + 1) * n);

  // Dosage held at 0, the penalty from the full design.
  for (int j = 0; j <= nc; ++j) w.beta0[j] = start ? start[j] : 0.0;
  w.beta0[nc + 1] = 0.0;
  double l0 = 0;
  const int it0 = logistic_newton(y, X, n, K, K - 1, offset, true, w.beta0.data(), &l0, &w);
  if (it0 == 0) return false;

  // The full fit, from there, on its own vector.
  std::vector<double>& beta = w.beta;
  std::copy(w.beta0.begin(), w.beta0.end(), beta.begin());
  double l1 = 0;
  const int it1 = logistic_newton(y, X, n, K, K, offset, true, beta.data(), &l1, &w);
  if (it1 == 0) return false;

  // se from the information at the estimate: the last diagonal element of
  // I^-1 is 1 / L_KK^2.
  double se_info = 1.0 / std::fabs(w.info[static_cast<size_t>(K - 1) * K + (K - 1)]);
  int it = it1;

  // A second maximum near the plain estimate, far from this one.
  if (full_start && std::fabs(full_start[K - 1] - beta[K - 1]) > firth_second_start_se * se_info) {
    std::vector<double>& beta2 = w.beta2;
    std::copy(full_start, full_start + K, beta2.begin());
    double l2 = 0;
    const int it2 = logistic_newton(y, X, n, K, K, offset, true, beta2.data(), &l2, &w);
    if (it2 != 0 && l2 > l1) {
      std::copy(beta2.begin(), beta2.end(), beta.begin());
      l1 = l2;
      it = it2;
      se_info = 1.0 / std::fabs(w.info[static_cast<size_t>(K - 1) * K + (K - 1)]);
    }
  }
  double chisq = 2 * (l1 - l0);
  // Both maxima are exact to rounding; a clearly negative statistic means one
  // of them is not a maximum.
  if (chisq < 0) {
    if (chisq < -1e-6) return false;
    chisq = 0;
  }
  const double b = beta[K - 1];
  if (!std::isfinite(b) || !std::isfinite(se_info)) return false;

  out->beta = b;
  out->se = se_kind == firth_se::likelihood_ratio && chisq > 0 ? std::fabs(b) / std::sqrt(chisq)
                                                                : se_info;
  out->chisq = chisq;
  out->p = p_chisq_upper(chisq, 1.0, &out->log10p);
  out->iterations = it;
  out->null_iterations = it0;
  return true;
}
