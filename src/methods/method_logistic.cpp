// Case/control analysis: the trait is split at a threshold, the covariate-only
// logistic model is fitted once before the scan, and every marker gets its own
// logistic fit (covariates, intercept, centred dosage) by Fisher scoring with
// step halving.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "binary_fits.h"
#include "console.h"
#include "error.h"
#include "exit_status.h"
#include "lapack.h"
#include "methods.h"
#include "method_work.h"
#include "phases.h"
#include "pvalue.h"

namespace {

// A Fisher step whose deviance does not fall is halved, at most this often
// (about 1e-9 of the full step), before the fit is given up.
constexpr int max_halvings = 30;
// Convergence: a full update of squared length at most this; at most 19 updates.
constexpr double step_tol = 1e-10;
constexpr int max_updates = 20;

// eta = offset + X beta over the first K columns and mu_i = 1 / (1 + exp(-eta_i)).
void predict(const double* X, int n, int K, const double* offset, const double* beta, double* eta, double* mu) {
  const char no_trans = 'N';
  const int one = 1;
  const double d_one = 1.0, d_zero = 0.0;
  dgemv_(&no_trans, &n, &K, &d_one, X, &n, beta, &one, &d_zero, eta, &one);
  if (offset)
    for (int i = 0; i < n; ++i) eta[i] += offset[i];
  for (int i = 0; i < n; ++i) mu[i] = 1.0 / (1.0 + std::exp(-eta[i]));
}

// Score of the log-likelihood, sum_i x_i (b_i - mu_i).
void gradient(const double* X, int n, int K, const ivec& b, const double* mu, double* out) {
  for (int j = 0; j < K; ++j) {
    const double* xj = X + static_cast<size_t>(j) * n;
    double s = 0;
    for (int i = 0; i < n; ++i) s += xj[i] * (b[i] - mu[i]);
    out[j] = s;
  }
}

// Binomial deviance -2 sum_i [b_i log mu_i + (1 - b_i) log(1 - mu_i)] from eta:
// -log mu = log(1 + exp(-eta)) and -log(1 - mu) = log(1 + exp(eta)), formed
// without overflow, so it stays finite where mu rounds to 0 or 1.
double deviance(const ivec& b, const double* eta, int n) {
  auto log1p_exp = [](double x) {
    return x > 0 ? x + std::log1p(std::exp(-x)) : std::log1p(std::exp(x));
  };
  double dev = 0;
  for (int i = 0; i < n; ++i) dev += log1p_exp(b[i] ? -eta[i] : eta[i]);
  return 2 * dev;
}

// Information sum_i mu_i (1 - mu_i) x_i x_i' over the first K columns of X, as a
// full symmetric K x K matrix (column-major); wt receives mu_i (1 - mu_i).
void information(const double* X, int n, int K, const double* mu, double* wt, double* info) {
  for (int i = 0; i < n; ++i) wt[i] = mu[i] * (1 - mu[i]);
  for (int j = 0; j < K; ++j) {
    const double* xj = X + static_cast<size_t>(j) * n;
    for (int k = j; k < K; ++k) {
      const double* xk = X + static_cast<size_t>(k) * n;
      double s = 0;
      for (int i = 0; i < n; ++i) s += wt[i] * xj[i] * xk[i];
      info[j * K + k] = s;
      info[k * K + j] = s;
    }
  }
}

enum class fit_end { converged, failed_at_start, failed };

// Whether the deviance at w.trial = w.beta + w.step is lower than at w.beta,
// shown without computing it (the step being a Fisher step, along which the
// log-likelihood rises at first). Along the step, phi(t) = loglik(beta + t
// step) is concave, so phi(1) > phi(0) when its slope at t = 1, the score at
// the trial point times the step, is not negative. Also, with
// a = phi'(0) = step' I step and r = max_i |eta_trial_i - eta_i|: since
// mu (1 - mu) changes by at most the factor e^|d eta|, phi''(t) >= -a e^(t r),
// whence phi(1) - phi(0) >= a (1 - (e^r - 1 - r) / r^2), positive for r
// below 1.79; 1.5 keeps a margin. Between them they cover nearly every
// update, and the deviance is computed only after the large steps that went
// past the maximum.
bool surely_lower(int n, int K, const logistic_work& w) {
  double slope = 0;
  for (int j = 0; j < K; ++j) slope += w.grad_trial[j] * w.step[j];
  if (slope >= 0) return true;
  double r = 0;
  for (int i = 0; i < n; ++i) r = std::max(r, std::fabs(w.eta_trial[i] - w.eta[i]));
  return r <= 1.5;
}

// Fisher scoring from w.beta with step halving: an update after which the
// deviance is not finite or not lower than before (up to rounding) is halved
// until it is, so the deviance falls at every update and the iteration cannot
// run away where the likelihood is flat (a rare allele carried by a few
// cases: from the prefit the plain iteration overshoots to ever larger
// slopes). Where the fall is certain (surely_lower) the deviance is not
// computed. Convergence is judged on the full step. On convergence w.beta
// holds the estimate and w.mu the probabilities at the point before the last
// update; *updates counts the updates.
fit_end fisher_scoring(const ivec& b, int n, const double* X, int K, const double* offset, logistic_work& w,
                       int* updates) {
  const char lower = 'L';
  const int one = 1;
  predict(X, n, K, offset, w.beta.data(), w.eta.data(), w.mu.data());
  gradient(X, n, K, b, w.mu.data(), w.grad.data());
  double dev = 0;
  bool dev_known = false;  // dev is the deviance at w.beta
  for (int it = 1;; ++it) {
    information(X, n, K, w.mu.data(), w.wt.data(), w.info.data());
    w.step = w.grad;
    int info = 0;
    dposv_(&lower, &K, &one, w.info.data(), &K, w.step.data(), &K, &info);
    if (info != 0) return it == 1 ? fit_end::failed_at_start : fit_end::failed;
    double D = 0;
    for (int j = 0; j < K; ++j) D += w.step[j] * w.step[j];
    // Twenty updates mean no convergence, even when the last one met the tolerance.
    if (it == max_updates) return fit_end::failed;
    if (D <= step_tol) {
      for (int j = 0; j < K; ++j) w.beta[j] += w.step[j];
      *updates = it;
      return fit_end::converged;
    }
    for (int j = 0; j < K; ++j) w.trial[j] = w.beta[j] + w.step[j];
    predict(X, n, K, offset, w.trial.data(), w.eta_trial.data(), w.mu_trial.data());
    gradient(X, n, K, b, w.mu_trial.data(), w.grad_trial.data());
    if (surely_lower(n, K, w)) {
      dev_known = false;
    } else {
      // The step may have gone past the maximum along its line.
      if (!dev_known) dev = deviance(b, w.eta.data(), n);
      const double slack = 1e-12 * (0.1 + std::fabs(dev));
      for (int h = 0;; ++h) {
        const double next = deviance(b, w.eta_trial.data(), n);
        if (std::isfinite(next) && next - dev <= slack) {
          dev = next;
          dev_known = true;
          if (h > 0) gradient(X, n, K, b, w.mu_trial.data(), w.grad_trial.data());
          break;
        }
        if (h == max_halvings) return it == 1 ? fit_end::failed_at_start : fit_end::failed;
        for (int j = 0; j < K; ++j) {
          w.step[j] *= 0.5;
          w.trial[j] = w.beta[j] + w.step[j];
        }
        predict(X, n, K, offset, w.trial.data(), w.eta_trial.data(), w.mu_trial.data());
      }
    }
    w.beta.swap(w.trial);
    w.eta.swap(w.eta_trial);
    w.mu.swap(w.mu_trial);
    w.grad.swap(w.grad_trial);
  }
}

}  // namespace

