// The p-value summary (median, lambda) and the small text helpers.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "layout.h"
#include "pvalue_stats.h"
#include "rmath.h"

using namespace kplot;

namespace {

struct median_case {
  std::vector<double> p;
  double lambda;  // median(qchisq(p, 1, lower.tail = FALSE)) / 0.4549364 in R
};

double lambda_of(const std::vector<double>& p, std::size_t cap) {
  pvalue_summary s(cap);
  for (double v : p) s.add(v);
  s.begin_refine();
  for (double v : p) s.refine(v);
  s.end_refine();
  EXPECT_EQ(s.median_exact(), cap >= p.size());
  return s.lambda_gc();
}

TEST(PvalueSummary, LambdaFromTheMedianChiSquared) {
  const median_case cases[] = {
      {{0.5}, 1.00000005082},
      {{0.2, 0.4, 0.6, 0.9}, 1.0807249085},  // even count: mean of the middle two
      {{1, 0.3, 0}, 2.36119635812},          // the ends of [0, 1] are valid
      {{0.99, 0.05, 1e-300, 0.7, 0.05}, 8.44394693565},
      {{0.123457, 0.123456}, 5.21592219546},  // both in one bin
  };
  for (const auto& c : cases) EXPECT_NEAR(lambda_of(c.p, 1000), c.lambda, 1e-9 * c.lambda);
}

// Without the second pass the middle order statistics are interpolated in
// their bin: off by less than one bin width (2^-16) on the p scale.
TEST(PvalueSummary, InterpolatedMedianWithinOneBin) {
  // sorted: 0.01 0.123456 0.123457 0.3 0.45 0.7; the middle two are 0.123457 and 0.3
  const std::vector<double> p = {0.123457, 0.123456, 0.7, 0.01, 0.45, 0.3};
  double got = lambda_of(p, 0);  // cap 0: nothing is collected
  const double w = 1.0 / 65536;
  double slow = (qchisq(0.123457 + w, 1, 0, 0) + qchisq(0.3 + w, 1, 0, 0)) / 2 / kChisqMedian;
  double shigh = (qchisq(0.123457 - w, 1, 0, 0) + qchisq(0.3 - w, 1, 0, 0)) / 2 / kChisqMedian;
  EXPECT_GT(got, slow);
  EXPECT_LT(got, shigh);
  EXPECT_NE(got, lambda_of(p, 100));
}

TEST(PvalueSummary, ZerosAndLargestValue) {
  pvalue_summary s;
  for (double v : {0.0, 1e-12, 0.5, 0.0}) s.add(v);
  EXPECT_EQ(s.count(), 4u);
  EXPECT_EQ(s.zeros(), 2u);
  EXPECT_NEAR(s.max_finite_y(), 12, 1e-12);
  std::vector<std::pair<double, std::uint64_t>> seen;
  s.for_each_y_descending([&](double y, std::uint64_t n) { seen.emplace_back(y, n); });
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_TRUE(std::isinf(seen[0].first));
  EXPECT_EQ(seen[0].second, 2u);
  EXPECT_NEAR(seen[1].first, 12, 1e-3);
  EXPECT_NEAR(seen[2].first, std::log10(2.0), 1e-3);
}

TEST(ParsePvalue, Tokens) {
  const struct {
    const char* token;
    token_kind kind;
    double p;
  } cases[] = {
      {"0.5", token_kind::value, 0.5},      {"+0.25", token_kind::value, 0.25},
      {"1e-400", token_kind::value, 0},     {"1", token_kind::value, 1},
      {"0", token_kind::value, 0},          {"NA", token_kind::missing, 0},
      {"nan", token_kind::missing, 0},      {"-nan", token_kind::missing, 0},
      {"1.5", token_kind::invalid, 0},      {"-0.1", token_kind::invalid, 0},
      {"inf", token_kind::invalid, 0},      {"0.5x", token_kind::invalid, 0},
      {"na", token_kind::invalid, 0},       {"", token_kind::invalid, 0},
  };
  for (const auto& c : cases) {
    double p = -1;
    EXPECT_EQ(parse_pvalue(c.token, p), c.kind) << c.token;
    if (c.kind == token_kind::value) {
      EXPECT_EQ(p, c.p) << c.token;
    }
  }
}

TEST(Labels, NaturalOrderAndFileNames) {
  const struct {
    const char* a;
    const char* b;
  } ordered[] = {{"2", "10"}, {"chr9", "chr10"}, {"22", "X"}, {"X", "Y"}, {"chr1", "chrX"},
                 {"1", "01a"}, {"a", "ab"},    {"chr2.part1", "chr2.part10"}};
  for (const auto& c : ordered) {
    EXPECT_TRUE(natural_less(c.a, c.b)) << c.a << " < " << c.b;
    EXPECT_FALSE(natural_less(c.b, c.a)) << c.b << " < " << c.a;
  }
  EXPECT_FALSE(natural_less("7", "7"));

  const struct {
    const char* path;
    const char* label;
  } names[] = {{"results/chr7.out", "chr7"}, {"chr7.out.gz", "chr7"}, {"a/b/height.chr1.txt", "height.chr1"},
               {"plain", "plain"},           {".hidden", ".hidden"}};
  for (const auto& c : names) EXPECT_EQ(file_label(c.path), c.label) << c.path;
}

}  // namespace

