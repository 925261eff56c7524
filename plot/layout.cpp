/*
 * Turns p-value summaries and segment ranges into pixel coordinates, without drawing anything.
 * Segments are sorted by label and given x ranges inside a frame; after that a row's position can
 * be mapped to x, and the thinner keeps one point per pixel. The mapping needs the layout to be
 * done first, with marker counts and ranges complete. The QQ geometry is built separately from the
 * summary alone, with its own frame and its own thinning by rank.
 */
#include "layout.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <numeric>

#include "rmath.h"

namespace kplot {

double font_size_for(int width, int height) {
  // The shorter side decides: 1400 x 560 gives 560 / 42, about 13.3, while very small or large
  // images stop at 9 and 28.
  double f = std::min(width, height) / 42.0;
  return std::clamp(f, 9.0, 28.0);
}

frame make_frame(int width, int height, double font, double xmax, double ymax) {
  frame f;
  f.left = 4.6 * font;
  f.right = width - 1.2 * font;
  f.top = 2.4 * font;
  f.bottom = height - 3.4 * font;
  // A maximum that is zero, negative or nan becomes 1, so the axis never has zero length.
  f.xmax = xmax > 0 ? xmax : 1;
  f.ymax = ymax > 0 ? ymax : 1;
  return f;
}

double tick_step(double top, int max_ticks) {
  if (!(top > 0) || !std::isfinite(top)) return 1;
  // Rounds the raw step up to 1, 2, 5 or 10 times a power of ten. A top of 7 with 6 ticks gives
  // 1.17, hence a step of 2.
  double raw = top / max_ticks;
  double mag = std::pow(10.0, std::floor(std::log10(raw)));
  for (double m : {1.0, 2.0, 5.0, 10.0})
    if (m * mag >= raw) return m * mag;
  return 10 * mag;
}

// Runs of digits compare by value, first by length without leading zeros and then digit by digit,
// so "2" precedes "10" and no number can overflow. Digits sort before other characters, which puts
// "22" before "X". "07" and "7" count as equal.
bool natural_less(const std::string& a, const std::string& b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    bool da = std::isdigit(static_cast<unsigned char>(a[i]));
    bool db = std::isdigit(static_cast<unsigned char>(b[j]));
    if (da && db) {
      std::size_t ie = i, je = j;
      while (ie < a.size() && std::isdigit(static_cast<unsigned char>(a[ie]))) ++ie;
      while (je < b.size() && std::isdigit(static_cast<unsigned char>(b[je]))) ++je;
      std::size_t is = i, js = j;  // skip leading zeros
      while (is + 1 < ie && a[is] == '0') ++is;
      while (js + 1 < je && b[js] == '0') ++js;
      if (ie - is != je - js) return ie - is < je - js;
      int c = a.compare(is, ie - is, b, js, je - js);
      if (c != 0) return c < 0;
      i = ie;
      j = je;
    } else if (da != db) {
      return da;
    } else {
      if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
      ++i;
      ++j;
    }
  }
  return a.size() - i < b.size() - j;
}

std::string file_label(const std::string& path) {
  std::string name = path.substr(path.find_last_of('/') + 1);
  auto strip = [&name](const char* ext) {
    std::string e(ext);
    if (name.size() > e.size() && name.compare(name.size() - e.size(), e.size(), e) == 0) {
      name.resize(name.size() - e.size());
      return true;
    }
    return false;
  };
  // Removed first so that the next step drops the real extension: "dir/a.b.txt.gz" gives "a.b". A
  // leading dot is kept, so ".txt" does not become empty.
  strip(".gz");
  std::size_t dot = name.find_last_of('.');
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  return name;
}

std::vector<std::size_t> layout_segments(std::vector<segment>& segs, const frame& f) {
  std::vector<std::size_t> order(segs.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&segs](std::size_t a, std::size_t b) {
    return natural_less(segs[a].label, segs[b].label);
  });
  if (segs.empty()) return order;

  // Widths follow position ranges only if every segment has one; otherwise all use marker counts,
  // as the two units cannot be mixed on one axis.
  bool all_numeric = std::all_of(segs.begin(), segs.end(), [](const segment& s) { return s.numeric && s.has_range; });
  std::vector<double> weight(segs.size());
  double total = 0;
  for (std::size_t i = 0; i < segs.size(); ++i) {
    weight[i] = all_numeric ? segs[i].pos_max - segs[i].pos_min : static_cast<double>(segs[i].markers);
    total += weight[i];
  }
  if (!(total > 0)) {
    std::fill(weight.begin(), weight.end(), 1.0);
    total = static_cast<double>(segs.size());
  } else {
    // keep short segments visible
    double floor_w = total * 0.004;
    total = 0;
    for (double& w : weight) total += (w = std::max(w, floor_w));
  }
  double width = f.right - f.left;
  double pad = std::min(width * 0.01, 8.0);
  double n = static_cast<double>(segs.size());
  // All gaps together take at most 15 percent of the width. At 1000 pixels, 23 segments get gaps
  // of 4, but 101 segments only 1.5.
  double gap = n > 1 ? std::min(width * 0.004, width * 0.15 / (n - 1)) : 0;
  double avail = width - 2 * pad - gap * (n - 1);
  double x = f.left + pad;
  int colour = 0;
  for (std::size_t k : order) {
    segs[k].x0 = x;
    x += avail * weight[k] / total;
    segs[k].x1 = x;
    segs[k].colour = colour;
    colour ^= 1;
    x += gap;
  }
  return order;
}