int method_logistic(const ivec& b, const dvec& g, int n, double* X, int nc, double* coef,
                    bool prefit, double* beta_out, double* se_out, double* p_out,
                    double* log10p_out, logistic_work* work, const double* offset) {
  const int K = prefit ? nc + 1 : nc + 2;
  logistic_work own;
  logistic_work& w = work ? *work : own;
  w.beta.assign(K, 0.0);
  for (std::vector<double>* v : {&w.trial, &w.step, &w.grad, &w.grad_trial}) v->resize(K);
  for (std::vector<double>* v : {&w.eta, &w.mu, &w.eta_trial, &w.mu_trial, &w.wt}) v->resize(n);
  w.info.resize(static_cast<size_t>(K) * K);

  if (!prefit) {
    double* snp = X + static_cast<size_t>(nc + 1) * n;
    for (int i = 0; i < n; ++i) snp[i] = g[i];
    for (int j = 0; j <= nc; ++j) w.beta[j] = coef[j];
  }

  int iterations = 0;
  fit_end end = fisher_scoring(b, n, X, K, offset, w, &iterations);
  // A marker fit that cannot even start from the prefit coefficients (a
  // singular information there, or no first step that lowers the deviance)
  // starts again from zero, where every probability is 1/2.
  if (end == fit_end::failed_at_start && !prefit) {
    w.beta.assign(K, 0.0);
    end = fisher_scoring(b, n, X, K, offset, w, &iterations);
  }
  if (end != fit_end::converged) return 0;

  if (prefit) {
    for (int j = 0; j < K; ++j) coef[j] = w.beta[j];
    return iterations;
  }

  const double beta = w.beta[K - 1];
  *beta_out = beta;
  // Variance of the SNP coefficient from the information at the probabilities of
  // the last iteration (those computed before its update).
  const char lower = 'L';
  const int one = 1;
  information(X, n, K, w.mu.data(), w.wt.data(), w.info.data());
  for (int j = 0; j < K; ++j) w.step[j] = 0.0;
  w.step[K - 1] = 1.0;
  int info = 0;
  dposv_(&lower, &K, &one, w.info.data(), &K, w.step.data(), &K, &info);
  if (info != 0) return 0;
  const double v = w.step[K - 1];
  *se_out = std::sqrt(v);
  *p_out = p_chisq_upper(beta * beta / v, 1.0, log10p_out);
  return iterations;
}

