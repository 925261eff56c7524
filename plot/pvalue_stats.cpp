/*
 * Parses p-value tokens and condenses a stream of values into fixed-size histograms. Each added
 * value goes into a bin on the p scale, used for the median, and, if its -log10 is finite, into a
 * bin on the y scale, used for the QQ plot; a short list keeps the largest y values for
 * outlier_cap. The median can be sharpened by a second pass: finish all add calls, then call
 * begin_refine, refine for the same values, and end_refine. Without that pass, order_statistic
 * interpolates within a bin.
 */
#include "pvalue_stats.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

#include "rmath.h"

namespace kplot {

namespace {
constexpr std::size_t kMedianBins = std::size_t(1) << pvalue_summary::kMedianBits;
// -log10 p in steps of 2^-10 up to 32 and of 2^-6 from 32 to 330 (beyond the
// smallest positive double, 4.9e-324, at 323.3); beyond that, read from
// -log10 p columns, in steps of 2^(1/256) times the value up to about 1e7.
constexpr double kFineTop = 32;
constexpr double kFineStep = 1024;
constexpr double kCoarseTop = 330;
constexpr double kCoarseStep = 64;
constexpr double kFarSteps = 256;  // per doubling
constexpr std::size_t kFineBins = static_cast<std::size_t>(kFineTop * kFineStep);
constexpr std::size_t kCoarseBins = static_cast<std::size_t>((kCoarseTop - kFineTop) * kCoarseStep);
// 3840 bins at 256 per doubling cover 15 doublings, from 330 to about 1.08e7; y_bin puts larger
// values in the last bin.
constexpr std::size_t kFarBins = 3840;
constexpr std::size_t kYBins = kFineBins + kCoarseBins + kFarBins;
}  // namespace

token_kind parse_log10p(std::string_view t, double& y) {
  if (t == "NA") return token_kind::missing;
  if (t == "inf" || t == "+inf" || t == "Inf") {
    y = 1.0 / 0.0;
    return token_kind::value;
  }
  const char* b = t.data();
  const char* e = b + t.size();
  // from_chars does not accept a leading plus sign.
  if (b != e && *b == '+') ++b;
  auto r = std::from_chars(b, e, y);
  if (r.ec != std::errc() || r.ptr != e) {
    // underflow: a value that rounds to 0
    if (r.ec == std::errc::result_out_of_range && r.ptr == e) {
      // The range error covers both directions, and strtod tells them apart: "1e-400" comes back
      // near 0 and is accepted, "1e400" comes back huge and is invalid. The copy supplies the
      // terminating null that a string_view lacks.
      double v = std::strtod(std::string(t).c_str(), nullptr);
      if (std::fabs(v) < 1) {
        y = 0;
        return token_kind::value;
      }
    }
    return token_kind::invalid;
  }
  if (std::isnan(y)) return token_kind::missing;
  // y has already been overwritten here, so callers may use it only when the result is
  // token_kind::value.
  if (!(y >= 0)) return token_kind::invalid;
  return token_kind::value;
}

double outlier_cap(const std::vector<double>& top, double line) {
  const std::size_t n = top.size();
  const std::size_t most = static_cast<std::size_t>(kMaxCapped);
  // Points of p = 0 lie above any cap: they are drawn on it whatever it is,
  // and the others are judged among themselves, so that a finite outlier
  // beside them does not set the cap.
  std::size_t zeros = 0;
  while (zeros < n && !std::isfinite(top[zeros])) ++zeros;
  for (std::size_t k = zeros + 1; k <= most && k < n; ++k) {
    const double cap = std::max(top[k], line) * 1.25;
    if (top[k - 1] >= 2 * cap) return cap;
  }
  // No gap among the finite values, but a few infinite points still need a finite height to be
  // drawn at, so the cap sits 25% above the largest finite value or the line.
  if (zeros > 0 && zeros <= most && zeros < n) return std::max(top[zeros], line) * 1.25;
  return 1.0 / 0.0;
}

token_kind parse_pvalue(std::string_view t, double& p) {
  if (t == "NA") return token_kind::missing;
  const char* b = t.data();
  const char* e = b + t.size();
  if (b != e && *b == '+') ++b;
  auto r = std::from_chars(b, e, p);
  if (r.ec != std::errc() || r.ptr != e) {
    // from_chars reports values below the smallest double as out of range
    if (r.ec == std::errc::result_out_of_range && r.ptr == e) {
      double v = std::strtod(std::string(t).c_str(), nullptr);
      // A value too small for a double is accepted as whatever strtod returns, possibly 0, which
      // add then counts among the zeros.
      if (v >= 0 && v <= 1) {
        p = v;
        return token_kind::value;
      }
    }
    return token_kind::invalid;
  }
  if (std::isnan(p)) return token_kind::missing;
  if (!(p >= 0 && p <= 1)) return token_kind::invalid;
  return token_kind::value;
}

double minus_log10(double p) { return p > 0 ? -std::log10(p) : 1.0 / 0.0; }

pvalue_summary::pvalue_summary(std::size_t refine_cap)
    : median_bins_(kMedianBins, 0), y_bins_(kYBins, 0), refine_cap_(refine_cap) {
  // add_pair inserts before it trims, so the list briefly holds kMaxCapped + 2 values.
  top_.reserve(static_cast<std::size_t>(kMaxCapped) + 2);
}

std::size_t pvalue_summary::median_bin(double p) {
  auto b = static_cast<std::size_t>(p * static_cast<double>(kMedianBins));
  // p = 1 would give index 65536, one past the end.
  return std::min(b, kMedianBins - 1);
}

// Takes finite y only, since an infinite value cannot be cast to an index; add_pair returns before
// this call for those. For example, y = 40 gives 32768 + 8 * 64 = 33280.
std::size_t pvalue_summary::y_bin(double y) {
  if (y < kFineTop) return static_cast<std::size_t>(std::max(y, 0.0) * kFineStep);
  if (y < kCoarseTop) return kFineBins + static_cast<std::size_t>((y - kFineTop) * kCoarseStep);
  auto b = kFineBins + kCoarseBins + static_cast<std::size_t>(std::log2(y / kCoarseTop) * kFarSteps);
  return std::min(b, kYBins - 1);
}

double pvalue_summary::y_bin_centre(std::size_t b) {
  if (b < kFineBins) return (static_cast<double>(b) + 0.5) / kFineStep;
  if (b < kFineBins + kCoarseBins)
    return kFineTop + (static_cast<double>(b - kFineBins) + 0.5) / kCoarseStep;
  // Far bins grow geometrically, so the half step is added in the exponent.
  return kCoarseTop * std::exp2((static_cast<double>(b - kFineBins - kCoarseBins) + 0.5) / kFarSteps);
}

void pvalue_summary::add(double p) { add_pair(p, minus_log10(p)); }

// For a large finite y such as 400 the power underflows to p = 0. The value then enters median bin
// 0, but it is not counted in zeros_ because y is finite.
void pvalue_summary::add_log10(double y) { add_pair(std::pow(10.0, -y), y); }

void pvalue_summary::add_pair(double p, double y) {
  ++n_;
  ++median_bins_[median_bin(p)];
  // The largest values, kept in descending order.
  if (top_.size() < static_cast<std::size_t>(kMaxCapped) + 1 || y > top_.back()) {
    // The reversed comparison matches the descending order of top_.
    auto at = std::upper_bound(top_.begin(), top_.end(), y, [](double a, double b) { return a > b; });
    top_.insert(at, y);
    if (top_.size() > static_cast<std::size_t>(kMaxCapped) + 1) top_.pop_back();
  }
  if (!std::isfinite(y)) {
    // Infinite values get no y bin, so zeros_ plus the sum of y_bins_ equals n_.
    ++zeros_;
    return;
  }
  if (y > max_y_) max_y_ = y;
  ++y_bins_[y_bin(y)];
}

void pvalue_summary::locate(std::uint64_t rank, std::size_t& bin, std::uint64_t& before) const {
  std::uint64_t cum = 0;
  for (std::size_t b = 0; b < kMedianBins; ++b) {
    // Empty bins are passed over: with counts 3, 0, 4, rank 3 lands in the third bin with before =
    // 3.
    if (cum + median_bins_[b] > rank) {
      bin = b;
      before = cum;
      return;
    }
    cum += median_bins_[b];
  }
  bin = kMedianBins - 1;
  before = cum;
}

void pvalue_summary::begin_refine() {
  middle_.clear();
  exact_ = false;
  refining_ = false;
  if (n_ == 0) return;
  std::uint64_t hi_before = 0;
  // For n = 10 the middle ranks are 4 and 5; for n = 9 both are 4.
  locate((n_ - 1) / 2, lo_bin_, lo_before_);
  locate(n_ / 2, hi_bin_, hi_before);
  std::uint64_t need = median_bins_[lo_bin_] + (hi_bin_ != lo_bin_ ? median_bins_[hi_bin_] : 0);
  if (need > refine_cap_) return;
  middle_.reserve(static_cast<std::size_t>(need));
  refining_ = true;
}

void pvalue_summary::refine(double p) {
  if (!refining_) return;
  // p must equal the value binned in the first pass. After add_log10 that is pow(10, -y).
  std::size_t b = median_bin(p);
  if (b == lo_bin_ || b == hi_bin_) middle_.push_back(p);
}

void pvalue_summary::end_refine() {
  if (!refining_) return;
  refining_ = false;
  std::uint64_t need = median_bins_[lo_bin_] + (hi_bin_ != lo_bin_ ? median_bins_[hi_bin_] : 0);
  // A different count means the second pass did not match the first, so the median stays
  // interpolated.
  if (middle_.size() != need) {
    middle_.clear();
    return;
  }
  std::sort(middle_.begin(), middle_.end());
  exact_ = true;
}

double pvalue_summary::order_statistic(std::uint64_t rank) const {
  // Valid only for the two middle ranks. Any bins between lo_bin_ and hi_bin_ are empty, so
  // middle_ is one unbroken run of ranks starting at lo_before_.
  if (exact_) return middle_[static_cast<std::size_t>(rank - lo_before_)];
  std::size_t bin = 0;
  std::uint64_t before = 0;
  locate(rank, bin, before);
  double width = 1.0 / static_cast<double>(kMedianBins);
  // Assumes the values spread evenly over the bin: the second of four sits at 1.5 / 4 = 0.375 of
  // its width.
  double inside = (static_cast<double>(rank - before) + 0.5) / static_cast<double>(median_bins_[bin]);
  return std::min(1.0, (static_cast<double>(bin) + inside) * width);
}

double pvalue_summary::median_chisq() const {
  if (n_ == 0) return 0.0 / 0.0;
  // The upper tail is used because a small p stands for a large statistic. Averaging happens after
  // the conversion, which is not linear in p.
  double a = qchisq(order_statistic((n_ - 1) / 2), 1.0, /*lower_tail=*/0, /*log_p=*/0);
  double b = qchisq(order_statistic(n_ / 2), 1.0, 0, 0);
  return (a + b) / 2;
}

}  // namespace kplot
