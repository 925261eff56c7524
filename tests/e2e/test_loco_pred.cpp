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

// A binary trait (y >= 1) takes the chromosome's prediction as the offset of
// its logistic fits (the null fit of each chromosome and every marker's), of
// the Firth fits and of the saddle point's null. The numbers are R's on the
// 57 individuals, P the chromosome's predictions and g the dosage:
//   logistic  glm(b ~ age + g, offset = P, family = binomial), Wald p;
//   firth     brglm2::brglmFit(type = "AS_mean", offset = P), se from X'WX,
//             penalised likelihood ratio p (firth_ref.R's lstar);
//   spa       spa_ref.R's saddle-point p with the offset.
TEST(LocoPred, BinaryTraitTakesThePredictionAsOffset) {
  const struct {
    const char* marker;
    double beta, se, p;              // logistic
    double fbeta, fse, fp;           // firth
    double sp;                       // spa
  } want[] = {
      {"rs1_1", 0.27782019, 0.45354156, 0.5401691, 0.25447128, 0.45136252, 0.55797787, 0.5390977},
      {"rs1_2", -1.1269886, 0.56467316, 0.045953013, -1.0349735, 0.55536947, 0.043688002, 0.036981406},
      {"rs1_3", -0.38132637, 0.41554057, 0.35879511, -0.3595104, 0.41400184, 0.36807518, 0.35635344},
      {"rs1_4", -0.13104254, 0.64466553, 0.83892233, -0.12188043, 0.64323095, 0.8454848, 0.83889039},
      {"rs2_1", -0.94963559, 0.4507089, 0.03511913, -0.8931293, 0.44640996, 0.033314499, 0.029589559},
      {"rs2_2", 1.1671234, 0.5477883, 0.033121265, 1.0419217, 0.52867321, 0.028090296, 0.02434989},
      {"rs2_3", 0.49737253, 0.41217593, 0.22754785, 0.45799252, 0.40875172, 0.2414146, 0.223399},
      {"rs2_4", 1.1635013, 0.55394125, 0.035693185, 1.0597556, 0.54159204, 0.032475457, 0.027562338},
      {"rs3_1", -1.1451136, 0.73910809, 0.12130526, -1.0490611, 0.73016482, 0.1181045, 0.10388802},
      {"rs3_2", 0.22169281, 0.44375866, 0.61737107, 0.19419187, 0.44181288, 0.64705328, 0.61671167},
      {"rs3_3", -0.67603218, 0.46342069, 0.14462368, -0.62945888, 0.46026221, 0.15027957, 0.13885063},
      {"rs3_4", -0.41752594, 0.49520696, 0.39915338, -0.40584866, 0.4940121, 0.39398093, 0.39664859},
  };
  cli::work_dir dir;
  const auto run = [&](const std::vector<std::string>& extra, const char* threads) {
    const cli::result r = cli::run_in(
        dir, with(with({"--pheno", cli::fixture("loco/pheno.txt"), "--geno", cli::fixture("loco/geno.gen"), "--out",
                        "b.txt", "--pred", cli::fixture("loco/pred.list"), "--method-binary", "1", "--threads", threads},
                       base),
                  extra));
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::vector<std::string>> rows;
    for (const std::string& l : cli::lines(dir.read("b.txt"))) rows.push_back(cli::split(l));
    return rows;
  };
  const auto near = [](const std::string& got, double want, const std::string& what) {
    double v = 0;
    ASSERT_TRUE(cli::as_number(got, &v)) << what << " " << got;
    EXPECT_NEAR(v, want, 1e-5 * std::fabs(want)) << what;
  };
  for (const char* threads : {"1", "3"}) {
    const auto logistic = run({}, threads), firth = run({"--firth", "--firth-threshold", "1"}, threads),
               spa = run({"--spa", "--spa-threshold", "1"}, threads);
    ASSERT_EQ(logistic.size(), 13u);
    ASSERT_EQ(firth.size(), 13u);
    ASSERT_EQ(spa.size(), 13u);
    for (std::size_t k = 0; k < 12; ++k) {
      const auto& w = want[k];
      const std::string m = w.marker;
      ASSERT_EQ(logistic[k + 1][1], m);
      near(logistic[k + 1][9], w.beta, m + " logistic beta");
      near(logistic[k + 1][10], w.se, m + " logistic se");
      near(logistic[k + 1][11], w.p, m + " logistic p");
      EXPECT_EQ(firth[k + 1][12], "firth");
      near(firth[k + 1][9], w.fbeta, m + " firth beta");
      near(firth[k + 1][10], w.fse, m + " firth se");
      near(firth[k + 1][11], w.fp, m + " firth p");
      EXPECT_EQ(spa[k + 1][12], "spa");
      near(spa[k + 1][11], w.sp, m + " spa p");
    }
  }
}

}  // namespace
