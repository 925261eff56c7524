// End-to-end runs of the case/control and interaction analyses on the bin_ and
// int_ fixtures. The expected rows were formed independently in R (glm binomial,
// lm, the sandwich formula by hand, the mean test in closed form) and printed
// with "%g", the six-significant-digit form of the results file.
#include <filesystem>

#include "e2e/cli_fixture.h"

namespace {

// Builds the command line of a case/control run against the bin_ fixtures. Each covariate gets its
// own --ncovar flag, and an empty list gives a model without covariates. The choice of covariates
// also decides who is analysed: the fixture leaves 31 individuals without covariates but 30 with
// c1 and c2, because one line lacks c2.
std::vector<std::string> bin_args(const std::string& threshold,
                                  const std::vector<std::string>& covars) {
  std::vector<std::string> a{"--pheno", cli::fixture("bin_pheno.txt"), "--npheno", "y",
                             "--geno", cli::fixture("bin_geno.txt"), "--method-binary", threshold,
                             "--out", "out.txt", "--no-progress"};
  for (const auto& c : covars) {
    a.push_back("--ncovar");
    a.push_back(c);
  }
  return a;
}

// The order c1, c2 matters: the program tests only the first covariate for interaction and uses
// the rest for adjustment, so swapping them would change both the expected rows and the warning
// text.
std::vector<std::string> int_args(bool robust) {
  std::vector<std::string> a{"--pheno", cli::fixture("int_pheno.txt"), "--npheno", "y",
                             "--ncovar", "c1", "--ncovar", "c2",
                             "--geno", cli::fixture("int_geno.txt"), "--method-interaction",
                             "--out", "out.txt", "--no-progress"};
  if (robust) a.push_back("--method-robust");
  return a;
}

// Column of a results file by header word, one entry per row.
std::vector<std::string> column(const std::string& text, const std::string& word) {
  // Fields are split on runs of whitespace, and at() does the bounds checks: an empty text throws
  // at the header. An unknown word leaves k at the header's length, so a row no wider than the
  // header throws instead of yielding a wrong column.
  std::vector<std::string> rows = cli::lines(text), col;
  auto fields = [](const std::string& line) {
    std::vector<std::string> f;
    std::istringstream in(line);
    std::string w;
    while (in >> w) f.push_back(w);
    return f;
  };
  const std::vector<std::string> head = fields(rows.at(0));
  size_t k = 0;
  while (k < head.size() && head[k] != word) ++k;
  for (size_t r = 1; r < rows.size(); ++r) col.push_back(fields(rows[r]).at(k));
  return col;
}

}  // namespace

// Checks the console report and the results file byte for byte, so a changed digit, column or line
// order fails. The genotype columns of each marker add up to the 30 analysed individuals, for
// example 13.78 + 11.95 + 4.27 for rs1. For rs5 they are 16, 0 and 14, exactly the control and
// case counts.
TEST(BinaryCli, LogisticColumnsAndPrefitReport) {
  cli::work_dir dir;
  const cli::result r = cli::run_in(dir, bin_args("11.5", {"c1", "c2"}));
  ASSERT_EQ(r.status, 0) << r.err;
  // Markers that cannot be fitted give NA fields only: the run still ends with status 0 and writes
  // nothing to stderr.
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find("# running binary analysis using logistic mean method\n"), std::string::npos);
  // 30 analysed individuals: the 31st line has no phenotype, the 32nd no c2.
  EXPECT_NE(r.out.find("# for binary phenotype, 14 individuals have phenotype >= 11.5\n"
                       "#                   and 16 individuals have phenotype < 11.5\n"
                       "# prefitted logistic model using 5 Fisher scoring iterations\n"
                       "# logit(risk) = -4.79119\n"
                       "#               +0.117454 * [ c1 ]\n"
                       "#               -1.42929 * [ c2 ]\n"
                       "# opening output file [ out.txt ]\n"),
            std::string::npos)
      << r.out;
  // rs5 separates cases from controls perfectly, rs4 is monomorphic.
  EXPECT_EQ(dir.read("out.txt"),
            "id1 id2 pos alleleA alleleB meanAA meanAB meanBB binary.mean.nits binary.mean.beta "
            "binary.mean.se binary.mean.p\n"
            "1 rs1 1000 A G 13.78 11.95 4.27 4 -0.394092 0.92961 0.671615\n"
            "1 rs2 2000 A G 8.95 12.59 8.46 4 -0.778467 0.704607 0.269236\n"
            "1 rs3 3000 A G 13.16 12.41 4.43 3 -0.129282 1.14327 0.909966\n"
            "1 rs5 5000 A C 16 0 14 NA NA NA NA\n"
            "1 rs4 4000 C T 0 0 30 NA NA NA NA\n");
}

