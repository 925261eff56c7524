// Logistic regression of the case/control trait by Fisher scoring, and the
// case/control set-up before the scan (split, prefit, report, exit statuses).
//
// Reference values: R's glm(family = binomial, control = glm.control(epsilon =
// 1e-15, maxit = 200)) on the analysed individuals of bin_pheno.txt (31 with no
// covariate or c1 alone, 30 with c1 and c2, whose 32nd line lacks c2) with the
// trait y >= 11.5, and the centred dosage of bin_geno.txt; p is the upper
// chi-squared(1) tail of (beta / se)^2. Iteration
// counts come from an R transcription of the scoring loop (stop after an update
// whose squared length is <= 1e-10, fail at twenty updates).
#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <sstream>

#include "exit_status.h"
#include "methods.h"
#include "phases.h"
#include "unit/assoc_fixture.h"

namespace {

const char* const kCovars[] = {"c1", "c2"};

assoc::data_set bin_data(int nc, const std::string& extra = "") {
  std::vector<std::string> cov(kCovars, kCovars + nc);
  if (!extra.empty()) cov = {extra};
  return assoc::load(std::string(KORVALINE_FIXTURES) + "/bin_pheno.txt",
                     std::string(KORVALINE_FIXTURES) + "/bin_geno.txt", "y", cov);
}

ivec split(const assoc::data_set& ds, double T) {
  ivec b(ds.n);
  for (int i = 0; i < ds.n; ++i) b[i] = ds.y[i] >= T ? 1 : 0;
  return b;
}

void expect_rel(double got, double want, double tol, const std::string& what) {
  EXPECT_NEAR(got, want, tol * std::fabs(want)) << what;
}

// Markers of bin_geno.txt by position: rs1, rs2, rs3, rs5 (separates cases and
// controls perfectly), rs4 (monomorphic).
enum { rs1, rs2, rs3, rs5_separating, rs4_monomorphic };

}  // namespace

TEST(Logistic, PrefitMatchesCovariateOnlyGlm) {
  struct row {
    int nc;
    int nits;
    std::vector<double> coef;  // covariates, then intercept
  };
  const row rows[] = {
      {0, 3, {std::log(15.0 / 16.0)}},  // log odds of the case fraction
      {1, 5, {0.098378962721347649, -4.73599256610468}},
      {2, 5, {0.11745402985746763, -1.4292910768737852, -4.7911949667553859}},
  };
  for (const row& r : rows) {
    assoc::data_set ds = bin_data(r.nc);
    ASSERT_EQ(ds.n, r.nc < 2 ? 31 : 30);
    assoc::design g = assoc::make_design(ds, r.nc, ds.y);
    std::vector<double> coef(r.nc + 1, 0.0);
    const dvec zeros(ds.n, 0.0);
    const int k = method_logistic(split(ds, 11.5), zeros, ds.n, g.X.data(), r.nc, coef.data(),
                                  true, nullptr, nullptr, nullptr);
    EXPECT_EQ(k, r.nits) << "nc " << r.nc;
    for (int j = 0; j <= r.nc; ++j)
      expect_rel(coef[j], r.coef[j], 1e-8, "nc " + std::to_string(r.nc) + " coef " + std::to_string(j));
  }
}

