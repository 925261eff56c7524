// End-to-end runs of the mixture analysis on a 60-individual fixture
// (mix_pheno.txt, mix_geno.txt: rs1, rs1s = rs1 with its alleles swapped, rs2,
// and rs3 with everyone AA). Reference values come from an independent
// computation (R) with the mixture parameters the run prints.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "cli_fixture.h"

namespace {

using table = std::map<std::string, std::map<std::string, std::string>>;

table read_results(const std::string& text) {
  const auto rows = cli::lines(text);
  std::vector<std::string> head;
  table t;
  for (size_t r = 0; r < rows.size(); ++r) {
    std::istringstream in(rows[r]);
    std::vector<std::string> f;
    std::string w;
    while (in >> w) f.push_back(w);
    if (r == 0) {
      head = f;
      continue;
    }
    EXPECT_EQ(f.size(), head.size()) << rows[r];
    for (size_t k = 0; k < f.size() && k < head.size(); ++k) t[f[1]][head[k]] = f[k];
  }
  return t;
}

double num(const table& t, const std::string& id, const std::string& col) {
  return std::stod(t.at(id).at(col));
}

// Upper tail of the chi-squared distribution with one degree of freedom.
double pchisq_upper_1df(double x) { return std::erfc(std::sqrt(x / 2)); }

bool has_line(const std::string& out, const std::string& line) {
  for (const auto& l : cli::lines(out))
    if (l == line) return true;
  return false;
}

std::vector<std::string> base_args() {
  return {"--pheno", cli::fixture("mix_pheno.txt"), "--npheno", "y", "--geno",
          cli::fixture("mix_geno.txt"), "--out", "r.txt", "--mixture", "2"};
}

std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string>& more) {
  a.insert(a.end(), more.begin(), more.end());
  return a;
}

struct expected {
  const char* id;
  const char* block;  // mean, score or ML
  double beta, se, p;
};

void check_values(const table& t, const std::vector<expected>& rows) {
  for (const auto& e : rows) {
    const std::string pre = std::string("mixture.") + e.block + ".";
    SCOPED_TRACE(std::string(e.id) + " " + pre);
    EXPECT_NEAR(num(t, e.id, pre + "beta"), e.beta, 1e-3 * std::fabs(e.beta));
    EXPECT_NEAR(num(t, e.id, pre + "se"), e.se, 1e-3 * std::fabs(e.se));
    EXPECT_NEAR(num(t, e.id, pre + "p"), e.p, 1e-3 * e.p);
  }
}

// Swapping the alleles flips beta and keeps se (never negative, also for the
// likelihood-ratio tests), the iteration count and p.
void check_swap(const table& t, const std::vector<std::string>& blocks) {
  for (const auto& b : blocks) {
    const std::string pre = "mixture." + b + ".";
    SCOPED_TRACE(pre);
    EXPECT_NEAR(num(t, "rs1", pre + "beta"), -num(t, "rs1s", pre + "beta"), 1e-5);
    EXPECT_NEAR(num(t, "rs1", pre + "se"), num(t, "rs1s", pre + "se"), 1e-5);
    EXPECT_EQ(t.at("rs1").at(pre + "p"), t.at("rs1s").at(pre + "p"));
    if (b != "score") {
      EXPECT_EQ(t.at("rs1").at(pre + "nits"), t.at("rs1s").at(pre + "nits"));
    }
  }
}

