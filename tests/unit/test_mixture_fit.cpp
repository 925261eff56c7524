// Mixture fitting: the 50-start search, single EM runs and the refit.
#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "config.h"
#include "mixture.h"
#include "rmath.h"

namespace {

using dvec = std::vector<double>;

// Collects standard output while alive.
class capture_out {
 public:
  capture_out() : old_(std::cout.rdbuf(buf_.rdbuf())) {}
  ~capture_out() { std::cout.rdbuf(old_); }
  std::string text() const { return buf_.str(); }

 private:
  std::ostringstream buf_;
  std::streambuf* old_;
};

double sum_sq(const dvec& y) {
  double s = 0;
  for (double v : y) s += v * v;
  return s;
}

// A sample from pi N(mu1, sd1) + (1 - pi) N(mu2, sd2), centred on its mean as a
// residual phenotype is. Drawn from the generator with its own seed.
dvec two_component_sample(int n, double pi, double mu1, double sd1, double mu2, double sd2) {
  set_seed(4711, 815);
  dvec y(n);
  double mean = 0;
  for (int i = 0; i < n; ++i) {
    y[i] = unif_rand() < pi ? rnorm(mu1, sd1) : rnorm(mu2, sd2);
    mean += y[i] / n;
  }
  for (double& v : y) v -= mean;
  return y;
}

// Plain EM for a normal mixture, written out here for reference, run to a tight
// tolerance from the given start; returns the log-likelihood reached.
double reference_em(const dvec& y, dvec w, dvec m, dvec s) {
  const int K = (int)w.size();
  const double c = 1 / std::sqrt(2 * M_PI);
  auto density = [&](double x, int k) {
    const double z = (x - m[k]) / s[k];
    return w[k] * c / s[k] * std::exp(-0.5 * z * z);
  };
  double L = 0, L_old = -INFINITY;
  for (int it = 0; it < 20000 && L - L_old > 1e-12 * std::fabs(L) + (it < 2); ++it) {
    dvec n0(K), n1(K), n2(K);
    L_old = L;
    L = 0;
    for (double x : y) {
      double tot = 0;
      for (int k = 0; k < K; ++k) tot += density(x, k);
      L += std::log(tot);
      for (int k = 0; k < K; ++k) {
        const double r = density(x, k) / tot;
        n0[k] += r, n1[k] += r * x, n2[k] += r * x * x;
      }
    }
    for (int k = 0; k < K; ++k) {
      w[k] = n0[k] / y.size();
      m[k] = n1[k] / n0[k];
      s[k] = std::sqrt(n2[k] / n0[k] - m[k] * m[k]);
    }
  }
  return L;
}

double mixture_loglik(const dvec& y, const dvec& w, const dvec& m, const dvec& s) {
  double L = 0;
  for (double x : y) {
    double f = 0;
    for (size_t k = 0; k < w.size(); ++k) f += w[k] * dnorm4(x, m[k], s[k], 0);
    L += std::log(f);
  }
  return L;
}

// Value printed after `key` on the first line of `text` that contains it.
double value_after(const std::string& text, const std::string& key) {
  const auto pos = text.find(key);
  if (pos == std::string::npos) return NAN;
  return std::stod(text.substr(pos + key.size()));
}

struct fit_result {
  dvec w, m, s;
  bool ok = false;
  std::string out;
};

fit_result run_fit(const dvec& y, int K, bool centred, bool progress, unsigned seed = 1) {
  set_seed(seed, seed);
  fit_result r;
  r.w.assign(K, 0), r.m.assign(K, 0), r.s.assign(K, 0);
  io_spec cfg;
  cfg.progress = progress;
  capture_out cap;
  r.ok = fit_mixture(y, (int)y.size(), sum_sq(y), K, centred, r.w, r.m, r.s, cfg, true);
  r.out = cap.text();
  return r;
}

TEST(MixtureFit, RecoversKnownTwoComponentMixture) {
  const dvec y = two_component_sample(3000, 0.6, -1.2, 0.7, 1.8, 1.0);
  const fit_result a = run_fit(y, 2, false, true);
  ASSERT_TRUE(a.ok);
  const int lo = a.m[0] < a.m[1] ? 0 : 1, hi = 1 - lo;
  EXPECT_NEAR(a.w[lo], 0.6, 0.03);
  EXPECT_NEAR(a.m[lo], -1.2, 0.1);
  EXPECT_NEAR(a.s[lo], 0.7, 0.07);
  EXPECT_NEAR(a.m[hi], 1.8, 0.1);
  EXPECT_NEAR(a.s[hi], 1.0, 0.1);

  // At least as good as EM started from the truth and run to a tight tolerance.
  const double L = mixture_loglik(y, a.w, a.m, a.s);
  EXPECT_GE(L, reference_em(y, {0.6, 0.4}, {-1.2, 1.8}, {0.7, 1.0}) - 1e-3);
  EXPECT_NEAR(value_after(a.out, "#   lnLik = "), L, 1e-5 * std::fabs(L));

  // Report: announcement, progress lines overwritten by carriage returns, summary.
  EXPECT_EQ(a.out.find("# fitting mixture with [ 2 ] components (this may take some time)\n"), 0u);
  EXPECT_NE(a.out.find("# after 1 EM runs best lnLik = "), std::string::npos);
  EXPECT_NE(a.out.find("       \r# after 2 EM runs best lnLik = "), std::string::npos);
  EXPECT_NE(a.out.find("       \r# fitted mixture with [ 2 ] components               \n"),
            std::string::npos);
  EXPECT_NE(a.out.find(" ( versus "), std::string::npos);
  EXPECT_NE(a.out.find(" for normal model )\n#   BIC = "), std::string::npos);
  EXPECT_NE(a.out.find("/50 after "), std::string::npos);
  EXPECT_NE(a.out.find("/1000 EM iterations\n#   pi1 = "), std::string::npos);
  EXPECT_NE(a.out.find("\n#   pi2 = "), std::string::npos);

  // Same seed: the same fit and the same report; no progress lines when switched off.
  const fit_result b = run_fit(y, 2, false, false);
  EXPECT_EQ(a.w, b.w);
  EXPECT_EQ(a.m, b.m);
  EXPECT_EQ(a.s, b.s);
  EXPECT_EQ(b.out.find('\r'), std::string::npos);
  EXPECT_EQ(a.out.substr(a.out.rfind('\r') + 1), b.out.substr(b.out.find('\n') + 1));
}

TEST(MixtureFit, CentredKeepsEveryMeanAtZero) {
  const dvec y = two_component_sample(500, 0.7, 0, 0.5, 0, 2.0);
  const fit_result a = run_fit(y, 2, true, false);
  ASSERT_TRUE(a.ok);
  for (double m : a.m) EXPECT_EQ(m, 0.0);
  EXPECT_NE(a.out.find(" mu1 = 0 sigma1 = "), std::string::npos);
  EXPECT_NE(a.out.find(" mu2 = 0 sigma2 = "), std::string::npos);
  // A scale mixture: one narrow component with most of the weight.
  const int narrow = a.s[0] < a.s[1] ? 0 : 1;
  EXPECT_NEAR(a.s[narrow], 0.5, 0.1);
  EXPECT_NEAR(a.w[narrow], 0.7, 0.1);
  EXPECT_NEAR(a.s[1 - narrow], 2.0, 0.3);
}

TEST(MixtureFit, OneComponentIsTheNormalModel) {
  const dvec y = two_component_sample(200, 0.5, -1, 1, 1, 1);
  const fit_result a = run_fit(y, 1, false, false);
  ASSERT_TRUE(a.ok);
  const double sigma0 = std::sqrt(sum_sq(y) / 200);
  EXPECT_NEAR(a.w[0], 1.0, 1e-12);
  EXPECT_NEAR(a.m[0], 0.0, 1e-12);
  EXPECT_NEAR(a.s[0], sigma0, 1e-12);
  EXPECT_NEAR(value_after(a.out, "#   BIC = "), 0.0, 1e-6);
  // Every run reaches the same optimum; the first one is kept.
  EXPECT_NE(a.out.find("#   found on run 1/50 after 1/1000 EM iterations\n"), std::string::npos);
}

TEST(MixtureFit, SingleRunStopsOnDegenerateComponent) {
  dvec y;
  for (int i = 0; i < 10; ++i) y.push_back(-1), y.push_back(1);
  dvec w{0.5, 0.5}, m{-1, 1}, s{0.1, 0.1};
  bool degenerate = false;
  double mean = 0;
  int its = -1;
  EXPECT_FALSE(do_fit(y, 20, w, m, s, 2, false, &degenerate, &mean, &its, 1000));
  EXPECT_TRUE(degenerate);
  EXPECT_EQ(std::fabs(mean), 1.0);
  EXPECT_EQ(its, -1);

  // Identical components: converged at the first iteration on the normal model.
  dvec w2{0.5, 0.5}, m2{0, 0}, s2{2, 2};
  EXPECT_TRUE(do_fit(y, 20, w2, m2, s2, 2, false, &degenerate, &mean, &its, 1000));
  EXPECT_FALSE(degenerate);
  EXPECT_EQ(its, 2);  // the first M step moves sigma from 1 to the sample sd
  EXPECT_NEAR(s2[0], 1.0, 1e-12);
}

// A component started on a lone far value shrinks onto it: its variance ends
// at rounding size (or below zero), never at exactly zero. Both the single
// run and the refit treat that as degenerate.
TEST(MixtureFit, ComponentShrinkingOntoOneValueIsDegenerate) {
  dvec y = two_component_sample(300, 0.5, -0.5, 1.0, 0.5, 1.0);
  y.push_back(9.0);
  const int n = (int)y.size();
  {
    dvec w{0.99, 0.01}, m{0, 9.0}, s{1.0, 0.05};
    bool degenerate = false;
    double mean = 0;
    int its = -1;
    EXPECT_FALSE(do_fit(y, n, w, m, s, 2, false, &degenerate, &mean, &its, 1000));
    EXPECT_TRUE(degenerate);
    EXPECT_NEAR(mean, 9.0, 1e-9);
    EXPECT_EQ(its, -1);
  }
  dvec w{0.99, 0.01}, m{0, 9.0}, s{1.0, 0.05};
  capture_out cap;
  EXPECT_FALSE(refit_mixture(y, n, sum_sq(y), 2, false, w, m, s, true));
  EXPECT_NE(cap.text().find("! warning : some attempts converged to degenerate solutions with "
                            "sigma = 0\n!         : mu = 9\n"),
            std::string::npos)
      << cap.text();
}

TEST(MixtureRefit, ConvergesFromOptimumAndReports) {
  const dvec y = two_component_sample(1000, 0.6, -1.2, 0.7, 1.8, 1.0);
  const double rss = sum_sq(y);
  dvec w{0.6, 0.4}, m{-1.2, 1.8}, s{0.7, 1.0};
  reference_em(y, w, m, s);
  {
    capture_out cap;
    ASSERT_TRUE(refit_mixture(y, 1000, rss, 2, false, w, m, s, true));
    const std::string out = cap.text();
    EXPECT_EQ(out.find("# refitted mixture with [ 2 ] components in "), 0u);
    EXPECT_NE(out.find("#   lnLik = "), std::string::npos);
    EXPECT_NE(out.find("#   BIC = "), std::string::npos);
    EXPECT_NE(out.find("#   pi2 = "), std::string::npos);
    EXPECT_LT(value_after(out, " components in "), 20);
  }
  // From a copy of the normal model the first pass gains nothing: 0 steps.
  dvec w1{0.5, 0.5}, m1{0, 0}, s1{1.3, 1.3};
  capture_out cap;
  ASSERT_TRUE(refit_mixture(y, 1000, rss, 2, false, w1, m1, s1, true));
  EXPECT_EQ(cap.text().find("# refitted mixture with [ 2 ] components in 0 steps\n"), 0u);
}

TEST(MixtureRefit, UnderflowingDensityFails) {
  // The last individual is far outside both narrow components: its
  // responsibilities are 0/0, so every parameter turns NaN.
  dvec y{-0.1, 0.1, -0.05, 0.05, 0, 1000};
  dvec w{0.5, 0.5}, m{-0.05, 0.05}, s{0.05, 0.05};
  capture_out cap;
  EXPECT_FALSE(refit_mixture(y, 6, sum_sq(y), 2, false, w, m, s, true));
  EXPECT_EQ(cap.text(),
            "# failed to fit mixture with [ 2 ] components\n"
            "#   after 500 iterations of EM algorithm, WSSD = nan\n");
  EXPECT_TRUE(std::isnan(s[0]));
}

}  // namespace
