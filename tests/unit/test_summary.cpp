// Per-marker summaries on the cases that matter: certain genotypes, all
// individuals missing, and a folded allele frequency.
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

#include "summary.h"

namespace {

struct marker {
  std::vector<double> p0, p1, p2;
  double s0() const { return std::accumulate(p0.begin(), p0.end(), 0.0); }
  double s1() const { return std::accumulate(p1.begin(), p1.end(), 0.0); }
  double s2() const { return std::accumulate(p2.begin(), p2.end(), 0.0); }
  int n() const { return static_cast<int>(p0.size()); }
};

marker constant(int n, double a, double b, double c) {
  return {std::vector<double>(n, a), std::vector<double>(n, b), std::vector<double>(n, c)};
}

}  // namespace

TEST(Summary, EveryoneCertainlyAA) {
  marker m = constant(8, 1, 0, 0);
  EXPECT_EQ(minor_allele_frequency(m.s1(), m.s2(), m.n()), 0);
  EXPECT_TRUE(std::isnan(rsq_hat(m.p1, m.p2, m.s1(), m.s2(), m.n())));
  EXPECT_TRUE(std::isnan(compute_alphaHat(m.p0, m.p1, m.p2, m.s0(), m.s1(), m.s2(), m.n())));
}

TEST(Summary, EveryoneGivenTheDefaultTriple) {
  marker m = constant(8, 0.25, 0.5, 0.25);
  EXPECT_EQ(minor_allele_frequency(m.s1(), m.s2(), m.n()), 0.5);
  EXPECT_EQ(rsq_hat(m.p1, m.p2, m.s1(), m.s2(), m.n()), 0);
  EXPECT_TRUE(std::isinf(compute_alphaHat(m.p0, m.p1, m.p2, m.s0(), m.s1(), m.s2(), m.n())));
}

TEST(Summary, FrequenciesAndQualityOnAnOrdinaryMarker) {
  // Allele B frequency 0.7 folds to 0.3.
  EXPECT_NEAR(minor_allele_frequency(4, 5, 10), 0.3, 1e-15);
  EXPECT_NEAR(minor_allele_frequency(4, 1, 10), 0.3, 1e-15);
  EXPECT_TRUE(std::isnan(minor_allele_frequency(0, 0, 0)));
  // With certain genotypes the dosages vary as much as the genotypes: ratio 1.
  // The uncertain marker's values are worked out by hand below.
  marker c{{1, 0, 0, 1}, {0, 1, 0, 0}, {0, 0, 1, 0}};
  EXPECT_NEAR(rsq_hat(c.p1, c.p2, c.s1(), c.s2(), c.n()), 1, 1e-14);
  marker u{{0.5, 0.2}, {0.5, 0.2}, {0, 0.6}};
  // dosage 0.5, 1.4: var = 0.2025; E[g^2] = 0.5, 2.6 -> mean 1.55; m = 0.95
  EXPECT_NEAR(rsq_hat(u.p1, u.p2, u.s1(), u.s2(), u.n()), 0.2025 / (1.55 - 0.9025), 1e-14);
  // T = (0.7, 0.7, 0.6), Q = (0.29, 0.29, 0.36)
  double t0 = (0.7 - 0.29) * 0.7 / (0.29 - 0.49 / 2), t2 = (0.6 - 0.36) * 0.6 / (0.36 - 0.36 / 2);
  EXPECT_NEAR(compute_alphaHat(u.p0, u.p1, u.p2, u.s0(), u.s1(), u.s2(), u.n()), (t0 + t0 + t2) / 2, 1e-12);
}

TEST(Summary, CountCallsIgnoresUncalled) {
  int a, b, c;
  count_calls({0, 1, -1, 2, 2, 0, -1, 0}, 8, &a, &b, &c);
  EXPECT_EQ(a, 3);
  EXPECT_EQ(b, 1);
  EXPECT_EQ(c, 2);
}
