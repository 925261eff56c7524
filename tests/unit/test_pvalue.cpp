// The p-value helper against values recorded from R: p from the ordinary
// distribution functions, -log10 p = -log p / log(10) with log.p = TRUE.
// Where p underflows to 0 the -log10 p form must still be exact.
#include <gtest/gtest.h>

#include <cmath>

#include "pvalue.h"

namespace {

struct pv_case {
  double stat, df, p, log10p;
};

void expect_rel(double got, double want, const char* what, double stat) {
  if (want == 0)
    EXPECT_EQ(got, 0) << what << " at " << stat;
  else
    EXPECT_NEAR(got, want, 1e-10 * std::fabs(want)) << what << " at " << stat;
}

TEST(PValue, TwoSidedT) {
  // stat = t; given to the helper as beta = t, se = 1 and as beta = t / 4, se = 1 / 4.
  const pv_case cases[] = {
      {60, 5000, 0, 590.57970645460716},
      {-60, 5000, 0, 590.57970645460716},
      {40, 100, 2.4621076021400736e-63, 62.608692970903277},
      {1.5, 10, 0.16450732644544017, 0.7838147556837759},
      {0, 30, 1, 0},
      {300, 9998, 0, 5001.4659876394053},
      {10000, 3, 2.2053155022958127e-12, 11.65652926964094},
  };
  for (const pv_case& c : cases) {
    for (double scale : {1.0, 0.25}) {
      double lp = -1;
      const double p = p_t_two_sided(c.stat * scale, scale, c.df, &lp);
      expect_rel(p, c.p, "p", c.stat);
      expect_rel(lp, c.log10p, "-log10 p", c.stat);
    }
  }
}

TEST(PValue, UpperChiSquared) {
  const pv_case cases[] = {
      {5000, 1, 0, 1087.6838365143219},
      {3.84, 1, 0.050043521248705224, 1.3006521393247679},
      {10000, 2, 0, 2171.4724095162587},
      {0.2, 1, 0.65472084601857694, 0.18394383111602169},
      {40000, 1, 0, 8688.2887388558975},
  };
  for (const pv_case& c : cases) {
    double lp = -1;
    expect_rel(p_chisq_upper(c.stat, c.df, &lp), c.p, "p", c.stat);
    expect_rel(lp, c.log10p, "-log10 p", c.stat);
  }
}

TEST(PValue, LowerT) {
  const pv_case cases[] = {
      {-50, 300, 7.6016461098501826e-148, 147.11909235258565},
      {2, 20, 0.97036723227671473, 0.013063877312217979},
      {-1, 5, 0.18160873382456127, 0.74086326946799097},
      {-80, 2000, 0, 625.23996772500027},
  };
  for (const pv_case& c : cases) {
    double lp = -1;
    expect_rel(p_t_lower(c.stat, c.df, &lp), c.p, "p", c.stat);
    expect_rel(lp, c.log10p, "-log10 p", c.stat);
  }
}

TEST(PValue, EmpiricalValues) {
  EXPECT_NEAR(neg_log10(0.004), 2.3979400086720375, 1e-15);
  EXPECT_EQ(neg_log10(1), 0);
  EXPECT_TRUE(std::isinf(neg_log10(0)));
  EXPECT_TRUE(std::isnan(neg_log10(NAN)));
}

}  // namespace
