// -log10 p columns (--log10p) and the count columns (--compute-counts) on
// generated markers with very strong effects (strong_fixture.h): most
// p-values there lie far below the smallest double.
//
// Expected values were computed in R on the same files, each statistic
// independently of the program: lm for the mean, called-genotype,
// interaction and multi-marker tests, glm(binomial) for the case/control
// test, the score formula and an EM fit for the ML test; the p-values on the
// log scale (pt, pchisq with log.p = TRUE), -log10 p = -log p / log(10).
// s1's effect is the strongest (its one-step score estimate explains 58% of
// the phenotype sum of squares); s6, well imputed and in linkage with s1,
// also carries the score test's p-value far below the smallest double.
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "e2e/cli_fixture.h"
#include "e2e/strong_fixture.h"

namespace {

using table = std::vector<std::vector<std::string>>;

// Header words and rows of a results file.
table read_results(const cli::work_dir& dir, const std::string& name) {
  table t;
  for (const std::string& l : cli::lines(dir.read(name))) t.push_back(cli::split(l));
  return t;
}

int column(const table& t, const std::string& word) {
  for (size_t i = 0; i < t[0].size(); ++i)
    if (t[0][i] == word) return static_cast<int>(i);
  ADD_FAILURE() << "no column " << word;
  return 0;
}

// The printed value agrees with want to the six significant digits written.
void expect_printed(const std::string& got, double want, const std::string& at) {
  double g = 0;
  ASSERT_TRUE(cli::as_number(got, &g)) << at << ": " << got;
  const double unit = std::pow(10.0, std::floor(std::log10(std::fabs(want))) - 5);
  EXPECT_NEAR(g, want, 0.501 * unit) << at;
}

class StrongEffects : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pheno, geno;
    strong::make(pheno, geno);
    dir.write("strong.pheno", pheno);
    dir.write("strong.gen", geno);
    dir.write("loci.txt", "s1 s2 s3 s4 s5\nlocus2 s6\n");
  }
  table run(std::vector<std::string> options, const std::string& out) {
    std::vector<std::string> args = {"--pheno", "strong.pheno", "--npheno", "y",    "--ncovar",
                                     "age",     "--geno",       "strong.gen", "--no-progress",
                                     "--out",   out};
    args.insert(args.end(), options.begin(), options.end());
    cli::result r = cli::run_in(dir, args);
    EXPECT_EQ(r.status, 0) << r.err;
    return read_results(dir, out);
  }
  cli::work_dir dir;
};

// R's -log10 p per marker s1..s6: mean, call, score, ML, interaction,
// case/control (trait >= 3), multi-marker (s1..s5 jointly as one locus, s6
// alone as a second). NAN where a test fails.
const double kR[6][7] = {
    {1007.426404, 847.1492488, 840.7762545, 1005.9294, 0.5552881109, 392.1726563, 1065.805346},
    {1.057588371, 1.38731204, 1.06924413, 1.069654784, 361.6720174, 3.214643854, 0.5652199284},
    {107.9658173, 92.63565283, 105.36776, 107.7169922, 1.744666004, 48.88527068, 166.8838738},
    {0.8452383366, 0.5295953767, 0.8503609577, 0.8504927044, 0.7055721905, 1.399226297,
     0.3427925749},
    {3.266956893, 2.398665477, 3.233983213, 3.23959732, 0.1141760606, 0.6927457338, 3.843257164},
    {346.1280090, 330.5734329, 326.5866945, 353.8028694, 0.06420095246, 184.0062500, 346.1280090},
};

