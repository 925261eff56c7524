// Conversion of probability tokens to doubles.
//
// The result is always the double that strtod gives for the token (correctly
// rounded), by one of three paths:
// - parse_prob_short: one digit 0 or 1 and at most three decimals, the forms
//   genotype files print most, read with one 8-byte load; the value k / 1000
//   comes from a table of those quotients, each one correctly rounded
//   division.
// - parse_prob_prefix: other short decimals ("0.0123", "1e-3"). A mantissa of
//   at most 19 digits that is no larger than 2^53, times or divided by a
//   power of ten up to 10^22 (both exactly representable), is one correctly
//   rounded IEEE operation, hence exact.
// - parse_prob_token: everything, the two above first, std::from_chars for
//   the rest.
#pragma once

#include <cstdint>
#include <cstring>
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

// Quickest path, for the forms genotype files print most: one integer digit 0
// or 1 and at most three decimals ("0", "1", "0.5", "0.99", "0.998",
// "1.000"), read with one 8-byte load and no branch on the digits: the
// caller guarantees 8 readable bytes at p. Returns the token's length with *v
// set when such a token ends in a byte <= ' ', and 0 otherwise (other forms).
// The caller still checks that the ending byte is whitespace inside its data.
inline int parse_prob_short(const char* p, double* v);

// White space between the fields of a genotype line, as stream extraction of
// words sees it in the "C" locale.
struct geno_space_table {
  bool is[256] = {};
  constexpr geno_space_table() {
    for (unsigned char c : {' ', '\t', '\n', '\v', '\f', '\r'}) is[c] = true;
  }
};
inline constexpr geno_space_table geno_spaces{};
inline bool is_geno_space(char c) { return geno_spaces.is[static_cast<unsigned char>(c)]; }

// ---- implementation of the fast paths ----
namespace prob_detail {
inline bool is_digit(char c) { return static_cast<unsigned char>(c - '0') < 10; }
// 10^0 .. 10^22, all exactly representable.
constexpr double pow10[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                              1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                              1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
// k / 10^d for d = 0..3 and k = 0..10^d, in one array.
constexpr unsigned small_limit[4] = {1, 10, 100, 1000};
constexpr unsigned small_offset[4] = {0, 2, 13, 114};
struct small_quotients {
  double v[1115];
  constexpr small_quotients() : v() {
    for (int d = 0; d < 4; ++d)
      for (unsigned k = 0; k <= small_limit[d]; ++k)
        v[small_offset[d] + k] = static_cast<double>(k) / pow10[d];
  }
};
inline constexpr small_quotients small_table{};
// For a token of length 0..7: the bytes it keeps, and what completes it to
// the form "d.ddd" (little-endian: the first byte is the lowest). Lengths
// other than 1 to 5 keep nothing, which no valid form matches.
struct short_fill_row {
  std::uint64_t keep, fill;
};
inline constexpr short_fill_row short_fill[8] = {
    {0, 0},
    {0xffULL, 0x3030302e00ULL},          // "d"
    {0xffffULL, 0x3030300000ULL},        // "d."
    {0xffffffULL, 0x3030000000ULL},      // "d.d"
    {0xffffffffULL, 0x3000000000ULL},    // "d.dd"
    {0xffffffffffULL, 0},                // "d.ddd"
    {0, 0},
    {0, 0},
};
// k / 1000 for k = 0..1999.
struct thousandths_table {
  double v[2000];
  constexpr thousandths_table() : v() {
    for (int k = 0; k < 2000; ++k) v[k] = static_cast<double>(k) / 1000.0;
  }
};
inline constexpr thousandths_table thousandths{};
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
  if (e10 <= 0 && e10 >= -3 && w <= prob_detail::small_limit[-e10]) {
    // Values up to 1 with at most three decimals: the quotients are tabulated
    // (the same correctly rounded divisions, done once), which spares a
    // division per token on the most common forms.
    r = prob_detail::small_table.v[prob_detail::small_offset[-e10] + w];
  } else if (w <= (1ULL << 53) && e10 >= -22 && e10 <= 22) {
    double m = static_cast<double>(w);
    r = e10 < 0 ? m / prob_detail::pow10[-e10] : m * prob_detail::pow10[e10];
  } else if (w == 0) {
    r = 0.0;  // zero with an exponent beyond the table
  } else {
    return nullptr;
  }
  *v = neg ? -r : r;
  return p;
}

inline int parse_prob_short(const char* p, double* v) {
#if !defined(__BYTE_ORDER__) || __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
  // The byte arithmetic below reads the first character as the lowest byte.
  (void)p;
  (void)v;
  return 0;
#endif
  std::uint64_t u;
  std::memcpy(&u, p, 8);
  // Length: the first byte <= ' ' (the lowest flagged byte is exact even when
  // a borrow flags bytes above it); 7 when none of the first 7 bytes is.
  const std::uint64_t small = (u - 0x2121212121212121ULL) & ~u & 0x8080808080808080ULL;
  const unsigned len = static_cast<unsigned>(__builtin_ctzll(small | (1ULL << 63))) >> 3;
  // Completed to the form "d.ddd": "0" reads as "0.000", "0.5" as "0.500".
  const prob_detail::short_fill_row& f = prob_detail::short_fill[len];
  const std::uint64_t y = (u & f.keep) | f.fill;
  // d is '0' or '1'; then the point and three digits, in one 32-bit word.
  const std::uint32_t r = static_cast<std::uint32_t>(y >> 8);
  if ((y & 0xfe) != 0x30 || (r & 0xf0f0f0ffu) != 0x3030302eu ||
      ((r + 0x06060600u) & 0xf0f0f000u) != 0x30303000u)
    return 0;
  // The four digits d d1 d2 d3 as one number: pairs first, then the two pairs.
  std::uint32_t x = ((r & 0xffffff00u) | static_cast<std::uint32_t>(y & 0xff)) - 0x30303030u;
  x = (x * 10 + (x >> 8)) & 0x00ff00ffu;
  const std::uint32_t w = (x & 0xff) * 100 + (x >> 16);  // the value times 1000
  *v = prob_detail::thousandths.v[w];
  return static_cast<int>(len);
}
