// EM fitting of a K-component normal mixture to the residual phenotype: single
// runs from given start values, the 50-start search and the refit from hints.
#include <cmath>
#include <iostream>
#include <limits>
#include <set>

#include "config.h"
#include "console.h"
#include "mixture.h"
#include "number_text.h"
#include "rmath.h"

namespace {

using dvec = std::vector<double>;

constexpr int fit_runs = 50;
constexpr int fit_iterations = 1000;
constexpr int refit_passes = 500;
constexpr double wssd_tol = 1e-8;
constexpr double gain_tol = 1e-4;    // per iteration, checked every 100 iterations
constexpr double half_log_2pi_e = 1.4189385332046727;  // (1 + ln 2 pi) / 2
// A component whose standard deviation falls below this fraction of the
// phenotype's has collapsed onto one or a few values: the likelihood grows
// without bound there, and floating point stops at a rounding-sized sigma
// (about 1e-8 of the values it sits on), or at a slightly negative variance,
// rather than at zero.
constexpr double degenerate_sd_fraction = 1e-6;

// On the variance of the M step: below the floor squared, negative included.
// A NaN variance (an empty component) is not a collapse.
bool collapsed(double var, double sd_floor) { return var <= sd_floor * sd_floor; }

// Mixture log-likelihood with plain densities.
double mixture_loglik(const dvec& y, int n, int K, const dvec& w, const dvec& m, const dvec& s) {
  double L = 0;
  for (int i = 0; i < n; ++i) {
    double f = 0;
    for (int k = 0; k < K; ++k) f += w[k] * dnorm4(y[i], m[k], s[k], 0);
    L += std::log(f);
  }
  return L;
}

// Sums of the responsibilities, and of their products with y and y^2.
// Sums of the E step, kept in a work area.
struct em_sums {
  dvec &s0, &s1, &s2;
  em_sums(mixture_work& w, int K) : s0(w.s0), s1(w.s1), s2(w.s2) {
    s0.resize(K);
    s1.resize(K);
    s2.resize(K);
  }
  void clear() {
    std::fill(s0.begin(), s0.end(), 0.0);
    std::fill(s1.begin(), s1.end(), 0.0);
    std::fill(s2.begin(), s2.end(), 0.0);
  }
  void add(int k, double w, double y) {
    s0[k] += w;
    s1[k] += w * y;
    s2[k] += w * y * y;
  }
};

// M step for component k: new weight, mean (held at zero when centred) and
// standard deviation from the sums, the variance in *var. Returns the weighted
// squared change of the standard deviation, the convergence measure.
double m_step(const em_sums& S, int k, int n, bool centred, dvec& w, dvec& m, dvec& s,
              double* var) {
  w[k] = S.s0[k] / n;
  const double old_sd = s[k];
  double v;
  if (centred) {
    v = S.s2[k] / S.s0[k];
  } else {
    m[k] = S.s1[k] / S.s0[k];
    v = S.s2[k] / S.s0[k] - m[k] * m[k];
  }
  s[k] = std::sqrt(v);
  *var = v;
  return w[k] * (s[k] - old_sd) * (s[k] - old_sd);
}

void print_components(int K, const dvec& w, const dvec& m, const dvec& s) {
  for (int k = 0; k < K; ++k)
    console::line(component_line(k, w[k], m[k], s[k]));
}

void print_fit_quality(int n, int K, double lnlik, double lnlik_normal) {
  console::line("#   lnLik = " + number_text(lnlik) + " ( versus " + number_text(lnlik_normal) + " for normal model )");
  console::line("#   BIC = " + number_text(3.0 * (K - 1) * std::log((double)n) + 2.0 * (lnlik_normal - lnlik)) +
                " versus normal model (lower is better)");
}

double normal_loglik(int n, double sigma0) { return -n * (std::log(sigma0) + half_log_2pi_e); }

void print_degenerate(const std::set<double>& means) {
  std::string mu = "!         : mu =";
  for (double v : means) mu += " " + number_text(v);
  console::warning({"! warning : some attempts converged to degenerate solutions with sigma = 0", mu,
                    "!         : note these values are calculated after centering the phenotype"});
}

}  // namespace