// The score test's quantities in R (bench/score_reference.R), per marker
// s1..s6, from the score formula on the residual phenotype (normal) and on its
// quantile-normalised form (qqnormal): the information I, beta^2 V / Syy (the
// share of the phenotype sum of squares that the one-step estimate beta = U / I
// would explain, V the dosage sum of squares), and -log10 p; for the normal
// version also the information ratio (Syy / V - beta^2) I / (N + 2). With the
// observed cross-information of beta and the variance taken off I, s1 had
// I = 287.35 and explained 11.3 times the sum of squares (NA), and s6 gave
// -log10 p = 465.4 against 346.1 for the mean test.
struct score_fit {
  double information, explained, log10p, info_ratio;
};
const score_fit kScoreNormal[6] = {
    {1263.868449, 0.583010534, 840.7762545, 0.2762547426},
    {1184.328393, 4.525424218e-04, 1.06924413, 0.6540150409},
    {1067.604743, 7.60650623e-02, 105.36776, 0.5812339036},
    {1244.940593, 3.234496832e-04, 0.8503609577, 0.669158734},
    {947.7432071, 1.991603242e-03, 3.233983213, 0.5925918564},
    {1504.814195, 0.1822374014, 326.5866945, 0.6712733513},
};
const score_fit kScoreQq[6] = {
    {1243.64725, 0.5814503881, 836.1699824, NAN},
    {1168.946249, 5.564183771e-04, 1.249261046, NAN},
    {1052.188567, 7.615474558e-02, 105.3611867, NAN},
    {1228.663005, 3.174660276e-04, 0.8391107122, NAN},
    {935.2684904, 2.020602654e-03, 3.274285982, NAN},
    {1484.289973, 0.1810300661, 324.2941986, NAN},
};

TEST_F(StrongEffects, Log10pOfEveryTestMatchesR) {
  struct block {
    std::vector<std::string> options;
    std::vector<std::pair<std::string, int>> columns;  // results column, index into kR
  };
  const std::vector<block> blocks = {
      {{"--method-mean", "--method-call", "--method-score", "--method-ML"},
       {{"normal.mean.log10p", 0}, {"normal.call.log10p", 1}, {"normal.score.log10p", 2},
        {"normal.ML.log10p", 3}}},
      {{"--method-interaction"}, {{"interaction.log10p", 4}}},
      {{"--method-binary", "3"}, {{"binary.mean.log10p", 5}}},
      {{"--method-multiSNP", "--loci", "loci.txt"}, {{"normal.multiSNP.log10p", 6}}},
  };
  for (const block& b : blocks) {
    std::vector<std::string> opts = b.options;
    table plain = run(opts, "plain.txt");
    opts.push_back("--log10p");
    table logp = run(opts, "log10p.txt");
    ASSERT_EQ(logp.size(), 7u);
    ASSERT_EQ(plain.size(), 7u);
    for (const auto& [name, k] : b.columns) {
      const int c = column(logp, name);
      std::string p_name = name;
      p_name.replace(p_name.rfind(".log10p"), 7, ".p");
      const int cp = column(plain, p_name);
      EXPECT_EQ(c, cp) << "the -log10 p column takes the place of the p column";
      for (int j = 0; j < 6; ++j) {
        const std::string at = name + " s" + std::to_string(j + 1);
        if (std::isnan(kR[j][k])) {
          EXPECT_EQ(logp[j + 1][c], "NA") << at;
          EXPECT_EQ(plain[j + 1][cp], "NA") << at;
          continue;
        }
        expect_printed(logp[j + 1][c], kR[j][k], at);
        // The p column of the plain run: 0 once p is below the smallest
        // double, 4.9e-324 (the multi-marker rows then show NA for the
        // estimate, its standard error and p), else the same value.
        const std::string& shown = plain[j + 1][cp];
        double p = 0;
        if (kR[j][k] > 323.31) {
          EXPECT_TRUE(shown == "0" || (shown == "NA" && k == 6)) << at << ": " << shown;
        } else {
          ASSERT_TRUE(cli::as_number(shown, &p)) << at;
          EXPECT_NEAR(-std::log10(p), kR[j][k], 1e-5 * kR[j][k]) << at;
        }
      }
    }
    // Only the p columns differ, and only in their names and values.
    for (int j = 1; j <= 6; ++j) {
      ASSERT_EQ(logp[j].size(), plain[j].size());
      for (size_t f = 0; f < plain[j].size(); ++f) {
        const std::string& word = logp[0][f];
        if (word.size() > 7 && word.compare(word.size() - 7, 7, ".log10p") == 0) {
          EXPECT_EQ(plain[0][f], word.substr(0, word.size() - 7) + ".p");
        } else if (plain[j][f] != "NA" || b.columns[0].second != 6) {
          EXPECT_EQ(logp[j][f], plain[j][f]) << word << " s" << j;
        }
      }
    }
  }
}

