#include "number_text.h"

#include <charconv>
#include <cmath>

void append_number(std::string& s, double v) {
  // The standard streams' default floating-point form is printf's %g with
  // precision 6, which also spells infinity as inf; to_chars in its general
  // form with a precision writes exactly what printf writes, a few times
  // faster (a run of many traits formats every test's values for each).
  // Not-a-number is written "nan" whatever its sign bit (0/0 on this
  // hardware sets it).
  if (std::isnan(v)) {
    s.append("nan");
    return;
  }
  char buf[32];
  const std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 6);
  s.append(buf, static_cast<size_t>(r.ptr - buf));
}

std::string number_text(double v) {
  std::string s;
  append_number(s, v);
  return s;
}
