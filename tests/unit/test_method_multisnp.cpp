// Joint regression of a phenotype on the dosages of one locus, checked against
// least-squares fits recorded from R's lm (y ~ dosages, df = N - M - 1).
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "methods.h"
#include "rmath.h"

namespace {

// Twelve individuals; the phenotype has mean exactly zero, as the residual
// phenotype has.
const dvec y = {3, -1, 4, -1, -5, 9, -2, 6, -5, -3, 5, -10};
const dvec x1 = {0, 1, 2, 1, 0.5, 1.9, 0.2, 1.1, 0, 1, 2, 0.1};
const dvec x2 = {1, 1.2, 0.3, 0, 2, 1.8, 0.9, 0.4, 1.5, 0.7, 1, 0.2};
const dvec x3 = {2, 0, 1, 1.5, 0.1, 0.6, 1.3, 2, 0.8, 0, 0.4, 1.7};
const int N = 12;

// Pool of dosage columns a locus is built from.
std::vector<dvec> pool() {
  dvec mono(N, 1.3);  // 1.3 has no exact binary form: its mean need not equal it
  dvec sum13(N);
  for (int i = 0; i < N; ++i) sum13[i] = x1[i] + x3[i];
  return {x1, x2, x3, mono, x1, sum13};
}
enum { X1, X2, X3, MONO, X1_COPY, X1_PLUS_X3 };

constexpr double untouched = -7.0;

struct fit_case {
  std::string name;
  std::vector<int> columns;
  bool ok;
  // Expected per column; `untouched` where the marker is left out of the model.
  dvec beta, se, p;
  double r2;  // explVar; explVarAdj = r2 - M / N is checked from it
  int m;      // markers in the model
};

const fit_case cases[] = {
    {"one_marker", {X1}, true, {5.1250000000000018}, {1.6002929419328202},
     {0.0094509026222296226}, 0.50632530120481944, 1},
    {"three_markers", {X1, X2, X3}, true,
     {7.2229248758305413, 4.9373533283654059, 5.4897285390986958},
     {1.2039486068027416, 1.6488039128553797, 1.4840091320118045},
     {0.00032362283412288402, 0.017215252335751306, 0.0060490850738410575},
     0.82401335851381341, 3},
    {"monomorphic_left_out", {X1, MONO, X3}, true,
     {6.0302964329502382, untouched, 2.7074285845240684},
     {1.5599965501172495, untouched, 1.5888066280284083},
     {0.0038144019980873079, untouched, 0.12256617221683588}, 0.62675286633120253, 2},
    {"adjusted_below_zero", {X2}, true, {0.72126220886551429}, {2.7259995413766958},
     {0.7967015309767449}, 0.0069519249047278447, 1},
    {"only_monomorphic", {MONO}, true, {untouched}, {untouched}, {untouched}, 0.0, 0},
    {"empty_locus", {}, true, {}, {}, {}, 0.0, 0},
    {"identical_dosages", {X1, X1_COPY}, false, {}, {}, {}, 0.0, 0},
    {"linear_combination", {X1, X3, X1_PLUS_X3}, false, {}, {}, {}, 0.0, 0},
};

void PrintTo(const fit_case& c, std::ostream* os) { *os << c.name; }

class MultiSnpFit : public ::testing::TestWithParam<fit_case> {};

void expect_rel(double expected, double got, const char* what, int j) {
  if (expected == untouched) {
    EXPECT_EQ(got, untouched) << what << " of marker " << j;
  } else {
    EXPECT_NEAR(got, expected, 1e-10 * std::fabs(expected)) << what << " of marker " << j;
  }
}

TEST_P(MultiSnpFit, MatchesLeastSquares) {
  const fit_case& c = GetParam();
  const auto cols = pool();
  const int k = static_cast<int>(c.columns.size());
  dvec X;
  for (int col : c.columns) X.insert(X.end(), cols[col].begin(), cols[col].end());
  dvec beta(k, untouched), se(k, untouched), p(k, untouched);
  double ev = untouched, eva = untouched;

  bool ok = method_multiSNP(y, X, N, k, -2.0, beta, se, p, ev, eva);
  ASSERT_EQ(ok, c.ok);
  if (!c.ok) {
    // A singular system writes no coefficient.
    for (int j = 0; j < k; ++j) EXPECT_EQ(beta[j], untouched);
    return;
  }
  for (int j = 0; j < k; ++j) {
    expect_rel(c.beta[j], beta[j], "beta", j);
    expect_rel(c.se[j], se[j], "se", j);
    expect_rel(c.p[j], p[j], "p", j);
  }
  EXPECT_NEAR(ev, c.r2, 1e-10 * std::fabs(c.r2) + 1e-15);
  EXPECT_NEAR(eva, c.r2 - double(c.m) / N, 1e-10);
}

INSTANTIATE_TEST_SUITE_P(Loci, MultiSnpFit, ::testing::ValuesIn(cases),
                         [](const auto& info) { return info.param.name; });

// With one marker the joint fit is the simple regression of the mean-dosage
// test: beta = Sxy / Sxx, se^2 = (Syy / Sxx - beta^2) / (N - 2), and explVar is
// the squared correlation.
TEST(MultiSnpSingleMarker, EqualsSimpleRegression) {
  double mx = 0;
  for (double v : x2) mx += v;
  mx /= N;
  double sxx = 0, sxy = 0, syy = 0;
  for (int i = 0; i < N; ++i) {
    sxx += (x2[i] - mx) * (x2[i] - mx);
    sxy += (x2[i] - mx) * y[i];
    syy += y[i] * y[i];
  }
  const double b = sxy / sxx;
  const double s = std::sqrt((syy / sxx - b * b) / (N - 2));
  const double pv = 2 * pt(-std::fabs(b) / s, N - 2, 1, 0);

  dvec beta(1, 0), se(1, 0), p(1, 0);
  double ev = 0, eva = 0;
  ASSERT_TRUE(method_multiSNP(y, x2, N, 1, -2.0, beta, se, p, ev, eva));
  EXPECT_NEAR(beta[0], b, 1e-12 * std::fabs(b));
  EXPECT_NEAR(se[0], s, 1e-12 * s);
  EXPECT_NEAR(p[0], pv, 1e-12 * pv);
  EXPECT_NEAR(ev, sxy * sxy / (sxx * syy), 1e-12);
}

}  // namespace
