// Mixture maximum-likelihood test: y_i = alpha + beta g_i + e_i with the genotype
// g_i latent (prior p0, p1, p2) and e_i from the fitted mixture. Newton-Raphson
// with step halving, EM steps when no Newton step helps; likelihood ratio
// against the null location alpha0.
//
// The mixture log-likelihood is not concave: at the null point the Hessian is
// often indefinite (a narrow component, a poorly imputed marker), and the Newton
// step then points downhill at every size. The EM steps of the fallback do climb;
// their end point is scored by its own log-likelihood and the iteration goes on
// from there, so the statistic always belongs to the reported point. A point is
// only ever left for a strictly better one, so the statistic is never below 0.
#include <cmath>

#include "mixture.h"
#include "pvalue.h"
#include "rmath.h"

namespace {

using dvec = std::vector<double>;

constexpr int ml_limit = 500;
constexpr int ml_halvings = 20;
constexpr int ml_em_steps = 10;
constexpr double ml_param_tol = 1e-6;
constexpr double ml_lnlik_tol = 1e-4;

struct ml_problem {
  const dvec &y, &p0, &p1, &p2;
  int n, K;
  const dvec &w, &m, &s;
  double* prec;  // (sigma_1 / sigma_k)^2
  double* ivar;  // 1 / sigma_k^2
  double* f;     // 3K density terms of one individual

  double prob(int g, int i) const { return g == 0 ? p0[i] : g == 1 ? p1[i] : p2[i]; }

  double loglik(double alpha, double beta) const {
    double L = 0;
    for (int i = 0; i < n; ++i) {
      double Li = 0;
      for (int g = 0; g < 3; ++g) {
        const double pg = prob(g, i);
        if (pg == 0) continue;
        const double x = y[i] - alpha - g * beta;
        double fg = 0;
        for (int k = 0; k < K; ++k) fg += w[k] * dnorm4(x, m[k], s[k], 0);
        Li += pg * fg;
      }
      L += std::log(Li);
    }
    return L;
  }

  // Log-likelihood, score and Hessian in (alpha, beta).
  double derivatives(double alpha, double beta, double* Sa, double* Sb, double* Haa, double* Hbb,
                     double* Hab) const {
    double L = 0, sa = 0, sb = 0, haa = 0, hbb = 0, hab = 0;
    for (int i = 0; i < n; ++i) {
      double Li = 0, La = 0, Lb = 0, Laa = 0, Lbb = 0, Lab = 0;
      for (int g = 0; g < 3; ++g) {
        const double pg = prob(g, i);
        if (pg == 0) continue;
        double f1 = 0, fr = 0, fc = 0;  // sum f, sum f r / v, sum f (r^2 / v^2 - 1 / v)
        for (int k = 0; k < K; ++k) {
          const double r = y[i] - alpha - g * beta - m[k];
          const double fk = pg * w[k] * dnorm4(r, 0, s[k], 0);
          const double rv = r * ivar[k];
          f1 += fk;
          fr += fk * rv;
          fc += fk * (rv * rv - ivar[k]);
        }
        Li += f1;
        La += fr;
        Lb += g * fr;
        Laa += fc;
        Lbb += g * g * fc;
        Lab += g * fc;
      }
      const double a = La / Li, b = Lb / Li;
      L += std::log(Li);
      sa += a;
      sb += b;
      haa += Laa / Li - a * a;
      hbb += Lbb / Li - b * b;
      hab += Lab / Li - a * b;
    }
    *Sa = sa;
    *Sb = sb;
    *Haa = haa;
    *Hbb = hbb;
    *Hab = hab;
    return L;
  }

  // One EM step from (alpha, beta): weighted least squares of y_i - mu_k on
  // (1, g) with weights prec_k times the posterior of (g, k).
  void em_step(double* alpha, double* beta) const {
    double W = 0, G = 0, Q = 0, R = 0, T = 0;
    for (int i = 0; i < n; ++i) {
      double Li = 0;
      for (int g = 0; g < 3; ++g) {
        const double pg = prob(g, i);
        const double x = y[i] - *alpha - g * *beta;
        for (int k = 0; k < K; ++k) {
          const double fk = pg == 0 ? 0.0 : pg * w[k] * dnorm4(x, m[k], s[k], 0);
          f[3 * k + g] = fk;
          Li += fk;
        }
      }
      for (int k = 0; k < K; ++k) {
        const double w0 = f[3 * k] / Li, w1 = f[3 * k + 1] / Li, w2 = f[3 * k + 2] / Li;
        const double all = prec[k] * (w0 + w1 + w2), one = prec[k] * (w1 + 2 * w2);
        const double z = y[i] - m[k];
        W += all;
        G += one;
        Q += prec[k] * (w1 + 4 * w2);
        R += all * z;
        T += one * z;
      }
    }
    const double denom = Q - G * G / W;
    *beta = (T - G * R / W) / denom;
    *alpha = (R * Q / W - G * T / W) / denom;
  }
};

}  // namespace