std::ostream& operator<<(std::ostream& os, mix_num x) { return os << number_text(x.v); }

std::string component_line(int k, double weight, double mean, double sd) {
  const std::string c = std::to_string(k + 1);
  return "#   pi" + c + " = " + number_text(weight) + " mu" + c + " = " + number_text(mean) + " sigma" + c + " = " +
         number_text(sd);
}

bool do_fit(const dvec& y, int n, dvec& w, dvec& m, dvec& s, int K, bool centred, bool* degenerate,
            double* degenerate_mean, int* iterations, int max_iterations) {
  *degenerate = false;
  double L_prev = mixture_loglik(y, n, K, w, m, s);
  double yy = 0;
  for (int i = 0; i < n; ++i) yy += y[i] * y[i];
  const double sd_floor = degenerate_sd_fraction * std::sqrt(yy / n);
  mixture_work sums;
  em_sums S(sums, K);
  dvec l(K), log_w(K);

  for (int t = 0; t < max_iterations; ++t) {
    // E step on the log scale.
    S.clear();
    for (int k = 0; k < K; ++k) log_w[k] = std::log(w[k]);
    for (int i = 0; i < n; ++i) {
      double Li = -std::numeric_limits<double>::infinity();
      for (int k = 0; k < K; ++k) {
        l[k] = dnorm4(y[i], m[k], s[k], 1) + log_w[k];
        Li = logspace_add(Li, l[k]);
      }
      for (int k = 0; k < K; ++k) S.add(k, std::exp(l[k] - Li), y[i]);
    }
    // M step.
    double wssd = 0;
    for (int k = 0; k < K; ++k) {
      double var;
      const double change = m_step(S, k, n, centred, w, m, s, &var);
      if (collapsed(var, sd_floor)) {
        *degenerate = true;
        *degenerate_mean = m[k];
        return false;
      }
      wssd += change;
    }
    if (wssd < wssd_tol) {
      *iterations = t + 1;
      return true;
    }
    if (t >= 1 && t % 100 == 0) {
      const double L = mixture_loglik(y, n, K, w, m, s);
      if ((L - L_prev) / 100 < gain_tol) {
        *iterations = t + 1;
        return true;
      }
      L_prev = L;
    }
  }
  return false;
}

bool fit_mixture(const dvec& y, int n, double rss, int K, bool centred, dvec& weights, dvec& means,
                 dvec& sds, const io_spec& cfg, bool report) {
  const double sigma0 = std::sqrt(rss / n);
  const double lnlik_normal = normal_loglik(n, sigma0);
  console::line("# fitting mixture with [ " + std::to_string(K) + " ] components (this may take some time)");

  dvec w(K), m(K), s(K);
  bool found = false, any_degenerate = false;
  double best = 0;
  int best_run = 0, best_iterations = 0;
  std::set<double> degenerate_means;

  for (int r = 0; r < fit_runs; ++r) {
    for (int k = 0; k < K; ++k) {
      w[k] = 1.0 / K;
      if (r == 0) {
        m[k] = 0;
        s[k] = sigma0;
      } else {
        m[k] = centred ? 0.0 : rnorm(0, sigma0);
        s[k] = sigma0 / rgamma(2, 2);
      }
    }
    bool degenerate = false;
    double degenerate_mean = 0;
    int iterations = 0;
    if (do_fit(y, n, w, m, s, K, centred, &degenerate, &degenerate_mean, &iterations,
               fit_iterations)) {
      const double L = mixture_loglik(y, n, K, w, m, s);
      if (!std::isnan(L) && (!found || L > best)) {
        found = true;
        best = L;
        best_run = r;
        best_iterations = iterations;
        weights = w;
        means = m;
        sds = s;
      }
    } else if (degenerate) {
      any_degenerate = true;
      degenerate_means.insert(degenerate_mean);
    }
    if (cfg.progress) {
      if (found)
        console::progress("# after " + std::to_string(r + 1) + " EM runs best lnLik = " + number_text(best) + "       \r");
      else
        console::progress("# after " + std::to_string(r + 1) + " EM runs no convergence !       \r");
    }
  }

  if (found) {
    if (report) {
      console::line("# fitted mixture with [ " + std::to_string(K) + " ] components               ");
      print_fit_quality(n, K, best, lnlik_normal);
      console::line("#   found on run " + std::to_string(best_run + 1) + "/" + std::to_string(fit_runs) + " after " +
                    std::to_string(best_iterations) + "/" + std::to_string(fit_iterations) + " EM iterations");
      print_components(K, weights, means, sds);
    }
    return true;
  }
  if (report) {
    console::line("# failed to fit mixture with [ " + std::to_string(K) + " ] components");
    console::line("#   after " + std::to_string(fit_runs) + " attempts using " + std::to_string(fit_iterations) +
                  " iterations of EM algorithm");
    if (any_degenerate) print_degenerate(degenerate_means);
  }
  return false;
}

