// Rendering of the QQ and Manhattan plots through cairo, to PNG and SVG.
#pragma once

#include <string>
#include <vector>

#include "layout.h"

namespace kplot {

struct qq_picture {
  const qq_geometry* geo = nullptr;  // its capped points lie on cap
  double cap = 1.0 / 0.0;            // y of the cap; +inf: none
  std::string title;
  double lambda = 0;
  unsigned long long markers = 0;
};

struct manhattan_picture {
  frame f;
  const std::vector<segment>* segs = nullptr;
  const std::vector<std::size_t>* order = nullptr;
  // points per segment, each on a pixel centre
  const std::vector<std::vector<point>>* points = nullptr;
  std::string title;
  std::string axis_label;
  unsigned long long markers = 0;
  double cap = 1.0 / 0.0;                           // y of the cap; +inf: none
  const std::vector<capped_point>* capped = nullptr;  // points drawn on it
};

// Each writes PATH.png and PATH.svg of width x height pixels; false and a
// message in error when a file cannot be written.
bool write_qq(const qq_picture& pic, int width, int height, const std::string& path_stem,
              std::string& error);
bool write_manhattan(const manhattan_picture& pic, int width, int height,
                     const std::string& path_stem, std::string& error);

}  // namespace kplot
