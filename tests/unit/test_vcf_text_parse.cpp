// The VCF text parser's short-decimal path: every value of the forms d and
// d.d to d.ddddddd it takes gives the float htslib stores (strtod's double
// rounded to float, compared bit for bit), it ends at the right byte, and it
// declines every other spelling so that the general reading takes it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "vcf_text_parse.h"

namespace {

std::uint32_t bits(float x) {
  std::uint32_t u;
  std::memcpy(&u, &x, sizeof u);
  return u;
}

// The value text followed by `after` and then other bytes, as a line in the
// read buffer: `end` is the end of the line, at the value's end when `after`
// is empty (the line's '\n' follows it there).
struct held {
  std::string bytes;
  const char* end;
  explicit held(const std::string& value, const std::string& after) {
    bytes = value + after;
    const std::size_t line_end = after.empty() ? value.size() : bytes.size();
    if (after.empty()) bytes += '\n';
    bytes.append(16, '7');  // digits after the line must not count
    end = bytes.data() + line_end;
  }
};

// The value is taken: strtod's float, the byte after it.
void expect_taken(const std::string& value) {
  const float want = static_cast<float>(std::strtod(value.c_str(), nullptr));
  for (const char* after : {",", ":", "\t", ""}) {
    const held h(value, after);
    float f = -1;
    const char* e = short_decimal(h.bytes.data(), h.end, &f);
    ASSERT_NE(e, nullptr) << "[" << value << "] before [" << after << "]";
    ASSERT_EQ(e, h.bytes.data() + value.size()) << "[" << value << "]";
    ASSERT_EQ(bits(f), bits(want)) << "[" << value << "] " << f << " vs " << want;
  }
}

}  // namespace

// Every value of one digit and up to five decimals, and random ones of six
// and seven decimals (the longest the path takes); the double-rounding edge
// the path must keep is covered by the whole range of digits.
TEST(VcfTextParse, ShortDecimalsGiveStrtodsFloat) {
  char buf[16];
  for (int d0 = 0; d0 <= 9; ++d0) {
    expect_taken(std::to_string(d0));
    int top = 1;
    for (int n = 1; n <= 5; ++n) {
      top *= 10;
      for (int k = 0; k < top; ++k) {
        std::snprintf(buf, sizeof buf, "%d.%0*d", d0, n, k);
        const std::string v = buf;
        const float want = static_cast<float>(std::strtod(buf, nullptr));
        const held h(v, ",");
        float f = -1;
        const char* e = short_decimal(h.bytes.data(), h.end, &f);
        ASSERT_EQ(e, h.bytes.data() + v.size()) << "[" << v << "]";
        ASSERT_EQ(bits(f), bits(want)) << "[" << v << "] " << f << " vs " << want;
      }
    }
  }
  std::mt19937_64 g(20270104);
  for (int i = 0; i < 100000; ++i) {
    const int n = 6 + static_cast<int>(g() % 2);
    const long k = static_cast<long>(g() % (n == 6 ? 1000000 : 10000000));
    std::snprintf(buf, sizeof buf, "%d.%0*ld", static_cast<int>(g() % 10), n, k);
    expect_taken(buf);
  }
  // Values next to a float's halfway points and the ends of the range.
  for (const char* v : {"0.0000001", "9.9999999", "1.0000001", "0.9999999", "0.5000000", "0.1000001",
                        "0.3333333", "0.6666667", "1.4142136", "0.0000000", "9", "0.0", "1.0"})
    expect_taken(v);
}

// Spellings of other forms: the path declines them (nullptr), whatever
// follows, so the general reading decides.
TEST(VcfTextParse, ShortDecimalDeclinesOtherForms) {
  for (const char* v : {"0.12345678", "1.000000000", "10", "10.5", "-0.5", "+0.5", ".5", "1.", "1e3", "1.5e-3",
                        "0.5x", "0.5.", "0x1", "nan", ".", "", " 1", "0..5", "1/"}) {
    for (const char* after : {",", "\t", ""}) {
      const held h(v, after);
      float f = -1;
      EXPECT_EQ(short_decimal(h.bytes.data(), h.end, &f), nullptr) << "[" << v << "] before [" << after << "]";
    }
  }
  // Digits after the end of the line are not part of the value: "0.12"
  // whose line ends there, followed in memory by "34," or by more digits,
  // is left to the general reading.
  for (const char* rest : {"34,", "777777777"}) {
    const std::string bytes = std::string("0.12") + rest + std::string(16, '\0');
    float f = -1;
    EXPECT_EQ(short_decimal(bytes.data(), bytes.data() + 4, &f), nullptr) << rest;
  }
}