namespace {

// The values of the trait and how many individuals hold each, ascending.
std::vector<std::pair<double, int>> value_counts(const std::vector<double>& y) {
  std::vector<double> v(y);
  std::sort(v.begin(), v.end());
  std::vector<std::pair<double, int>> c;
  for (double x : v) {
    if (c.empty() || c.back().first != x)
      c.emplace_back(x, 1);
    else
      ++c.back().second;
  }
  return c;
}

// The number --missing-code gives, when it is one: the code is compared
// with the file's fields as text, so "-9" leaves a field "-9.0" a value.
bool missing_code_number(const io_spec& cfg, double* v) {
  if (!cfg.missing_code_set || cfg.missing_code.empty()) return false;
  char* end = nullptr;
  *v = std::strtod(cfg.missing_code.c_str(), &end);
  return *end == '\0' && std::isfinite(*v);
}

// A trait of a few values: which went to the cases and which to the
// controls, so that a code such as -9 taken as a control shows; and a
// warning for each common missing-value code among them (-9, -99, and 9 in
// a 0/1 or 1/2 coding), which only --missing-code makes missing. When
// --missing-code already names that number, the file writes it otherwise
// (-9.0 for -9), and the advice is to give the code as the file writes it.
void report_binary_values(const io_spec& cfg, const std::vector<double>& y, double T) {
  constexpr std::size_t few = 5;
  const std::vector<std::pair<double, int>> c = value_counts(y);
  if (c.size() > few) return;
  std::string by = "#                   by value:";
  for (std::size_t k = 0; k < c.size(); ++k)
    by += std::string(k ? "," : "") + " " + console::num(c[k].first) + " (" + std::to_string(c[k].second) +
          (c[k].first >= T ? ", cases)" : ", controls)");
  console::line(by);
  auto is_code = [&](double v) {
    if (v == -9 || v == -99) return true;
    if (v != 9) return false;
    bool zero_one = true, one_two = true;
    for (const auto& [x, k] : c) {
      if (x == 9) continue;
      zero_one = zero_one && (x == 0 || x == 1);
      one_two = one_two && (x == 1 || x == 2);
    }
    return zero_one || one_two;
  };
  for (const auto& [x, k] : c) {
    if (!is_code(x)) continue;
    const std::string v = console::num(x);
    const std::string head = "! warning : phenotype value " + v + " (" + std::to_string(k) +
                             " individuals, taken as " + (x >= T ? "cases" : "controls") +
                             ") is a common code for a missing value";
    double declared = 0;
    if (missing_code_number(cfg, &declared) && declared == x)
      console::warning({head,
                        "!         : --missing-code " + cfg.missing_code +
                            " does not match it: the code is compared as text, and the file writes this value "
                            "otherwise (-9.0 for -9, say)",
                        "!         : if it means missing, give --missing-code the value as the file writes it"});
    else
      console::warning({head, "!         : if it means missing, declare it with --missing-code " + v});
  }
}

}  // namespace

