// The line writer of the results and copy files: plain and compressed files
// hold the same text, a compressed file is BGZF whose blocks end at line ends
// where a line fits in one, and cutting back to a remembered point leaves
// exactly the lines before it, whether the point lies in the block still
// being filled or in blocks already written.
#include <gtest/gtest.h>
#include <htslib/bgzf.h>
#include <zlib.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "number_text.h"
#include "output.h"

#include "e2e/cli_fixture.h"

namespace {

// The whole text of a gzip file (all members).
std::string gunzip(const std::string& name) {
  gzFile f = gzopen(name.c_str(), "rb");
  EXPECT_NE(f, nullptr);
  std::string text;
  char buf[65536];
  int n;
  while ((n = gzread(f, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  EXPECT_EQ(n, 0);
  gzclose(f);
  return text;
}

// Line i: short ones, and every seventh longer than a BGZF block.
std::string line(int i) {
  std::string s = "line" + std::to_string(i);
  s.append(i % 7 == 3 ? 150000 + static_cast<size_t>(i) : static_cast<size_t>(i % 50) * 90, 'a' + i % 26);
  return s;
}

// Writes lines [from, to) and appends them with their newlines to *want.
void put_lines(text_out& o, int from, int to, std::string* want) {
  for (int i = from; i < to; ++i) {
    o.word(line(i));
    ASSERT_TRUE(o.end_line());
    *want += line(i) + "\n";
  }
}

}  // namespace

TEST(TextOut, PlainAndCompressedCutBackAlike) {
  cli::work_dir d;
  for (const std::string name : {"out.txt", "out.txt.gz"}) {
    SCOPED_TRACE(name);
    const std::string path = d.file(name);
    // Cut points: in the block being filled, a few blocks back, and at the
    // start of the file.
    for (int back : {1, 60, 200}) {
      SCOPED_TRACE(back);
      text_out o;
      ASSERT_EQ(o.open(path, true), text_out::open_result::ok);
      ASSERT_TRUE(o.start());
      EXPECT_EQ(o.compressed(), name.size() > 7);
      std::string want;
      put_lines(o, 0, 200 - back, &want);
      text_out::point p;
      o.remember(p);
      std::string dropped;
      put_lines(o, 200 - back, 200, &dropped);
      EXPECT_TRUE(o.moved_since(p));
      ASSERT_TRUE(o.cut_back(p));
      EXPECT_FALSE(o.moved_since(p));
      put_lines(o, 500, 520, &want);
      ASSERT_TRUE(o.close());
      EXPECT_EQ(o.compressed() ? gunzip(path) : cli::read_file(path), want);
      if (o.compressed()) {
        BGZF* f = bgzf_open(path.c_str(), "r");
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(bgzf_compression(f), 2);  // BGZF
        EXPECT_EQ(bgzf_check_EOF(f), 1);
        bgzf_close(f);
      }
    }
  }
}

// Numbers are written as printf's %g writes them (the standard streams'
// default form), whatever the route: values at every scale, at the rounding
// edges of six digits, the smallest and largest doubles, zeros and
// infinities, and random bit patterns.
TEST(NumberText, AsPrintfGeneralFormWrites) {
  std::vector<double> values = {0.0,     -0.0,    1.0,         0.1,        1e-5,   1e-4,     99999.95,
                                999999.5, 1e6,    123456.5,    0.00012345, 1e300,  5e-324,   2.2250738585072014e-308,
                                1.7976931348623157e308, HUGE_VAL, -HUGE_VAL, 9.999995e-5, 0.9999995, 2.5e-7};
  std::mt19937_64 rng(24);
  for (int i = 0; i < 200000; ++i) {
    const std::uint64_t bits = rng();
    double v;
    std::memcpy(&v, &bits, sizeof v);
    if (!std::isnan(v)) values.push_back(v);
    const double scale = std::pow(10.0, static_cast<int>(rng() % 60) - 30);
    values.push_back((static_cast<double>(rng() % 2000001) / 1e6 - 1) * scale);
    values.push_back(std::round(static_cast<double>(rng() % 20000000)) / 1e7 + 5e-7);
  }
  for (double v : values) {
    char want[64];
    std::snprintf(want, sizeof want, "%g", v);
    std::string got;
    append_number(got, v);
    ASSERT_EQ(got, want) << v;
  }
  std::string nan;
  append_number(nan, -std::nan(""));
  EXPECT_EQ(nan, "nan");
}