// Each row must end with its own exit status and message. The third row has both cases and
// controls, so it passes the variation check and stops later, in the covariate-only fit.
TEST(BinaryCli, FatalSetupsStopBeforeTheResultsFile) {
  struct row {
    const char* what;
    std::string threshold;
    std::vector<std::string> covars;
    int status;
    std::string err;
    std::string out;  // last console lines before the stop
  };
  // The two counts of a row add up to the individuals analysed: 31 without covariates or with sep,
  // 30 with c1 and c2. The value -1.5 also shows that a negative threshold is read as a number,
  // not as an option.
  const row rows[] = {
      {"threshold above every phenotype", "100", {}, 244,
       "!\n! fatal error : no variation in binary trait\n!\n",
       "# for binary phenotype, 0 individuals have phenotype >= 100\n"
       "#                   and 31 individuals have phenotype < 100\n"},
      {"threshold below every phenotype", "-1.5", {"c1", "c2"}, 244,
       "!\n! fatal error : no variation in binary trait\n!\n",
       "# for binary phenotype, 30 individuals have phenotype >= -1.5\n"
       "#                   and 0 individuals have phenotype < -1.5\n"},
      {"covariate that separates the trait", "11.5", {"sep"}, 250,
       "!\n! fatal error : failed to fit logistic model\n!\n",
       "# for binary phenotype, 15 individuals have phenotype >= 11.5\n"
       "#                   and 16 individuals have phenotype < 11.5\n"},
  };
  for (const row& w : rows) {
    // A fresh directory per row, so an out.txt found below can only come from this run.
    cli::work_dir dir;
    const cli::result r = cli::run_in(dir, bin_args(w.threshold, w.covars));
    EXPECT_EQ(r.status, w.status) << w.what;
    EXPECT_EQ(r.err, w.err) << w.what;
    // Only the tail of the console text is compared, which also proves that nothing, such as the
    // prefit report, was printed after the counts. The size assertion has to come first: with
    // shorter output the unsigned subtraction would wrap and substr would throw.
    const size_t n = w.out.size();
    ASSERT_GE(r.out.size(), n) << w.what;
    EXPECT_EQ(r.out.substr(r.out.size() - n), w.out) << w.what << "\n" << r.out;
    EXPECT_FALSE(std::filesystem::exists(dir.file("out.txt"))) << w.what;
  }
}

