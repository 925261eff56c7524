// Mixture mean and score tests.
#include <cmath>
#include <iostream>
#include <sstream>

#include "console.h"
#include "mixture.h"
#include "pvalue.h"
#include "rmath.h"
#include "state.h"

namespace {

using dvec = std::vector<double>;

constexpr int mean_iterations = 500;
constexpr double mean_param_tol = 1e-6;
// Dividing by 100 spreads the gain over the iterations between two checks, so a rise of less than
// 0.01 in the log-likelihood ratio since the last check ends the iteration.
constexpr double mean_gain_tol = 1e-4;   // per iteration, checked every 100 iterations
constexpr double mean_drop_tol = 1e-5;

// Log-likelihood ratio of (alpha, beta) on the dosage against the null at alpha0.
double mean_mix_lr(const dvec& y, const dvec& d, int n, int K, const dvec& w, const dvec& m,
                   const dvec& s, double alpha0, double alpha, double beta) {
  double lr = 0;
  // The components are summed before the log is taken, since the component an individual belongs
  // to is unknown. Both densities use the same fitted mixture; only the location differs.
  for (int j = 0; j < n; ++j) {
    const double x1 = y[j] - alpha - beta * d[j], x0 = y[j] - alpha0;
    double f1 = 0, f0 = 0;
    for (int k = 0; k < K; ++k) {
      f1 += w[k] * dnorm4(x1, m[k], s[k], 0);
      f0 += w[k] * dnorm4(x0, m[k], s[k], 0);
    }
    lr += std::log(f1) - std::log(f0);
  }
  return lr;
}

}  // namespace

void mixture_work::reserve_for(int K) {
  // The buffers only grow, so one object can serve calls with different K. Loops must therefore
  // run to K and not to size(). dens has room for 3K values because the maximum-likelihood test
  // keeps one per genotype and component; the code here uses the first K.
  if ((int)prec.size() < K) prec.resize(K);
  if ((int)ivar.size() < K) ivar.resize(K);
  if ((int)dens.size() < 3 * K) dens.resize(3 * K);
}

void mixture_work::set_precisions(const std::vector<double>& s, int K) {
  reserve_for(K);
  // Precisions relative to the first component: sds of 1 and 2 give 1 and 0.25. The common factor
  // cancels in the least-squares solutions that use these weights.
  for (int k = 0; k < K; ++k) prec[k] = (s[0] / s[k]) * (s[0] / s[k]);
}

bool method_mean_mix(const dvec& y, const dvec& d, int n, int K, const dvec& w, const dvec& m,
                     const dvec& s, double alpha0, int* nits_out, double* beta_out,
                     double* se_out, double* p_out, mixture_work* work, double* log10p_out) {
  mixture_work own;
  mixture_work& ws = work ? *work : own;
  // Must come before the data() pointers are taken, because growing a vector moves its storage.
  ws.set_precisions(s, K);
  const double* prec = ws.prec.data();
  double* r = ws.dens.data();

  double alpha = alpha0, beta = 0, alpha_prev = alpha0, beta_prev = 0, w_lr = 0;
  for (int it = 0; it < mean_iterations; ++it) {
    // E step, then weighted least squares of y - mu_k on (1, d).
    double W = 0, A = 0, B = 0, Q = 0, R = 0;
    for (int j = 0; j < n; ++j) {
      const double x = y[j] - alpha - beta * d[j];
      double tot = 0;
      for (int k = 0; k < K; ++k) {
        r[k] = w[k] * dnorm4(x, m[k], s[k], 0);
        tot += r[k];
      }
      double t_sum = 0, t_res = 0;
      for (int k = 0; k < K; ++k) {
        // r[k] / tot is the posterior probability of component k for this residual; the factor
        // prec[k] gives narrow components more say in the fit.
        const double t = prec[k] * r[k] / tot;
        t_sum += t;
        t_res += t * (y[j] - m[k]);
      }
      W += t_sum;
      A += t_res;
      B += t_sum * d[j];
      Q += t_sum * d[j] * d[j];
      R += t_res * d[j];
    }
    // The two normal equations are solved by elimination: g is the weighted spread of the dosage
    // about its weighted mean, and it tends to 0 as the dosages become equal.
    const double g = Q - B * B / W;
    alpha = (A * Q / W - B * R / W) / g;
    beta = (R - B * A / W) / g;
    if (it == 0) continue;

    // The log of a ratio measures relative change. When an estimate changes sign the log is NaN,
    // the comparison is false and the iteration goes on.
    bool converged =
        std::fabs(std::log(alpha / alpha_prev)) + std::fabs(std::log(beta / beta_prev)) <
        mean_param_tol;
    if (!converged) {
      if (it % 100 != 0) {
        alpha_prev = alpha;
        beta_prev = beta;
        continue;
      }
      // The likelihood costs a full pass over the data, so it is computed only at every 100th
      // iteration, where it catches a slow crawl that the parameter test does not end.
      const double lr = mean_mix_lr(y, d, n, K, w, m, s, alpha0, alpha, beta);
      // An exact EM step cannot lower the likelihood; the tolerance leaves room for rounding, and
      // a larger drop makes the test fail.
      if (lr - w_lr < -mean_drop_tol) {
        std::ostringstream drop;
        drop << mix_num{w_lr - lr};
        const std::string l = "! lnLik decreased by " + drop.str() + " during EM iteration. THIS IS BAD.";
        if (ws.errors)
          ws.errors->append("!\n" + l + "\n!\n");
        else
          console::error({l});
        return false;
      }
      alpha_prev = alpha;
      beta_prev = beta;
      if ((lr - w_lr) / 100 < mean_gain_tol)
        converged = true;
      else
        w_lr = lr;
    }
    if (converged) {
      // Twice the log-likelihood ratio is referred to chi-square with 1 degree of freedom. The
      // outputs are written only here, so a false return leaves them untouched.
      const double stat = 2 * mean_mix_lr(y, d, n, K, w, m, s, alpha0, alpha, beta);
      *nits_out = it;
      *beta_out = beta;
      *se_out = lr_se(beta, stat);
      *p_out = p_chisq_upper(stat, 1, log10p_out);
      return true;
    }
  }
  return false;
}