TEST(MixtureCli, FitNullAndThreeTests) {
  cli::work_dir dir;
  const auto args = with(base_args(), {"--method-mean", "--method-score", "--method-ML"});
  const auto r = cli::run_in(dir, args);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");

  // Fit report: the best of 50 runs reaches the global maximum found by an
  // independent multi-start EM (lnLik -98.09456; normal model -101.2304).
  const std::string& out = r.out;
  const auto start = out.find("# fitting mixture with [ 2 ] components (this may take some time)\n");
  ASSERT_NE(start, std::string::npos);
  EXPECT_NE(out.find("\n# after 1 EM runs best lnLik = -101.23       \r# after 2 EM runs best lnLik = ",
                     start - 1),
            std::string::npos);
  EXPECT_NE(out.find("       \r# fitted mixture with [ 2 ] components               \n"),
            std::string::npos);
  EXPECT_TRUE(has_line(out, "#   lnLik = -98.0946 ( versus -101.23 for normal model )"));
  EXPECT_TRUE(has_line(out, "#   BIC = 6.01147 versus normal model (lower is better)"));
  EXPECT_NE(out.find("/50 after "), std::string::npos);
  EXPECT_NE(out.find("/1000 EM iterations\n#   pi1 = "), std::string::npos);
  double pi1, mu1, s1, pi2, mu2, s2;
  ASSERT_EQ(std::sscanf(out.c_str() + out.find("#   pi1 = "),
                        "#   pi1 = %lf mu1 = %lf sigma1 = %lf\n#   pi2 = %lf mu2 = %lf sigma2 = %lf",
                        &pi1, &mu1, &s1, &pi2, &mu2, &s2),
            6);
  if (mu1 > mu2) std::swap(pi1, pi2), std::swap(mu1, mu2), std::swap(s1, s2);
  EXPECT_NEAR(pi1, 0.196052, 2e-3);
  EXPECT_NEAR(mu1, -1.627176, 2e-3);
  EXPECT_NEAR(s1, 0.354514, 2e-3);
  EXPECT_NEAR(mu2, 0.396806, 2e-3);
  EXPECT_NEAR(s2, 1.137178, 2e-3);

  // The fitted means already maximise over a common shift: alpha and gain near 0.
  double alpha, gain;
  ASSERT_EQ(std::sscanf(out.c_str() + out.find("# estimated null alpha = "),
                        "# estimated null alpha = %lf ( increase in lnLik = %lf vs. alpha = 0 )",
                        &alpha, &gain),
            2);
  EXPECT_NEAR(alpha, -0.000171433, 1e-6);
  EXPECT_LT(gain, 1e-5);
  EXPECT_LT(out.find("# estimated null alpha"), out.find("# opening output file"));

  const table t = read_results(dir.read("r.txt"));
  check_values(t, {{"rs1", "mean", 0.463909710, 0.226889051, 0.0408889363},
                   {"rs1", "score", 0.477261593, 0.223698184, 0.0328831757},
                   {"rs1", "ML", 0.375899860, 0.195025140, 0.0539244331},
                   {"rs2", "mean", -0.108729340, 0.283724503, 0.701555511},
                   {"rs2", "score", -0.122730749, 0.301403078, 0.683862525},
                   {"rs2", "ML", -0.117752990, 0.291560479, 0.686307160}});
  check_swap(t, {"mean", "score", "ML"});
  for (const char* c : {"mixture.mean.nits", "mixture.mean.beta", "mixture.mean.se",
                        "mixture.mean.p", "mixture.ML.nits", "mixture.ML.p", "mixture.score.beta",
                        "mixture.score.se", "mixture.score.p"})
    EXPECT_EQ(t.at("rs3").at(c), "NA") << c;
  EXPECT_GE(std::stoi(t.at("rs1").at("mixture.mean.nits")), 2);

  // Same seed: the same fit, the same console and the same results.
  cli::work_dir again;
  const auto r2 = cli::run_in(again, args);
  const auto upto_scan = [](const std::string& s) { return s.substr(0, s.find("# opening output")); };
  EXPECT_EQ(cli::mask_banner(upto_scan(r2.out)), cli::mask_banner(upto_scan(r.out)));
  EXPECT_EQ(again.read("r.txt"), dir.read("r.txt"));
}

