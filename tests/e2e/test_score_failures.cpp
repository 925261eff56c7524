// When the score test fails, the row holds its "NA" form in every version.
//
// score_neg_geno.txt, with score_neg_pheno.txt (a copy of mix_pheno.txt, 60
// individuals): rs1 (the first marker of mix_geno.txt) and neg4, everyone a certain AA except the four
// individuals farthest from the mean, who get (0.334, 0.333, 0.333): the
// information is negative in the normal, qqnormal and mixture versions.
//
// score_poor_pheno.txt and score_poor_geno.txt: 100 individuals, 25 rare
// (MAF 1% to 6%), poorly imputed null markers: each individual's genotype is
// known with probability 0.05 to 0.3 and otherwise given the Hardy-Weinberg
// prior. The score statistics are recomputed here from the files.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/cli_fixture.h"

namespace {

struct table {
  std::vector<std::string> head;
  std::vector<std::vector<std::string>> rows;
  int col(const std::string& name) const {
    for (size_t k = 0; k < head.size(); ++k)
      if (head[k] == name) return static_cast<int>(k);
    ADD_FAILURE() << "no column " << name;
    return 0;
  }
};

table read_table(const std::string& text) {
  table t;
  const auto ls = cli::lines(text);
  for (size_t r = 0; r < ls.size(); ++r) {
    if (r == 0)
      t.head = cli::split(ls[r]);
    else
      t.rows.push_back(cli::split(ls[r]));
  }
  return t;
}

const char* const kScoreColumns[] = {
    "normal.score.beta",  "normal.score.se",   "normal.score.p",     "normal.score.info",
    "mixture.score.beta", "mixture.score.se",  "mixture.score.p",    "qqnormal.score.beta",
    "qqnormal.score.se",  "qqnormal.score.p"};

TEST(ScoreFailures, NegativeInformationGivesNaInEveryVersion) {
  cli::work_dir dir;
  const std::vector<std::string> base = {"--pheno", cli::fixture("score_neg_pheno.txt"), "--npheno",
                                         "y", "--out", "r.txt", "--mixture", "2", "--qqnormal",
                                         "--method-score", "--no-progress"};
  auto args = base;
  args.insert(args.end(), {"--geno", cli::fixture("score_neg_geno.txt")});
  const auto r = cli::run_in(dir, args);
  ASSERT_EQ(r.status, 0) << r.err;
  const table t = read_table(dir.read("r.txt"));
  ASSERT_EQ(t.rows.size(), 2u);
  ASSERT_EQ(t.rows[1][1], "neg4");
  for (const char* c : kScoreColumns) EXPECT_EQ(t.rows[1][t.col(c)], "NA") << c;

  // The marker before it is untouched: its row is the one of a run on the
  // file it comes from.
  cli::work_dir other;
  args = base;
  args.insert(args.end(), {"--geno", cli::fixture("mix_geno.txt")});
  ASSERT_EQ(cli::run_in(other, args).status, 0);
  const auto want = cli::lines(other.read("r.txt"));
  EXPECT_EQ(cli::lines(dir.read("r.txt"))[1], want[1]);
}

// Normalised triples of one genotype line, and the phenotype column.
std::vector<std::vector<double>> read_markers(const std::string& path, int n,
                                              std::vector<std::string>* ids) {
  std::ifstream in(path);
  std::string line;
  std::vector<std::vector<double>> m;
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::string w, id;
    f >> w >> id >> w >> w >> w;
    ids->push_back(id);
    std::vector<double> t(3 * n);
    for (int i = 0; i < n; ++i) {
      f >> t[3 * i] >> t[3 * i + 1] >> t[3 * i + 2];
      const double s = t[3 * i] + t[3 * i + 1] + t[3 * i + 2];
      for (int k = 0; k < 3; ++k) t[3 * i + k] /= s;
    }
    m.push_back(t);
  }
  return m;
}

TEST(ScoreFailures, PoorlyImputedMarkersReportOnlyPositiveInformation) {
  std::vector<double> y;
  {
    std::ifstream in(cli::fixture("score_poor_pheno.txt"));
    std::string line, a, b;
    std::getline(in, line);
    double v;
    while (in >> a >> b >> v) y.push_back(v);
  }
  const int n = static_cast<int>(y.size());
  double mean = 0;
  for (double v : y) mean += v / n;
  double Syy = 0;
  for (double& v : y) v -= mean, Syy += v * v;
  std::vector<std::string> ids;
  const auto markers = read_markers(cli::fixture("score_poor_geno.txt"), n, &ids);

  cli::work_dir dir;
  const auto r = cli::run_in(dir, {"--pheno", cli::fixture("score_poor_pheno.txt"), "--npheno",
                                   "y", "--geno", cli::fixture("score_poor_geno.txt"), "--out",
                                   "r.txt", "--method-score", "--no-progress"});
  ASSERT_EQ(r.status, 0) << r.err;
  const table t = read_table(dir.read("r.txt"));
  ASSERT_EQ(t.rows.size(), markers.size());
  const int cb = t.col("normal.score.beta"), cp = t.col("normal.score.p"),
            ci = t.col("normal.score.info");

  int negative = 0, over = 0, reported = 0;
  for (size_t j = 0; j < markers.size(); ++j) {
    SCOPED_TRACE(ids[j]);
    double Sg = 0, Se = 0, Sgy = 0, Svyy = 0;
    for (int i = 0; i < n; ++i) {
      const double p1 = markers[j][3 * i + 1], p2 = markers[j][3 * i + 2];
      const double g = p1 + 2 * p2, e = p1 + 4 * p2;
      Sg += g, Se += e, Sgy += g * y[i], Svyy += (e - g * g) * y[i] * y[i];
    }
    const double s2 = Syy / (n - 2);
    const double I = (n * (s2 * Se - Svyy) - s2 * Sg * Sg) / (n * s2 * s2);
    const double beta = Sgy / s2 / I;
    const double V = Se - Sg * Sg / n;
    const auto& row = t.rows[j];
    if (!(I > 0)) {
      ++negative;
    } else if (beta * beta * V >= Syy) {
      ++over;
    } else {
      ++reported;
      double b, p, info;
      ASSERT_TRUE(cli::as_number(row[cb], &b) && cli::as_number(row[cp], &p) &&
                  cli::as_number(row[ci], &info));
      EXPECT_NEAR(b, beta, 1e-5 * std::fabs(beta));
      EXPECT_NEAR(info, (Syy / V - beta * beta) / (n + 2) * I, 1e-4);
      EXPECT_GT(info, 0);
      continue;
    }
    for (int c = cb; c <= ci; ++c) EXPECT_EQ(row[c], "NA") << t.head[c];
  }
  // The fixture holds both kinds of failure and a majority of reported rows.
  EXPECT_GE(negative, 2);
  EXPECT_GE(over, 1);
  EXPECT_GT(reported, 15);
}

}  // namespace
