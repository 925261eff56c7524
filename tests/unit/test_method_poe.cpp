// Parent-of-origin test and the probability-weighted median.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "methods.h"

TEST(FuzzyMedian, WeightedExamples) {
  struct row { dvec v, w; double median; };
  const row cases[] = {
      {{1, 2, 3}, {1, 1, 1}, 2},          // D = 2, 0, 2
      {{1, 2, 3}, {1, 0, 1}, 2},          // D = 1, 2, 1: average of the outer two
      {{1, 2, 3, 4}, {1, 1, 1, 1}, 2.5},  // D = 3, 1, 1, 3
      {{3, 1, 2}, {1, 1, 1}, 2},          // values need not come sorted
      {{4, 1, 3, 2}, {0.1, 0.7, 0.1, 0.1}, 1},  // D = 0.3, 0.5, 0.7, 0.9
      {{5, 1, 3}, {0, 0, 0}, 3},          // no weight anywhere: mean of the values
  };
  for (const row& c : cases) EXPECT_DOUBLE_EQ(fuzzy_median(c.v, c.w), c.median);
}

namespace {

struct poe_out { double beta, se, p, vAA, vAB, vBB; };

poe_out run_poe(const dvec& p0, const dvec& p1, const dvec& p2, const dvec& y) {
  poe_out r{};
  EXPECT_EQ(method_poe(p0, p1, p2, y, static_cast<double>(y.size()), &r.beta, &r.se, &r.p, &r.vAA,
                       &r.vAB, &r.vBB),
            1);
  return r;
}

const dvec kY = {1.2, -0.7, 3.1, 0.4, -2.2, 0.9, 1.7, -1.1, 0.05, 2.6, -0.3, 1.0};
const dvec kP0 = {0.9, 0.1, 0.05, 0.6, 0.8, 0.2, 0.0, 0.7, 0.3, 0.1, 0.5, 0.25};
const dvec kP1 = {0.1, 0.8, 0.9, 0.3, 0.15, 0.5, 0.6, 0.2, 0.4, 0.85, 0.3, 0.5};
const dvec kP2 = {0.0, 0.1, 0.05, 0.1, 0.05, 0.3, 0.4, 0.1, 0.3, 0.05, 0.2, 0.25};

}  // namespace

// Reference values computed independently in R.
TEST(MethodPoe, MatchesIndependentComputation) {
  poe_out r = run_poe(kP0, kP1, kP2, kY);
  EXPECT_NEAR(r.beta, 0.11184078729496560, 1e-12);
  EXPECT_NEAR(r.se, 0.29749234085110521, 1e-12);
  EXPECT_NEAR(r.p, 0.35705362950500846, 1e-12);
  EXPECT_NEAR(r.vAA, 0.94492591848186624, 1e-12);
  EXPECT_NEAR(r.vAB, 1.13146064288489945, 1e-12);
  EXPECT_NEAR(r.vBB, 1.03481649236662365, 1e-12);
}

// The phenotype is standardised first, so shifting it or scaling it by a
// positive factor leaves every result unchanged.
TEST(MethodPoe, InvariantToShiftAndScale) {
  const poe_out ref = run_poe(kP0, kP1, kP2, kY);
  struct row { double shift, scale; };
  for (const row& c : {row{10, 1}, row{0, 3.5}, row{-250, 0.01}}) {
    dvec y = kY;
    for (double& v : y) v = c.shift + c.scale * v;
    poe_out r = run_poe(kP0, kP1, kP2, y);
    const double got[] = {r.beta, r.se, r.p, r.vAA, r.vAB, r.vBB};
    const double want[] = {ref.beta, ref.se, ref.p, ref.vAA, ref.vAB, ref.vBB};
    for (int k = 0; k < 6; ++k) EXPECT_NEAR(got[k], want[k], 1e-9) << c.shift << " " << c.scale;
  }
}

// Heterozygotes spread out around a common centre: a clearly positive slope.
TEST(MethodPoe, DispersedHeterozygotesGiveSmallOneSidedP) {
  dvec y, p0, p1, p2;
  for (int i = 0; i < 60; ++i) {
    const int g = i % 3;
    const double spread = g == 1 ? 3.0 : 0.5;
    y.push_back(((i / 3) % 2 ? 1 : -1) * spread * (1 + (i % 7) / 10.0));
    p0.push_back(g == 0), p1.push_back(g == 1), p2.push_back(g == 2);
  }
  poe_out r = run_poe(p0, p1, p2, y);
  EXPECT_GT(r.beta, 0);
  EXPECT_LT(r.p, 1e-4);
  EXPECT_GT(r.vAB, r.vAA);
}

// Everyone AA: no heterozygote weight, so beta, se, p and varAB are not numbers.
TEST(MethodPoe, MonomorphicMarkerGivesNotANumber) {
  const size_t n = kY.size();
  poe_out r = run_poe(dvec(n, 1.0), dvec(n, 0.0), dvec(n, 0.0), kY);
  EXPECT_TRUE(std::isnan(r.beta));
  EXPECT_TRUE(std::isnan(r.se));
  EXPECT_TRUE(std::isnan(r.p));
  EXPECT_TRUE(std::isnan(r.vAB));
  EXPECT_NEAR(r.vAA, 1.0, 1e-12);  // the standardised phenotype's variance
}
