// The views of a trait: every test of the results row reads the phenotype,
// sums of squares and adjustment of the view it is given. Checked by taking
// the same numbers through two routes: a version of one trait gives the
// columns of the normal version of a trait whose residual phenotype is that
// version's vector.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "column_table.h"
#include "geno_scan.h"
#include "methods.h"
#include "phases.h"
#include "rmath.h"

namespace {

constexpr int n = 12;

dvec centred(double (*f)(int)) {
  dvec v(n);
  double mean = 0;
  for (int i = 0; i < n; ++i) mean += (v[i] = f(i)) / n;
  for (double& x : v) x -= mean;
  return v;
}

double sum_sq(const dvec& v) {
  double s = 0;
  for (double x : v) s += x * x;
  return s;
}

const dvec first = centred([](int i) { return std::sin(1.7 * i) - 0.05 * i; });
const dvec second = centred([](int i) { return std::cos(0.9 * i) + 0.1 * i * (i % 3); });

struct switches {
  bool adjust = false;
  bool test_beta = false;
};

// A run state of one trait with the given residual and quantile-normalised
// phenotypes, one covariate, and one marker in its work area; the row of
// that marker by column name.
struct trait_run {
  run_state st;
  marker_work w;

  trait_run(const dvec& resid, const dvec& qq, double rss, const switches& s) {
    run_switches& sw = st.sw;
    sw.qqnormal = sw.method_call = sw.method_mean = sw.method_score = sw.method_ml =
        sw.method_poe = true;
    sw.adjust_dosage = s.adjust;
    sw.test_beta = s.test_beta;
    sw.test_beta_value = 0.6;
    phenotype_data& ph = st.ph;
    ph.n = n;
    ph.nc = 1;
    ph.X.assign(static_cast<size_t>(n) * 4, 0.0);
    for (int i = 0; i < n; ++i) {
      ph.X[i] = 20 + 3 * std::sin(0.4 * i) + i;  // covariate
      ph.X[n + i] = 1;                           // intercept
    }
    ph.resid = resid;
    ph.rss = rss;
    ph.qq = qq;
    ph.syy_qq = sum_sq(qq);
    set_seed(4, 5);
    testing::internal::CaptureStdout();
    EXPECT_EQ(pregenerate_permutations(st), 0);
    testing::internal::GetCapturedStdout();

    w.setup(st);
    marker_data& m = w.m;
    const double p0[n] = {0.7, 0.1, 0.2, 0.5, 0.3, 0.1, 0.6, 0.2, 0.4, 0.95, 0.5, 0.02};
    const double p1[n] = {0.2, 0.5, 0.6, 0.3, 0.4, 0.3, 0.3, 0.5, 0.4, 0.03, 0.3, 0.03};
    m.id1 = m.id2 = "rs1";
    m.pos = "100";
    m.allele_a = "A";
    m.allele_b = "G";
    for (int i = 0; i < n; ++i) {
      m.p0[i] = p0[i];
      m.p1[i] = p1[i];
      m.p2[i] = 1 - p0[i] - p1[i];
    }
    call_genotypes(m, n, 0.9, m.calls);
    EXPECT_TRUE(normalise_probabilities(m, n));
  }

  std::map<std::string, std::string> row() {
    form_row(st, w);
    EXPECT_EQ(finish_row(st, w), 0);
    std::istringstream names(table_header(st)), values(finished_row(w));
    std::map<std::string, std::string> r;
    std::string name, value;
    while (names >> name) {
      EXPECT_TRUE(static_cast<bool>(values >> value)) << name;
      r[name] = value;
    }
    EXPECT_FALSE(static_cast<bool>(values >> value)) << "more values than names";
    return r;
  }
};

// Every test family of the row, by its normal p-value column.
const char* const families[] = {"normal.call.p", "normal.mean.p", "normal.score.p", "normal.ML.p",
                                "normal.poe.p"};

}  // namespace

// Normal and qqnormal are two views of one trait: exchanging the two vectors
// exchanges the two versions' columns, with the centred dosage and with the
// covariate-adjusted one (whose y'My belongs to each version).
TEST(TraitView, QqnormalVersionIsTheNormalTestOfItsVector) {
  for (bool adjust : {false, true}) {
    trait_run a(first, second, sum_sq(first), {adjust, false});
    trait_run b(second, first, sum_sq(second), {adjust, false});
    const auto ra = a.row(), rb = b.row();
    for (const char* f : families) ASSERT_TRUE(ra.count(f)) << f;
    for (const auto& [name, value] : ra) {
      // The normal version's columns and their qqnormal twins ("varAA", "qqvarAA").
      const bool normal = name.rfind("normal.", 0) == 0 || name.rfind("var", 0) == 0;
      if (!normal || name == "normal.score.info") continue;
      const std::string qq = "qq" + name;
      ASSERT_TRUE(rb.count(qq)) << qq;
      EXPECT_EQ(rb.at(qq), value) << name << (adjust ? " adjusted" : "");
      EXPECT_EQ(ra.at(qq), rb.at(name)) << qq << (adjust ? " adjusted" : "");
    }
    EXPECT_NE(ra.at("normal.mean.p"), ra.at("qqnormal.mean.p"));
  }
}

// Under --test-beta the normal version of every test is the normal test of a
// trait whose residual phenotype is the marker's synthetic one; the qqnormal
// version is not replaced.
TEST(TraitView, SyntheticPhenotypeIsANormalView) {
  for (bool adjust : {false, true}) {
    trait_run a(first, second, sum_sq(first), {adjust, true});
    const auto ra = a.row();
    const dvec synthetic = a.w.traits[0].y_syn;
    ASSERT_NE(synthetic, first);
    trait_run b(synthetic, second, a.w.traits[0].syy_syn, {adjust, false});
    const auto rb = b.row();
    for (const char* f : families) ASSERT_TRUE(rb.count(f)) << f;
    for (const auto& [name, value] : rb) {
      ASSERT_TRUE(ra.count(name)) << name;
      EXPECT_EQ(ra.at(name), value) << name << (adjust ? " adjusted" : "");
    }
    EXPECT_TRUE(ra.count("normal.magic.p"));
  }
}