TEST(MixtureCli, CentredFitAndScoreWithNonzeroInterceptScore) {
  // With the means held at 0 the fitted mixture is a scale mixture, the null
  // shift moves away from 0 and the intercept score is far from 0.
  cli::work_dir dir;
  const auto r =
      cli::run_in(dir, with(base_args(), {"--mix-centered", "--method-mean", "--method-score",
                                          "--no-progress"}));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.find('\r'), std::string::npos);
  EXPECT_NE(r.out.find(" mu1 = 0 sigma1 = "), std::string::npos);
  EXPECT_NE(r.out.find(" mu2 = 0 sigma2 = "), std::string::npos);
  EXPECT_NE(r.out.find("# estimated null alpha = 0.0402"), std::string::npos);
  const table t = read_results(dir.read("r.txt"));
  check_values(t, {{"rs1", "mean", 0.945445105, 0.317002289, 0.00285946559},
                   {"rs1", "score", 0.963052307, 0.289250107, 0.000870084637}});
  check_swap(t, {"mean", "score"});
}

TEST(MixtureCli, OneComponentIsTheNormalModel) {
  // With K = 1 the mixture is the normal model with its variance fixed at
  // RSS / N: the mean test's beta is the least-squares slope, and its
  // likelihood-ratio statistic is N R^2, where R^2 = t^2 / (N - 2 + t^2) follows
  // from the normal mean test's t = beta / se.
  cli::work_dir dir;
  auto args = base_args();
  args.back() = "1";
  const auto r = cli::run_in(dir, with(args, {"--method-mean", "--no-progress"}));
  ASSERT_EQ(r.status, 0) << r.err;
  double bic = NAN;
  ASSERT_EQ(std::sscanf(r.out.c_str() + r.out.find("#   BIC = "), "#   BIC = %lf", &bic), 1);
  EXPECT_NEAR(bic, 0.0, 1e-9);
  EXPECT_NE(r.out.find("#   found on run 1/50 after 1/1000 EM iterations\n"), std::string::npos);
  const table t = read_results(dir.read("r.txt"));
  for (const char* id : {"rs1", "rs2"}) {
    SCOPED_TRACE(id);
    const double b = num(t, id, "normal.mean.beta"), tt = b / num(t, id, "normal.mean.se");
    const double stat = 60 * tt * tt / (58 + tt * tt);
    EXPECT_NEAR(num(t, id, "mixture.mean.beta"), b, 1e-5 * std::fabs(b));
    EXPECT_NEAR(num(t, id, "mixture.mean.p"), pchisq_upper_1df(stat), 1e-4 * num(t, id, "mixture.mean.p"));
  }
}

TEST(MixtureCli, HintFileStartsARefit) {
  cli::work_dir dir;
  dir.write("hint.txt", "# start values\npi1 = 0.8 mu1 = 0.4 sigma1 = 1.1\npi2 <- 0.2\nmu2 <- -1.6\nsigma2 0.35\n");
  // --mix-centered does not apply to the refit: its means move.
  const auto r = cli::run_in(dir, with(base_args(), {"--mix-hint", "hint.txt", "--mix-centered",
                                                     "--method-mean", "--no-progress"}));
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string& out = r.out;
  const auto at = out.find("# looking for hints for [ 2 ] component mixture in [ hint.txt ]\n"
                           "# mixture hints parsed successfully\n"
                           "#   pi1 = 0.8 mu1 = 0.4 sigma1 = 1.1\n"
                           "#   pi2 = 0.2 mu2 = -1.6 sigma2 = 0.35\n"
                           "# refitted mixture with [ 2 ] components in ");
  ASSERT_NE(at, std::string::npos) << out;
  EXPECT_EQ(out.find("# fitting mixture"), std::string::npos);
  EXPECT_NE(out.find(" steps\n#   lnLik = -98.09", at), std::string::npos);
  EXPECT_EQ(out.find(" mu1 = 0 "), std::string::npos);
  EXPECT_NE(out.find("# estimated null alpha = "), std::string::npos);
  const table t = read_results(dir.read("r.txt"));
  EXPECT_NEAR(num(t, "rs1", "mixture.mean.p"), 0.0408889, 1e-3);
}