bool refit_mixture(const dvec& y, int n, double rss, int K, bool centred, dvec& w, dvec& m,
                   dvec& s, bool report, mixture_work* work) {
  const double sigma0 = std::sqrt(rss / n);
  const double lnlik_normal = normal_loglik(n, sigma0);
  double L_prev = lnlik_normal;
  // Called for every marker under --test-beta: scratch space grows once.
  mixture_work own;
  mixture_work& ws = work ? *work : own;
  em_sums S(ws, K);
  ws.reserve_for(K);
  double* r = ws.prec.data();
  const double sd_floor = degenerate_sd_fraction * sigma0;
  bool converged = false, degenerate = false;
  double wssd = 0, degenerate_mean = 0;
  int j = 0;

  for (j = 0; j < refit_passes; ++j) {
    // E step with plain densities.
    S.clear();
    for (int i = 0; i < n; ++i) {
      double tot = 0;
      for (int k = 0; k < K; ++k) {
        r[k] = w[k] * dnorm4(y[i], m[k], s[k], 0);
        tot += r[k];
      }
      for (int k = 0; k < K; ++k) S.add(k, r[k] / tot, y[i]);
    }
    // M step; a collapsed component ends the refit as it ends a run of the
    // search. A NaN standard deviation stays in the parameters.
    wssd = 0;
    for (int k = 0; k < K && !degenerate; ++k) {
      double var;
      wssd += m_step(S, k, n, centred, w, m, s, &var);
      if (collapsed(var, sd_floor)) {
        degenerate = true;
        degenerate_mean = m[k];
      }
    }
    if (degenerate) break;
    if (wssd < wssd_tol) {
      converged = true;
      break;
    }
    if (j % 100 == 0) {
      const double L = mixture_loglik(y, n, K, w, m, s);
      if ((L - L_prev) / 100 < gain_tol) {
        converged = true;
        break;
      }
      L_prev = L;
    }
  }
  const double L = mixture_loglik(y, n, K, w, m, s);

  if (converged) {
    if (report) {
      console::line("# refitted mixture with [ " + std::to_string(K) + " ] components in " + std::to_string(j) +
                    " steps");
      print_fit_quality(n, K, L, lnlik_normal);
      print_components(K, w, m, s);
    }
    return true;
  }
  if (report) {
    console::line("# failed to fit mixture with [ " + std::to_string(K) + " ] components");
    if (degenerate) {
      console::line("#   after " + std::to_string(j + 1) + " iterations of EM algorithm");
      print_degenerate({degenerate_mean});
    } else {
      console::line("#   after " + std::to_string(refit_passes) + " iterations of EM algorithm, WSSD = " +
                    number_text(wssd));
    }
  }
  return false;
}
