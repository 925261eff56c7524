// Phenotype preparation: residuals, quantile normalisation, sums of squares and
// cross-product workspaces against values recorded from R (lm, qnorm).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config.h"
#include "error.h"
#include "exit_status.h"
#include "pheno.h"

namespace {

struct prepared {
  bool ok = false;
  std::vector<double> resid, qq, XtX, Xty;
  double syy_raw = -1, rss = -1, syy_qq = -1;
  std::string out;     // what the console shows, the error's block included
  std::string quiet;   // what the preparation printed after its summaries, when it failed
  error_record why;
};

// y and the covariate columns; builds X with the intercept and two working columns.
prepared prepare(const std::vector<double>& y, const std::vector<std::vector<double>>& covariates,
                 bool qqnormal = false) {
  const int n = static_cast<int>(y.size());
  const int nc = static_cast<int>(covariates.size());
  const int L = nc + 3;
  std::vector<double> X(static_cast<size_t>(n) * L, 0.0);
  for (int j = 0; j < nc; ++j)
    for (int i = 0; i < n; ++i) X[j * n + i] = covariates[j][i];
  for (int i = 0; i < n; ++i) X[nc * n + i] = 1.0;
  io_spec cfg;
  cfg.npheno = "y";
  for (int j = 0; j < nc; ++j) cfg.ncovar.push_back("c" + std::to_string(j + 1));
  cfg.qqnormal = qqnormal;
  prepared p;
  p.resid.assign(n, 0);
  p.qq.assign(n, 0);
  p.XtX.assign(L * L, -7);  // junk: the preparation must overwrite the whole workspace
  p.Xty.assign(L, -7);
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  p.ok = preprocess_phenotype(cfg, y.data(), n, X.data(), p.XtX.data(), p.Xty.data(), nc, L, p.resid, p.qq,
                              &p.syy_raw, &p.rss, &p.syy_qq, p.why);
  p.quiet = ::testing::internal::GetCapturedStderr();
  // The run reports the record, as run() does.
  ::testing::internal::CaptureStderr();
  if (!p.ok) report(p.why);
  p.out = ::testing::internal::GetCapturedStdout() + p.quiet + ::testing::internal::GetCapturedStderr();
  return p;
}

void expect_near(const std::vector<double>& got, const std::vector<double>& want, double tol) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(got[i], want[i], tol) << "element " << i;
}

// y = 1..4 without covariates: residuals y - 2.5, scale 2 x 0.7413011, normal
// scores at Blom's positions (qnorm((1:4 - 0.375) / 4.25) * 1.4826022 in R).
TEST(PhenoPrep, NoCovariatesClosedForm) {
  prepared p = prepare({1, 2, 3, 4}, {});
  ASSERT_TRUE(p.ok) << p.out;
  expect_near(p.resid, {-1.5, -0.5, 0.5, 1.5}, 1e-14);
  EXPECT_NEAR(p.rss, 5.0, 1e-13);
  EXPECT_NEAR(p.syy_raw, 30.0, 1e-13);
  expect_near(p.qq, {-1.55544451871045930, -0.44375308393160101, 0.44375308393160101, 1.55544451871045930},
              1e-13);
  EXPECT_NEAR(p.syy_qq, 2 * (1.55544451871045930 * 1.55544451871045930 +
                             0.44375308393160101 * 0.44375308393160101), 1e-12);
  // Without --qqnormal the quantile-normalised values are computed but not shown.
  EXPECT_EQ(p.out.find("quantile"), std::string::npos) << p.out;
}

// Two covariates: residuals, RSS and the quantile-normalised values from R:
//   f <- lm(y ~ c1 + c2); resid(f); sum(resid(f)^2)
//   qnorm((rank(r) - 0.375) / 8.25) * (sort(r)[7] - sort(r)[3]) * 0.7413011
TEST(PhenoPrep, ResidualsAndScoresMatchR) {
  const std::vector<double> y = {2.3, 3.1, 1.7, 4.4, 3.9, 2.8, 5.2, 3.3};
  const std::vector<double> c1 = {41, 35, 52, 60, 29, 47, 55, 38};
  const std::vector<double> c2 = {1, 0, 1, 1, 0, 0, 1, 0};
  prepared p = prepare(y, {c1, c2}, true);
  ASSERT_TRUE(p.ok) << p.out;
  expect_near(p.resid,
              {-0.6110268780151615342, -0.0749827705031009262, -1.7000000000000001776, 0.6443831840110265663,
               0.9917298414886293045, -0.9084079944865616207, 1.6666436940041349235, -0.0083390764989660915},
              1e-12);
  EXPECT_NEAR(p.rss, 8.2707098552722282, 1e-11);
  EXPECT_NEAR(p.syy_raw, 98.13, 1e-11);
  expect_near(p.qq,
              {-0.56173272529348584, -0.18119620933131020, -1.70400952252486171, 0.56173272529348572,
               1.01287093471450595, -1.01287093471450595, 1.70400952252486171, 0.18119620933131003},
              1e-12);
  EXPECT_NEAR(p.syy_qq, 8.5558634083730549, 1e-11);
  EXPECT_NE(p.out.find("# performed quantile-normalisation with scale 1.18813\n"), std::string::npos) << p.out;

  // Cross products of covariates and intercept (t(X) %*% X, t(X) %*% y in R), zero elsewhere.
  const int L = 5;
  const double xtx[3][3] = {{16729, 208, 357}, {208, 4, 4}, {357, 4, 8}};
  const double xty[3] = {1211.3, 13.6, 26.7};
  for (int j = 0; j < L; ++j) {
    for (int k = 0; k < L; ++k) {
      const double want = (j < 3 && k < 3) ? xtx[j][k] : 0.0;
      EXPECT_NEAR(p.XtX[j * L + k], want, 1e-9) << j << "," << k;
    }
    EXPECT_NEAR(p.Xty[j], j < 3 ? xty[j] : 0.0, 1e-10) << j;
  }
}

