// Conversion of probability tokens to doubles.
//
// The result is always the double that strtod gives for the token (correctly
// rounded). Short decimals such as "0", "1", "0.998" or "0.0123" take an exact
// fast path: a mantissa of at most 19 digits that is no larger than 2^53 times
// or divided by a power of ten up to 10^22 (both exactly representable) is one
// correctly rounded IEEE operation, hence exact. Everything else goes through
// std::from_chars.
#pragma once

#include <string_view>

// Whole-token conversion with the acceptance rules of stream extraction into
// a double for plain decimals: one leading '+' or '-' (not both), a digit or
// a point first, an optional exponent, and nothing after the number. Written
// forms of infinity and not-a-number, hexadecimal forms and values too large
// for a double are rejected; values too small for a normal double become
// subnormals or zero.
bool parse_prob_token(std::string_view tok, double* v);

// Fast path over text that the caller guarantees ends in a byte that cannot
// continue a number (for example a NUL sentinel after the buffer). Reads
// [+-]digits[.digits][e[+-]digits] from p. Returns the position just after
// the number with *v set, or nullptr when the text is not of that short form
// or the fast path cannot convert it exactly; the caller then takes the whole
// token to parse_prob_token. A returned position that is not followed by a
// delimiter also means the token is not a plain number as a whole.
inline const char* parse_prob_prefix(const char* p, double* v);

// ---- implementation of the fast path ----
namespace prob_detail {
inline bool is_digit(char c) { return static_cast<unsigned char>(c - '0') < 10; }
// 10^0 .. 10^22, all exactly representable.
constexpr double pow10[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                              1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                              1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
}  // namespace prob_detail

inline const char* parse_prob_prefix(const char* p, double* v) {
  using prob_detail::is_digit;
  bool neg = false;
  if (*p == '-') {
    neg = true;
    ++p;
  } else if (*p == '+') {
    ++p;
  }
  unsigned long long w = 0;
  const char* d = p;
  while (is_digit(*p)) w = w * 10 + static_cast<unsigned>(*p++ - '0');
  int digits = static_cast<int>(p - d);
  int frac = 0;
  if (*p == '.') {
    d = ++p;
    while (is_digit(*p)) w = w * 10 + static_cast<unsigned>(*p++ - '0');
    frac = static_cast<int>(p - d);
    digits += frac;
  }
  // No digit at all, or more than 19 (w may have wrapped): not for us.
  if (digits == 0 || digits > 19) return nullptr;
  int e10 = -frac;
  if ((*p | 0x20) == 'e') {
    ++p;
    bool eneg = false;
    if (*p == '-') {
      eneg = true;
      ++p;
    } else if (*p == '+') {
      ++p;
    }
    if (!is_digit(*p)) return nullptr;
    int x = 0;
    while (is_digit(*p)) {
      if (x < 100000) x = x * 10 + (*p - '0');
      ++p;
    }
    e10 += eneg ? -x : x;
  }
  double r;
  if (w == 0) {
    r = 0.0;
  } else {
    if (w > (1ULL << 53) || e10 < -22 || e10 > 22) return nullptr;
    double m = static_cast<double>(w);
    r = e10 < 0 ? m / prob_detail::pow10[-e10] : m * prob_detail::pow10[e10];
  }
  *v = neg ? -r : r;
  return p;
}