// mix_outlier_pheno.txt: 500 individuals drawn from N(0, 1) and one at 8
// (i250); mix_outlier_geno.txt: two markers. Fitting two components, some
// starts let one component shrink onto the outlier alone (weight 1/500,
// sigma 8e-8, a likelihood without bound): such a run is degenerate, and the
// best converged run is a proper mixture that the per-marker refits of
// --test-beta can start from.
std::vector<std::string> outlier_args() {
  return {"--pheno", cli::fixture("mix_outlier_pheno.txt"), "--npheno", "y", "--geno",
          cli::fixture("mix_outlier_geno.txt"), "--out", "r.txt", "--mixture", "2",
          "--method-mean", "--no-progress"};
}

TEST(MixtureCli, OutlierDoesNotCollapseAComponent) {
  cli::work_dir dir;
  const auto r = cli::run_in(dir, with(outlier_args(), {"--test-beta", "0"}));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // The phenotype's standard deviation is about 1.03; every fitted sigma is
  // far above 1e-6 of it.
  for (int k = 1; k <= 2; ++k) {
    const std::string key = " sigma" + std::to_string(k) + " = ";
    const auto at = r.out.find(key);
    ASSERT_NE(at, std::string::npos) << r.out;
    EXPECT_GT(std::stod(r.out.substr(at + key.size())), 1e-3) << r.out;
  }
  const auto rows = cli::lines(dir.read("r.txt"));
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_NE(rows[0].find(" mixture.magic.nits mixture.magic.beta mixture.magic.se mixture.magic.p "),
            std::string::npos);
  const table t = read_results(dir.read("r.txt"));
  for (const char* id : {"rs0", "rs1"}) {
    SCOPED_TRACE(id);
    EXPECT_GE(std::stoi(t.at(id).at("mixture.magic.nits")), 2);
    for (const char* c : {"mixture.magic.beta", "mixture.magic.se", "mixture.magic.p"})
      EXPECT_TRUE(std::isfinite(num(t, id, c))) << c;
    EXPECT_LE(num(t, id, "mixture.magic.p"), 1.0);
  }
}

// Markers at whose null point the mixture likelihood's Hessian is indefinite:
// no Newton step climbs there, the EM fallback does, and the maximisation goes
// on from the EM point. The statistics are those of the maximum reached from
// the null by R's optim (BFGS) on the same likelihood, with the fitted
// parameters at full precision. Before, the fallback's point was scored by the
// last rejected Newton trial: the rows were "11 -0.229954 nan 1" for
// rs1165612, "12 0.931083 0.301969 0.0020467" for rs2412352 (p 3.7e-6 at the
// maximum), "11 1.31439 nan 1" for neg4 and "11 -0.0114869 nan 1" for poor15,
// whose likelihood is a flat ridge along beta that EM only crawls up.
TEST(MixtureCli, MlClimbsFromAnIndefiniteNullPoint) {
  struct run {
    std::vector<std::string> args;
    struct marker {
      const char* id;
      double beta, stat;
    };
    std::vector<marker> markers;
  };
  const std::string ex = KORVALINE_EXAMPLE;
  const run runs[] = {
      {{"--pheno", ex + "/example.pheno", "--npheno", "bmi", "--ncovar", "age", "--geno",
        ex + "/example.gen.gz", "--mixture", "3"},
       {{"rs1165612", -0.23057788, 3.0662507},
        {"rs2412352", 0.94265161, 21.419576},
        {"rs2196045", 0.58975423, 3.1055008},
        {"rs9962681", 0.48242979, 4.2234041}}},
      // neg4 has a second, higher maximum at beta 2.101 (statistic 11.960),
      // beyond a dip: the maximisation climbs to the one nearer the null.
      {{"--pheno", cli::fixture("score_neg_pheno.txt"), "--npheno", "y", "--geno",
        cli::fixture("score_neg_geno.txt"), "--mixture", "2"},
       {{"neg4", 1.314407, 11.196294}}},
      {{"--pheno", cli::fixture("score_poor_pheno.txt"), "--npheno", "y", "--geno",
        cli::fixture("score_poor_geno.txt"), "--mixture", "1"},
       {{"poor15", -1.2335741, 0.21853929}}},
  };
  for (const run& r : runs) {
    SCOPED_TRACE(r.markers[0].id);
    cli::work_dir dir;
    const auto res =
        cli::run_in(dir, with(r.args, {"--method-ML", "--out", "r.txt", "--no-progress"}));
    ASSERT_EQ(res.status, 0) << res.err;
    const table t = read_results(dir.read("r.txt"));
    for (const auto& m : r.markers) {
      SCOPED_TRACE(m.id);
      const double beta = num(t, m.id, "mixture.ML.beta"), se = num(t, m.id, "mixture.ML.se");
      EXPECT_GT(std::stoi(t.at(m.id).at("mixture.ML.nits")), 11);
      EXPECT_NEAR(beta, m.beta, 1e-4 * std::fabs(m.beta));
      EXPECT_NEAR((beta / se) * (beta / se), m.stat, 1e-4 * m.stat);
      EXPECT_NEAR(num(t, m.id, "mixture.ML.p"), pchisq_upper_1df(m.stat),
                  1e-3 * pchisq_upper_1df(m.stat));
    }
    // No row of the run reports a failed maximisation as a number.
    for (const auto& row : t) {
      const std::string& se = row.second.at("mixture.ML.se");
      if (se != "NA") {
        EXPECT_TRUE(std::isfinite(std::stod(se))) << row.first << " " << se;
      }
    }
  }
}

