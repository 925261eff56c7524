// Geometry of the two plots: axis frames, Manhattan segments and the
// thinning of points that fall on the same pixel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "pvalue_stats.h"

namespace kplot {

// The plot area inside an image and the data ranges it shows.
struct frame {
  double left = 0, top = 0, right = 0, bottom = 0;  // pixels
  double xmin = 0, xmax = 1, ymin = 0, ymax = 1;    // data
  double px(double x) const { return left + (x - xmin) / (xmax - xmin) * (right - left); }
  double py(double y) const { return bottom - (y - ymin) / (ymax - ymin) * (bottom - top); }
};

// Font size and margins for an image of the given size.
double font_size_for(int width, int height);
frame make_frame(int width, int height, double font, double xmax, double ymax);

// Tick step of 1, 2 or 5 times a power of ten giving at most about max_ticks
// ticks from 0 to top.
double tick_step(double top, int max_ticks = 8);

// Chromosome-like order: runs of digits compare as numbers and come before
// other text ("2" < "10" < "X", "chr9" < "chr10").
bool natural_less(const std::string& a, const std::string& b);

// Label of a results file: the base name without ".gz" and one extension.
std::string file_label(const std::string& path);

struct segment {
  std::string label;
  std::uint64_t markers = 0;  // rows with a p-value
  double pos_min = 0, pos_max = 0;
  bool has_range = false;  // pos_min and pos_max hold a position
  bool numeric = true;     // every position read as a number
  double x0 = 0, x1 = 0;       // pixel range, set by layout_segments
  std::uint64_t placed = 0;    // rows placed so far (row-order layout)
  int colour = 0;              // 0 or 1, alternating along the axis
};

// Orders the segments (natural order of labels, ties in input order) and
// gives each a pixel range inside f. Returns the display order.
std::vector<std::size_t> layout_segments(std::vector<segment>& segs, const frame& f);

// x pixel of the next marker of a segment: by position when every position
// of the segment is a number, else by row order.
double segment_x(segment& s, bool have_pos, double pos);

// A point on a pixel centre with the index of its group (segment or 0).
struct point {
  float x, y;
  std::uint32_t group;
};

// Keeps the first marker that lands on each pixel of a width x height image.
class pixel_thinner {
 public:
  pixel_thinner(int width, int height)
      : w_(width), h_(height), used_(static_cast<std::size_t>(width) * height, false) {}
  // True (and the pixel centre in cx, cy) when (x, y) lies on the image on a
  // pixel not yet taken.
  bool take(double x, double y, float& cx, float& cy);

 private:
  int w_, h_;
  std::vector<bool> used_;
};

// A point above the cap of the y axis (outlier_cap), drawn on the cap.
struct capped_point {
  float x, y;    // pixels (y on the cap)
  double value;  // its -log10 p (+inf for p = 0)
};

// QQ plot: expected against observed -log10 p, one point per pixel. With a
// finite cap the y axis stops there, as in the Manhattan plot, and the
// markers above it (at most kMaxCapped, all among s.top_y()) are drawn on it.
struct qq_geometry {
  frame f;
  std::vector<point> points;
  std::vector<capped_point> capped;              // the most significant ranks
  std::vector<double> band_x, band_lo, band_hi;  // 95% band of the order statistics
  std::uint64_t top_edge = 0;                    // p == 0 below no cap, drawn at the top
};
qq_geometry make_qq(const pvalue_summary& s, int width, int height, double cap = 1.0 / 0.0);

}  // namespace kplot