// Rare alleles among 10 cases of 1,000 (tests/unit/test_method_logistic.cpp
// tells where the markers come from): the six that an undamped Fisher
// iteration lost to NA now match R's glm; the separated null5 stays NA. The
// file has six significant digits and the standard error is taken at the
// point before the last update, hence the tolerance.
TEST(BinaryCli, RareAllelesInFewCasesMatchGlm) {
  cli::work_dir dir;
  const cli::result r = cli::run_in(
      dir, {"--pheno", cli::fixture("rare_case_pheno.txt"), "--npheno", "case", "--geno",
            cli::fixture("rare_case_geno.gen.gz"), "--method-binary", "1", "--out", "out.txt",
            "--no-progress"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("# for binary phenotype, 10 individuals have phenotype >= 1\n"),
            std::string::npos)
      << r.out;
  struct row {
    const char* marker;
    double beta, se, p;  // glm; 0 for NA
  };
  // Rows must stay in the order of the results file, since they are matched by index and the
  // marker name is then asserted.
  const row rows[] = {
      {"null6446", 6.19258, 2.2276, 0.00543704},  {"null11800", 5.48863, 1.0817, 3.8939e-07},
      {"null5596", 5.10825, 1.57047, 0.0011432},  {"null2068", 3.50338, 1.08955, 0.00130249},
      {"null1708", 2.59987, 0.723933, 0.000329006}, {"null917", 1.83219, 0.987778, 0.0636169},
      {"null5", 0, 0, 0},                         {"null9", 1.89929, 1.10206, 0.084816},
  };
  const std::string out = dir.read("out.txt");
  const auto ids = column(out, "id2"), nits = column(out, "binary.mean.nits");
  const auto beta = column(out, "binary.mean.beta"), se = column(out, "binary.mean.se"),
             p = column(out, "binary.mean.p");
  ASSERT_EQ(ids.size(), std::size(rows));
  for (size_t k = 0; k < ids.size(); ++k) {
    const row& w = rows[k];
    ASSERT_EQ(ids[k], w.marker);
    // A beta of 0 marks the expected NA row. Joining the four fields checks them in one
    // comparison.
    if (w.beta == 0) {
      EXPECT_EQ(nits[k] + beta[k] + se[k] + p[k], "NANANANA") << w.marker;
      continue;
    }
    // stoi and stod throw on NA, so a marker that loses its fit fails here too.
    EXPECT_LE(std::stoi(nits[k]), 19) << w.marker;
    // Tolerances are relative and rely on each expected beta being positive; a negative one would
    // need its absolute value.
    EXPECT_NEAR(std::stod(beta[k]), w.beta, 1e-5 * w.beta) << w.marker;
    EXPECT_NEAR(std::stod(se[k]), w.se, 1e-5 * w.se) << w.marker;
    // p gets a wider tolerance because it magnifies small shifts in beta / se: for null11800,
    // where that ratio is 5.07, a relative change grows about 27-fold in p.
    EXPECT_NEAR(std::stod(p[k]), w.p, 1e-4 * w.p) << w.marker;
  }
}

// Both runs share the genotype counts and the mean-test block; --method-robust changes only what
// follows them. For rs1 the interaction estimate stays -0.137296 while its standard error goes
// from 0.079631 to 0.0623377.
TEST(InteractionCli, OrdinaryAndRobustBlocks) {
  const std::string counts[] = {"1 rs1 1000 A G 13.78 11.95 4.27 0.0439165 0.51914 0.933186",
                                "1 rs2 2000 A G 8.95 12.59 8.46 -0.020843 0.367649 0.955193",
                                "1 rs3 3000 A G 13.16 12.41 4.43 0.432526 0.627581 0.496372",
                                "1 rs4 4000 C T 0 0 30 NA NA NA"};
  const std::string head =
      "id1 id2 pos alleleA alleleB meanAA meanAB meanBB normal.mean.beta normal.mean.se "
      "normal.mean.p ";
  struct row {
    bool robust;
    std::string header;
    // Each string starts with a space because it is appended directly to the shared part of the
    // row.
    std::vector<std::string> values;  // per marker, after the mean block
  };
  const row rows[] = {
      {false, "interaction.beta interaction.se interaction.p",
       {" -0.137296 0.079631 0.0970259", " 0.0444362 0.0445804 0.328428",
        " -0.0110791 0.0783426 0.888673", " NA NA NA"}},
      {true,
       "snp.beta snp.se snp.p interaction.beta interaction.se interaction.p cov.snp.interaction",
       {" 6.61042 2.93876 0.03354 -0.137296 0.0623377 0.0370751 -0.180623",
        " -2.25458 1.35398 0.108368 0.0444362 0.0302089 0.153776 -0.0396905",
        " 1.04235 2.39987 0.667769 -0.0110791 0.0543964 0.840258 -0.127159",
        " NA NA NA NA NA NA NA"}},
  };
  std::vector<std::vector<std::string>> estimates;
  for (const row& w : rows) {
    cli::work_dir dir;
    const cli::result r = cli::run_in(dir, int_args(w.robust));
    ASSERT_EQ(r.status, 0) << r.err;
    // The warning is expected on the console output, not on stderr, and in both runs.
    EXPECT_NE(r.out.find("!\n! warning : only first covariate [ c1 ] will be tested for "
                         "interaction\n!         : other covariates are used for adjustment "
                         "only\n!\n"),
              std::string::npos)
        << r.out;
    std::string want = head + w.header + "\n";
    for (size_t k = 0; k < 4; ++k) want += counts[k] + w.values[k] + "\n";
    const std::string got = dir.read("out.txt");
    EXPECT_EQ(got, want) << (w.robust ? "robust" : "ordinary");
    estimates.push_back(column(got, "interaction.beta"));
  }
  // The sandwich formula replaces the variance, not the coefficients, so the printed estimates
  // must be identical, including the NA of monomorphic rs4.
  EXPECT_EQ(estimates[0], estimates[1]);
}
