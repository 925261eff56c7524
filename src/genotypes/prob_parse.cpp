#include "prob_parse.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>
#include <system_error>

bool parse_prob_token(std::string_view tok, double* v) {
  const char* const begin = tok.data();
  const char* const e = begin + tok.size();
  // Short forms first; the fast path must have read the whole token.
  if (!tok.empty()) {
    // The fast path needs a terminator that cannot continue a number; a token
    // of a reasonable length is copied so one can be added.
    char buf[40];
    if (tok.size() < sizeof buf) {
      std::copy(begin, e, buf);
      buf[tok.size()] = '\0';
      const char* q = parse_prob_prefix(buf, v);
      if (q == buf + tok.size()) return true;
      if (q != nullptr) return false;  // a number followed by something else
    }
  }
  const char* b = begin;
  if (b < e && *b == '+') ++b;  // extraction takes one leading plus; from_chars does not
  const char* c = (b < e && *b == '-' && b == begin) ? b + 1 : b;
  // A digit or a point must start the number: this keeps out a second sign and
  // the written forms of infinity and not-a-number, which extraction rejects.
  if (c >= e || !((*c >= '0' && *c <= '9') || *c == '.')) return false;
  double x = 0;
  auto r = std::from_chars(b, e, x, std::chars_format::general);
  if (r.ptr != e) return false;
  if (r.ec == std::errc()) {
    *v = x;
    return true;
  }
  if (r.ec == std::errc::result_out_of_range) {
    // Extraction accepts a value too small for a normal double (it becomes a
    // subnormal or zero) and rejects one too large.
    std::string z(b, e);
    double y = std::strtod(z.c_str(), nullptr);
    if (std::isinf(y)) return false;
    *v = y;
    return true;
  }
  return false;
}
