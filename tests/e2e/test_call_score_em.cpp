// End-to-end runs of the called-genotype, score and maximum-likelihood tests on
// a 16-individual fixture. Expected values were computed independently in R on
// the same data: the called-genotype columns by lm on the called individuals
// only, the score columns from the score and information formulas
// (bench/score_reference.R), the
// ML columns from a direct maximisation of the mixture likelihood (optim,
// polished by nlminb). The qqnormal phenotype is the Blom normal score of the
// residual scaled by 0.7413011 times its interquartile range.
//
// Markers: rs_mod (moderate uncertainty) and rs_mod_swap (the same with the
// alleles exchanged), rs_heavy (heavy uncertainty, nobody reaches 0.9), rs_hard
// (no uncertainty), rs_edge (calling thresholds: 0.9 exactly is called, 0.8999
// is not, (0.95, 0.95, 0) ties on the raw values, (2, 1, 1) is AA), rs_ties
// (ties for the largest probability under --call-thresh 0.4), rs_allBB.
//
// Expected-row tokens: a number agrees to 1e-5 relative (six significant
// digits in the file); "~x" agrees to 1e-4 (EM stops on a relative change of
// 1e-6 in the slope); "#" is an iteration count from 2 to 499; "*" is anything;
// "nan" also matches "-nan"; any other word must match exactly.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include "e2e/cli_fixture.h"

