// Exact Hardy-Weinberg test against the closed-form distribution of the
// heterozygote count given the allele counts.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "snphwe.h"

namespace {

// P(nAB = h | n individuals, nA copies of A) =
//   n! / (nAA! h! nBB!) * 2^h * nA! nB! / (2n)!
double log_prob(int h, int nA, int nB) {
  int n = (nA + nB) / 2;
  int aa = (nA - h) / 2, bb = (nB - h) / 2;
  return std::lgamma(n + 1.0) - std::lgamma(aa + 1.0) - std::lgamma(h + 1.0) -
         std::lgamma(bb + 1.0) + h * std::log(2.0) + std::lgamma(nA + 1.0) +
         std::lgamma(nB + 1.0) - std::lgamma(2.0 * n + 1);
}

double closed_form(int nHet, int nHom1, int nHom2) {
  int nA = 2 * nHom1 + nHet, nB = 2 * nHom2 + nHet;
  double lobs = log_prob(nHet, nA, nB);
  double p = 0;
  for (int h = nA % 2; h <= std::min(nA, nB); h += 2) {
    double l = log_prob(h, nA, nB);
    if (l <= lobs + 1e-9) p += std::exp(l);
  }
  return std::min(1.0, p);
}

}  // namespace

TEST(SNPHWE, KnownConfigurations) {
  struct row {
    int het, hom1, hom2;
    double about;  // published value, to its printed digits
    double tol;
  } rows[] = {
      {0, 50, 50, 1.11e-30, 0.01e-30}, {50, 25, 25, 1, 1e-12},
      {10, 80, 10, 2.54e-07, 0.01e-07}, {57, 14, 29, 0.1507, 0.0001},
  };
  for (const row& r : rows) {
    double p = SNPHWE(r.het, r.hom1, r.hom2);
    EXPECT_NEAR(p, r.about, r.tol) << r.het << " " << r.hom1 << " " << r.hom2;
  }
}

TEST(SNPHWE, AgreesWithClosedForm) {
  struct row {
    int het, hom1, hom2;
  } rows[] = {{0, 10, 0},  {1, 0, 0},   {0, 0, 3},   {3, 1, 0},    {2, 2, 2},   {7, 1, 12},
              {12, 30, 1}, {57, 14, 29}, {0, 50, 50}, {41, 200, 3}, {5, 3, 800}, {300, 500, 90}};
  for (const row& r : rows) {
    double want = closed_form(r.het, r.hom1, r.hom2);
    EXPECT_NEAR(SNPHWE(r.het, r.hom1, r.hom2), want, 1e-9 * want)
        << r.het << " " << r.hom1 << " " << r.hom2;
  }
}

// From 46341 individuals on, r (2g - r) no longer fits in 32 bits.
TEST(SNPHWE, LargeSamplesNearOneHalf) {
  EXPECT_NEAR(SNPHWE(25000, 12500, 12500), 1.0, 1e-9);
  double want = closed_form(24400, 12900, 12700);
  EXPECT_NEAR(SNPHWE(24400, 12900, 12700), want, 1e-7 * want);
  EXPECT_LT(want, 1e-3);
}

// A negative count cannot end the process from a worker thread: it comes back
// as an internal error whose report ends the run with status 1, in the
// words the run has always printed.
TEST(SNPHWE, NegativeCountIsAnInternalError) {
  error_record e;
  EXPECT_TRUE(std::isnan(SNPHWE(3, -1, 2, nullptr, &e)));
  EXPECT_EQ(e.what, error_class::internal);
  EXPECT_EQ(e.framed(), std::vector<std::string>{"! fatal error in SNPHWE : genotype configuration (3, -1, 2 ) "
                                                 "includes a negative count"});
  EXPECT_EQ(error_status(e.what), 1);
}
