// Covariate-adjusted dosage: the mean test on the adjusted dosage gives the
// dosage coefficient of R's lm(y ~ covariates + dosage) (values recorded from
// R), with one and with three covariates.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "dosage_adjust.h"
#include "methods.h"

namespace {

const dvec Y = {1.2, -0.4, 2.3, 0.7, -1.1, 0.9, 1.8, -0.2, 0.3, 2.9, -0.8, 1.1};
const dvec X1 = {0.5, -1.2, 1.4, 0.2, -0.9, 0.1, 1.1, -0.3, -0.1, 1.9, -1.4, 0.6};
const dvec X2 = {3, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5, 8};
const dvec X3 = {45, 52, 38, 61, 29, 47, 55, 33, 40, 58, 36, 50};
const dvec P1 = {0.1, 0.7, 0.2, 0.05, 0.8, 0.4, 0.3, 0.0, 0.6, 0.25, 0.5, 0.1};
const dvec P2 = {0.8, 0.1, 0.7, 0.4, 0.1, 0.3, 0.6, 0.0, 0.2, 0.7, 0.1, 0.2};

struct lm_case {
  std::vector<const dvec*> covariates;
  double beta, se, p;  // R: summary(lm(y ~ covariates + d))$coefficients["d", ]
};

TEST(DosageAdjust, MeanTestIsTheJointLeastSquaresFit) {
  const lm_case cases[] = {
      {{&X1}, 0.28111329423802578, 0.21766412976465704, 0.22871096824723139},
      {{&X1, &X2, &X3}, 0.35340093548451179, 0.23584245315495431, 0.17768727972484957},
  };
  const int n = static_cast<int>(Y.size());
  for (const lm_case& c : cases) {
    const int nc = static_cast<int>(c.covariates.size());
    dvec X;
    for (const dvec* x : c.covariates) X.insert(X.end(), x->begin(), x->end());
    dosage_adjustment a;
    ASSERT_TRUE(build_dosage_adjustment(X.data(), n, nc, a));
    // The raw dosage and the phenotype as given: the adjustment centres both.
    dvec d(n);
    for (int i = 0; i < n; ++i) d[i] = P1[i] + 2 * P2[i];
    dosage_scratch w;
    size_dosage_scratch(a, w);
    adjust_dosage(a, w, d.data());
    const double yMy = residual_ss(a, w, Y.data());
    double beta = 0, se = 0, p = 0;
    ASSERT_EQ(method_mean(Y, w.d, n, w.sxx, yMy, -(nc + 2), 0, &beta, &se, &p), 1);
    EXPECT_NEAR(beta, c.beta, 1e-10 * std::fabs(c.beta)) << nc;
    EXPECT_NEAR(se, c.se, 1e-10 * c.se) << nc;
    EXPECT_NEAR(p, c.p, 1e-10 * c.p) << nc;
  }
}

TEST(DosageAdjust, CollinearCovariatesAreRefused) {
  const int n = static_cast<int>(Y.size());
  dvec X(X1);
  for (double v : X1) X.push_back(2 * v - 3);  // a multiple of the first plus a constant
  dosage_adjustment a;
  EXPECT_FALSE(build_dosage_adjustment(X.data(), n, 2, a));
}

// A dosage that is a combination of the covariates and a constant leaves only
// rounding noise once they are regressed out: nothing to test, not a slope of
// that noise.
TEST(DosageAdjust, DosageTheCovariatesExplainHasNothingLeft) {
  const int n = static_cast<int>(Y.size());
  dvec X(X1);
  X.insert(X.end(), X2.begin(), X2.end());
  dosage_adjustment a;
  ASSERT_TRUE(build_dosage_adjustment(X.data(), n, 2, a));
  dvec d(n);
  for (int i = 0; i < n; ++i) d[i] = 0.3 * X1[i] + 0.1 * X2[i] + 0.45;
  dosage_scratch w;
  size_dosage_scratch(a, w);
  adjust_dosage(a, w, d.data());
  EXPECT_EQ(w.sxx, 0.0);
  for (double v : w.d) EXPECT_EQ(v, 0.0);
  double beta = 0, se = 0, p = 0;
  EXPECT_EQ(method_mean(Y, w.d, n, w.sxx, residual_ss(a, w, Y.data()), -4, 0, &beta, &se, &p), 0);
}

}  // namespace