double segment_x(segment& s, bool have_pos, double pos) {
  double span = s.x1 - s.x0;
  if (s.numeric && s.has_range && have_pos) {
    double range = s.pos_max - s.pos_min;
    if (!(range > 0)) return s.x0 + span / 2;
    return s.x0 + (pos - s.pos_min) / range * span;
  }
  // Even spacing by call order: with 5 markers the fourth call has k = 3 and lands at 3/4 of the
  // span. It needs exactly one call per marker.
  double k = static_cast<double>(s.placed++);
  if (s.markers <= 1) return s.x0 + span / 2;
  return s.x0 + k / static_cast<double>(s.markers - 1) * span;
}

bool pixel_thinner::take(double x, double y, float& cx, float& cy) {
  // The negated test also catches nan, which would otherwise reach the integer casts.
  if (!(x >= 0 && y >= 0 && x < w_ && y < h_)) {
    // points on the far edges belong to the last pixel row/column
    if (x == w_) x = w_ - 0.5;
    if (y == h_) y = h_ - 0.5;
    if (!(x >= 0 && y >= 0 && x < w_ && y < h_)) return false;
  }
  int ix = static_cast<int>(x), iy = static_cast<int>(y);
  std::size_t k = static_cast<std::size_t>(iy) * w_ + ix;
  // The first point on a pixel wins; cx and cy are left unset for later ones.
  if (used_[k]) return false;
  used_[k] = true;
  cx = static_cast<float>(ix + 0.5);
  cy = static_cast<float>(iy + 0.5);
  return true;
}

qq_geometry make_qq(const pvalue_summary& s, int width, int height, double cap) {
  qq_geometry g;
  double n = static_cast<double>(s.count());
  double xmax = n > 0 ? minus_log10(0.5 / n) : 1;
  double ymax = std::max(xmax, std::isfinite(cap) ? cap : s.max_finite_y());
  double font = font_size_for(width, height);
  g.f = make_frame(width, height, font, xmax * 1.04, ymax * 1.04);
  const frame& f = g.f;

  // The i-th smallest of n uniform p-values follows Beta(i, n - i + 1).
  if (n > 0) {
    const int steps = 240;
    for (int k = 0; k <= steps; ++k) {
      double x = xmax * k / steps;
      // Turns an expected -log10 p back into a rank. At xmax it gives 0.5 + 0.5 = 1, and at 0 it
      // gives n + 0.5, clamped to n.
      double i = std::clamp(n * std::pow(10.0, -x) + 0.5, 1.0, n);
      g.band_x.push_back(x);
      g.band_lo.push_back(minus_log10(qbeta(0.975, i, n - i + 1, 1, 0)));
      g.band_hi.push_back(minus_log10(qbeta(0.025, i, n - i + 1, 1, 0)));
    }
  }

  // The values above the cap are the first ranks; their exact values are
  // among the largest that the summary keeps (the bins hold them only
  // approximately).
  std::uint64_t above = 0;
  for (double y : s.top_y())
    if (y > cap) ++above;
  for (std::uint64_t r = 0; r < above; ++r)
    g.capped.push_back({static_cast<float>(f.px(minus_log10((static_cast<double>(r) + 0.5) / n))),
                        static_cast<float>(f.py(cap)), s.top_y()[r]});

  // Ranks run from the most significant; both coordinates only decrease, so
  // a point on the same pixel as the previous one is the only kind of repeat.
  int last_x = -1, last_y = -1;
  double rank = 0;
  g.top_edge = std::isfinite(cap) ? 0 : s.zeros();
  s.for_each_y_descending([&](double y, std::uint64_t count) {
    double py = std::isfinite(y) ? f.py(y) : f.top;
    int iy = static_cast<int>(py);
    for (std::uint64_t c = 0; c < count; ++c) {
      rank += 1;
      // Skipped only after rank has been advanced, so the remaining points keep their true
      // expected values.
      if (rank <= static_cast<double>(above)) continue;  // drawn on the cap
      double px = f.px(minus_log10((rank - 0.5) / n));
      int ix = static_cast<int>(px);
      if (ix == last_x && iy == last_y) continue;
      last_x = ix;
      last_y = iy;
      g.points.push_back({static_cast<float>(ix + 0.5), static_cast<float>(iy + 0.5), 0});
    }
  });
  return g;
}

}  // namespace kplot