TEST(Logistic, MarkerFitMatchesGlm) {
  struct row {
    int nc, marker, nits;
    double beta, se, p;
  };
  const row rows[] = {
      {0, rs1, 3, 0.14638853665318941, 0.79554350082994707, 0.85400504096516072},
      {0, rs2, 3, -0.091079714238554585, 0.56770935048206039, 0.87253944103453607},
      {0, rs3, 3, -0.75028121145892768, 0.97900420163812585, 0.44345510772566182},
      {1, rs1, 3, -0.17997320000678482, 0.84970447307450492, 0.83225774982692791},
      {1, rs2, 4, -0.59065023357022384, 0.66961227398495282, 0.3777346459664882},
      {1, rs3, 3, 0.012693436144496298, 1.1028973817045147, 0.99081721173365345},
      {2, rs1, 4, -0.39409227018265913, 0.92960976714415366, 0.67161466661455749},
      {2, rs2, 4, -0.77846733306220073, 0.70460744953746979, 0.26923578991988245},
      {2, rs3, 3, -0.12928231693474654, 1.1432721022651284, 0.90996636289559341},
  };
  for (int nc = 0; nc <= 2; ++nc) {
    assoc::data_set ds = bin_data(nc);
    assoc::design g = assoc::make_design(ds, nc, ds.y);
    const ivec b = split(ds, 11.5);
    std::vector<double> coef(nc + 1, 0.0);
    ASSERT_GT(method_logistic(b, ds.d[0], ds.n, g.X.data(), nc, coef.data(), true, nullptr,
                              nullptr, nullptr),
              0);
    const std::vector<double> prefit = coef;
    // Markers in reverse order: every fit starts from the prefit, not from the last marker.
    for (auto it = std::rbegin(rows); it != std::rend(rows); ++it) {
      const row& r = *it;
      if (r.nc != nc) continue;
      const std::string what = "nc " + std::to_string(nc) + " marker " + ds.marker[r.marker];
      double beta = 0, se = 0, p = 0;
      const int k = method_logistic(b, ds.d[r.marker], ds.n, g.X.data(), nc, coef.data(), false,
                                    &beta, &se, &p);
      EXPECT_EQ(k, r.nits) << what;
      expect_rel(beta, r.beta, 1e-6, what + " beta");
      expect_rel(se, r.se, 1e-6, what + " se");
      expect_rel(p, r.p, 1e-6, what + " p");
      EXPECT_EQ(coef, prefit) << what;
      // The marker's dosage occupies the first spare column of the design.
      for (int i = 0; i < ds.n; ++i) ASSERT_EQ(g.X[(nc + 1) * ds.n + i], ds.d[r.marker][i]);
    }
  }
}

TEST(Logistic, SeparationAndMonomorphicMarkersFail) {
  for (int nc = 0; nc <= 2; ++nc) {
    assoc::data_set ds = bin_data(nc);
    assoc::design g = assoc::make_design(ds, nc, ds.y);
    const ivec b = split(ds, 11.5);
    std::vector<double> coef(nc + 1, 0.0);
    ASSERT_GT(method_logistic(b, ds.d[0], ds.n, g.X.data(), nc, coef.data(), true, nullptr,
                              nullptr, nullptr),
              0);
    for (int marker : {rs5_separating, rs4_monomorphic}) {
      double beta = 0, se = -1, p = -1;
      EXPECT_EQ(method_logistic(b, ds.d[marker], ds.n, g.X.data(), nc, coef.data(), false, &beta,
                                &se, &p),
                0)
          << "nc " << nc << " marker " << ds.marker[marker];
      EXPECT_EQ(se, -1);
      EXPECT_EQ(p, -1);
    }
  }
}

