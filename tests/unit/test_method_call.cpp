// Called-genotype test: least squares of y on the called allele count over the
// called individuals only. Reference values are R's
//   summary(lm(y[k >= 0] ~ k[k >= 0]))$coefficients[2, c(1, 2, 4)]
// recorded as numbers.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "methods.h"

namespace {

const dvec kY = {-1.3125, -0.125, 1.25,    -1.5,   -0.4375, -0.1875, 0.6875, -0.25,
                 1.9375,  -0.0625, 0.375,  0.9375, -0.3125, -0.75,   2.0625, -2.3125};

struct call_case {
  std::string name;
  ivec k;
  int status;
  int ncalled;
  double beta, se, p;
};

void expect_rel(double want, double got, double tol, const std::string& what) {
  EXPECT_NEAR(got, want, tol * std::fabs(want)) << what;
}

const std::vector<call_case> kCases = {
    // Uncalled individuals (-1, and any code outside 0..2) are left out.
    {"mixed_with_uncalled", {0, 0, -1, 0, 0, 0, 1, 1, 3, 1, 1, 1, 2, 2, -1, 1}, 1, 13,
     0.20426829268292684, 0.36802983601449019, 0.58998086147197681},
    // Only AB and BB called: the phenotype is re-centred over the called ones.
    {"AB_and_BB_only", {-1, -1, -1, -1, -1, -1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 1}, 1, 10,
     0.14583333333333345, 0.94474712120009829, 0.88114726380806663},
    // Three called, one of each: one residual degree of freedom.
    {"three_called", {0, -1, -1, -1, -1, -1, 1, -1, -1, -1, -1, -1, 2, -1, -1, -1}, 1, 3,
     0.50000000000000022, 0.86602540378443882, 0.66666666666666674},
    {"all_called_AB", {-1, 1, 1, 1, -1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, -1}, 0, 13, 0, 0, 0},
    {"all_called_BB", {2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2}, 0, 16, 0, 0, 0},
    {"all_called_AA", {0, 0, 0, -1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0, 15, 0, 0, 0},
    {"nobody_called", std::vector<int>(16, -1), 0, 0, 0, 0, 0},
    // Two called with different genotypes: df = 0.
    {"two_called", {0, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 1, -1, -1, -1}, 0, 2, 0, 0, 0},
};

TEST(MethodCall, AgreesWithLeastSquaresOnCalledIndividuals) {
  const double sentinel = -12345.0;
  for (const auto& c : kCases) {
    int ncalled = -1;
    double beta = sentinel, se = sentinel, p = sentinel;
    int status = method_call(kY, c.k, 16, -2, 0, &ncalled, &beta, &se, &p);
    EXPECT_EQ(status, c.status) << c.name;
    EXPECT_EQ(ncalled, c.ncalled) << c.name;
    if (c.status == 1) {
      expect_rel(c.beta, beta, 1e-10, c.name + " beta");
      expect_rel(c.se, se, 1e-10, c.name + " se");
      expect_rel(c.p, p, 1e-10, c.name + " p");
    } else {
      EXPECT_EQ(beta, sentinel) << c.name;
      EXPECT_EQ(se, sentinel) << c.name;
      EXPECT_EQ(p, sentinel) << c.name;
    }
  }
}

TEST(MethodCall, SwappingAllelesFlipsBetaOnly) {
  for (const auto& c : kCases) {
    if (c.status != 1) continue;
    ivec swapped = c.k;
    for (int& g : swapped)
      if (g == 0 || g == 2) g = 2 - g;
    int n1 = 0, n2 = 0;
    double b1, s1, p1, b2, s2, p2;
    ASSERT_EQ(method_call(kY, c.k, 16, -2, 0, &n1, &b1, &s1, &p1), 1);
    ASSERT_EQ(method_call(kY, swapped, 16, -2, 0, &n2, &b2, &s2, &p2), 1);
    EXPECT_EQ(n1, n2) << c.name;
    EXPECT_NEAR(b2, -b1, 1e-12) << c.name;
    EXPECT_NEAR(s2, s1, 1e-12) << c.name;
    EXPECT_NEAR(p2, p1, 1e-12) << c.name;
  }
}

}  // namespace