// The score test writes its NA fields exactly where R's computation says it
// fails, and nowhere here: the information is positive on every marker and no
// one-step estimate explains the whole phenotype sum of squares, s1's included.
// Where it is reported, se, -log10 p and the information ratio are R's.
TEST_F(StrongEffects, ScoreReportedWhereRFindsItDefined) {
  ASSERT_LT(kScoreNormal[0].explained, 1) << "s1, the strongest marker, is reported";
  ASSERT_LT(kScoreQq[0].explained, 1);
  table t = run({"--method-score", "--qqnormal", "--log10p"}, "score.txt");
  ASSERT_EQ(t.size(), 7u);
  struct version {
    std::string prefix;
    const score_fit* r;
  };
  for (const version& v : {version{"normal", kScoreNormal}, version{"qqnormal", kScoreQq}}) {
    std::vector<std::string> fields = {v.prefix + ".score.beta", v.prefix + ".score.se",
                                       v.prefix + ".score.log10p"};
    if (v.prefix == "normal") fields.push_back("normal.score.info");
    for (int j = 0; j < 6; ++j) {
      const std::string at = v.prefix + " s" + std::to_string(j + 1);
      const score_fit& r = v.r[j];
      if (!(r.information > 0) || r.explained >= 1) {
        for (const std::string& f : fields)
          EXPECT_EQ(t[j + 1][column(t, f)], "NA") << at << " " << f;
        continue;
      }
      expect_printed(t[j + 1][column(t, fields[1])], 1 / std::sqrt(r.information), at);
      expect_printed(t[j + 1][column(t, fields[2])], r.log10p, at);
      if (fields.size() == 4) {
        EXPECT_GT(r.info_ratio, 0) << at;
        expect_printed(t[j + 1][column(t, fields[3])], r.info_ratio, at);
      }
    }
  }
}

// --compute-counts: individuals whose triple did not sum to 0 or less, and the
// frequency of B among them (computed in R from the triples as written; one in
// forty triples of the fixture is 0 0 0).
TEST_F(StrongEffects, CountsAndFrequencyOfB) {
  const double kCounts[6][2] = {{9767, 0.4214219822}, {9773, 0.3336909854}, {9756, 0.28774836},
                                {9784, 0.3741836161}, {9765, 0.2506991807}, {9755, 0.4072078934}};
  table t = run({"--compute-MAF", "--test-HW", "--compute-counts", "--method-mean"}, "c.txt");
  ASSERT_EQ(t.size(), 7u);
  EXPECT_EQ(t[0][column(t, "pHW") + 1], "nGeno");
  EXPECT_EQ(t[0][column(t, "pHW") + 2], "freqB");
  EXPECT_EQ(t[0][column(t, "freqB") + 1], "normal.mean.beta");
  for (int j = 0; j < 6; ++j) {
    EXPECT_EQ(t[j + 1][column(t, "nGeno")], std::to_string(static_cast<int>(kCounts[j][0])));
    expect_printed(t[j + 1][column(t, "freqB")], kCounts[j][1], "freqB s" + std::to_string(j + 1));
  }
}

}  // namespace