int precompute_score_mix(dvec& U, dvec& V, const dvec& y, int n, const dvec& w, const dvec& m,
                         const dvec& s, int K) {
  dvec r(K);
  for (int i = 0; i < n; ++i) {
    double tot = 0;
    for (int k = 0; k < K; ++k) {
      r[k] = w[k] * dnorm4(y[i], m[k], s[k], 0);
      tot += r[k];
    }
    double u = 0, v = 0;
    for (int k = 0; k < K; ++k) {
      // For a shift of the mixture, u becomes the first derivative of the log density and v the
      // second derivative of the density over the density itself; V - U^2 is then the second
      // derivative of the log density.
      const double e = r[k] / tot, var = s[k] * s[k], z = y[i] - m[k];
      u += e * z / var;
      v += e * (z * z / var - 1) / var;
    }
    U[i] = u;
    V[i] = v;
  }
  return 1;
}

int method_score_mix(const dvec& p1, const dvec& p2, int n, const dvec& U, const dvec& V,
                     double* beta_out, double* se_out, double* p_out, double* log10p_out) {
  double Sa = 0, Sb = 0, Haa = 0, Hbb = 0, Hab = 0;
  for (int i = 0; i < n; ++i) {
    // Mean and mean square of the genotype 0, 1, 2: with p1 = 0.5 and p2 = 0.25, x is 1 and q is
    // 1.5. Their difference from q = x^2 is how genotype uncertainty enters Hbb.
    const double x = p1[i] + 2 * p2[i], q = p1[i] + 4 * p2[i];
    const double u2 = U[i] * U[i];
    Sa += U[i];
    Sb += x * U[i];
    Haa += V[i] - u2;
    Hbb += q * V[i] - x * x * u2;
    Hab += x * (V[i] - u2);
  }
  // The observed information of (alpha, beta) must be positive definite: a
  // positive information -H_aa for the intercept and a positive profiled
  // information -Delta / H_aa for beta. Otherwise the test has failed.
  const double delta = Haa * Hbb - Hab * Hab;
  const double info = -delta / Haa;
  if (!(-Haa > 0) || !(info > 0) || !std::isfinite(info)) return 0;
  // Score statistic for beta with alpha profiled out: the square of the
  // efficient score S_b - (H_ab / H_aa) S_a over its information -Delta / H_aa,
  // which equals (beta / se)^2 of the one-step estimate below.
  const double stat = (-Haa * Sb * Sb + 2 * Hab * Sa * Sb - Hab * Hab * Sa * Sa / Haa) / delta;
  *beta_out = (Hab * Sa - Haa * Sb) / delta;
  *se_out = std::sqrt(-Haa / delta);
  *p_out = p_chisq_upper(stat, 1, log10p_out);
  return 1;
}
