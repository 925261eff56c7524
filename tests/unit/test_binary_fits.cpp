// Firth-penalised logistic regression and the saddle-point score test against
// independent computations in R: the data sets and reference numbers of
// binary_reference.h. Every marker is fitted without and with the offset.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "binary_fits.h"
#include "binary_reference.h"
#include "method_work.h"
#include "methods.h"
#include "pvalue.h"

namespace {

using binary_reference::read_table;
using binary_reference::table;

// One data set as the fits see it: trait, design with covariates, intercept
// and a spare column, offset and centred dosages.
struct binary_data {
  int n = 0, nc = 0;
  std::vector<int> y;
  std::vector<double> X, off;
  std::map<std::string, std::vector<double>> d;
};

binary_data make_data(const table& t, const std::string& trait,
                      const std::vector<std::string>& covars,
                      const std::vector<std::string>& markers) {
  binary_data b;
  b.n = t.n;
  b.nc = static_cast<int>(covars.size());
  const size_t N = static_cast<size_t>(t.n);
  for (double v : t.col.at(trait)) b.y.push_back(static_cast<int>(v));
  b.X.assign(N * (b.nc + 2), 0.0);
  for (int j = 0; j < b.nc; ++j)
    for (size_t i = 0; i < N; ++i) b.X[j * N + i] = t.col.at(covars[j])[i];
  for (size_t i = 0; i < N; ++i) b.X[b.nc * N + i] = 1.0;
  b.off = t.col.count("off") ? t.col.at("off") : std::vector<double>(N, 0.0);
  for (const std::string& m : markers) {
    std::vector<double> g = t.col.at(m);
    double mean = 0;
    for (double x : g) mean += x;
    mean /= t.n;
    for (double& x : g) x -= mean;
    b.d[m] = g;
  }
  return b;
}

std::vector<std::string> names(const char* prefix, int from, int to, bool two_digits) {
  std::vector<std::string> v;
  for (int k = from; k <= to; ++k) {
    std::string s = std::to_string(k);
    if (two_digits && k < 10) s = "0" + s;
    v.push_back(prefix + s);
  }
  return v;
}

// The data sets of the reference tables, told apart by the first letter of
// their markers: small (m), large of y (L) and of y2 (D), and the rare-marker
// sets A (r), B of z1 (s) and of z2 (t), C (c).
struct data_sets {
  binary_data small, large_y, large_y2, rare_a, rare_z1, rare_z2, rare_c;
  const binary_data& of(const std::string& marker) const {
    switch (marker[0]) {
      case 'm': return small;
      case 'L': return large_y;
      case 'D': return large_y2;
      case 'r': return rare_a;
      case 's': return rare_z1;
      case 't': return rare_z2;
      default: return rare_c;
    }
  }
  std::vector<const binary_data*> all() const {
    return {&small, &large_y, &large_y2, &rare_a, &rare_z1, &rare_z2, &rare_c};
  }
};

const data_sets& reference_data() {
  static const data_sets ds = [] {
    data_sets s;
    const table small = read_table("binary_small.txt"), large = read_table("binary_large.txt");
    s.small = make_data(small, "y", {"c1", "c2"}, names("m", 1, 10, true));
    s.large_y = make_data(large, "y", {"c1"}, names("L", 1, 7, false));
    s.large_y2 = make_data(large, "y2", {"c1"}, names("D", 1, 3, false));
    const table a = read_table("rare_binary_a.txt"), b = read_table("rare_binary_b.txt");
    s.rare_a = make_data(a, "y", {"a1", "a2", "a3"}, names("r", 1, 15, true));
    s.rare_z1 = make_data(b, "z1", {"b1"}, names("s", 1, 5, true));
    s.rare_z2 = make_data(b, "z2", {"b1"}, names("t", 1, 7, true));
    s.rare_c = make_data(read_table("rare_binary_c.txt"), "w", {}, names("c", 1, 3, true));
    return s;
  }();
  return ds;
}

void expect_rel(double got, double want, double tol, const std::string& what) {
  EXPECT_NEAR(got, want, tol * std::fabs(want)) << what;
}

// A p-value to 1e-6 relative: on the natural scale where it is a normal
// double, and through -log10 p everywhere (an absolute difference of
// 1e-6 / ln 10 in -log10 p is a relative one of 1e-6 in p).
void expect_p(double p, double log10p, double want_p, double want_log10p, const std::string& what) {
  if (want_p >= 1e-300) expect_rel(p, want_p, 1e-6, what + " p");
  EXPECT_NEAR(log10p, want_log10p, 1e-6 / M_LN10) << what << " -log10 p";
}

}  // namespace