int setup_binary(run_state& st) { return setup_binary(st.sw, st.cfg, st); }

int setup_binary(const run_switches& sw, const io_spec& cfg, trait_prep& t) {
  const int n = t.ph.n;
  const int nc = t.ph.nc;
  const double T = sw.binary_threshold;

  t.bin.trait.assign(n, 0);
  int ncase = 0;
  for (int i = 0; i < n; ++i) {
    if (t.ph.raw[i] >= T) {
      t.bin.trait[i] = 1;
      ++ncase;
    }
  }
  console::line("# for binary phenotype, " + std::to_string(ncase) + " individuals have phenotype >= " +
                console::num(T));
  console::line("#                   and " + std::to_string(n - ncase) + " individuals have phenotype < " +
                console::num(T));
  report_binary_values(cfg, t.ph.raw, T);
  // Each failure of the set-up ends the run with the status of its own.
  const auto failed = [](const char* words, int status) {
    error_record e = error_record::make(error_class::inconsistent, words);
    e.status = status;
    return report(e);
  };
  if (ncase == 0 || ncase == n) return failed("no variation in binary trait", status_binary_constant);

  t.bin.coef.assign(nc + 1, 0.0);
  const dvec zeros(n, 0.0);
  const int k = method_logistic(t.bin.trait, zeros, n, t.ph.X.data(), nc, t.bin.coef.data(),
                                true, nullptr, nullptr, nullptr, nullptr, nullptr, t.bin.offset_or_null());
  if (k == 0) return failed("failed to fit logistic model", status_logistic_prefit);

  console::line("# prefitted logistic model using " + std::to_string(k) + " Fisher scoring iterations");
  const double intercept = t.bin.coef[nc];
  if (intercept < 0)
    console::line("# logit(risk) = -" + console::num(-intercept));
  else
    console::line("# logit(risk) =  " + console::num(intercept));
  for (int j = 0; j < nc; ++j) {
    const double c = t.bin.coef[j];
    const std::string& name = j < static_cast<int>(t.ph.covar_names.size())
                                  ? t.ph.covar_names[j]
                                  : std::string();
    console::line((c < 0 ? "#               -" + console::num(-c) : "#               +" + console::num(c)) +
                  " * [ " + name + " ]");
  }

  // The saddle point needs the fitted probabilities of the covariate-only
  // model with the trait's offset.
  if (sw.spa) {
    firth_work work;
    if (!fit_spa_null(t.bin.trait.data(), t.ph.X.data(), n, nc, t.bin.offset_or_null(),
                      &t.bin.spa, &work))
      return failed("failed to fit logistic model for the saddle-point approximation", status_logistic_prefit);
  }
  return status_ok;
}