namespace {

void expect_field(const std::string& got, const std::string& want, const std::string& at) {
  double w = 0, g = 0;
  if (want == "*") return;
  if (want == "#") {
    const bool ok = cli::as_number(got, &g) && g == std::floor(g) && g >= 2 && g < 500;
    EXPECT_TRUE(ok) << at;
  } else if (want == "nan") {
    EXPECT_TRUE(got == "nan" || got == "-nan") << at;
  } else if (want[0] == '~' && cli::as_number(want.substr(1), &w)) {
    ASSERT_TRUE(cli::as_number(got, &g)) << at;
    EXPECT_NEAR(g, w, 1e-4 * std::fabs(w)) << at;
  } else if (cli::as_number(want, &w)) {
    ASSERT_TRUE(cli::as_number(got, &g)) << at;
    EXPECT_NEAR(g, w, 1e-5 * std::fabs(w) + 1e-12) << at;
  } else {
    EXPECT_EQ(got, want) << at;
  }
}

struct run_case {
  std::string name;
  std::vector<std::string> options;
  std::string header;
  std::vector<std::string> rows;
};

const std::string kFixed = "id1 id2 pos alleleA alleleB meanAA meanAB meanBB";

const std::vector<run_case> kRuns = {
    {"all_three_tests_both_versions",
     {"--method-call", "--method-score", "--method-ML", "--qqnormal", "--compute-rSqHat"},
     kFixed + " rSqHat call.ncalled normal.call.beta normal.call.se normal.call.p"
              " qqnormal.call.beta qqnormal.call.se qqnormal.call.p"
              " normal.score.beta normal.score.se normal.score.p normal.score.info"
              " qqnormal.score.beta qqnormal.score.se qqnormal.score.p"
              " normal.ML.nits normal.ML.beta normal.ML.se normal.ML.p"
              " qqnormal.ML.nits qqnormal.ML.beta qqnormal.ML.se qqnormal.ML.p",
     {
         "snp1 rs_mod 1000 A G 5.71 6.65 3.64 0.5621872744 4 -0.3806818182 0.8455797806 "
         "0.6966586271 -0.4047724113 0.6070968967 0.5735631001 0.2984113238 0.4977584726 "
         "0.5488326536 0.5071763972 0.2025000703 0.4128732458 0.6238045588 # ~0.3121944157 "
         "~0.4705636091 ~0.5070437673 # ~0.2119390834 ~0.3910526148 ~0.5878386482",
         "snp2 rs_mod_swap 2000 G A 3.64 6.65 5.71 0.5621872744 4 0.3806818182 0.8455797806 "
         "0.6966586271 0.4047724113 0.6070968967 0.5735631001 -0.2984113238 0.4977584726 "
         "0.5488326536 0.5071763972 -0.2025000703 0.4128732458 0.6238045588 # ~-0.3121944116 "
         "~0.4705636028 ~0.5070437673 # ~-0.2119390833 ~0.3910526147 ~0.5878386482",
         "snp3 rs_heavy 3000 C T 6.22 6.66 3.12 0.1826875492 NA NA NA NA NA NA NA 0.5758806062 "
         "0.796687903 0.4697760896 0.1848176861 0.4232582458 0.6493955116 0.5145478355 # "
         "~1.287104838 ~1.080816403 ~0.2337071636 # ~1.085887007 ~0.977580467 ~0.2666585754",
         "snp4 rs_hard 4000 A C 6 7 3 1 16 0.3925925926 0.4120009199 0.3568079907 0.2974201718 "
         "0.3383965776 0.3942853348 0.3925925926 0.4251517003 0.3557895867 0.7304055448 "
         "0.2974201718 0.3476071439 0.3922071323 2 ~0.3925925816 ~0.3915261697 ~0.3159941768 2 "
         "~0.297420164 ~0.3208392125 ~0.3539229515",
         "snp5 rs_edge 5000 G T 6.4399 6.2301 3.33 0.7867662041 12 0.6154891304 0.4606495258 "
         "0.211113761 0.4967364332 0.374405422 0.2140948034 0.4808255481 0.4574058675 0.293166241 "
         "0.5571967015 0.389782012 0.3797462165 0.3046900562 # ~0.5074228688 ~0.4290971651 "
         "~0.2369930681 # ~0.4111723226 ~0.3559470842 ~0.2480289503",
         "snp6 rs_ties 6000 A T 6.01 5.33 4.66 0.2504897941 NA NA NA NA NA NA NA 0.2000938584 "
         "0.6002857533 0.7388844315 0.3056715719 0.1858967892 0.5036499979 0.7120538179 # "
         "~0.2674776068 ~0.6532304496 ~0.6821955257 # ~0.2509568841 ~0.548574297 ~0.647332474",
         "snp7 rs_allBB 7000 C G 0 0 16 nan NA NA NA NA NA NA NA NA NA NA NA NA NA NA NA NA NA NA "
         "NA NA NA NA",
     }},
    // Without the normal version the qqnormal block carries call.ncalled.
    {"call_qqnormal_only",
     {"--no-normal", "--qqnormal", "--method-call"},
     kFixed + " call.ncalled qqnormal.call.beta qqnormal.call.se qqnormal.call.p",
     {
         "snp1 rs_mod 1000 A G 5.71 6.65 3.64 4 -0.4047724113 0.6070968967 0.5735631001",
         "snp2 rs_mod_swap 2000 G A 3.64 6.65 5.71 4 0.4047724113 0.6070968967 0.5735631001",
         "snp3 rs_heavy 3000 C T 6.22 6.66 3.12 NA NA NA NA",
         "snp4 rs_hard 4000 A C 6 7 3 16 0.2974201718 0.3383965776 0.3942853348",
         "snp5 rs_edge 5000 G T 6.4399 6.2301 3.33 12 0.4967364332 0.374405422 0.2140948034",
         "snp6 rs_ties 6000 A T 6.01 5.33 4.66 NA NA NA NA",
         "snp7 rs_allBB 7000 C G 0 0 16 NA NA NA NA",
     }},
    {"call_threshold_0.4",
     {"--method-call", "--call-thresh", "0.4"},
     kFixed + " call.ncalled normal.call.beta normal.call.se normal.call.p",
     {
         "snp1 rs_mod 1000 A G 5.71 6.65 3.64 16 0.3925925926 0.4120009199 0.3568079907",
         "snp2 rs_mod_swap 2000 G A 3.64 6.65 5.71 16 -0.3925925926 0.4120009199 0.3568079907",
         "snp3 rs_heavy 3000 C T 6.22 6.66 3.12 16 0.04635761589 0.4018055847 0.9097877624",
         "snp4 rs_hard 4000 A C 6 7 3 16 0.3925925926 0.4120009199 0.3568079907",
         "snp5 rs_edge 5000 G T 6.4399 6.2301 3.33 14 0.577991453 0.4045989212 0.1786408803",
         "snp6 rs_ties 6000 A T 6.01 5.33 4.66 12 0.07880434783 0.4815628356 0.8732723088",
         "snp7 rs_allBB 7000 C G 0 0 16 NA NA NA NA",
     }},
};

// Genotypes known exactly (1,000 individuals, allele frequency 0.5, every
// triple 0/1): the score test's information is then Sxx / s2, so its estimate
// is the least-squares slope of the mean test, its statistic (beta / se)^2 is
// R^2 (N - 2) and normal.score.info is (1 - R^2)(N - 2) / (N + 2), at any
// strength of association. Six traits y = b g + e, e a fixed pseudo-normal
// draw, give R^2 from 0.03 to 0.5; R^2 is computed here from the values as
// written. (When the information also lost 2 Sgy^2 / (N s2^2), info read 0.90,
// 0.53 and 0.11 at R^2 0.03, 0.14 and 0.23, beta was 7%, 38% and 85% too
// large, and the test failed on the three stronger traits.)
TEST(CallScoreMl, ExactGenotypesScoreIsTheMeanTest) {
  const int n = 1000;
  const double slopes[] = {0.32, 0.62, 0.82, 1.0, 1.2, 1.42};  // R^2 0.032 to 0.494
  const int traits = static_cast<int>(std::size(slopes));
  std::vector<int> g(n);
  std::vector<double> e(n);
  std::uint64_t state = 12345;
  auto unif = [&state] {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return ((state >> 11) + 0.5) / 9007199254740992.0;
  };
  for (int i = 0; i < n; ++i) {
    g[i] = i % 4 == 0 ? 0 : i % 4 == 3 ? 2 : 1;
    e[i] = std::sqrt(-2 * std::log(unif())) * std::cos(2 * M_PI * unif());
  }
  std::string pheno = "FID IID missing", geno = "1 exact 1 A G";
  for (int k = 0; k < traits; ++k) pheno += " y" + std::to_string(k);
  pheno += "\n";
  std::vector<std::vector<double>> y(traits, std::vector<double>(n));
  for (int i = 0; i < n; ++i) {
    pheno += "f" + std::to_string(i) + " i" + std::to_string(i) + " 0";
    for (int k = 0; k < traits; ++k) {
      char v[32];
      std::snprintf(v, sizeof v, "%.6f", slopes[k] * g[i] + e[i]);
      pheno += std::string(" ") + v;
      y[k][i] = std::strtod(v, nullptr);
    }
    pheno += "\n";
    geno += g[i] == 0 ? " 1 0 0" : g[i] == 1 ? " 0 1 0" : " 0 0 1";
  }
  cli::work_dir dir;
  dir.write("p.txt", pheno);
  dir.write("g.gen", geno + "\n");
  double gm = 0;
  for (int v : g) gm += v / static_cast<double>(n);
  for (int k = 0; k < traits; ++k) {
    double ym = 0;
    for (double v : y[k]) ym += v / n;
    double sxx = 0, sxy = 0, syy = 0;
    for (int i = 0; i < n; ++i) {
      sxx += (g[i] - gm) * (g[i] - gm);
      sxy += (g[i] - gm) * (y[k][i] - ym);
      syy += (y[k][i] - ym) * (y[k][i] - ym);
    }
    const double r2 = sxy * sxy / (sxx * syy);
    const std::string what = "y" + std::to_string(k) + " R^2 " + std::to_string(r2);
    const cli::result r =
        cli::run_in(dir, {"--pheno", "p.txt", "--npheno", "y" + std::to_string(k), "--geno",
                          "g.gen", "--out", "o.txt", "--method-mean", "--method-score",
                          "--no-progress"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto rows = cli::lines(dir.read("o.txt"));
    ASSERT_EQ(rows.size(), 2u);
    const auto head = cli::split(rows[0]), row = cli::split(rows[1]);
    auto value = [&](const std::string& word) {
      for (size_t c = 0; c < head.size(); ++c)
        if (head[c] == word) {
          double v = 0;
          EXPECT_TRUE(cli::as_number(row[c], &v)) << what << " " << word << ": " << row[c];
          return v;
        }
      ADD_FAILURE() << "no column " << word;
      return 0.0;
    };
    const double mean_beta = value("normal.mean.beta"), beta = value("normal.score.beta"),
                 se = value("normal.score.se"), info = value("normal.score.info");
    EXPECT_NEAR(beta, mean_beta, 1e-5 * std::fabs(mean_beta)) << what;
    EXPECT_NEAR(beta, sxy / sxx, 1e-5 * std::fabs(beta)) << what;
    const double ratio = (1 - r2) * (n - 2) / (n + 2);
    EXPECT_NEAR(info, ratio, 1e-5 * ratio) << what;
    EXPECT_NEAR((beta / se) * (beta / se), r2 * (n - 2), 3e-5 * r2 * (n - 2)) << what;
  }
}

TEST(CallScoreMl, ResultsFileMatchesIndependentFits) {
  for (const auto& rc : kRuns) {
    cli::work_dir dir;
    std::vector<std::string> args = {"--pheno", cli::fixture("callscore_pheno.txt"),
                                     "--geno",  cli::fixture("callscore_geno.txt"),
                                     "--out",   "out.txt"};
    args.insert(args.end(), rc.options.begin(), rc.options.end());
    const cli::result res = cli::run_in(dir, args);
    ASSERT_EQ(res.status, 0) << rc.name << "\n" << res.out << res.err;
    const auto lines = cli::lines(dir.read("out.txt"));
    ASSERT_EQ(lines.size(), rc.rows.size() + 1) << rc.name;
    EXPECT_EQ(lines[0], rc.header) << rc.name;
    for (size_t i = 0; i < rc.rows.size(); ++i) {
      const auto got = cli::split(lines[i + 1]);
      const auto want = cli::split(rc.rows[i]);
      const std::string where = rc.name + " row " + std::to_string(i + 1);
      ASSERT_EQ(got.size(), want.size()) << where << ": " << lines[i + 1];
      for (size_t f = 0; f < want.size(); ++f)
        expect_field(got[f], want[f],
                     where + " field " + std::to_string(f + 1) + " '" + got[f] + "'");
    }
  }
}

}  // namespace