TEST(Firth, MatchesBrglm2AndPenalisedLikelihoodRatioInR) {
  const data_sets& ds = reference_data();
  // One work area and one design per data set for every marker, as a scan's
  // worker keeps them.
  firth_work work;
  std::map<const binary_data*, std::vector<double>> designs;
  for (const binary_reference::firth_row& r : binary_reference::firth_rows) {
    const binary_data& b = ds.of(r.marker);
    std::vector<double>& X = designs.emplace(&b, b.X).first->second;
    const std::string what = std::string(r.marker) + (r.offset ? " offset" : "");
    const double* off = r.offset ? b.off.data() : nullptr;
    // The plain logistic estimate, the full fit's second start as in a scan
    // (the plain fit takes no offset).
    logistic_work lw;
    std::vector<double> zeros(b.nc + 1, 0.0);
    double lb = 0, lse = 0, lp = 0;
    const bool plain = !r.offset && method_logistic(b.y, b.d.at(r.marker), b.n, X.data(), b.nc,
                                                    zeros.data(), false, &lb, &lse, &lp,
                                                    nullptr, &lw) != 0;
    const double* full_start = plain ? lw.beta.data() : nullptr;
    firth_result f;
    ASSERT_TRUE(method_firth(b.y.data(), b.d.at(r.marker).data(), b.n, X.data(), b.nc, off,
                             nullptr, firth_se::information, &f, &work, full_start))
        << what;
    expect_rel(f.beta, r.beta, 1e-6, what + " beta");
    expect_rel(f.se, r.se, 1e-6, what + " se");
    expect_p(f.p, f.log10p, r.p, r.log10p, what);
    EXPECT_GE(f.iterations, 1) << what;
    EXPECT_GE(f.null_iterations, 1) << what;

    // The other se: (beta / se)^2 is the chi-squared of the reference p.
    firth_result l;
    ASSERT_TRUE(method_firth(b.y.data(), b.d.at(r.marker).data(), b.n, X.data(), b.nc, off,
                             nullptr, firth_se::likelihood_ratio, &l, &work, full_start));
    EXPECT_EQ(l.beta, f.beta);
    EXPECT_EQ(l.p, f.p);
    const double chisq = chisq1_for_log_p(-r.log10p * M_LN10);
    expect_rel(l.beta * l.beta / (l.se * l.se), chisq, 1e-6, what + " likelihood-ratio se");
  }
}

TEST(Firth, SameFitFromAnyStartAndWithAFreshWorkArea) {
  const binary_data& b = reference_data().small;
  std::vector<double> X = b.X;
  // The covariate-only logistic fit, the scan's starting values.
  std::vector<double> coef(b.nc + 1, 0.0);
  std::vector<int> y = b.y;
  ASSERT_GT(method_logistic(y, b.d.at("m01"), b.n, X.data(), b.nc, coef.data(), true, nullptr,
                            nullptr, nullptr),
            0);
  firth_work shared;
  for (const char* m : {"m02", "m03", "m06"}) {
    firth_result from_zero, from_prefit, fresh;
    ASSERT_TRUE(method_firth(b.y.data(), b.d.at(m).data(), b.n, X.data(), b.nc, nullptr, nullptr,
                             firth_se::information, &from_zero, &shared));
    ASSERT_TRUE(method_firth(b.y.data(), b.d.at(m).data(), b.n, X.data(), b.nc, nullptr,
                             coef.data(), firth_se::information, &from_prefit, &shared));
    ASSERT_TRUE(method_firth(b.y.data(), b.d.at(m).data(), b.n, X.data(), b.nc, nullptr,
                             coef.data(), firth_se::information, &fresh, nullptr));
    expect_rel(from_prefit.beta, from_zero.beta, 1e-9, m);
    expect_rel(from_prefit.log10p, from_zero.log10p, 1e-9, m);
    // The work area carries nothing from one marker to the next.
    EXPECT_EQ(fresh.beta, from_prefit.beta) << m;
    EXPECT_EQ(fresh.se, from_prefit.se) << m;
    EXPECT_EQ(fresh.p, from_prefit.p) << m;
  }
}

