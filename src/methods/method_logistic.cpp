// Case/control analysis: the trait is split at a threshold, the covariate-only
// logistic model is fitted once before the scan, and every marker gets its own
// logistic fit (covariates, intercept, centred dosage) by Fisher scoring.
#include <cmath>
#include <iostream>
#include <string>
#include <vector>

#include "exit_status.h"
#include "lapack.h"
#include "methods.h"
#include "method_work.h"
#include "phases.h"
#include "pvalue.h"

namespace {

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

}  // namespace

int method_logistic(const ivec& b, const dvec& g, int n, double* X, int nc, double* coef,
                    bool prefit, double* beta_out, double* se_out, double* p_out,
                    double* log10p_out, logistic_work* work) {
  const int K = prefit ? nc + 1 : nc + 2;
  logistic_work own;
  logistic_work& w = work ? *work : own;
  w.beta.assign(K, 0.0);
  w.eta.resize(n);
  w.mu.resize(n);
  w.wt.resize(n);
  w.info.resize(static_cast<size_t>(K) * K);
  w.score.resize(K);

  if (!prefit) {
    double* snp = X + static_cast<size_t>(nc + 1) * n;
    for (int i = 0; i < n; ++i) snp[i] = g[i];
    for (int j = 0; j <= nc; ++j) w.beta[j] = coef[j];
  }

  const char lower = 'L';
  const char no_trans = 'N';
  const int one = 1;
  const double d_one = 1.0, d_zero = 0.0;
  int iterations = 0;
  double D = 0;
  do {
    // eta = X beta, mu = logistic(eta)
    dgemv_(&no_trans, &n, &K, &d_one, X, &n, w.beta.data(), &one, &d_zero, w.eta.data(), &one);
    for (int i = 0; i < n; ++i) w.mu[i] = 1.0 / (1.0 + std::exp(-w.eta[i]));

    information(X, n, K, w.mu.data(), w.wt.data(), w.info.data());
    for (int j = 0; j < K; ++j) {
      const double* xj = X + static_cast<size_t>(j) * n;
      double s = 0;
      for (int i = 0; i < n; ++i) s += xj[i] * (b[i] - w.mu[i]);
      w.score[j] = s;
    }

    int info = 0;
    dposv_(&lower, &K, &one, w.info.data(), &K, w.score.data(), &K, &info);
    if (info != 0) return 0;

    D = 0;
    for (int j = 0; j < K; ++j) {
      w.beta[j] += w.score[j];
      D += w.score[j] * w.score[j];
    }
    ++iterations;
  } while (iterations <= 19 && D > 1e-10);
  // Twenty updates mean no convergence, even when the last one met the tolerance.
  if (iterations == 20) return 0;

  if (prefit) {
    for (int j = 0; j < K; ++j) coef[j] = w.beta[j];
    return iterations;
  }

  const double beta = w.beta[K - 1];
  *beta_out = beta;
  // Variance of the SNP coefficient from the information at the probabilities of
  // the last iteration (those computed before its update).
  information(X, n, K, w.mu.data(), w.wt.data(), w.info.data());
  for (int j = 0; j < K; ++j) w.score[j] = 0.0;
  w.score[K - 1] = 1.0;
  int info = 0;
  dposv_(&lower, &K, &one, w.info.data(), &K, w.score.data(), &K, &info);
  if (info != 0) return 0;
  const double v = w.score[K - 1];
  *se_out = std::sqrt(v);
  *p_out = p_chisq_upper(beta * beta / v, 1.0, log10p_out);
  return iterations;
}

int setup_binary(run_state& st) {
  const int n = st.ph.n;
  const int nc = st.ph.nc;
  const double T = st.sw.binary_threshold;

  st.bin.trait.assign(n, 0);
  int ncase = 0;
  for (int i = 0; i < n; ++i) {
    if (st.ph.raw[i] >= T) {
      st.bin.trait[i] = 1;
      ++ncase;
    }
  }
  std::cout << "# for binary phenotype, " << ncase << " individuals have phenotype >= " << T
            << std::endl;
  std::cout << "#                   and " << (n - ncase) << " individuals have phenotype < " << T
            << std::endl;
  if (ncase == 0 || ncase == n) {
    std::cerr << "!" << std::endl
              << "! fatal error : no variation in binary trait" << std::endl
              << "!" << std::endl;
    return status_binary_constant;
  }

  st.bin.coef.assign(nc + 1, 0.0);
  const dvec zeros(n, 0.0);
  const int k = method_logistic(st.bin.trait, zeros, n, st.ph.X.data(), nc, st.bin.coef.data(),
                                true, nullptr, nullptr, nullptr);
  if (k == 0) {
    std::cerr << "!" << std::endl
              << "! fatal error : failed to fit logistic model" << std::endl
              << "!" << std::endl;
    return status_logistic_prefit;
  }

  std::cout << "# prefitted logistic model using " << k << " Fisher scoring iterations"
            << std::endl;
  const double intercept = st.bin.coef[nc];
  if (intercept < 0)
    std::cout << "# logit(risk) = -" << -intercept << std::endl;
  else
    std::cout << "# logit(risk) =  " << intercept << std::endl;
  for (int j = 0; j < nc; ++j) {
    const double c = st.bin.coef[j];
    const std::string& name = j < static_cast<int>(st.ph.covar_names.size())
                                  ? st.ph.covar_names[j]
                                  : std::string();
    if (c < 0)
      std::cout << "#               -" << -c;
    else
      std::cout << "#               +" << c;
    std::cout << " * [ " << name << " ]" << std::endl;
  }
  return status_ok;
}