namespace {

// The cap of the Manhattan plot, from the largest values (descending) and
// the genome-wide line at 7.3.
TEST(OutlierCap, AFewPointsFarAboveTheRest) {
  const double inf = 1.0 / 0.0;
  struct cap_case {
    std::vector<double> top;
    double cap;
  } cases[] = {
      {{300, 12, 10, 8, 3}, 15},                   // one far above the peaks
      {{300, 250, 12, 10}, 15},                    // two
      {{inf, 4, 3}, 9.125},                        // p = 0, and no peak: the line decides
      {{inf, inf, 20, 14}, 25},                    // two of p = 0 above a peak
      {{inf, 300, 20, 14}, 25},                    // p = 0 and one far above the peaks
      {{inf, 650, 300, 20, 14}, 25},               // p = 0 and two
      {{inf, 30, 20, 15}, 37.5},                   // p = 0 above ordinary peaks
      {{12, 10, 8, 3}, inf},                       // ordinary peaks: no cap
      {{30, 20, 15}, inf},                         // 30 < 2 * 1.25 * 20
      {{300}, inf},                                // nothing to compare with
      {{900, 800, 700, 600, 500, 400, 350, 340, 330, 320, 310, 9}, inf},  // more than ten
  };
  for (const cap_case& c : cases) EXPECT_EQ(outlier_cap(c.top, 7.3), c.cap) << c.top[0] << " " << c.top.size();
}

// -log10 p values read from a ".log10p" column, beyond the smallest double,
// give the same summary as the p-values where both exist.
TEST(PvalueSummary, Log10ValuesBeyondTheSmallestDouble) {
  pvalue_summary a, b;
  for (double p : {0.5, 0.01, 1e-5, 0.9}) {
    a.add(p);
    b.add_log10(-std::log10(p));
  }
  b.add_log10(1000);
  a.add(1e-300);
  EXPECT_EQ(b.count(), 5u);
  EXPECT_EQ(b.zeros(), 0u);
  EXPECT_DOUBLE_EQ(b.max_finite_y(), 1000);
  EXPECT_EQ(b.top_y().front(), 1000);
  EXPECT_NEAR(b.lambda_gc(), a.lambda_gc(), 1e-4 * a.lambda_gc());
  double highest = 0;
  b.for_each_y_descending([&](double y, std::uint64_t) { highest = std::max(highest, y); });
  EXPECT_NEAR(highest, 1000, 1000 * 0.003);  // the bin of 1000, not the end of the bins
  double y = 0;
  EXPECT_EQ(parse_log10p("1234.5", y), token_kind::value);
  EXPECT_EQ(y, 1234.5);
  EXPECT_EQ(parse_log10p("NA", y), token_kind::missing);
  EXPECT_EQ(parse_log10p("-0.5", y), token_kind::invalid);
  EXPECT_EQ(parse_log10p("inf", y), token_kind::value);
  EXPECT_TRUE(std::isinf(y));
}

}  // namespace
