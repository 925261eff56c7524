// Maximum-likelihood test by EM. On markers with genotype uncertainty the
// statistic is checked against the optimum of the same likelihood found by a
// general-purpose optimiser (R: optim BFGS / Nelder-Mead polished by nlminb over
// mu, beta, log sigma from three starts, on the data below):
//   LRT = 2 (max log L - sum log dnorm(y, 0, sqrt(Syy / N))).
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "methods.h"
#include "rmath.h"

namespace {

const dvec kY = {-1.3125, -0.125, 1.25,    -1.5,   -0.4375, -0.1875, 0.6875, -0.25,
                 1.9375,  -0.0625, 0.375,  0.9375, -0.3125, -0.75,   2.0625, -2.3125};

struct marker {
  dvec p0, p1, p2;
};

marker from_triples(const std::vector<double>& t) {
  marker m;
  for (size_t i = 0; i + 2 < t.size(); i += 3) {
    m.p0.push_back(t[i]);
    m.p1.push_back(t[i + 1]);
    m.p2.push_back(t[i + 2]);
  }
  return m;
}

marker hard_marker(const std::vector<int>& k) {
  marker m;
  for (int g : k) {
    m.p0.push_back(g == 0);
    m.p1.push_back(g == 1);
    m.p2.push_back(g == 2);
  }
  return m;
}

double sum_sq(const dvec& v) {
  double s = 0;
  for (double x : v) s += x * x;
  return s;
}

const marker kModerate = from_triples(
    {0.71, 0.22, 0.07, 0.6,  0.3,  0.1,  0.8,  0.15, 0.05, 0.61, 0.29, 0.1,  0.63, 0.28, 0.09, 0.98,
     0.02, 0,    0.28, 0.63, 0.09, 0.21, 0.72, 0.07, 0.04, 0.95, 0.01, 0.26, 0.65, 0.09, 0.25, 0.67,
     0.08, 0.16, 0.78, 0.06, 0.01, 0.03, 0.96, 0.01, 0.05, 0.94, 0.03, 0.08, 0.89, 0.13, 0.83, 0.04});
const marker kHeavy = from_triples(
    {0.59, 0.31, 0.1,  0.53, 0.35, 0.12, 0.46, 0.41, 0.13, 0.59, 0.31, 0.1,  0.48, 0.39, 0.13, 0.67,
     0.25, 0.08, 0.34, 0.55, 0.11, 0.34, 0.54, 0.12, 0.44, 0.42, 0.14, 0.31, 0.59, 0.1,  0.33, 0.56,
     0.11, 0.44, 0.41, 0.15, 0.14, 0.41, 0.45, 0.11, 0.33, 0.56, 0.1,  0.3,  0.6,  0.35, 0.53, 0.12});
const std::vector<int> kHardCalls = {0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 2, 2, 2, 1};

struct em_result {
  int status = -7;
  int nits = -7;
  double beta = -7, se = -7, p = -7;
  double lrt() const { return (beta / se) * (beta / se); }
};

em_result run(const marker& m, const dvec& y) {
  em_result r;
  r.status = method_em(y, m.p0, m.p1, m.p2, static_cast<int>(y.size()), sum_sq(y), &r.nits,
                       &r.beta, &r.se, &r.p);
  return r;
}

struct optimum {
  std::string name;
  marker m;
  double lrt, beta;
};

TEST(MethodEm, StatisticMatchesDirectMaximisation) {
  const std::vector<optimum> table = {
      {"moderate", kModerate, 0.4401630525857243, 0.31219442281646614},
      {"heavy", kHeavy, 1.4181559480634292, 1.2871048381294876},
  };
  for (const auto& o : table) {
    const em_result r = run(o.m, kY);
    ASSERT_EQ(r.status, 1) << o.name;
    EXPECT_GE(r.nits, 2) << o.name;
    EXPECT_NEAR(r.lrt(), o.lrt, 1e-4 * o.lrt) << o.name;
    EXPECT_NEAR(r.beta, o.beta, 1e-4 * o.beta) << o.name;
    EXPECT_NEAR(r.p, pchisq(o.lrt, 1, 0, 0), 1e-4 * r.p) << o.name;
    EXPECT_GT(r.se, 0) << o.name;
  }
}

// Known genotypes: the posterior equals the prior, so pass 0 already lands on
// the least-squares fit, pass 1 compares with the zero start and pass 2 meets
// the stopping rule. The statistic is then N ln(Syy / RSS).
TEST(MethodEm, NoUncertaintyConvergesAtPassTwoOnLeastSquares) {
  const marker m = hard_marker(kHardCalls);
  double Sg = 0, Sgg = 0, Sgy = 0;
  for (int i = 0; i < 16; ++i) {
    Sg += kHardCalls[i];
    Sgg += kHardCalls[i] * kHardCalls[i];
    Sgy += kHardCalls[i] * kY[i];
  }
  const double Sxx = Sgg - Sg * Sg / 16, Syy = sum_sq(kY);
  const double beta = Sgy / Sxx;
  const double lrt = 16 * std::log(Syy / (Syy - beta * beta * Sxx));
  const em_result r = run(m, kY);
  ASSERT_EQ(r.status, 1);
  EXPECT_EQ(r.nits, 2);
  EXPECT_NEAR(r.beta, beta, 1e-12 * beta);
  EXPECT_NEAR(r.lrt(), lrt, 1e-10 * lrt);
  EXPECT_NEAR(r.p, pchisq(lrt, 1, 0, 0), 1e-10);
}

TEST(MethodEm, SwappingAllelesFlipsBetaOnly) {
  for (const marker& m : {kModerate, kHeavy, hard_marker(kHardCalls)}) {
    const em_result a = run(m, kY);
    const em_result b = run(marker{m.p2, m.p1, m.p0}, kY);
    ASSERT_EQ(a.status, 1);
    ASSERT_EQ(b.status, 1);
    EXPECT_NEAR(b.beta, -a.beta, 1e-5 * std::fabs(a.beta));
    EXPECT_NEAR(b.lrt(), a.lrt(), 1e-8 * a.lrt());
    EXPECT_NEAR(b.p, a.p, 1e-8);
    EXPECT_GT(a.se, 0);
    EXPECT_NEAR(b.se, a.se, 1e-5 * a.se);
  }
}

// Paths that end without convergence leave every output untouched.
TEST(MethodEm, NonConvergenceReturnsStatusZero) {
  struct row {
    std::string name;
    marker m;
    dvec y;
  };
  const std::vector<row> rows = {
      // No variation: the first M-step divides by zero and the fit turns to nan.
      {"all_BB", hard_marker(std::vector<int>(16, 2)), kY},
      // Slope exactly 0 at every pass: 0 / 0 never passes the ratio test, and
      // the 500-pass limit ends the fit.
      {"zero_slope", hard_marker({0, 0, 1, 1}), {-1, 1, -1, 1}},
  };
  for (const auto& r : rows) {
    const em_result e = run(r.m, r.y);
    EXPECT_EQ(e.status, 0) << r.name;
    EXPECT_EQ(e.nits, -7) << r.name;
    EXPECT_EQ(e.beta, -7) << r.name;
    EXPECT_EQ(e.se, -7) << r.name;
    EXPECT_EQ(e.p, -7) << r.name;
  }
}

}  // namespace