// Where the plain logistic fit has no estimate (separation) the penalised one
// has; where the information is singular neither has, and no p = 1 stands in.
TEST(Firth, SeparatedMarkersFitAndSingularDosagesFail) {
  const binary_data& b = reference_data().small;
  std::vector<double> X = b.X;
  std::vector<int> y = b.y;
  std::vector<double> coef(b.nc + 1, 0.0);
  ASSERT_GT(method_logistic(y, b.d.at("m01"), b.n, X.data(), b.nc, coef.data(), true, nullptr,
                            nullptr, nullptr),
            0);
  for (const char* m : {"m03", "m06"}) {
    double beta = 0, se = 0, p = 0;
    EXPECT_EQ(method_logistic(y, b.d.at(m), b.n, X.data(), b.nc, coef.data(), false, &beta, &se,
                              &p),
              0)
        << m;
    firth_result f;
    EXPECT_TRUE(method_firth(b.y.data(), b.d.at(m).data(), b.n, X.data(), b.nc, nullptr,
                             coef.data(), firth_se::information, &f, nullptr))
        << m;
  }

  // A monomorphic dosage, and one that is the first covariate centred.
  std::vector<double> zero(b.n, 0.0), collinear(b.n);
  double mean = 0;
  for (int i = 0; i < b.n; ++i) mean += b.X[i] / b.n;
  for (int i = 0; i < b.n; ++i) collinear[i] = b.X[i] - mean;
  for (const std::vector<double>* g : {&zero, &collinear}) {
    firth_result f;
    f.p = -1;
    EXPECT_FALSE(method_firth(b.y.data(), g->data(), b.n, X.data(), b.nc, b.off.data(),
                              coef.data(), firth_se::information, &f, nullptr));
    EXPECT_EQ(f.p, -1);
  }
}

TEST(Spa, MatchesTheSaddlePointFormulaInR) {
  const data_sets& ds = reference_data();
  firth_work fit_work;
  spa_work work;
  for (bool with_offset : {false, true}) {
    std::map<const binary_data*, spa_null> nulls;
    for (const binary_data* b : ds.all()) {
      spa_null& m = nulls[b];
      ASSERT_TRUE(fit_spa_null(b->y.data(), b->X.data(), b->n, b->nc,
                               with_offset ? b->off.data() : nullptr, &m, &fit_work));
    }
    for (const binary_reference::spa_row& r : binary_reference::spa_rows) {
      if (r.offset != with_offset) continue;
      const binary_data& b = ds.of(r.marker);
      const std::string what = std::string(r.marker) + (r.offset ? " offset" : "");
      spa_result s;
      ASSERT_TRUE(method_spa(nulls.at(&b), b.d.at(r.marker).data(), &s, &work)) << what;
      expect_rel(s.z, r.z, 1e-8, what + " z");
      EXPECT_EQ(s.saddle, std::fabs(r.z) >= spa_normal_below) << what;
      expect_p(s.p, s.log10p, r.p, r.log10p, what);
    }
  }
}

