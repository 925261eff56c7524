// Mean-dosage regression against least-squares fits recorded from R's lm.
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

#include "methods.h"

namespace {

struct fit {
  double beta, se, p;
};

// Centres y, forms the centred dosage and runs the test as the scan does.
int run_mean(dvec y, const dvec& p1, const dvec& p2, fit* out) {
  const int n = static_cast<int>(y.size());
  double my = std::accumulate(y.begin(), y.end(), 0.0) / n;
  double syy = 0;
  for (double& v : y) {
    v -= my;
    syy += v * v;
  }
  double S1 = std::accumulate(p1.begin(), p1.end(), 0.0);
  double S2 = std::accumulate(p2.begin(), p2.end(), 0.0);
  dvec d(n);
  double sxx = -1;
  precompute_mean(p1, p2, n, S1, S2, d.data(), &sxx);
  return method_mean(y, d, n, sxx, syy, -2, 0, &out->beta, &out->se, &out->p);
}

void expect_rel(double got, double want, const char* what) {
  EXPECT_NEAR(got, want, 1e-10 * std::fabs(want)) << what;
}

const dvec P1 = {0.1, 0.7, 0.2, 0.05, 0.8, 0.4, 0.3, 0.0, 0.6, 0.25};
const dvec P2 = {0.0, 0.1, 0.8, 0.9, 0.1, 0.3, 0.6, 1.0, 0.2, 0.05};

}  // namespace

TEST(MethodMean, MatchesRecordedLeastSquaresFits) {
  // summary(lm(y ~ I(p1 + 2 * p2)))$coefficients[2, c(1, 2, 4)]
  struct row {
    dvec y;
    fit want;
  } rows[] = {
      {{1.3, -0.2, 2.8, 3.1, 0.4, 1.0, 2.2, 3.9, 0.9, -0.7},
       {1.921487603305785274, 0.479562471583109107, 0.003912742752416422}},
      {{0.5, 0.1, -0.3, 0.2, 0.8, -1.1, 0.4, 0.0, -0.6, 0.3},
       {-0.15702479338842973, 0.30781241088536676, 0.62373261208618858}},
  };
  for (const row& r : rows) {
    fit f{};
    ASSERT_EQ(run_mean(r.y, P1, P2, &f), 1);
    expect_rel(f.beta, r.want.beta, "beta");
    expect_rel(f.se, r.want.se, "se");
    expect_rel(f.p, r.want.p, "p");
  }
}

TEST(MethodMean, SwappedAllelesFlipOnlyTheSign) {
  const dvec y = {1.3, -0.2, 2.8, 3.1, 0.4, 1.0, 2.2, 3.9, 0.9, -0.7};
  dvec q1 = P1, q2(P2.size());
  for (size_t i = 0; i < P2.size(); ++i) q2[i] = 1 - P1[i] - P2[i];  // p0 and p2 exchanged
  fit a{}, b{};
  ASSERT_EQ(run_mean(y, P1, P2, &a), 1);
  ASSERT_EQ(run_mean(y, q1, q2, &b), 1);
  EXPECT_NEAR(b.beta, -a.beta, 1e-12);
  EXPECT_NEAR(b.se, a.se, 1e-12);
  EXPECT_NEAR(b.p, a.p, 1e-12);
}

TEST(MethodMean, DegenerateInputs) {
  // No variation in the dosage: status 0 and outputs untouched.
  fit f{7, 7, 7};
  EXPECT_EQ(run_mean({1, 2, 3, 4}, {0, 0, 0, 0}, {1, 1, 1, 1}, &f), 0);
  EXPECT_EQ(f.beta, 7);
  // Two individuals leave no residual degrees of freedom.
  EXPECT_EQ(run_mean({1, 2}, {0, 1}, {0, 0}, &f), 0);
  // An exact linear function of the dosage: se 0 and p 0.
  dvec p1 = {0, 1, 0, 1, 0}, p2 = {0, 0, 1, 0, 1};
  dvec y = {0, 0.5, 1, 0.5, 1};
  ASSERT_EQ(run_mean(y, p1, p2, &f), 1);
  EXPECT_NEAR(f.beta, 0.5, 1e-14);
  EXPECT_NEAR(f.se, 0, 1e-7);
  EXPECT_LT(f.p, 1e-12);
  // precompute_mean with no individuals: Sxx 0, d untouched.
  double d[1] = {3}, sxx = 1;
  precompute_mean({}, {}, 0, 0, 0, d, &sxx);
  EXPECT_EQ(sxx, 0);
  EXPECT_EQ(d[0], 3);
}

// Equal dosages are monomorphic whatever rounding the sums bring: d = 0 and
// Sxx = 0 exactly, and the test fails. A real difference, even in the sixth
// decimal of one individual, is kept with its exact sum of squares.
TEST(MethodMean, EqualDosagesUpToRoundingAreMonomorphic) {
  struct dosage_case {
    const char* name;
    dvec p1, p2;
    double sxx;  // expected, 0 for monomorphic
  };
  const int n = 60;
  // 0.3 summed 60 times is not 18 in floating point: the centred dosage is a
  // constant of order 1e-15 instead of 0.
  const dvec same1(n, 0.9), same2(n, 0.05);
  dvec ulp1(n, 0.3), ulp2(n, 0.4);
  ulp1[7] = std::nextafter(0.3, 1.0);  // a repaired triple one unit off
  dvec real2(n, 0.05);
  real2[0] += 1e-6;
  const std::vector<dosage_case> cases = {
      {"all equal", same1, same2, 0},
      {"one unit in the last place", ulp1, ulp2, 0},
      {"real difference", same1, real2, 4e-12 * (1 - 1.0 / n)},
  };
  for (const auto& c : cases) {
    double S1 = std::accumulate(c.p1.begin(), c.p1.end(), 0.0);
    double S2 = std::accumulate(c.p2.begin(), c.p2.end(), 0.0);
    dvec d(n, -1);
    double sxx = -1;
    precompute_mean(c.p1, c.p2, n, S1, S2, d.data(), &sxx);
    const dvec y(n, 1.0);
    double beta = -7, se = -7, p = -7;
    if (c.sxx == 0) {
      EXPECT_EQ(sxx, 0) << c.name;
      for (double v : d) EXPECT_EQ(v, 0) << c.name;
      EXPECT_EQ(method_mean(y, d, n, sxx, 1, -2, 0, &beta, &se, &p), 0) << c.name;
    } else {
      EXPECT_NEAR(sxx, c.sxx, 1e-6 * c.sxx) << c.name;
    }
  }
}