// Tied values share the score of their mid-rank: 1, 1, 2 gives ranks 1.5, 1.5, 3
// (R: qnorm((c(1.5, 1.5, 3) - 0.375) / 3.25) * (2/3 + 1/3) * 0.7413011).
TEST(PhenoPrep, TiesShareTheMidRank) {
  prepared p = prepare({1, 2, 1}, {});
  ASSERT_TRUE(p.ok);
  expect_near(p.qq, {-0.29335159708510483, 0.64450479950520179, -0.29335159708510483}, 1e-13);
  // Two values are a case/control coding, all ties: no warning; with a third
  // value the ties are worth one.
  EXPECT_EQ(p.out.find("identical phenotype"), std::string::npos) << p.out;
  p = prepare({1, 2, 1, 3}, {});
  ASSERT_TRUE(p.ok);
  EXPECT_NE(p.out.find("! warning : 2 individuals have identical phenotype 1\n"), std::string::npos) << p.out;
}

TEST(PhenoPrep, SingleIndividualHasZeroScale) {
  prepared p = prepare({3.5}, {}, true);
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(p.qq[0], 0.0);
  EXPECT_EQ(p.syy_qq, 0.0);
  EXPECT_EQ(p.rss, 0.0);
  EXPECT_NE(p.out.find("# phenotype [ y ] has mean 3.5 s.d. 0 and range 3.5 to 3.5\n"), std::string::npos)
      << p.out;
  EXPECT_NE(p.out.find("# performed quantile-normalisation with scale 0\n"), std::string::npos) << p.out;
}

// Covariates that leave no unique solution, exactly or within rounding.
TEST(PhenoPrep, CollinearCovariatesFail) {
  const std::vector<double> y = {1, 4, 2, 8, 5, 7};
  const std::vector<std::vector<std::vector<double>>> cases = {
      {{3, 3, 3, 3, 3, 3}},                                         // constant: same as the intercept
      {{0.1, 0.1, 0.1, 0.1, 0.1, 0.1}},                             // constant, not exact in binary
      {{1, 2, 3, 4, 5, 6}, {2.2, 4.2, 6.2, 8.2, 10.2, 12.2}},       // second = 2 x first + 0.2
      {{0, 0, 0, 0, 0, 0}},                                         // all zero
      {{10001, 10002, 10004, 10003, 10007, 10005},                  // large values, second = first + 1
       {10002, 10003, 10005, 10004, 10008, 10006}},
  };
  for (size_t c = 0; c < cases.size(); ++c) {
    prepared p = prepare(y, cases[c]);
    EXPECT_FALSE(p.ok) << "case " << c;
    // The failure comes back as a record for the run to report, with the
    // status of its own; nothing is printed where it is found.
    EXPECT_EQ(p.quiet, "") << "case " << c;
    EXPECT_EQ(p.why.what, error_class::inconsistent) << "case " << c;
    EXPECT_EQ(p.why.status, status_pheno_prep) << "case " << c;
    EXPECT_NE(p.out.find("!\n! error : could not compute residual phenotype\n!       : check for colinear "
                         "covariates\n!\n"),
              std::string::npos)
        << "case " << c << "\n" << p.out;
  }
}

// A covariate with a large mean and a small spread is not collinear with the
// intercept: residuals 1/7, 8/35, -11/35, -1/7, -8/35, 11/35 (exact rationals).
TEST(PhenoPrep, LargeMeanCovariateIsNotCollinear) {
  prepared p = prepare({1, 4, 2, 8, 5, 7}, {{1000.1, 1000.3, 1000.2, 1000.6, 1000.4, 1000.5}});
  ASSERT_TRUE(p.ok) << p.out;
  expect_near(p.resid, {1.0 / 7, 8.0 / 35, -11.0 / 35, -1.0 / 7, -8.0 / 35, 11.0 / 35}, 1e-6);
}

TEST(PhenoPrep, NoIndividualsFails) {
  io_spec cfg;
  std::vector<double> resid, qq, XtX(9), Xty(3);
  double a, b, c;
  error_record why;
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(
      preprocess_phenotype(cfg, nullptr, 0, nullptr, XtX.data(), Xty.data(), 0, 3, resid, qq, &a, &b, &c, why));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(report(why), status_pheno_prep);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "!\n! fatal error: number of non-missing phenotypes is zero\n!\n");
}

TEST(PhenoPrep, SummaryUsesDivisorN) {
  struct summary_case {
    std::vector<double> x;
    std::string line;
  };
  const std::vector<summary_case> cases = {
      {{2, 4, 4, 4, 5, 5, 7, 9}, "has mean 5 s.d. 2 and range 2 to 9\n"},
      {{-1.25}, "has mean -1.25 s.d. 0 and range -1.25 to -1.25\n"},
      // A constant column whose squares do not add up exactly still shows s.d. 0.
      {std::vector<double>(7, 0.1), "has mean 0.1 s.d. 0 and range 0.1 to 0.1\n"},
  };
  for (const auto& c : cases) {
    ::testing::internal::CaptureStdout();
    print_summary(c.x, static_cast<int>(c.x.size()));
    print_summary(c.x.data(), static_cast<int>(c.x.size()));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.line + c.line);
  }
}

}  // namespace
