/*
 * Paints a QQ picture and a Manhattan picture with cairo, as a PNG and then an SVG of the same
 * stem. Positions arrive ready in the picture structs: the frame maps values to pixels, and points
 * and segments already hold their places. The render step runs one paint function on both
 * surfaces, and its raster flag decides how the points are drawn. Colour, font, line width and
 * dash are state of the shared cairo context, so a helper that sets a dash or line cap puts it
 * back. Later drawing covers earlier: background and grid first, then points and cap, and the
 * frame's box near the end.
 */
#include "draw.h"

#include <cairo-svg.h>
#include <cairo.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>

namespace kplot {

namespace {

// Small sets of markers get larger points.
double point_radius(unsigned long long markers) { return markers <= 20000 ? 2.5 : 1.5; }

// Components run from 0 to 1, cairo's scale; the image branch of dots multiplies them by 255.
struct rgb {
  double r, g, b;
};
constexpr rgb kInk{0.15, 0.15, 0.15};
constexpr rgb kGrid{0.90, 0.90, 0.90};
constexpr rgb kBand{0.82, 0.84, 0.87};
constexpr rgb kLine{0.80, 0.16, 0.12};
constexpr rgb kPointQQ{0.11, 0.29, 0.52};
constexpr rgb kCapped{0.85, 0.10, 0.10};
constexpr rgb kSegment[2] = {{0.11, 0.29, 0.52}, {0.42, 0.66, 0.86}};

void set(cairo_t* cr, rgb c) { cairo_set_source_rgb(cr, c.r, c.g, c.b); }

// The decimals come from the step and not the value, so the labels of one axis match. The loop
// looks for the fewest decimals, at most 6, that make the step whole: 0.25 gives 0.25, 2.5, 25,
// hence two decimals, and 0.5 prints as 0.50. The tolerance absorbs binary rounding in the
// products.
std::string number_text(double v, double step) {
  char buf[32];
  int decimals = 0;
  while (decimals < 6 && std::fabs(step * std::pow(10.0, decimals) - std::round(step * std::pow(10.0, decimals))) > 1e-9)
    ++decimals;
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

// Commas go in from the right, so an insertion does not shift the places still to come: 1234567
// becomes 1234,567 and then 1,234,567. Up to three digits the loop does not run.
std::string grouped(unsigned long long v) {
  std::string s = std::to_string(v);
  for (int i = static_cast<int>(s.size()) - 3; i > 0; i -= 3) s.insert(static_cast<std::size_t>(i), ",");
  return s;
}

// Measures in the font selected at the moment, so use_font has to come before this and before
// text_at. The advance counts surrounding spaces too, unlike the inked width.
double text_width(cairo_t* cr, const std::string& s) {
  cairo_text_extents_t e;
  cairo_text_extents(cr, s.c_str(), &e);
  return e.x_advance;
}

// anchor: 0 left, 0.5 centre, 1 right; baseline at y
void text_at(cairo_t* cr, const std::string& s, double x, double y, double anchor) {
  cairo_move_to(cr, x - anchor * text_width(cr, s), y);
  cairo_show_text(cr, s.c_str());
}

void use_font(cairo_t* cr, double size, bool bold = false) {
  cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL,
                         bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, size);
}

void background(cairo_t* cr) {
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
}

// Horizontal grid lines and y ticks with labels; y title rotated.
void y_axis(cairo_t* cr, const frame& f, double font, const std::string& title) {
  double step = tick_step(f.ymax);
  use_font(cr, font * 0.85);
  cairo_set_line_width(cr, 1);
  // The small slack keeps the top tick when repeated addition lands just above ymax, as 0.1 added
  // three times exceeds 0.3. The loop needs a positive step to end.
  for (double v = 0; v <= f.ymax + 1e-9; v += step) {
    // A line one pixel wide must be centred on a pixel's middle to fill a single row; on a whole
    // coordinate it would smear over two rows in a paler shade.
    double y = std::round(f.py(v)) + 0.5;
    set(cr, kGrid);
    cairo_move_to(cr, f.left, y);
    cairo_line_to(cr, f.right, y);
    cairo_stroke(cr);
    set(cr, kInk);
    cairo_move_to(cr, f.left - font * 0.35, y);
    cairo_line_to(cr, f.left, y);
    cairo_stroke(cr);
    text_at(cr, number_text(v, step), f.left - font * 0.5, y + font * 0.3, 1);
  }
  use_font(cr, font);
  // Moving the origin to the title's place and turning by a quarter lets text_at centre the title
  // along the axis. Without the restore, all later drawing would be turned as well.
  cairo_save(cr);
  cairo_translate(cr, font * 1.3, (f.top + f.bottom) / 2);
  cairo_rotate(cr, -M_PI / 2);
  text_at(cr, title, 0, 0, 0.5);
  cairo_restore(cr);
}

void x_ticks(cairo_t* cr, const frame& f, double font) {
  double step = tick_step(f.xmax);
  use_font(cr, font * 0.85);
  set(cr, kInk);
  cairo_set_line_width(cr, 1);
  for (double v = 0; v <= f.xmax + 1e-9; v += step) {
    double x = std::round(f.px(v)) + 0.5;
    cairo_move_to(cr, x, f.bottom);
    cairo_line_to(cr, x, f.bottom + font * 0.35);
    cairo_stroke(cr);
    text_at(cr, number_text(v, step), x, f.bottom + font * 1.3, 0.5);
  }
}

void box(cairo_t* cr, const frame& f) {
  set(cr, kInk);
  cairo_set_line_width(cr, 1);
  // The size is the difference of the rounded edges, so the right and bottom sides also fall on
  // pixel middles and meet the ticks.
  cairo_rectangle(cr, std::round(f.left) + 0.5, std::round(f.top) + 0.5,
                  std::round(f.right) - std::round(f.left), std::round(f.bottom) - std::round(f.top));
  cairo_stroke(cr);
}

// Points of one colour. In vector output every point is a zero-length line
// with round caps (a disc of diameter 2r), all of them in one path. In the
// image the same disc, drawn once by cairo into a small mask, is blended in
// at every point, which is much faster than filling many tiny circles.
struct disc_stamp {
  int side;  // pixels; the disc's centre is the middle pixel's centre
  std::vector<unsigned char> alpha;
  // The side is odd so that there is a middle pixel: radius 2.5 rounds up to 3 and gives 7 pixels,
  // radius 1.5 gives 5.
  explicit disc_stamp(double radius) : side(2 * static_cast<int>(std::ceil(radius)) + 1) {
    // Cairo may pad the rows of a mask, so the stride can exceed the side; the copy into alpha
    // below drops the padding. Cairo draws straight into data, which therefore has to outlive the
    // surface.
    int stride = cairo_format_stride_for_width(CAIRO_FORMAT_A8, side);
    std::vector<unsigned char> data(static_cast<std::size_t>(stride) * side, 0);
    cairo_surface_t* s = cairo_image_surface_create_for_data(data.data(), CAIRO_FORMAT_A8, side, side, stride);
    cairo_t* cr = cairo_create(s);
    cairo_arc(cr, side / 2.0, side / 2.0, radius, 0, 2 * M_PI);
    cairo_fill(cr);
    cairo_destroy(cr);
    cairo_surface_flush(s);
    cairo_surface_destroy(s);
    alpha.resize(static_cast<std::size_t>(side) * side);
    for (int y = 0; y < side; ++y)
      for (int x = 0; x < side; ++x) alpha[static_cast<std::size_t>(y * side + x)] = data[static_cast<std::size_t>(y) * stride + x];
  }
};

// The image branch writes pixels itself, so the context's clip and transformation do not apply
// there, and the target must be a 32-bit RGB24 image surface.
void dots(cairo_t* cr, bool raster, double radius, const std::vector<point>& pts, rgb c) {
  if (pts.empty()) return;
  if (!raster) {
    set(cr, c);
    cairo_set_line_width(cr, 2 * radius);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    // paths of a few thousand points keep cairo's memory small
    std::size_t in_path = 0;
    for (const point& p : pts) {
      cairo_move_to(cr, p.x, p.y);
      cairo_line_to(cr, p.x, p.y);
      if (++in_path == 4096) {
        cairo_stroke(cr);
        in_path = 0;
      }
    }
    if (in_path > 0) cairo_stroke(cr);
    // With round caps left on, the dashes and axis lines drawn afterwards would grow at their
    // ends.
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
    return;
  }
  const disc_stamp stamp(radius);
  cairo_surface_t* img = cairo_get_target(cr);
  // Cairo must finish pending drawing before its pixels are touched directly, and must be told
  // afterwards through mark_dirty that they changed.
  cairo_surface_flush(img);
  unsigned char* data = cairo_image_surface_get_data(img);
  int stride = cairo_image_surface_get_stride(img);
  int w = cairo_image_surface_get_width(img), h = cairo_image_surface_get_height(img);
  const int half = stamp.side / 2;
  const double col[3] = {c.r * 255, c.g * 255, c.b * 255};  // red, green, blue
  for (const point& p : pts) {
    // Discs snap to whole pixels here: x = 10.7 goes to pixel 10. The vector branch keeps the
    // fraction.
    int cx = static_cast<int>(p.x), cy = static_cast<int>(p.y);
    for (int dy = -half; dy <= half; ++dy) {
      int y = cy + dy;
      if (y < 0 || y >= h) continue;
      auto* row = reinterpret_cast<std::uint32_t*>(data + static_cast<std::size_t>(y) * stride);
      for (int dx = -half; dx <= half; ++dx) {
        int x = cx + dx;
        unsigned a = stamp.alpha[static_cast<std::size_t>((dy + half) * stamp.side + dx + half)];
        // Cut at the edges of the image, not of the frame, so a point on the frame's border keeps
        // its whole disc.
        if (x < 0 || x >= w || a == 0) continue;
        std::uint32_t px = row[x];
        double f = a / 255.0;
        // Blends by coverage, and the added 0.5 turns truncation into rounding. Over white,
        // coverage 128 and a red of 28.05 give 127 + 14.08 + 0.5, stored as 141.
        unsigned r = static_cast<unsigned>(((px >> 16) & 0xff) * (1 - f) + col[0] * f + 0.5);
        unsigned g = static_cast<unsigned>(((px >> 8) & 0xff) * (1 - f) + col[1] * f + 0.5);
        unsigned b = static_cast<unsigned>((px & 0xff) * (1 - f) + col[2] * f + 0.5);
        row[x] = (r << 16) | (g << 8) | b;
      }
    }
  }
  cairo_surface_mark_dirty(img);
}

// The cap of the y axis: a dotted line, the points above it as triangles on
// it, and a note of the largest value.
void draw_cap(cairo_t* cr, const frame& f, double font, double radius, double cap,
              const std::vector<capped_point>& capped) {
  if (capped.empty()) return;
  const double yc = std::round(f.py(cap)) + 0.5;
  set(cr, kInk);
  cairo_set_line_width(cr, 0.8);
  double dot[] = {2, 3};
  cairo_set_dash(cr, dot, 2, 0);
  cairo_move_to(cr, f.left, yc);
  cairo_line_to(cr, f.right, yc);
  cairo_stroke(cr);
  // The dash pattern stays in the context until reset; the box drawn later would otherwise be
  // dotted.
  cairo_set_dash(cr, nullptr, 0, 0);
  // Radius 2.5 gives 6, while 1.5 would give 3.6 and is raised to 4. The corners lie at distance s
  // from the point, which makes an equilateral triangle centred on it.
  const double s = std::max(4.0, radius * 2.4);
  double largest = 0;
  set(cr, kCapped);
  for (const capped_point& c : capped) {
    cairo_move_to(cr, c.x, c.y - s);
    cairo_line_to(cr, c.x + s * 0.87, c.y + s * 0.5);
    cairo_line_to(cr, c.x - s * 0.87, c.y + s * 0.5);
    cairo_close_path(cr);
    cairo_fill(cr);
    largest = std::max(largest, c.value);
  }
  char note[96];
  // An infinite value stands for p = 0 and has no number to print, so the note words it
  // differently.
  if (std::isfinite(largest))
    std::snprintf(note, sizeof note, "\u25b2 %zu above %.1f (largest %.4g)", capped.size(), cap, largest);
  else
    std::snprintf(note, sizeof note, "\u25b2 %zu above %.1f (largest: p = 0)", capped.size(), cap);
  use_font(cr, font * 0.8);
  set(cr, kCapped);
  text_at(cr, note, f.right - font * 0.5, yc + font * 1.2, 1);
}

const std::string kMinusLog10P = "\u2212log\u2081\u2080(p)";

void paint_qq(cairo_t* cr, bool raster, const qq_picture& pic, int width, int height) {
  const qq_geometry& g = *pic.geo;
  const frame& f = g.f;
  double font = font_size_for(width, height);
  background(cr);
  y_axis(cr, f, font, "Observed " + kMinusLog10P);
  x_ticks(cr, f, font);
  use_font(cr, font);
  set(cr, kInk);
  text_at(cr, "Expected " + kMinusLog10P, (f.left + f.right) / 2, height - font * 0.7, 0.5);
  use_font(cr, font, true);
  text_at(cr, pic.title, (f.left + f.right) / 2, f.top - font * 0.8, 0.5);

  // The clip holds the band and the diagonal inside the frame. It is lifted before the points, so
  // that those on the border are not cut in the SVG.
  cairo_save(cr);
  cairo_rectangle(cr, f.left, f.top, f.right - f.left, f.bottom - f.top);
  cairo_clip(cr);
  if (!g.band_x.empty()) {
    set(cr, kBand);
    cairo_move_to(cr, f.px(g.band_x[0]), f.py(g.band_hi[0]));
    // The outline runs along the upper edge to the right and back along the lower edge, so band_hi
    // and band_lo need as many entries as band_x.
    for (std::size_t i = 1; i < g.band_x.size(); ++i) cairo_line_to(cr, f.px(g.band_x[i]), f.py(g.band_hi[i]));
    for (std::size_t i = g.band_x.size(); i-- > 0;) cairo_line_to(cr, f.px(g.band_x[i]), f.py(g.band_lo[i]));
    cairo_close_path(cr);
    cairo_fill(cr);
  }
  set(cr, kLine);
  cairo_set_line_width(cr, 1.2);
  // The diagonal stops at the shorter axis: with xmax 6 and ymax 8 it ends at (6, 6).
  double d = std::min(f.xmax, f.ymax);
  cairo_move_to(cr, f.px(0), f.py(0));
  cairo_line_to(cr, f.px(d), f.py(d));
  cairo_stroke(cr);
  cairo_restore(cr);
  dots(cr, raster, point_radius(pic.markers), g.points, kPointQQ);
  draw_cap(cr, f, font, point_radius(pic.markers), pic.cap, g.capped);
  box(cr, f);

  // lambda and count, top left inside the frame, below the cap line if any
  char lam[32];
  std::snprintf(lam, sizeof lam, "%.3f", pic.lambda);
  double x = f.left + font * 0.8, y = f.top + font * 1.5;
  if (!g.capped.empty()) y = std::round(f.py(pic.cap)) + 0.5 + font * 1.5;
  set(cr, kInk);
  use_font(cr, font);
  cairo_move_to(cr, x, y);
  cairo_show_text(cr, "\u03bb");
  double cx, cy;
  // Showing text moves the current point to the end of that text. Reading it back places the
  // smaller, lowered subscript and then the rest of the line without measuring widths.
  cairo_get_current_point(cr, &cx, &cy);
  use_font(cr, font * 0.7);
  cairo_move_to(cr, cx + 1, y + font * 0.25);
  cairo_show_text(cr, "GC");
  cairo_get_current_point(cr, &cx, &cy);
  use_font(cr, font);
  cairo_move_to(cr, cx, y);
  cairo_show_text(cr, (std::string(" = ") + lam).c_str());
  use_font(cr, font * 0.85);
  text_at(cr, "n = " + grouped(pic.markers), x, y + font * 1.3, 0);
}

// The order vector holds indices into both segs and points. Those three pointers must be set,
// whereas capped may be null.
void paint_manhattan(cairo_t* cr, bool raster, const manhattan_picture& pic, int width, int height) {
  const frame& f = pic.f;
  double font = font_size_for(width, height);
  background(cr);
  y_axis(cr, f, font, kMinusLog10P);
  use_font(cr, font);
  set(cr, kInk);
  text_at(cr, pic.axis_label, (f.left + f.right) / 2, height - font * 0.7, 0.5);
  use_font(cr, font, true);
  text_at(cr, pic.title, (f.left + f.right) / 2, f.top - font * 0.8, 0.5);

  // Position ticks need a single segment with a real extent; equal ends would make the division by
  // hi - lo below a division by zero.
  const segment* only = pic.order->size() == 1 ? &(*pic.segs)[pic.order->front()] : nullptr;
  if (only && only->numeric && only->has_range && only->pos_max > only->pos_min) {
    // one chromosome: ticks at round positions, in megabases
    double lo = only->pos_min / 1e6, hi = only->pos_max / 1e6;
    double step = tick_step(hi - lo, 8);
    use_font(cr, font * 0.85);
    set(cr, kInk);
    cairo_set_line_width(cr, 1);
    // Starts at the first multiple of the step not below lo: lo 12.3 with step 5 gives 15. The
    // small subtraction keeps a lo that is itself a multiple from being pushed to the next one by
    // rounding.
    for (double v = std::ceil(lo / step - 1e-9) * step; v <= hi + 1e-9; v += step) {
      double x = std::round(only->x0 + (v - lo) / (hi - lo) * (only->x1 - only->x0)) + 0.5;
      cairo_move_to(cr, x, f.bottom);
      cairo_line_to(cr, x, f.bottom + font * 0.35);
      cairo_stroke(cr);
      text_at(cr, number_text(v, step), x, f.bottom + font * 1.3, 0.5);
    }
  } else {
    // segment labels under their centres, skipping those that would overlap
    use_font(cr, font * 0.8);
    double last_right = -1e9;
    for (std::size_t k : *pic.order) {
      const segment& s = (*pic.segs)[k];
      double w = text_width(cr, s.label);
      double c = (s.x0 + s.x1) / 2;
      // The right edge moves on only for labels drawn, so a skipped one does not block its
      // successor. With font 10 and the last edge at 100, a label starting at 102 is dropped and
      // one at 120 is drawn.
      if (c - w / 2 < last_right + font * 0.4) continue;
      set(cr, kInk);
      cairo_set_line_width(cr, 1);
      cairo_move_to(cr, std::round(c) + 0.5, f.bottom);
      cairo_line_to(cr, std::round(c) + 0.5, f.bottom + font * 0.3);
      cairo_stroke(cr);
      text_at(cr, s.label, c, f.bottom + font * 1.25, 0.5);
      last_right = c + w / 2;
    }
  }

  double radius = point_radius(pic.markers);
  // The colour of a segment indexes a table of two and must be 0 or 1.
  for (std::size_t k : *pic.order) dots(cr, raster, radius, (*pic.points)[k], kSegment[(*pic.segs)[k].colour]);

  if (pic.capped) draw_cap(cr, f, font, radius, pic.cap, *pic.capped);

  double gw = minus_log10(kGenomeWideP);
  // Nothing clips here, so a threshold beyond the axis is left out instead of being drawn above
  // the frame.
  if (gw <= f.ymax) {
    set(cr, kLine);
    cairo_set_line_width(cr, 1.2);
    double dash[] = {6, 4};
    cairo_set_dash(cr, dash, 2, 0);
    cairo_move_to(cr, f.left, f.py(gw));
    cairo_line_to(cr, f.right, f.py(gw));
    cairo_stroke(cr);
    cairo_set_dash(cr, nullptr, 0, 0);
  }
  box(cr, f);
}

// Stops at the first failure with a message in error: if the PNG fails, no SVG is begun; if the
// SVG fails, the PNG stays on disk.
bool render(int width, int height, const std::string& stem, std::string& error,
            const std::function<void(cairo_t*, bool)>& paint) {
  cairo_surface_t* img = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  cairo_t* cr = cairo_create(img);
  paint(cr, true);
  cairo_destroy(cr);
  std::string png = stem + ".png";
  cairo_status_t st = cairo_surface_write_to_png(img, png.c_str());
  cairo_surface_destroy(img);
  if (st != CAIRO_STATUS_SUCCESS) {
    error = "cannot write [ " + png + " ] (" + cairo_status_to_string(st) + ")";
    return false;
  }

  std::string svg = stem + ".svg";
  cairo_surface_t* vec = cairo_svg_surface_create(svg.c_str(), width, height);
  cr = cairo_create(vec);
  paint(cr, false);
  cairo_destroy(cr);
  // Finishing makes cairo write out the rest of the SVG, so the status is read after it, to catch
  // write errors, and before the surface is destroyed.
  cairo_surface_finish(vec);
  st = cairo_surface_status(vec);
  cairo_surface_destroy(vec);
  if (st != CAIRO_STATUS_SUCCESS) {
    error = "cannot write [ " + svg + " ] (" + cairo_status_to_string(st) + ")";
    return false;
  }
  return true;
}

}  // namespace

// The painter holds pic by reference, which is enough because render calls it before returning.
bool write_qq(const qq_picture& pic, int width, int height, const std::string& stem, std::string& error) {
  return render(width, height, stem, error, [&](cairo_t* cr, bool raster) { paint_qq(cr, raster, pic, width, height); });
}

bool write_manhattan(const manhattan_picture& pic, int width, int height, const std::string& stem,
                     std::string& error) {
  return render(width, height, stem, error, [&](cairo_t* cr, bool raster) { paint_manhattan(cr, raster, pic, width, height); });
}

}  // namespace kplot
