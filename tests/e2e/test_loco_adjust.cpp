// The per-chromosome adjusted phenotype files (loco_adjust.h) on the fixture
// of tests/fixtures/loco/: values against R, the same values through the
// program's prediction reader and residuals, and runs of the binary on them.
#include <cmath>
#include <string>
#include <vector>

#include "e2e/cli_fixture.h"
#include "e2e/loco_adjust.h"
#include "loco_pred.h"
#include "pheno.h"

namespace {

// Individuals 5 (absent from the prediction file), 8 (no trait) and 12 (NA
// on chromosome 2) are left out; 57 of 60 are analysed.
const int left_out_lines[] = {5, 8, 12};

// The request leaves its residual setting at the default, which the expected values show to be the
// residual on age less the prediction. A failed write is reported with EXPECT_TRUE because
// ASSERT_TRUE cannot be used in a function that returns a value, so the caller still carries on
// with the outcome.
loco_adjust::outcome build(const cli::work_dir& dir) {
  loco_adjust::request rq;
  rq.pheno = cli::fixture("loco/pheno.txt");
  rq.trait = "y";
  rq.covariates = {"age"};
  rq.predictions = cli::fixture("loco/pred.loco");
  rq.out_prefix = dir.file("adjusted.chr");
  loco_adjust::outcome res;
  EXPECT_TRUE(loco_adjust::write_adjusted(rq, res)) << res.error;
  return res;
}

double trait_of(const std::string& file, int individual) {
  const auto l = cli::lines(cli::read_file(file));
  const auto f = loco_adjust::split_fields(l[static_cast<size_t>(individual)]);
  return f[3] == "NA" ? NAN : std::strtod(f[3].c_str(), nullptr);
}

TEST(LocoAdjust, ResidualMinusPredictionAsRComputesIt) {
  cli::work_dir dir;
  const loco_adjust::outcome res = build(dir);
  EXPECT_EQ(res.chromosomes, (std::vector<int>{1, 2, 3}));
  // Of 60 individuals, 8 has no trait and is not counted as left out; 5 and 12 have a trait but
  // lack a prediction, so 60 - 1 - 2 = 57.
  EXPECT_EQ(res.analysed, 57);
  EXPECT_EQ(res.left_out, 2);
  // R: r <- residuals(lm(y ~ age)) over the 57, then r - prediction.
  const struct {
    // One fit serves all chromosomes, so an individual's values differ only by the predictions:
    // for individual 1, -0.096942 - (-0.327101) = 0.230159 is chromosome 1's prediction less
    // chromosome 2's.
    int chrom, individual;
    double value;
  } want[] = {{1, 1, -0.327101016415811}, {1, 2, -0.204499054757339}, {1, 30, -0.685009794655137},
              {1, 60, -0.257625780145437}, {2, 1, -0.0969420164158107}, {2, 60, -0.241917780145437},
              {3, 1, -1.16781001641581},  {3, 2, 0.064934945242661},   {3, 30, -0.404523794655137}};
  for (const auto& w : want)
    EXPECT_NEAR(trait_of(res.files[w.chrom - 1], w.individual), w.value, 1e-12)
        << "chromosome " << w.chrom << " individual " << w.individual;
  const std::vector<std::string> original = cli::lines(cli::read_file(cli::fixture("loco/pheno.txt")));
  for (const std::string& f : res.files) {
    const std::vector<std::string> l = cli::lines(cli::read_file(f));
    ASSERT_EQ(l.size(), original.size()) << f;
    EXPECT_EQ(l[0], original[0]);
    // Individual 12 lacks a prediction on chromosome 2 alone, yet must be NA in all three files,
    // so that each chromosome is analysed on the same individuals.
    for (int i : left_out_lines) EXPECT_TRUE(std::isnan(trait_of(f, i))) << f << " individual " << i;
    // Identifiers and covariates stay.
    for (size_t i = 1; i < l.size(); ++i) {
      auto a = loco_adjust::split_fields(l[i]), b = loco_adjust::split_fields(original[i]);
      a.erase(a.begin() + 3);
      b.erase(b.begin() + 3);
      EXPECT_EQ(a, b) << f << " line " << i;
    }
  }
}

// The program's own reader and residuals give the same numbers.
TEST(LocoAdjust, SameValuesThroughTheProgramReader) {
  cli::work_dir dir;
  const loco_adjust::outcome res = build(dir);
  std::vector<std::string> keys, lines = cli::lines(cli::read_file(cli::fixture("loco/pheno.txt")));
  std::vector<double> y, age;
  std::vector<int> line_of;
  for (size_t i = 1; i < lines.size(); ++i) {
    const auto f = loco_adjust::split_fields(lines[i]);
    if (f[3] == "NA") continue;
    keys.push_back(loco_key(f[0], f[1]));
    y.push_back(std::strtod(f[3].c_str(), nullptr));
    age.push_back(std::strtod(f[4].c_str(), nullptr));
    line_of.push_back(static_cast<int>(i));
  }
  loco_predictions p;
  loco_error err;
  ASSERT_TRUE(read_loco_predictions(cli::fixture("loco/pred.loco"), keys, p, &err)) << loco_error_text(err);
  EXPECT_EQ(p.absent, 1);
  EXPECT_EQ(p.ignored, 2);  // the stranger, and individual 8 (no trait, so not analysed)
  std::vector<char> usable;
  EXPECT_EQ(loco_usable(p, p.chromosomes(), usable), 2);

  std::vector<double> ys, X;
  std::vector<size_t> who;
  for (size_t i = 0; i < keys.size(); ++i)
    if (usable[i]) who.push_back(i);
  const int n = static_cast<int>(who.size());
  for (size_t i : who) ys.push_back(y[i]);
  for (size_t i : who) X.push_back(age[i]);
  // X is stored column by column: 57 ages, 57 ones for the intercept, then zeros up to four
  // columns, 228 values. XtX and Xty are sized for four columns too, though only two are filled.
  X.insert(X.end(), who.size(), 1.0);
  X.resize(X.size() + 2 * who.size(), 0.0);
  std::vector<double> r(who.size()), XtX(16), Xty(4);
  double rss = 0;
  ASSERT_EQ(normal_residuals(r.data(), ys.data(), n, X.data(), XtX.data(), Xty.data(), 2, 4, &rss), 1);
  // Three numberings meet here: k counts usable individuals and indexes r, who[k] indexes keys and
  // the predictions, and line_of turns that into a line of the file.
  for (int c : p.chromosomes())
    for (size_t k = 0; k < who.size(); ++k)
      EXPECT_NEAR(trait_of(res.files[c - 1], line_of[who[k]]), r[k] - p.of(c)[who[k]], 1e-12)
          << "chromosome " << c << " line " << line_of[who[k]];
}

TEST(LocoAdjust, AdjustedFilesScanWithTheCovariates) {
  cli::work_dir dir;
  const loco_adjust::outcome res = build(dir);
  for (const std::string& f : res.files) {
    const cli::result r = cli::run_in(dir, {"--pheno", f, "--npheno", "y", "--ncovar", "age", "--geno",
                                            cli::fixture("loco/geno.gen"), "--out", "r.txt",
                                            "--method-mean", "--no-progress"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("# will analyse data for 57 individuals"), std::string::npos) << r.out;
    // A header and one row for each of the 12 markers.
    EXPECT_EQ(cli::lines(dir.read("r.txt")).size(), 13u);
  }
}

}  // namespace
