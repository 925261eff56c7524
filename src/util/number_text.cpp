#include "number_text.h"

#include <cmath>
#include <cstdio>

void append_number(std::string& s, double v) {
  // The standard streams' default floating-point form is printf's %g with
  // precision 6, which also spells infinity as inf. Not-a-number is written
  // "nan" whatever its sign bit (0/0 on this hardware sets it).
  if (std::isnan(v)) {
    s.append("nan");
    return;
  }
  char buf[32];
  int n = std::snprintf(buf, sizeof buf, "%g", v);
  s.append(buf, static_cast<size_t>(n));
}

std::string number_text(double v) {
  std::string s;
  append_number(s, v);
  return s;
}
