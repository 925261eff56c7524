// Helpers for the plot tests: run a command in a work directory, and read
// back the pictures (PNG through cairo, SVG as text).
#pragma once

#include <cairo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "e2e/cli_fixture.h"

namespace plot_test {

inline std::string plot_fixture(const std::string& name) {
  return std::string(KORVALINE_FIXTURES) + "/" + name;
}

// Runs a shell command line inside dir, capturing both streams.
inline cli::result run_cmd(const cli::work_dir& dir, const std::string& command_line) {
  std::string out_file = dir.file(".stdout"), err_file = dir.file(".stderr");
  std::string cmd = "cd " + cli::shell_quote(dir.path().string()) + " && " + command_line + " </dev/null >" +
                    cli::shell_quote(out_file) + " 2>" + cli::shell_quote(err_file);
  int rc = std::system(cmd.c_str());
  cli::result r;
  r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : 128 + WTERMSIG(rc);
  r.out = cli::read_file(out_file);
  r.err = cli::read_file(err_file);
  return r;
}

inline cli::result run_plot(const cli::work_dir& dir, const std::vector<std::string>& args) {
  std::string cmd = cli::shell_quote(KORVALINE_PLOT_BIN);
  for (const auto& a : args) cmd += " " + cli::shell_quote(a);
  return run_cmd(dir, cmd);
}

// The number inside "<label> [ x ]" on a console line, or NaN.
inline double bracket_value(const std::string& out, const std::string& label) {
  std::smatch m;
  std::regex re(label + R"( \[ ([^ \]]+) \])");
  if (!std::regex_search(out, m, re)) return std::nan("");
  return std::stod(m[1]);
}

struct png_info {
  bool ok = false;
  int width = 0, height = 0;
  long bluish = 0;  // pixels in the colours of the points
};

inline png_info read_png(const std::string& path) {
  png_info info;
  cairo_surface_t* s = cairo_image_surface_create_from_png(path.c_str());
  if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS) {
    info.ok = true;
    info.width = cairo_image_surface_get_width(s);
    info.height = cairo_image_surface_get_height(s);
    const unsigned char* data = cairo_image_surface_get_data(s);
    int stride = cairo_image_surface_get_stride(s);
    for (int y = 0; y < info.height; ++y) {
      auto* row = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::size_t>(y) * stride);
      for (int x = 0; x < info.width; ++x) {
        int r = (row[x] >> 16) & 0xff, b = row[x] & 0xff;
        if (b > r + 60) ++info.bluish;
      }
    }
  }
  cairo_surface_destroy(s);
  return info;
}

// Points in an SVG drawn by the plot program: every point is one subpath
// ("M x y L x y") of a stroked path with round caps; nothing else is drawn
// with round caps.
inline long svg_points(const std::string& svg) {
  long n = 0;
  std::regex path_re(R"re(<path style="[^"]*stroke-linecap:round[^"]*" d="([^"]*)")re");
  for (auto it = std::sregex_iterator(svg.begin(), svg.end(), path_re); it != std::sregex_iterator(); ++it) {
    const std::string d = (*it)[1];
    for (std::size_t i = 0; i < d.size(); ++i)
      if (d[i] == 'M') ++n;
  }
  return n;
}

// Centres of the points in an SVG of the plot program (see svg_points), and
// the number of red triangles (the points drawn on the cap).
inline std::vector<std::pair<double, double>> svg_point_centres(const std::string& svg) {
  std::vector<std::pair<double, double>> v;
  std::regex path_re(R"re(<path style="[^"]*stroke-linecap:round[^"]*" d="([^"]*)")re");
  std::regex move_re(R"(M ([-0-9.]+) ([-0-9.]+))");
  for (auto it = std::sregex_iterator(svg.begin(), svg.end(), path_re); it != std::sregex_iterator(); ++it) {
    const std::string d = (*it)[1];
    for (auto m = std::sregex_iterator(d.begin(), d.end(), move_re); m != std::sregex_iterator(); ++m)
      v.emplace_back(std::stod((*m)[1]), std::stod((*m)[2]));
  }
  return v;
}

inline long svg_triangles(const std::string& svg) {
  std::regex tri_re(R"re(<path style="[^"]*fill:rgb\(85%,10%,10%\)[^"]*" d="M [^"]*Z)re");
  return std::distance(std::sregex_iterator(svg.begin(), svg.end(), tri_re), std::sregex_iterator());
}

// The upper corners of those triangles.
inline std::vector<std::pair<double, double>> svg_triangle_tips(const std::string& svg) {
  std::vector<std::pair<double, double>> v;
  std::regex tri_re(R"re(<path style="[^"]*fill:rgb\(85%,10%,10%\)[^"]*" d="M ([-0-9.]+) ([-0-9.]+) [^"]*Z)re");
  for (auto it = std::sregex_iterator(svg.begin(), svg.end(), tri_re); it != std::sregex_iterator(); ++it)
    v.emplace_back(std::stod((*it)[1]), std::stod((*it)[2]));
  return v;
}

}  // namespace plot_test