// Rare alleles in a trait with few cases: eight markers of a null set made by
// bench/gen_null.cpp (1,000 individuals, 10 cases, allele frequency 0.005 to
// 0.05, quality 0.3 to 1, seed 41), in rare_case_*. Without step halving the
// Fisher iteration from the prefit runs away on the first six (slopes of 15,
// -140, 6000, ...) and they were NA. Reference: R's glm.fit(cbind([c1,] 1, d),
// case, binomial(), control = glm.control(epsilon = 1e-14, maxit = 200)), se
// from the information at glm's estimate, p the chi-squared(1) tail of
// (beta / se)^2. null5 is separated (no case carries the allele; a linear
// program finds a separating direction), null9 converged before too.
TEST(Logistic, RareAlleleInFewCasesConvergesToGlm) {
  struct row {
    int nc;
    const char* marker;
    double beta, se, p;
  };
  const row rows[] = {
      {0, "null6446", 6.1925756654851165, 2.2276000613184008, 0.0054370359584525177},
      {0, "null11800", 5.4886332067073988, 1.0817016807108895, 3.8938972210350697e-07},
      {0, "null5596", 5.1082492989332087, 1.5704715887021572, 0.0011432017186648797},
      {0, "null2068", 3.5033830627010345, 1.0895530698950644, 0.0013024865895658357},
      {0, "null1708", 2.5998740483386964, 0.72393252544161313, 0.0003290061660710269},
      {0, "null917", 1.8321857749253312, 0.98777835371463574, 0.063616912842087703},
      {0, "null9", 1.8992906582845941, 1.102059644085819, 0.084816039844062927},
      {1, "null6446", 6.342765486745396, 2.2541231545004972, 0.0048951993631105991},
      {1, "null11800", 5.5115487954547229, 1.0862618989679407, 3.8981082080820885e-07},
      {1, "null5596", 5.150288602201905, 1.5540727926760118, 0.00091952170787473796},
      {1, "null2068", 3.5024076150225425, 1.0906736762891693, 0.0013216659331825682},
      {1, "null1708", 2.6410485914472934, 0.72903250461061975, 0.00029157089153475195},
      {1, "null917", 1.8213077381779716, 0.9872368535680307, 0.065058797398204762},
      {1, "null9", 1.8987695351051261, 1.1051010190061221, 0.085762622416692275},
  };
  for (int nc = 0; nc <= 1; ++nc) {
    assoc::data_set ds = assoc::load(std::string(KORVALINE_FIXTURES) + "/rare_case_pheno.txt",
                                     std::string(KORVALINE_FIXTURES) + "/rare_case_geno.gen.gz",
                                     "case", nc ? std::vector<std::string>{"c1"}
                                                : std::vector<std::string>{});
    ASSERT_EQ(ds.n, 1000);
    ASSERT_EQ(ds.marker.size(), 8u);
    assoc::design g = assoc::make_design(ds, nc, ds.y);
    const ivec b = split(ds, 1);
    std::vector<double> coef(nc + 1, 0.0);
    ASSERT_GT(method_logistic(b, ds.d[0], ds.n, g.X.data(), nc, coef.data(), true, nullptr,
                              nullptr, nullptr),
              0);
    for (size_t m = 0; m < ds.marker.size(); ++m) {
      const std::string what = "nc " + std::to_string(nc) + " " + ds.marker[m];
      double beta = 0, se = 0, p = 0;
      const int k = method_logistic(b, ds.d[m], ds.n, g.X.data(), nc, coef.data(), false, &beta,
                                    &se, &p);
      if (ds.marker[m] == "null5") {
        EXPECT_EQ(k, 0) << what;
        continue;
      }
      const row* r = nullptr;
      for (const row& x : rows)
        if (x.nc == nc && ds.marker[m] == x.marker) r = &x;
      ASSERT_NE(r, nullptr) << what;
      EXPECT_GT(k, 0) << what;
      EXPECT_LT(k, 20) << what;
      expect_rel(beta, r->beta, 1e-8, what + " beta");
      // The information is taken at the point before the last update.
      expect_rel(se, r->se, 1e-5, what + " se");
      expect_rel(p, r->p, 1e-4, what + " p");
    }
  }
}

// A start where every probability rounds to 1 has no usable information: the
// fit starts again from zero and reaches the same estimate as from the prefit.
TEST(Logistic, UnusableStartFallsBackToZero) {
  assoc::data_set ds = bin_data(0);
  assoc::design g = assoc::make_design(ds, 0, ds.y);
  const ivec b = split(ds, 11.5);
  std::vector<double> start{800.0};
  double beta = 0, se = 0, p = 0;
  EXPECT_GT(method_logistic(b, ds.d[rs1], ds.n, g.X.data(), 0, start.data(), false, &beta, &se, &p),
            0);
  expect_rel(beta, 0.14638853665318941, 1e-6, "beta");
  expect_rel(se, 0.79554350082994707, 1e-6, "se");
  expect_rel(p, 0.85400504096516072, 1e-6, "p");
  EXPECT_EQ(start[0], 800.0);
}

