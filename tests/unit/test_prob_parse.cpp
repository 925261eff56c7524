// Probability token conversion: every accepted token gives exactly the double
// that strtod gives (compared bit for bit, sign of zero included), the fast
// path never disagrees with the full conversion, and malformed tokens are
// rejected.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "prob_parse.h"

namespace {

std::uint64_t bits(double x) {
  std::uint64_t u;
  std::memcpy(&u, &x, sizeof u);
  return u;
}

double reference(const std::string& t) {
  // strtod takes '+' itself; it is the independent yardstick here.
  return std::strtod(t.c_str(), nullptr);
}

// Checks one token that is a valid plain decimal within range: the whole-token
// conversion and, when it answers, the fast path must both give strtod's bits.
void expect_exact(const std::string& t) {
  const double ref = reference(t);
  double v = -12345;
  ASSERT_TRUE(parse_prob_token(t, &v)) << "[" << t << "]";
  ASSERT_EQ(bits(v), bits(ref)) << "[" << t << "] " << v << " vs " << ref;
  std::string z = t;  // NUL-terminated copy: the sentinel the fast path needs
  double f = -12345;
  const char* q = parse_prob_prefix(z.c_str(), &f);
  if (q != nullptr) {
    ASSERT_EQ(q, z.c_str() + z.size()) << "[" << t << "]";
    ASSERT_EQ(bits(f), bits(ref)) << "[" << t << "] fast path " << f << " vs " << ref;
  }
  z.append(8, '\0');  // the 8 bytes the shortest path loads
  double s = -12345;
  int len = parse_prob_short(z.c_str(), &s);
  if (len != 0) {
    ASSERT_EQ(len, static_cast<int>(t.size())) << "[" << t << "]";
    ASSERT_EQ(bits(s), bits(ref)) << "[" << t << "] short path " << s << " vs " << ref;
  }
}

std::string digits(std::mt19937_64& g, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s.push_back(static_cast<char>('0' + g() % 10));
  return s;
}

}  // namespace

TEST(ProbParse, TableOfForms) {
  struct row {
    const char* tok;
    bool ok;
    double value;
  };
  const row rows[] = {
      {"0", true, 0.0},
      {"1", true, 1.0},
      {"0.998", true, 0.998},
      {"0.0123", true, 0.0123},
      {"+0.5", true, 0.5},
      {"-0.25", true, -0.25},
      {".5", true, 0.5},
      {"5.", true, 5.0},
      {"-.5", true, -0.5},
      {"+.5", true, 0.5},
      {"1e-3", true, 1e-3},
      {"1E+2", true, 100.0},
      {"1.e2", true, 100.0},
      {"000.100", true, 0.1},
      {"0e999999999", true, 0.0},
      {"1e-400", true, 0.0},
      {"4.9406564584124654e-324", true, 4.9406564584124654e-324},
      {"1.7976931348623157e308", true, DBL_MAX},
      {"9007199254740993", true, 9007199254740992.0},  // 2^53 + 1 rounds to even
      {"", false, 0},
      {"+", false, 0},
      {"-", false, 0},
      {".", false, 0},
      {"+-1", false, 0},
      {"-+1", false, 0},
      {"++1", false, 0},
      {"--1", false, 0},
      {"e5", false, 0},
      {".e5", false, 0},
      {"1e", false, 0},
      {"1e+", false, 0},
      {"1e5e", false, 0},
      {"0.5x", false, 0},
      {"1,5", false, 0},
      {"1.2.3", false, 0},
      {"0x10", false, 0},
      {"nan", false, 0},
      {"inf", false, 0},
      {"-inf", false, 0},
      {"infinity", false, 0},
      {"1e400", false, 0},
      {"-1e400", false, 0},
      {"123456789012345678901234567890e300", false, 0},
  };
  for (const row& r : rows) {
    double v = -7;
    bool ok = parse_prob_token(r.tok, &v);
    EXPECT_EQ(ok, r.ok) << "[" << r.tok << "]";
    if (ok && r.ok) {
      EXPECT_EQ(bits(v), bits(r.value)) << "[" << r.tok << "]";
    }
  }
  // Negative zero keeps its sign.
  double z = 0;
  ASSERT_TRUE(parse_prob_token("-0", &z));
  EXPECT_TRUE(std::signbit(z));
  ASSERT_TRUE(parse_prob_token("-0.000", &z));
  EXPECT_TRUE(std::signbit(z));
}

// The fast path reports where the number stops, so a caller can tell a number
// followed by a delimiter from a longer malformed token; it declines what it
// cannot convert exactly.
TEST(ProbParse, FastPathStopsAndDeclines) {
  struct row {
    const char* text;
    int stop;  // offset of the returned position, -1 for nullptr
  };
  const row rows[] = {
      {"0.998 0.001", 5},
      {"1\t", 1},
      {"0.5x", 3},
      {"1.2.3", 3},
      {"1e5e", 3},
      {"1e", -1},
      {"1e-", -1},
      {".", -1},
      {"+-1", -1},
      {"nan", -1},
      {"9007199254740992", 16},   // 2^53: exact
      {"9007199254740993", -1},   // above 2^53
      {"12345678901234567890", -1},  // 20 digits
      {"1e22", 4},
      {"1e23", -1},
      {"1e-22", 5},
      {"1e-23", -1},
  };
  for (const row& r : rows) {
    double v = 0;
    const char* q = parse_prob_prefix(r.text, &v);
    EXPECT_EQ(q == nullptr ? -1 : static_cast<int>(q - r.text), r.stop) << "[" << r.text << "]";
  }
}

