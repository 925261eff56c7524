// --pred end to end on the fixture of tests/fixtures/loco/: the rows of a scan
// with leave-one-chromosome-out predictions against scans without them of
// per-chromosome phenotype files (tests/e2e/loco_adjust.h), every test that
// takes the quantitative trait, any number of threads; the chromosome of a
// marker, the markers of a chromosome without predictions, and the errors.
#include <map>
#include <string>
#include <vector>

#include "e2e/cli_fixture.h"
#include "e2e/loco_adjust.h"

namespace {

const std::vector<std::string> base = {"--npheno", "y", "--ncovar", "age", "--no-progress"};

std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The genotype file's lines in runs of one chromosome (first field), in order.
std::vector<std::pair<int, std::string>> chromosome_blocks(const std::vector<std::string>& lines) {
  std::vector<std::pair<int, std::string>> blocks;
  for (const std::string& l : lines) {
    const int c = std::stoi(l.substr(0, l.find(' ')));
    if (blocks.empty() || blocks.back().first != c) blocks.push_back({c, std::string()});
    blocks.back().second += l + "\n";
  }
  return blocks;
}

// Writes the per-chromosome phenotype files (trait less prediction, full
// precision, or the residual less prediction) as adjusted.chrC.txt.
void adjusted_files(const cli::work_dir& dir, bool residual, const std::string& pred = "loco/pred.loco") {
  loco_adjust::request rq;
  rq.pheno = cli::fixture("loco/pheno.txt");
  rq.trait = "y";
  rq.covariates = {"age"};
  rq.predictions = cli::fixture(pred);
  rq.out_prefix = dir.file("adjusted.chr");
  rq.residual = residual;
  loco_adjust::outcome res;
  ASSERT_TRUE(loco_adjust::write_adjusted(rq, res)) << res.error;
}

// The rows of scans without predictions, one per run of markers of one
// chromosome of `geno_lines`, each on that chromosome's adjusted file; the
// header line first.
std::vector<std::string> blockwise_rows(const cli::work_dir& dir, const std::vector<std::string>& geno_lines,
                                        const std::vector<std::string>& args) {
  std::vector<std::string> rows;
  int k = 0;
  for (const auto& [c, text] : chromosome_blocks(geno_lines)) {
    const std::string g = "block" + std::to_string(++k) + ".gen";
    dir.write(g, text);
    const cli::result r = cli::run_in(
        dir, with(with({"--pheno", "adjusted.chr" + std::to_string(c) + ".txt", "--geno", g, "--out", "b.txt"}, base),
                  args));
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> l = cli::lines(dir.read("b.txt"));
    if (rows.empty() && !l.empty()) rows.push_back(l[0]);
    rows.insert(rows.end(), l.begin() + (l.empty() ? 0 : 1), l.end());
  }
  return rows;
}

// Every test that takes the quantitative trait, the ones that draw random
// numbers included: a run with --pred writes, byte for byte, the rows of the
// runs of each chromosome's block on the trait less its prediction, for one
// thread and several, also when the file returns to an earlier chromosome.
TEST(LocoPred, RowsEqualRunsOnTheTraitLessItsPrediction) {
  cli::work_dir dir;
  adjusted_files(dir, false);
  const std::vector<std::string> geno = cli::lines(cli::read_file(cli::fixture("loco/geno.gen")));
  // Chromosome 1, 2, then 1 again and 3.
  std::vector<std::string> back = {geno[0], geno[1], geno[4], geno[5], geno[2], geno[3]};
  back.insert(back.end(), geno.begin() + 8, geno.end());
  const std::vector<std::vector<std::string>> tests = {
      {"--method-mean"},
      {"--method-mean", "--qqnormal", "--adjust-dosage", "--log10p"},
      {"--method-score", "--method-ML", "--method-call", "--compute-rSqHat", "--test-HW"},
      {"--method-mean", "--mixture", "2"},
      {"--method-mean", "--perm-verbose", "7", "--sim-seed", "3", "9"},
      {"--method-mean", "--perm-Besag-Clifford", "2", "30"},
      {"--method-mean", "--method-score", "--test-beta", "0.3"},
      {"--method-MCMC", "--sim-num", "40"},
      {"--method-interaction", "--method-robust"},
  };
  for (const auto& geno_lines : {geno, back}) {
    std::string all;
    for (const std::string& l : geno_lines) all += l + "\n";
    dir.write("all.gen", all);
    for (const auto& t : tests) {
      const std::vector<std::string> want = blockwise_rows(dir, geno_lines, t);
      for (const char* threads : {"1", "3"}) {
        const cli::result r = cli::run_in(
            dir, with(with({"--pheno", cli::fixture("loco/pheno.txt"), "--geno", "all.gen", "--out", "p.txt", "--pred",
                            cli::fixture("loco/pred.list"), "--threads", threads},
                           base),
                      t));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(cli::lines(dir.read("p.txt")), want) << t[0] << " " << (t.size() > 1 ? t[1] : "") << ", "
                                                        << threads << " threads, " << geno_lines.size() << " markers";
      }
    }
  }
}

// The route of the residual on the covariates less the prediction (computed
// apart in long double) gives the same statistics to rounding.
TEST(LocoPred, ResidualLessPredictionAgreesToRounding) {
  cli::work_dir dir;
  adjusted_files(dir, true);
  const std::vector<std::string> geno = cli::lines(cli::read_file(cli::fixture("loco/geno.gen")));
  const std::vector<std::string> want = blockwise_rows(dir, geno, {"--method-mean", "--method-score"});
  const cli::result r = cli::run_in(
      dir, with({"--pheno", cli::fixture("loco/pheno.txt"), "--geno", cli::fixture("loco/geno.gen"), "--out", "p.txt",
                 "--pred", cli::fixture("loco/pred.list"), "--method-mean", "--method-score"},
                base));
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> got = cli::lines(dir.read("p.txt"));
  ASSERT_EQ(got.size(), want.size());
  EXPECT_EQ(got[0], want[0]);
  for (std::size_t i = 1; i < got.size(); ++i) {
    const auto a = cli::split(got[i]), b = cli::split(want[i]);
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t j = 0; j < a.size(); ++j) {
      double x, y;
      if (!cli::as_number(a[j], &x) || !cli::as_number(b[j], &y)) {
        EXPECT_EQ(a[j], b[j]);
        continue;
      }
      EXPECT_NEAR(x, y, 1e-5 * (std::fabs(y) + 1e-6)) << "row " << i << " field " << j;
    }
  }
}

}  // namespace
