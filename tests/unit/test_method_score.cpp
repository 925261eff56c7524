// Score test with the information corrected for genotype uncertainty.
//
// Reference values for the small fixture were computed in R straight from the
// statistics (bench/score_reference.R): g = p1 + 2 p2, e = p1 + 4 p2,
// v = e - g^2, s2 = Syy / (N - 2), U = sum(g y) / s2,
// I = (N (s2 sum(e) - sum(v y^2)) - s2 sum(g)^2) / (N s2^2). The information is
// also checked against a numerical second derivative of the log-likelihood
// with the mean profiled out.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "methods.h"
#include "mixture.h"
#include "rmath.h"

namespace {

struct triple {
  double p0, p1, p2;
};

struct marker {
  dvec p0, p1, p2;
};

marker make_marker(const std::vector<triple>& t) {
  marker m;
  for (const auto& x : t) {
    m.p0.push_back(x.p0);
    m.p1.push_back(x.p1);
    m.p2.push_back(x.p2);
  }
  return m;
}

marker swap_alleles(const marker& m) { return marker{m.p2, m.p1, m.p0}; }

const dvec kY = {-1.3125, -0.125, 1.25,    -1.5,   -0.4375, -0.1875, 0.6875, -0.25,
                 1.9375,  -0.0625, 0.375,  0.9375, -0.3125, -0.75,   2.0625, -2.3125};

double sum_sq(const dvec& v) {
  double s = 0;
  for (double x : v) s += x * x;
  return s;
}

// Moderate uncertainty.
const std::vector<triple> kModerate = {
    {0.71, 0.22, 0.07}, {0.6, 0.3, 0.1},    {0.8, 0.15, 0.05},  {0.61, 0.29, 0.1},
    {0.63, 0.28, 0.09}, {0.98, 0.02, 0},    {0.28, 0.63, 0.09}, {0.21, 0.72, 0.07},
    {0.04, 0.95, 0.01}, {0.26, 0.65, 0.09}, {0.25, 0.67, 0.08}, {0.16, 0.78, 0.06},
    {0.01, 0.03, 0.96}, {0.01, 0.05, 0.94}, {0.03, 0.08, 0.89}, {0.13, 0.83, 0.04}};
// Heavy uncertainty.
const std::vector<triple> kHeavy = {
    {0.59, 0.31, 0.1},  {0.53, 0.35, 0.12}, {0.46, 0.41, 0.13}, {0.59, 0.31, 0.1},
    {0.48, 0.39, 0.13}, {0.67, 0.25, 0.08}, {0.34, 0.55, 0.11}, {0.34, 0.54, 0.12},
    {0.44, 0.42, 0.14}, {0.31, 0.59, 0.1},  {0.33, 0.56, 0.11}, {0.44, 0.41, 0.15},
    {0.14, 0.41, 0.45}, {0.11, 0.33, 0.56}, {0.1, 0.3, 0.6},    {0.35, 0.53, 0.12}};
const std::vector<int> kHardCalls = {0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 2, 2, 2, 1};

marker hard_marker(const std::vector<int>& k) {
  std::vector<triple> t;
  for (int g : k) t.push_back({g == 0 ? 1.0 : 0.0, g == 1 ? 1.0 : 0.0, g == 2 ? 1.0 : 0.0});
  return make_marker(t);
}

struct score_case {
  std::string name;
  marker m;
  double beta, se, p;
};

const std::vector<score_case>& cases() {
  static const std::vector<score_case> c = {
      {"moderate", make_marker(kModerate), 0.29841132375852331, 0.49775847256297712,
       0.54883265359821287},
      {"heavy", make_marker(kHeavy), 0.57588060624656623, 0.7966879029792423,
       0.46977608961032385},
      {"no_uncertainty", hard_marker(kHardCalls), 0.3925925925925926, 0.42515170028352028,
       0.3557895866938196},
  };
  return c;
}

void expect_rel(double want, double got, double tol, const std::string& what) {
  EXPECT_NEAR(got, want, tol * std::fabs(want)) << what;
}

TEST(MethodScore, AgreesWithIndependentlyComputedValues) {
  const double Syy = sum_sq(kY);
  for (const auto& c : cases()) {
    double beta = 0, se = 0, p = 0;
    EXPECT_EQ(method_score(-2, c.m.p1, c.m.p2, kY, 16, Syy, &beta, &se, &p), 1);
    expect_rel(c.beta, beta, 1e-10, c.name + " beta");
    expect_rel(c.se, se, 1e-10, c.name + " se");
    expect_rel(c.p, p, 1e-10, c.name + " p");
  }
}

TEST(MethodScore, SwappingAllelesFlipsBetaOnly) {
  const double Syy = sum_sq(kY);
  for (const auto& c : cases()) {
    const marker s = swap_alleles(c.m);
    double b1, s1, p1, b2, s2, p2;
    method_score(-2, c.m.p1, c.m.p2, kY, 16, Syy, &b1, &s1, &p1);
    method_score(-2, s.p1, s.p2, kY, 16, Syy, &b2, &s2, &p2);
    EXPECT_NEAR(b2, -b1, 1e-12) << c.name;
    EXPECT_NEAR(s2, s1, 1e-12) << c.name;
    EXPECT_NEAR(p2, p1, 1e-12) << c.name;
  }
}

// Without genotype uncertainty the information is the complete-data one with
// the mean profiled out, Sxx / s2, and beta the least-squares slope: the mean
// test's estimate.
TEST(MethodScore, NoUncertaintyGivesCompleteDataInformation) {
  const double Syy = sum_sq(kY);
  const marker m = hard_marker(kHardCalls);
  const double s2 = Syy / 14;
  double Sg = 0, Sgg = 0, Sgy = 0;
  for (int i = 0; i < 16; ++i) {
    Sg += kHardCalls[i];
    Sgg += kHardCalls[i] * kHardCalls[i];
    Sgy += kHardCalls[i] * kY[i];
  }
  const double Sxx = Sgg - Sg * Sg / 16;
  const double I = Sxx / s2;
  double beta, se, p;
  method_score(-2, m.p1, m.p2, kY, 16, Syy, &beta, &se, &p);
  expect_rel(Sgy / Sxx, beta, 1e-12, "beta");
  expect_rel(1 / std::sqrt(I), se, 1e-12, "se");
  dvec d(16);
  for (int i = 0; i < 16; ++i) d[i] = kHardCalls[i] - Sg / 16;
  double mbeta, mse, mp;
  ASSERT_EQ(method_mean(kY, d, 16, Sxx, Syy, -2, 0, &mbeta, &mse, &mp), 1);
  expect_rel(mbeta, beta, 1e-12, "mean test's beta");
}

// A monomorphic marker without uncertainty carries no information (I = 0
// exactly, because y sums to zero): the test has failed, outputs untouched.
TEST(MethodScore, MonomorphicMarkerFails) {
  const double Syy = sum_sq(kY);
  for (int g : {0, 1, 2}) {
    const marker m = hard_marker(std::vector<int>(16, g));
    double beta = -7, se = -7, p = -7;
    EXPECT_EQ(method_score(-2, m.p1, m.p2, kY, 16, Syy, &beta, &se, &p), 0) << g;
    EXPECT_EQ(beta, -7) << g;
    EXPECT_EQ(se, -7) << g;
    EXPECT_EQ(p, -7) << g;
  }
}

// When the score test has failed. Four markers on kY, with I, U, V and the
// estimates computed in R from the formulas of the file header, and the
// one-component mixture version (U_i = y_i / s^2, V_i = (y_i^2 / s^2 - 1) / s^2,
// s^2 = Syy / N) from the 2 x 2 observed information J = -H solved in R (the
// normal formula at s2 = Syy / N):
//   over: I = 1.200 > 0 but beta^2 V / Syy = 1.844: the one-step estimate
//         explains more than the phenotype's sum of squares; the mixture
//         version, not bound by that rule, is reported;
//   strong: I = 5.29 and beta^2 V / Syy = 0.671. With the observed
//         cross-information of beta and s2 (2 Sgy^2 / (N s2^2) taken off I) it
//         was I = 0.6955 and 38.8, a failure (p was 3.7e-13, now 0.0084);
//   near: beta^2 V / Syy = 0.292, reported in both versions;
//   neg:  I = -0.231, and the mixture information -0.803 (se was nan, p 1).
//         The information ratio (Syy / V - beta^2) I / (N + 2) is +0.231
//         here, both factors being negative: the sign of the ratio alone does
//         not catch this failure.
struct failure_case {
  std::string name;
  std::vector<triple> t;
  bool ok;
  double beta, se, p;  // normal version, when ok
  bool mix_ok;
  double mix_beta, mix_se, mix_p;
};

const std::vector<failure_case> kFailures = {
    {"over",
     {{1, 0, 0}, {0.05, 0.9, 0.05}, {0.3, 0.4, 0.3}, {0.3, 0.4, 0.3}, {0, 1, 0}, {0, 1, 0},
      {0.05, 0.9, 0.05}, {0.05, 0.9, 0.05}, {0.1, 0.2, 0.7}, {0.1, 0.2, 0.7}, {0, 1, 0},
      {0.5, 0.5, 0}, {0.05, 0.9, 0.05}, {0.5, 0.5, 0}, {0, 0, 1}, {0.3, 0.4, 0.3}},
     false, 0, 0, 0,
     true, 3.9295719323778342, 1.0909199755636731, 0.00031569130163048719},
    {"strong",
     {{0, 0, 1}, {0.05, 0.9, 0.05}, {0.9, 0.1, 0}, {0.1, 0.2, 0.7}, {0, 0, 1}, {0.1, 0.2, 0.7},
      {0.2, 0.6, 0.2}, {0.2, 0.6, 0.2}, {0.05, 0.9, 0.05}, {0.1, 0.2, 0.7}, {0.9, 0.1, 0},
      {0.5, 0.5, 0}, {0, 0, 1}, {0, 0, 1}, {1, 0, 0}, {0.1, 0.2, 0.7}},
     true, -1.146290567778534, 0.43488464816452949, 0.0083926897811221601,
     true, -1.2069120009172531, 0.4174154760494676, 0.0038353871120135681},
    {"near",
     {{0.1, 0.2, 0.7}, {0.2, 0.6, 0.2}, {0.9, 0.1, 0}, {0, 1, 0}, {1, 0, 0}, {0.05, 0.9, 0.05},
      {0, 1, 0}, {0.9, 0.1, 0}, {0.9, 0.1, 0}, {0.05, 0.9, 0.05}, {0.9, 0.1, 0}, {0.1, 0.2, 0.7},
      {0.05, 0.9, 0.05}, {0, 1, 0}, {0.2, 0.6, 0.2}, {0, 0, 1}},
     true, -0.88601291020279238, 0.51568625594824036, 0.08577400808446721,
     true, -0.93750759481365276, 0.49620022350533588, 0.058841787890892415},
    {"neg",
     {{0, 1, 0}, {0.5, 0.5, 0}, {0.05, 0.9, 0.05}, {0.5, 0.5, 0}, {0.05, 0.9, 0.05}, {0, 1, 0},
      {0, 1, 0}, {0, 1, 0}, {0.2, 0.6, 0.2}, {0.05, 0.9, 0.05}, {1, 0, 0}, {0, 1, 0},
      {0.05, 0.9, 0.05}, {0.3, 0.4, 0.3}, {0.1, 0.2, 0.7}, {0.3, 0.4, 0.3}},
     false, 0, 0, 0,
     false, 0, 0, 0},
};

TEST(MethodScore, FailsOnNonPositiveInformationOrOverExplainingEstimate) {
  const double Syy = sum_sq(kY);
  dvec U(16), V(16);
  precompute_score_mix(U, V, kY, 16, {1.0}, {0.0}, {std::sqrt(Syy / 16)}, 1);
  for (const auto& c : kFailures) {
    const marker m = make_marker(c.t);
    double beta = -7, se = -7, p = -7;
    EXPECT_EQ(method_score(-2, m.p1, m.p2, kY, 16, Syy, &beta, &se, &p), c.ok ? 1 : 0) << c.name;
    if (c.ok) {
      expect_rel(c.beta, beta, 1e-10, c.name + " beta");
      expect_rel(c.se, se, 1e-10, c.name + " se");
      expect_rel(c.p, p, 1e-10, c.name + " p");
    } else {
      EXPECT_EQ(beta, -7) << c.name;
      EXPECT_EQ(se, -7) << c.name;
      EXPECT_EQ(p, -7) << c.name;
    }
    beta = se = p = -7;
    EXPECT_EQ(method_score_mix(m.p1, m.p2, 16, U, V, &beta, &se, &p), c.mix_ok ? 1 : 0) << c.name;
    if (c.mix_ok) {
      expect_rel(c.mix_beta, beta, 1e-10, c.name + " mixture beta");
      expect_rel(c.mix_se, se, 1e-10, c.name + " mixture se");
      expect_rel(c.mix_p, p, 1e-9, c.name + " mixture p");
    } else {
      EXPECT_EQ(beta, -7) << c.name;
    }
  }
}

// The mixture version with one component (the normal model itself, its
// variance fixed at Syy / N) profiles out the intercept and nothing else: it is
// the normal version with the variance at Syy / N (df_offset 0), term for term.
TEST(MethodScore, OneComponentMixtureScoreIsTheNormalScore) {
  const double Syy = sum_sq(kY);
  dvec U(16), V(16);
  precompute_score_mix(U, V, kY, 16, {1.0}, {0.0}, {std::sqrt(Syy / 16)}, 1);
  std::vector<marker> ms = {make_marker(kModerate), make_marker(kHeavy), hard_marker(kHardCalls)};
  for (const auto& c : kFailures)
    if (c.ok) ms.push_back(make_marker(c.t));
  for (size_t j = 0; j < ms.size(); ++j) {
    const std::string what = "marker " + std::to_string(j);
    double b1 = 0, s1 = 0, p1 = 0, b2 = 0, s2 = 0, p2 = 0;
    ASSERT_EQ(method_score(0, ms[j].p1, ms[j].p2, kY, 16, Syy, &b1, &s1, &p1), 1) << what;
    ASSERT_EQ(method_score_mix(ms[j].p1, ms[j].p2, 16, U, V, &b2, &s2, &p2), 1) << what;
    expect_rel(b1, b2, 1e-10, what + " beta");
    expect_rel(s1, s2, 1e-10, what + " se");
    expect_rel(p1, p2, 1e-9, what + " p");
  }
}

// Log-likelihood of y_i ~ sum_g P(G_i = g) N(mu + beta g, s2), coded directly.
double loglik(const dvec& y, const marker& m, double mu, double beta, double s2) {
  const double sd = std::sqrt(s2);
  double l = 0;
  for (size_t i = 0; i < y.size(); ++i) {
    double f = 0;
    const double pg[3] = {m.p0[i], m.p1[i], m.p2[i]};
    for (int g = 0; g < 3; ++g) {
      const double z = (y[i] - mu - beta * g) / sd;
      f += pg[g] * std::exp(-0.5 * z * z) / (sd * std::sqrt(2 * M_PI));
    }
    l += std::log(f);
  }
  return l;
}

// -d^2/dbeta^2 of the profile log-likelihood at beta = 0: the Schur complement
// of the finite-difference Hessian in (beta, mu, s2) at the null maximum
// (mu = mean of y = 0, s2 = Syy / N), over the nuisance parameters (mu, s2),
// or over mu alone (the cross-information of beta and s2 at its null
// expectation, 0) when mu_only.
double profile_information(const dvec& y, const marker& m, bool mu_only) {
  const double s2 = sum_sq(y) / y.size();
  const double x0[3] = {0.0, 0.0, s2};
  const double h[3] = {1e-4, 1e-4, 1e-4 * s2};
  auto f = [&](const double* x) { return loglik(y, m, x[1], x[0], x[2]); };
  double H[3][3];
  for (int a = 0; a < 3; ++a)
    for (int b = 0; b < 3; ++b) {
      double x[3];
      auto at = [&](double da, double db) {
        for (int c = 0; c < 3; ++c) x[c] = x0[c];
        x[a] += da * h[a];
        x[b] += db * h[b];
        return f(x);
      };
      if (a == b)
        H[a][a] = (at(1, 0) - 2 * f(x0) + at(-1, 0)) / (h[a] * h[a]);
      else
        H[a][b] = (at(1, 1) - at(1, -1) - at(-1, 1) + at(-1, -1)) / (4 * h[a] * h[b]);
    }
  if (mu_only) return -(H[0][0] - H[0][1] * H[0][1] / H[1][1]);
  // H_bb - H_bn H_nn^-1 H_nb with the 2 x 2 nuisance block (mu, s2).
  const double det = H[1][1] * H[2][2] - H[1][2] * H[2][1];
  const double inv[2][2] = {{H[2][2] / det, -H[1][2] / det}, {-H[2][1] / det, H[1][1] / det}};
  const double hb[2] = {H[0][1], H[0][2]};
  double q = 0;
  for (int a = 0; a < 2; ++a)
    for (int b = 0; b < 2; ++b) q += hb[a] * inv[a][b] * hb[b];
  return -(H[0][0] - q);
}

// A larger, weak-effect data set drawn from a fixed generator: genotypes from
// Hardy-Weinberg proportions, probabilities blurred by an imputation error
// whose size varies over the markers.
struct sim_data {
  dvec y;
  std::vector<marker> markers;
};

sim_data simulate(int n) {
  std::mt19937_64 gen(20240611);
  auto unif = [&] { return (gen() >> 11) * (1.0 / 9007199254740992.0); };
  auto normal = [&] {
    const double u1 = unif() + 1e-300, u2 = unif();
    return std::sqrt(-2 * std::log(u1)) * std::cos(2 * M_PI * u2);
  };
  sim_data d;
  const double blur[] = {0.05, 0.2, 0.4, 0.6};
  std::vector<std::vector<int>> truth;
  for (double b : blur) {
    marker m;
    std::vector<int> t;
    for (int i = 0; i < n; ++i) {
      const int g = (unif() < 0.4) + (unif() < 0.4);
      t.push_back(g);
      // Probability mass b * u moved away from the true genotype.
      const double move = b * unif();
      double p[3] = {0, 0, 0};
      p[g] = 1 - move;
      const int other = g == 1 ? (unif() < 0.5 ? 0 : 2) : 1;
      p[other] += 0.8 * move;
      p[3 - g - other] += 0.2 * move;
      m.p0.push_back(p[0]);
      m.p1.push_back(p[1]);
      m.p2.push_back(p[2]);
    }
    d.markers.push_back(m);
    truth.push_back(t);
  }
  double mean = 0;
  for (int i = 0; i < n; ++i) {
    d.y.push_back(0.05 * truth[0][i] + 0.05 * truth[2][i] + normal());
    mean += d.y.back() / n;
  }
  for (double& v : d.y) v -= mean;
  return d;
}

// With the variance estimated by its maximum-likelihood value (df_offset 0),
// 1 / se^2 is the observed information with the mean profiled out; profiling
// the variance out as well would take 2 Sgy^2 / (N s2^2) more away.
TEST(MethodScore, InformationIsObservedProfileInformation) {
  std::vector<marker> ms = {make_marker(kModerate), make_marker(kHeavy), hard_marker(kHardCalls)};
  const sim_data big = simulate(300);
  for (const auto& m : big.markers) ms.push_back(m);
  for (size_t j = 0; j < ms.size(); ++j) {
    const dvec& y = j < 3 ? kY : big.y;
    double beta, se, p;
    method_score(0, ms[j].p1, ms[j].p2, y, y.size(), sum_sq(y), &beta, &se, &p);
    expect_rel(profile_information(y, ms[j], true), 1 / (se * se), 1e-5,
               "marker " + std::to_string(j));
    const double s2 = sum_sq(y) / y.size();
    double Sgy = 0;
    for (size_t i = 0; i < y.size(); ++i) Sgy += (ms[j].p1[i] + 2 * ms[j].p2[i]) * y[i];
    expect_rel(profile_information(y, ms[j], false),
               1 / (se * se) - 2 * Sgy * Sgy / (y.size() * s2 * s2), 1e-5,
               "marker " + std::to_string(j) + " with the variance profiled out");
  }
}

// The information ratio written beside the normal score test compares the
// information with that of a marker without uncertainty; on a large weak-effect
// sample it should track the imputation quality ratio and stay below 1.
TEST(MethodScore, InformationRatioTracksImputationQuality) {
  const int n = 2000;
  const sim_data d = simulate(n);
  const double Syy = sum_sq(d.y);
  for (size_t j = 0; j < d.markers.size(); ++j) {
    const marker& m = d.markers[j];
    double S1 = 0, S2 = 0, A = 0, B = 0;
    for (int i = 0; i < n; ++i) {
      S1 += m.p1[i];
      S2 += m.p2[i];
      A += m.p1[i] + 4 * m.p2[i];
      B += (m.p1[i] + 2 * m.p2[i]) * (m.p1[i] + 2 * m.p2[i]);
    }
    const double mean = (S1 + 2 * S2) / n;
    const double rsq = (B / n - mean * mean) / (A / n - mean * mean);
    double beta, se, p;
    method_score(-2, m.p1, m.p2, d.y, n, Syy, &beta, &se, &p);
    const double V = S1 + 4 * S2 - (S1 + 2 * S2) * (S1 + 2 * S2) / n;
    const double info = (Syy / V - beta * beta) / (n + 2) / (se * se);
    EXPECT_LT(info, 1.0) << j;
    EXPECT_NEAR(info, rsq, 0.03) << "marker " << j << " rSqHat " << rsq;
  }
}

}  // namespace