// The shortest path takes one integer digit 0 or 1 and up to three decimals,
// ended by a byte <= ' ', and declines everything else.
TEST(ProbParse, ShortPathFormsAndLengths) {
  struct row {
    const char* text;
    int len;
    double value;
  };
  const row rows[] = {
      {"0 1 0", 1, 0.0},    {"1\t", 1, 1.0},      {"0.998 0.002", 5, 0.998}, {"0.5\n", 3, 0.5},
      {"0.05\r\n", 4, 0.05}, {"1.000 ", 5, 1.0},   {"1.25 ", 4, 1.25},       {"0. ", 2, 0.0},
      {"1.999 ", 5, 1.999}, {"0.0123 ", 0, 0},    {".5 ", 0, 0},            {"2 ", 0, 0},
      {"5. ", 0, 0},        {"10 ", 0, 0},        {"+1 ", 0, 0},            {"-1 ", 0, 0},
      {"1e5 ", 0, 0},       {"0.1.2 ", 0, 0},     {"0..1 ", 0, 0},          {". ", 0, 0},
      {"1x ", 0, 0},        {"0.9x ", 0, 0},      {"nan ", 0, 0},           {" 1", 0, 0},
      {"1:", 0, 0},         {"0.99999999", 0, 0},
  };
  for (const row& r : rows) {
    std::string z = r.text;
    z.append(8, '\0');
    double v = -1;
    int len = parse_prob_short(z.c_str(), &v);
    EXPECT_EQ(len, r.len) << "[" << r.text << "]";
    if (len != 0 && r.len != 0) {
      EXPECT_EQ(bits(v), bits(r.value)) << "[" << r.text << "]";
    }
  }
}

// A large generated set: the common short forms, random digit strings with and
// without exponents, the edges of the fast path, and decimals next to the
// midpoint between two neighbouring doubles, where rounding is hardest.
TEST(ProbParse, AgreesWithStrtodOnGeneratedTokens) {
  std::mt19937_64 g(20240611);
  std::vector<std::string> toks;
  // Short decimals as genotype files print them.
  for (int d = 0; d <= 6; ++d) {
    int top = 1;
    for (int i = 0; i < d; ++i) top *= 10;
    for (int k = 0; k <= std::min(top, 20000); ++k) {
      char buf[32];
      std::snprintf(buf, sizeof buf, "%.*f", d, static_cast<double>(k) / top);
      toks.emplace_back(buf);
    }
  }
  // Random digit strings: sign, integer and fraction parts, exponent.
  for (int i = 0; i < 150000; ++i) {
    std::string t;
    int s = static_cast<int>(g() % 4);
    if (s == 1) t = "-";
    if (s == 2) t = "+";
    int ni = static_cast<int>(g() % 22), nf = static_cast<int>(g() % 22);
    if (ni + nf == 0) ni = 1;
    t += digits(g, ni);
    if (nf > 0 || g() % 2) t += "." + digits(g, nf);
    if (g() % 3 == 0) {
      int lim = (g() % 2) ? 30 : 330;
      int e = static_cast<int>(g() % (2 * lim + 1)) - lim;
      t += (g() % 2 ? "e" : "E") + std::to_string(e);
    }
    double ref = reference(t);
    if (std::isinf(ref)) continue;  // too large: rejected, checked in the table
    toks.push_back(t);
  }
  // Edges of the exact fast path: mantissas around 2^53, exponents around 22.
  for (std::uint64_t w : {9007199254740990ULL, 9007199254740991ULL, 9007199254740992ULL,
                          9007199254740993ULL, 9007199254740995ULL, 1ULL, 3ULL, 123456789ULL,
                          9999999999999999999ULL}) {
    for (int e = -25; e <= 25; ++e) toks.push_back(std::to_string(w) + "e" + std::to_string(e));
  }
  // Around halfway points: the midpoint between x and its successor, printed
  // to 17 to 25 significant digits, with the last digit nudged both ways.
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (int i = 0; i < 20000; ++i) {
    double x = (i % 2) ? unit(g) : std::ldexp(unit(g), static_cast<int>(g() % 2000) - 1000);
    if (x == 0) continue;
    long double mid = (static_cast<long double>(x) + std::nextafter(x, 2.0)) / 2;
    int prec = 17 + static_cast<int>(g() % 9);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*Le", prec - 1, mid);
    toks.emplace_back(buf);
    std::string t = buf;
    size_t epos = t.find('e');
    for (int delta : {-1, 1}) {
      std::string u = t;
      char& last = u[epos - 1];
      int dgt = last - '0' + delta;
      if (dgt < 0 || dgt > 9) continue;
      last = static_cast<char>('0' + dgt);
      toks.push_back(u);
    }
  }
  // Subnormals and the underflow edge.
  for (const char* t : {"4.9406564584124654e-324", "2.4703282292062327e-324", "2.4703282292062328e-324",
                        "2.2250738585072011e-308", "2.2250738585072014e-308", "1e-320", "1e-330"})
    toks.emplace_back(t);

  ASSERT_GT(toks.size(), 200000u);
  for (const std::string& t : toks) {
    expect_exact(t);
    if (::testing::Test::HasFatalFailure()) return;
  }
}