// No covariates and a constant mu = 3/10: carriers (g~ = 0.7) are exactly the
// three cases, so s is the largest value S can take and -s the smallest, and
// both tails are single outcomes: p = mu^3 (1 - mu)^7 + mu^7 (1 - mu)^3.
TEST(Spa, ScoreAtTheLargestOutcomeHasItsExactProbability) {
  const int n = 10;
  std::vector<int> y = {1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
  std::vector<double> X(2 * n, 1.0), g(n, -0.3);
  for (int i = 0; i < 3; ++i) g[i] = 0.7;
  spa_null m;
  ASSERT_TRUE(fit_spa_null(y.data(), X.data(), n, 0, nullptr, &m, nullptr));
  spa_result s;
  ASSERT_TRUE(method_spa(m, g.data(), &s, nullptr));
  EXPECT_TRUE(s.saddle);
  const double mu = 0.3;
  const double want = std::pow(mu, 3) * std::pow(1 - mu, 7) + std::pow(mu, 7) * std::pow(1 - mu, 3);
  expect_rel(s.p, want, 1e-12, "p");
  EXPECT_NEAR(s.log10p, -std::log10(want), 1e-12);
}

TEST(Spa, DosageWithoutVariationLeftByTheCovariatesFails) {
  const binary_data& b = reference_data().small;
  spa_null m;
  ASSERT_TRUE(fit_spa_null(b.y.data(), b.X.data(), b.n, b.nc, b.off.data(), &m, nullptr));
  // Monomorphic; the first covariate shifted; the second covariate scaled.
  std::vector<double> zero(b.n, 0.0), shifted(b.n), scaled(b.n);
  for (int i = 0; i < b.n; ++i) {
    shifted[i] = b.X[i] + 3;
    scaled[i] = 2 * b.X[b.n + i];
  }
  for (const std::vector<double>* g : {&zero, &shifted, &scaled}) {
    spa_result s;
    s.p = -1;
    EXPECT_FALSE(method_spa(m, g->data(), &s, nullptr));
    EXPECT_EQ(s.p, -1);
  }
}

// The chi-squared(1) statistic of a p-value given by its log, back through the
// upper tail, from p near 1 to p far below the smallest double.
TEST(Spa, ChisqForLogPInvertsTheUpperTail) {
  for (double ln_p : {-1e-3, -0.7, -20.0, -700.0, -745.0, -2000.0, -1e5}) {
    const double x = chisq1_for_log_p(ln_p);
    double log10p = 0;
    p_chisq_upper(x, 1.0, &log10p);
    EXPECT_NEAR(-log10p * M_LN10, ln_p, 1e-9 * std::fabs(ln_p)) << ln_p;
  }
}

// The plain logistic fit with the offset (the null fit before the scan, then
// each marker from it) against R:
//   glm(y ~ c1 + c2 + g, offset = off, family = binomial), g the centred
//   dosage, glm.control(epsilon = 1e-14); beta and se of g from summary(),
//   p = pchisq((beta / se)^2, 1, lower.tail = FALSE).
// Markers m03 to m06 are separated (R's fit runs off to |beta| > 28): the
// program's fit does not converge and says so.
TEST(Logistic, WithOffsetMatchesRGlm) {
  const binary_data& b = reference_data().small;
  std::vector<double> X = b.X, coef(b.nc + 1, 0.0);
  const std::vector<double> zeros(static_cast<size_t>(b.n), 0.0);
  ASSERT_GT(method_logistic(b.y, zeros, b.n, X.data(), b.nc, coef.data(), true, nullptr, nullptr, nullptr,
                            nullptr, nullptr, b.off.data()),
            0);
  // (Intercept) last, as the design has it.
  const double null_want[] = {0.8713913380852, -0.0238029718697, -2.3497631460275};
  for (int j = 0; j <= b.nc; ++j) expect_rel(coef[j], null_want[j], 1e-8, "null coefficient " + std::to_string(j));
  const struct {
    const char* marker;
    double beta, se, p;
  } want[] = {{"m01", -0.5837917978, 0.4678616341, 0.2121089666}, {"m02", 1.251742371, 0.4390453419, 0.004357444608},
              {"m03", NAN, NAN, NAN},
              {"m04", NAN, NAN, NAN},
              {"m05", NAN, NAN, NAN},
              {"m06", NAN, NAN, NAN},
              {"m07", 1.7804409, 1.278803959, 0.1638405312},      {"m08", 2.515711494, 1.115886693, 0.02416783118},
              {"m09", 1.263113944, 0.9308368283, 0.1747920085},   {"m10", 1.946874497, 0.6539379972, 0.002909372887}};
  logistic_work work;
  for (const auto& w : want) {
    double beta = 0, se = 0, p = 0, log10p = 0;
    const int k = method_logistic(b.y, b.d.at(w.marker), b.n, X.data(), b.nc, coef.data(), false, &beta, &se, &p,
                                  &log10p, &work, b.off.data());
    if (std::isnan(w.beta)) {
      EXPECT_EQ(k, 0) << w.marker;
      continue;
    }
    ASSERT_GT(k, 0) << w.marker;
    expect_rel(beta, w.beta, 1e-7, std::string(w.marker) + " beta");
    // The se is taken at the probabilities before the last update.
    expect_rel(se, w.se, 1e-6, std::string(w.marker) + " se");
    expect_rel(p, w.p, 1e-6, std::string(w.marker) + " p");
  }
  // Without the offset the fit is another one.
  std::vector<double> plain(b.nc + 1, 0.0);
  ASSERT_GT(method_logistic(b.y, zeros, b.n, X.data(), b.nc, plain.data(), true, nullptr, nullptr, nullptr), 0);
  EXPECT_GT(std::fabs(plain[b.nc] - coef[b.nc]), 1e-3);
}