// A refit started on the outlier collapses there at its first pass: it fails
// as a run of the search does, naming the mean.
TEST(MixtureCli, RefitCollapsingOnTheOutlierFails) {
  cli::work_dir dir;
  dir.write("hint.txt", "pi1 0.998 mu1 0 sigma1 1\npi2 0.002 mu2 7.9 sigma2 0.01\n");
  const auto r = cli::run_in(dir, with(outlier_args(), {"--mix-hint", "hint.txt"}));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("# failed to fit mixture with [ 2 ] components\n"
                       "#   after 1 iterations of EM algorithm\n"
                       "!\n"
                       "! warning : some attempts converged to degenerate solutions with sigma = 0\n"
                       "!         : mu = 7.91319\n"
                       "!         : note these values are calculated after centering the phenotype\n"
                       "!\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.err, "!\n! fatal error : failed to fit mixture model\n!\n");
  EXPECT_FALSE(cli::fs::exists(dir.path() / "r.txt"));
}

struct failing_hint {
  const char* name;
  const char* file_text;  // nullptr: the file does not exist
  const char* err;
};

class MixtureCliHintError : public ::testing::TestWithParam<failing_hint> {};

TEST_P(MixtureCliHintError, IsFatal) {
  const auto& c = GetParam();
  cli::work_dir dir;
  if (c.file_text) dir.write("hint.txt", c.file_text);
  const auto r =
      cli::run_in(dir, with(base_args(), {"--mix-hint", "hint.txt", "--method-mean"}));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, c.err);
  EXPECT_NE(r.out.find("# looking for hints for [ 2 ] component mixture in [ hint.txt ]\n"),
            std::string::npos);
  EXPECT_FALSE(cli::fs::exists(dir.path() / "r.txt"));
}

INSTANTIATE_TEST_SUITE_P(
    Files, MixtureCliHintError,
    ::testing::Values(
        failing_hint{"missing_file", nullptr,
                     "!\n! fatal error : cannot open mixture hint file\n"
                     "!               [ hint.txt ] No such file or directory\n!\n"
                     "!\n! fatal error : parse failed\n!\n"},
        failing_hint{"incomplete", "pi1 0.5 mu1 0 sigma1 1 pi2 0.5 sigma2 = 0\n",
                     "!\n! error: mixture hint parsing failed for: mu2 sigma2\n!\n"
                     "!\n! fatal error : parse failed\n!\n"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