namespace {

struct setup_outcome {
  int status;
  std::string out, err;
  std::vector<double> coef;
};

// Runs setup_binary on a state built from bin_pheno.txt, capturing the console.
setup_outcome run_setup(const std::vector<std::string>& covars, double T) {
  assoc::data_set ds = assoc::load(std::string(KORVALINE_FIXTURES) + "/bin_pheno.txt",
                                   std::string(KORVALINE_FIXTURES) + "/bin_geno.txt", "y", covars);
  const int nc = static_cast<int>(covars.size());
  assoc::design g = assoc::make_design(ds, nc, ds.y);
  run_state st;
  st.ph.n = ds.n;
  st.ph.nc = nc;
  st.ph.covar_names = covars;
  st.ph.raw = ds.y;
  st.ph.X = g.X;
  st.sw.method_binary = true;
  st.sw.binary_threshold = T;
  std::ostringstream out, err;
  auto* old_out = std::cout.rdbuf(out.rdbuf());
  auto* old_err = std::cerr.rdbuf(err.rdbuf());
  const int status = setup_binary(st);
  std::cout.rdbuf(old_out);
  std::cerr.rdbuf(old_err);
  return {status, out.str(), err.str(), st.bin.coef};
}

}  // namespace

TEST(SetupBinary, SplitPrefitAndReport) {
  const setup_outcome r = run_setup({"c1", "c2"}, 11.5);
  EXPECT_EQ(r.status, status_ok);
  EXPECT_EQ(r.out,
            "# for binary phenotype, 14 individuals have phenotype >= 11.5\n"
            "#                   and 16 individuals have phenotype < 11.5\n"
            "# prefitted logistic model using 5 Fisher scoring iterations\n"
            "# logit(risk) = -4.79119\n"
            "#               +0.117454 * [ c1 ]\n"
            "#               -1.42929 * [ c2 ]\n");
  EXPECT_EQ(r.err, "");

  // Intercept only: the prefit is the log odds of the case fraction, and the
  // intercept line carries the sign (two blanks when it is not negative).
  // 11.93 is a phenotype value: that individual counts as a case.
  struct row {
    double T;
    int ncase, nits;
    const char* intercept_line;
    double intercept;
  };
  const row rows[] = {
      {11.93, 12, 3, "# logit(risk) = -0.459532\n", std::log(12.0 / 19.0)},
      {10.0, 28, 6, "# logit(risk) =  2.23359\n", std::log(28.0 / 3.0)},
  };
  for (const row& w : rows) {
    const setup_outcome q = run_setup({}, w.T);
    EXPECT_EQ(q.status, status_ok);
    ASSERT_EQ(q.coef.size(), 1u);
    EXPECT_NEAR(q.coef[0], w.intercept, 1e-9);
    std::ostringstream want;
    want << "# for binary phenotype, " << w.ncase << " individuals have phenotype >= " << w.T
         << "\n#                   and " << 31 - w.ncase << " individuals have phenotype < " << w.T
         << "\n# prefitted logistic model using " << w.nits << " Fisher scoring iterations\n"
         << w.intercept_line;
    EXPECT_EQ(q.out, want.str());
  }
}

TEST(SetupBinary, FatalCases) {
  struct row {
    std::vector<std::string> covars;
    double T;
    int status;
    std::string err;
  };
  const row rows[] = {
      {{}, 100.0, status_binary_constant, "!\n! fatal error : no variation in binary trait\n!\n"},
      {{"c1"}, -5.0, status_binary_constant, "!\n! fatal error : no variation in binary trait\n!\n"},
      // The covariate sep is the trait itself: the covariate-only model separates.
      {{"sep"}, 11.5, status_logistic_prefit, "!\n! fatal error : failed to fit logistic model\n!\n"},
  };
  for (const row& r : rows) {
    const setup_outcome o = run_setup(r.covars, r.T);
    EXPECT_EQ(o.status, r.status) << r.T;
    EXPECT_EQ(o.err, r.err) << r.T;
    EXPECT_EQ(o.out.find("# prefitted"), std::string::npos);
  }
}