namespace {

// The Newton step from (*alpha, *beta), halved until the likelihood rises
// above lnlik (at most ml_halvings times): true with the new point and its
// likelihood *Y.
bool newton_step(const ml_problem& P, double lnlik, double step_a, double step_b, double* alpha, double* beta,
                 double* Y, int* count) {
  double scale = 1;
  for (int h = 0; h < ml_halvings; ++h, scale *= 0.5) {
    const double ta = *alpha + step_a * scale, tb = *beta + step_b * scale;
    *Y = P.loglik(ta, tb);
    if (*Y > lnlik) {
      *alpha = ta;
      *beta = tb;
      ++*count;
      return true;
    }
  }
  return false;
}

// After a Newton step that found no rise: EM steps from (*alpha, *beta).
// -1 when the EM point is undefined (no variation in the genotype, say: it
// never recovers and the test has failed); 1 when the search has settled
// (the point in *alpha, *beta, its likelihood *Y); 0 when it goes on from
// the EM point.
int em_fallback(const ml_problem& P, double lnlik, double alpha_old, double beta_old, double Haa, double delta,
                double* alpha, double* beta, double* Y, int* count) {
  for (int e = 0; e < ml_em_steps; ++e) {
    P.em_step(alpha, beta);
    ++*count;
  }
  ++*count;
  *Y = P.loglik(*alpha, *beta);
  if (!std::isfinite(*Y)) return -1;
  if (!(*Y > lnlik)) {
    // EM did not climb either: the current point is the maximum found.
    *alpha = alpha_old;
    *beta = beta_old;
    *Y = lnlik;
    return 1;
  }
  // A small EM gain shows a maximum only where the likelihood is concave;
  // elsewhere (a flat ridge of a poorly imputed marker) EM crawls, and the
  // iteration goes on from the EM point.
  return Haa < 0 && delta > 0 && *Y - lnlik < ml_lnlik_tol ? 1 : 0;
}

// The standard error of beta from the likelihood-ratio statistic; false
// when it has none.
bool ml_se(double stat, double beta, double Haa, double delta, double* se) {
  if (stat > 0) {
    *se = lr_se(beta, stat);
    return true;
  }
  // Nothing beat the null point (alpha0, 0): it is the maximum, the
  // statistic is 0 and beta is 0. |beta| / sqrt(statistic) tends there to
  // 1 / sqrt(profiled information for beta), which needs a negative
  // definite Hessian; without one the null point is not shown to be a
  // maximum and the test has failed.
  if (!(-Haa > 0) || !(delta > 0)) return false;
  *se = std::sqrt(-Haa / delta);
  return true;
}

}  // namespace

bool method_newton_mix(const dvec& y, const dvec& p0, const dvec& p1, const dvec& p2, int n, int K,
                       const dvec& w, const dvec& m, const dvec& s, double alpha0, int* nits_out,
                       double* beta_out, double* se_out, double* p_out, mixture_work* work,
                       double* log10p_out) {
  mixture_work own;
  mixture_work& ws = work ? *work : own;
  ws.set_precisions(s, K);
  for (int k = 0; k < K; ++k) ws.ivar[k] = 1 / (s[k] * s[k]);
  const ml_problem P{y, p0, p1, p2, n, K, w, m, s, ws.prec.data(), ws.ivar.data(), ws.dens.data()};

  double alpha = alpha0, beta = 0, lnlik0 = 0, Y = 0;
  double Haa = 0, delta = 0;  // curvature at the start of the last iteration
  int count = 0;
  bool first = true;
  for (;;) {
    double Sa, Sb, Hbb, Hab;
    const double lnlik = P.derivatives(alpha, beta, &Sa, &Sb, &Haa, &Hbb, &Hab);
    if (first) lnlik0 = lnlik;
    first = false;

    delta = Haa * Hbb - Hab * Hab;
    const double step_a = -(Hbb * Sa - Hab * Sb) / delta;
    const double step_b = -(Haa * Sb - Hab * Sa) / delta;
    const double alpha_old = alpha, beta_old = beta;

    const bool improved = newton_step(P, lnlik, step_a, step_b, &alpha, &beta, &Y, &count);
    bool settled = false;
    if (!improved) {
      const int e = em_fallback(P, lnlik, alpha_old, beta_old, Haa, delta, &alpha, &beta, &Y, &count);
      if (e < 0) return false;
      settled = e > 0;
    }

    const bool converged =
        improved ? std::fabs(std::log(beta / beta_old) + std::log(alpha / alpha_old)) <
                           ml_param_tol ||
                       Y - lnlik < ml_lnlik_tol
                 : settled;
    if (!converged) {
      if (count >= ml_limit) return false;
      continue;
    }
    if (count > ml_limit) return false;
    const double stat = 2 * (Y - lnlik0);
    double se;
    if (!ml_se(stat, beta, Haa, delta, &se)) return false;
    *nits_out = count;
    *beta_out = beta;
    *se_out = se;
    *p_out = p_chisq_upper(stat, 1, log10p_out);
    return true;
  }
}