// A small file: a marker without any information, one with allele B the
// more common (the frequency is not folded), and the -log10 forms of the
// empirical and sampled p-values.
TEST(Counts, NoInformationAndUnfoldedFrequency) {
  cli::work_dir dir;
  dir.write("p.txt", "FID IID sex y\na a 1 0.5\nb b 1 1.5\nc c 1 -0.2\nd d 1 2.5\ne e 1 0.1\n");
  dir.write("g.txt",
            "1 none 1 A G 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n"
            "1 mostB 2 A G 0 0 1 0 0 0 0.1 0.2 0.7 0 0.5 0.5 0 0 2\n");
  cli::result r = cli::run_in(dir, {"--pheno", "p.txt", "--geno", "g.txt", "--out", "o.txt",
                                    "--compute-counts", "--compute-MAF"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto rows = cli::lines(dir.read("o.txt"));
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0], "id1 id2 pos alleleA alleleB meanAA meanAB meanBB MAF nGeno freqB");
  EXPECT_EQ(rows[1], "1 none 1 A G 1.25 2.5 1.25 0.5 0 NA");
  // Known: (0,0,1), (0.1,0.2,0.7), (0,0.5,0.5), (0,0,2) -> dosages 2, 1.6, 1.5, 2.
  const auto f = cli::split(rows[2]);
  EXPECT_EQ(f[9], "4");
  EXPECT_EQ(f[10], "0.8875");
  EXPECT_EQ(f[8], "0.1125");
}

// Two routes on the bundled example, for every test and p-value column: the
// -log10 p column of a --log10p run against -log10 of the p column of the same
// run without it (six digits each), and the header words renamed in place.
TEST(Log10p, EveryColumnAgreesWithThePlainRun) {
  const std::vector<std::vector<std::string>> option_sets = {
      {"--method-mean", "--method-call", "--method-score", "--method-ML", "--qqnormal"},
      {"--method-mean", "--perm-verbose", "3"},
      {"--method-mean", "--perm-Besag-Clifford", "2", "50"},
      {"--method-MCMC", "--sim-num", "200"},
      {"--method-interaction", "--method-robust", "--qqnormal"},
      {"--method-binary", "27"},
      {"--method-poe", "--qqnormal"},
      {"--method-mean", "--method-score", "--test-beta", "0.4"},
      {"--method-mean", "--method-score", "--method-ML", "--mixture", "2"},
  };
  cli::work_dir dir;
  const std::string ex = KORVALINE_EXAMPLE;
  for (const auto& opts : option_sets) {
    std::vector<std::string> args = {"--pheno", ex + "/example.pheno", "--npheno", "bmi",
                                     "--ncovar", "age", "--geno", ex + "/example.gen.gz",
                                     "--no-progress"};
    args.insert(args.end(), opts.begin(), opts.end());
    std::vector<std::string> plain_args = args, log_args = args;
    plain_args.insert(plain_args.end(), {"--out", "plain.txt"});
    log_args.insert(log_args.end(), {"--out", "log.txt", "--log10p"});
    ASSERT_EQ(cli::run_in(dir, plain_args).status, 0) << opts[0];
    ASSERT_EQ(cli::run_in(dir, log_args).status, 0) << opts[0];
    const table plain = read_results(dir, "plain.txt"), logp = read_results(dir, "log.txt");
    ASSERT_EQ(plain.size(), logp.size());
    ASSERT_GT(plain.size(), 50u);
    int renamed = 0;
    for (size_t f = 0; f < plain[0].size(); ++f) {
      const std::string& w = logp[0][f];
      const size_t at = w.rfind(".log10p");
      if (at == std::string::npos) {
        EXPECT_EQ(w, plain[0][f]);
        for (size_t j = 1; j < plain.size(); ++j) EXPECT_EQ(logp[j][f], plain[j][f]) << w;
        continue;
      }
      ++renamed;
      EXPECT_EQ(plain[0][f], w.substr(0, at) + ".p" + w.substr(at + 7));
      for (size_t j = 1; j < plain.size(); ++j) {
        double p = 0, lp = 0;
        if (plain[j][f] == "NA") {
          EXPECT_EQ(logp[j][f], "NA");
          continue;
        }
        ASSERT_TRUE(cli::as_number(plain[j][f], &p)) << w << " row " << j;
        ASSERT_TRUE(cli::as_number(logp[j][f], &lp)) << w << " row " << j;
        EXPECT_NEAR(lp, -std::log10(p), 1e-5 * std::fabs(std::log10(p)) + 5e-6 / std::log(10.0))
            << w << " row " << j << ": p " << plain[j][f];
      }
    }
    EXPECT_GT(renamed, 0) << opts[0];
  }
}
