// --adjust-dosage on a fixture where the covariate pc1 follows marker m1 (as a
// principal component follows ancestry): the mean test must give the dosage
// coefficient of R's lm(y ~ covariates + dosage). Expected values from R on
// the fixture files, with the dosage formed from the normalised triples (the
// 0 0 0 triples of m3 replaced by the mean triple of the others).
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "e2e/cli_fixture.h"

namespace {

std::vector<std::string> base_args(const std::vector<std::string>& extra) {
  std::vector<std::string> a = {"--pheno", cli::fixture("adjust_pheno.txt"), "--npheno", "y",
                                "--geno", cli::fixture("adjust_geno.txt"), "--no-progress"};
  a.insert(a.end(), extra.begin(), extra.end());
  return a;
}

void expect_printed(const std::string& got, double want, const std::string& at) {
  double g = 0;
  ASSERT_TRUE(cli::as_number(got, &g)) << at << ": " << got;
  const double unit = std::pow(10.0, std::floor(std::log10(std::fabs(want))) - 5);
  EXPECT_NEAR(g, want, 0.501 * unit) << at;
}

TEST(AdjustDosage, MatchesTheJointModelOfR) {
  struct lm_case {
    std::vector<std::string> options;
    const char* version;
    double fit[3][3];  // per marker: beta, se, p of the dosage in lm(y ~ covariates + d)
  };
  const lm_case cases[] = {
      {{"--ncovar", "pc1"},
       "normal",
       {{0.534169666562, 0.173681604935, 0.00234757296255},
        {0.412062563521, 0.129918673232, 0.00171564610167},
        {-0.0443226377164, 0.14364603382, 0.757931439449}}},
      {{"--ncovar", "pc1", "--ncovar", "pc2", "--ncovar", "age"},
       "normal",
       {{0.493264655314, 0.166439431426, 0.00335302457738},
        {0.4346152789, 0.123282509024, 0.000508278499502},
        {0.0746704458121, 0.140242804809, 0.594926484037}}},
      // The quantile-normalised residual qq (Blom scores times 0.7413011 times
      // the spread between the sorted residuals at N / 4 and 3 N / 4) in
      // lm(qq ~ covariates + d).
      {{"--ncovar", "pc1", "--ncovar", "pc2", "--ncovar", "age", "--qqnormal", "--no-normal"},
       "qqnormal",
       {{0.510485166643, 0.171240147952, 0.0031740890377},
        {0.433137308101, 0.12707359992, 0.000768350917378},
        {0.0781739117705, 0.144315613866, 0.588547252701}}},
  };
  cli::work_dir dir;
  for (const lm_case& c : cases) {
    std::vector<std::string> extra = c.options;
    extra.insert(extra.end(), {"--method-mean", "--adjust-dosage", "--out", "a.txt"});
    cli::result r = cli::run_in(dir, base_args(extra));
    ASSERT_EQ(r.status, 0) << r.err;
    const auto rows = cli::lines(dir.read("a.txt"));
    ASSERT_EQ(rows.size(), 4u);
    const std::string v = c.version;
    EXPECT_EQ(rows[0], "id1 id2 pos alleleA alleleB meanAA meanAB meanBB " + v + ".mean.beta " + v +
                           ".mean.se " + v + ".mean.p");
    for (int j = 0; j < 3; ++j) {
      const auto f = cli::split(rows[j + 1]);
      ASSERT_EQ(f.size(), 11u);
      for (int k = 0; k < 3; ++k)
        expect_printed(f[8 + k], c.fit[j][k],
                       v + " m" + std::to_string(j + 1) + " with " + std::to_string(c.options.size() / 2) +
                           " options, value " + std::to_string(k));
    }
  }
}

// A covariate that is the dosage of m1 (as given, in its decimals): regressed
// out of that dosage it leaves nothing, and the row says NA instead of a slope
// of rounding noise; m2 is tested as usual.
TEST(AdjustDosage, DosageEqualToACovariateIsNotTested) {
  cli::work_dir dir;
  const double p1[] = {0.1, 0.7, 0.2, 0.05, 0.8, 0.4, 0.3, 0.0, 0.6, 0.25};
  const double p2[] = {0.8, 0.1, 0.7, 0.4, 0.1, 0.3, 0.6, 0.0, 0.2, 0.7};
  const double y[] = {1.2, -0.4, 2.3, 0.7, -1.1, 0.9, 1.8, -0.2, 0.3, 2.9};
  std::string pheno = "FID IID y c\n", m1 = "1 m1 100 A G", m2 = "1 m2 200 A G";
  for (int i = 0; i < 10; ++i) {
    char line[128];
    std::snprintf(line, sizeof line, "F%d I%d %.1f %.17g\n", i, i, y[i], p1[i] + 2 * p2[i]);
    pheno += line;
    std::snprintf(line, sizeof line, " %.2f %.2f %.2f", 1 - p1[i] - p2[i], p1[i], p2[i]);
    m1 += line;
    std::snprintf(line, sizeof line, " %.2f %.2f %.2f", 1 - p1[(i + 3) % 10] - p2[(i + 3) % 10],
                  p1[(i + 3) % 10], p2[(i + 3) % 10]);
    m2 += line;
  }
  dir.write("p.txt", pheno);
  dir.write("g.txt", m1 + "\n" + m2 + "\n");
  cli::result r = cli::run_in(dir, {"--pheno", "p.txt", "--npheno", "y", "--ncovar", "c", "--geno",
                                    "g.txt", "--no-progress", "--method-mean", "--adjust-dosage",
                                    "--out", "a.txt"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto rows = cli::lines(dir.read("a.txt"));
  ASSERT_EQ(rows.size(), 3u);
  const auto f1 = cli::split(rows[1]), f2 = cli::split(rows[2]);
  ASSERT_EQ(f1.size(), 11u);
  ASSERT_EQ(f2.size(), 11u);
  for (int k = 8; k < 11; ++k) {
    EXPECT_EQ(f1[k], "NA") << rows[1];
    double v = 0;
    EXPECT_TRUE(cli::as_number(f2[k], &v)) << rows[2];
  }
}

// Without covariates there is nothing to regress out: every form of the mean
// test writes the same file with and without the switch.
TEST(AdjustDosage, WithoutCovariatesNothingChanges) {
  const std::vector<std::vector<std::string>> runs = {
      {"--method-mean", "--qqnormal", "--perm-verbose", "3"},
      {"--method-mean", "--perm-Besag-Clifford", "2", "20"},
      {"--method-mean", "--method-score", "--test-beta", "0.3"},
  };
  cli::work_dir dir;
  for (const auto& opts : runs) {
    std::vector<std::string> a = opts, b = opts;
    a.insert(a.end(), {"--out", "a.txt"});
    b.insert(b.end(), {"--out", "b.txt", "--adjust-dosage"});
    ASSERT_EQ(cli::run_in(dir, base_args(a)).status, 0);
    ASSERT_EQ(cli::run_in(dir, base_args(b)).status, 0);
    EXPECT_EQ(dir.read("a.txt"), dir.read("b.txt")) << opts[1];
  }
}

// The permutation and simulation forms use the adjusted dosage too: the
// observed columns are those of the plain adjusted run, and a sequential
// permutation p-value of a strong marker is small while that of the null
// marker m3 is not.
TEST(AdjustDosage, PermutationAndSimulationForms) {
  cli::work_dir dir;
  const std::vector<std::string> cov = {"--ncovar", "pc1", "--ncovar", "pc2", "--method-mean",
                                        "--adjust-dosage"};
  auto run = [&](std::vector<std::string> extra, const std::string& out) {
    std::vector<std::string> a = cov;
    a.insert(a.end(), extra.begin(), extra.end());
    a.insert(a.end(), {"--out", out});
    cli::result r = cli::run_in(dir, base_args(a));
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::vector<std::string>> t;
    for (const auto& l : cli::lines(dir.read(out))) t.push_back(cli::split(l));
    return t;
  };
  const auto plain = run({}, "plain.txt");
  const auto verbose = run({"--perm-verbose", "4"}, "verbose.txt");
  const auto bc = run({"--perm-Besag-Clifford", "5", "200"}, "bc.txt");
  const auto magic = run({"--test-beta", "1"}, "magic.txt");
  ASSERT_EQ(plain.size(), 4u);
  for (size_t j = 1; j < 4; ++j) {
    for (int k = 8; k < 11; ++k) {
      EXPECT_EQ(verbose[j][k], plain[j][k]);
      EXPECT_EQ(bc[j][k], plain[j][k]);
    }
    ASSERT_EQ(verbose[j].size(), 15u);
    for (int k = 11; k < 15; ++k) {
      double p = 0;
      EXPECT_TRUE(cli::as_number(verbose[j][k], &p) && p > 0 && p <= 1) << verbose[j][k];
    }
  }
  double p1 = 0, p3 = 0;
  ASSERT_TRUE(cli::as_number(bc[1][11], &p1));
  ASSERT_TRUE(cli::as_number(bc[3][11], &p3));
  EXPECT_LT(p1, 0.05);
  EXPECT_GT(p3, 0.2);
  // The synthetic effect of 1 per allele is found on the adjusted synthetic genotype.
  ASSERT_EQ(magic[0][8], "normal.magic.beta");
  for (size_t j = 1; j < 4; ++j) {
    double beta = 0;
    ASSERT_TRUE(cli::as_number(magic[j][8], &beta));
    EXPECT_NEAR(beta, 1, 0.4) << j;
  }
}

}  // namespace

// The tests --adjust-dosage leaves as they are are named at start-up, so that
// the mean test's beta and another test's are not read as one model; a run
// whose only dosage-adjusted test is the mean test says nothing.
TEST(AdjustDosage, WarnsOfTheTestsItDoesNotApplyTo) {
  const std::string tail = "!         : it regresses the covariates out of the dosage of the mean test alone\n"
                           "!         : (normal and qqnormal versions, --perm-XXX, --test-beta)\n";
  const struct {
    std::vector<std::string> tests;
    std::string warning;  // "" for none
  } cases[] = {
      {{"--method-mean", "--qqnormal", "--perm-verbose", "2"}, ""},
      {{"--method-mean", "--method-score", "--method-ML"},
       "! warning : --adjust-dosage does not apply to [ --method-score --method-ML ]\n" + tail},
      {{"--method-mean", "--method-call", "--mixture", "2"},
       "! warning : --adjust-dosage does not apply to [ --method-call --mixture (its mean test) ]\n" + tail},
      {{"--method-mean", "--method-poe"}, "! warning : --adjust-dosage does not apply to [ --method-poe ]\n" + tail},
      {{"--method-binary", "0", "--method-MCMC", "--sim-num", "5"},
       "! warning : --adjust-dosage does not apply to [ --method-MCMC --method-binary ]\n" + tail +
           "!         : --method-interaction and --method-binary fit the covariates with the marker anyway\n"},
      {{"--compute-MAF"}, "! warning : --adjust-dosage changes nothing without --method-mean\n" + tail},
  };
  for (const auto& c : cases) {
    cli::work_dir dir;
    std::vector<std::string> a = base_args({"--ncovar", "pc1", "--adjust-dosage", "--out", "o"});
    a.insert(a.end(), c.tests.begin(), c.tests.end());
    const cli::result r = cli::run_in(dir, a);
    EXPECT_EQ(r.status, 0) << c.tests[0] << r.err;
    const std::size_t at = r.out.find("--adjust-dosage does not apply");
    const std::size_t nothing = r.out.find("--adjust-dosage changes nothing");
    if (c.warning.empty()) {
      EXPECT_EQ(at, std::string::npos) << r.out;
      EXPECT_EQ(nothing, std::string::npos) << r.out;
    } else {
      EXPECT_NE(r.out.find("!\n" + c.warning + "!\n"), std::string::npos) << r.out;
    }
  }
}
