// Summaries of a stream of p-values in memory that does not grow with the
// number of markers: the genomic-control lambda (from the median 1-df
// chi-squared statistic) and the observed quantiles for a QQ plot.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>
#include <vector>

namespace kplot {

// Median of the chi-squared distribution with one degree of freedom, as
// used for the genomic-control inflation factor.
constexpr double kChisqMedian = 0.4549364;
constexpr double kGenomeWideP = 5e-8;

enum class token_kind { value, missing, invalid };

// Reads one p-value token: "NA" and any form of not-a-number are missing;
// anything that is not a number in [0, 1] is invalid.
token_kind parse_pvalue(std::string_view token, double& p);

// Reads one -log10 p token (a ".log10p" column): "NA" and any form of
// not-a-number are missing; a number of at least 0 (or "inf") is a value,
// which may lie far beyond the smallest double; anything else is invalid.
token_kind parse_log10p(std::string_view token, double& y);

// -log10 p for p in [0, 1]; +inf for p == 0.
double minus_log10(double p);

// The y value at which a Manhattan plot is cut when a few points (at most
// kMaxCapped) lie far above the rest, given the largest values in descending
// order (+inf for p == 0) and the height of the genome-wide line: the first
// count k of top points for which the k-th value is at least twice the cap
// max(next value, line) * 1.25 gives that cap. Points of p = 0 are always
// above the cap and do not count as the k-th value: the rule applies to the
// finite values after them. +inf when no cut is needed.
constexpr int kMaxCapped = 10;
double outlier_cap(const std::vector<double>& top_descending, double line);

class pvalue_summary {
 public:
  // The median is located among 2^16 equal bins of [0, 1]. A second pass over
  // the same values (begin_refine, refine) collects the values of the one or
  // two middle bins, up to refine_cap values, and makes the median exact.
  // Without it, or when the middle bins hold more than refine_cap values, the
  // middle order statistics are interpolated inside their bin: each is off by
  // less than 2^-16 (about 1.5e-5) on the p scale.
  static constexpr int kMedianBits = 16;

  explicit pvalue_summary(std::size_t refine_cap = std::size_t(1) << 22);

  void add(double p);  // first pass; p in [0, 1]
  // First pass, from -log10 p (y >= 0, +inf for p == 0): the value may lie
  // beyond the smallest double; p = 10^-y is used for the median.
  void add_log10(double y);

  std::uint64_t count() const { return n_; }
  std::uint64_t zeros() const { return zeros_; }
  double max_finite_y() const { return max_y_; }  // 0 when there is none
  // The kMaxCapped + 1 largest y values, descending (+inf for p == 0).
  const std::vector<double>& top_y() const { return top_; }

  void begin_refine();
  void refine(double p);  // second pass, the same values again
  void end_refine();      // exact when every value of the middle bins came back
  bool median_exact() const { return exact_; }

  // Mean of the 1-df chi-squared statistics of the two middle order
  // statistics (one when the count is odd), and that divided by kChisqMedian.
  double median_chisq() const;
  double lambda_gc() const { return median_chisq() / kChisqMedian; }

  // Observed -log10 p from the most to the least significant: f(y, count)
  // once per occupied bin, y at the bin's centre; p == 0 comes first with
  // y = +inf.
  template <class F>
  void for_each_y_descending(F f) const {
    if (zeros_ > 0) f(std::numeric_limits<double>::infinity(), zeros_);
    for (std::size_t b = y_bins_.size(); b-- > 0;)
      if (y_bins_[b]) f(y_bin_centre(b), y_bins_[b]);
  }

 private:
  static std::size_t median_bin(double p);
  static std::size_t y_bin(double y);
  static double y_bin_centre(std::size_t b);
  double order_statistic(std::uint64_t rank) const;  // 0-based, ascending p
  void locate(std::uint64_t rank, std::size_t& bin, std::uint64_t& before) const;

  void add_pair(double p, double y);

  std::vector<std::uint64_t> median_bins_;
  std::vector<double> top_;
  std::vector<std::uint64_t> y_bins_;
  std::uint64_t n_ = 0;
  std::uint64_t zeros_ = 0;
  double max_y_ = 0;

  std::size_t refine_cap_;
  bool refining_ = false;
  bool exact_ = false;
  std::size_t lo_bin_ = 0, hi_bin_ = 0;
  std::uint64_t lo_before_ = 0;  // values in bins below lo_bin_
  std::vector<double> middle_;   // values of the middle bins (second pass)
};

}  // namespace kplot
