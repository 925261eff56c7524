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

#include "live_outputs.h"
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
      ASSERT_EQ(o.open(path, true, true), text_out::open_result::ok);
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

namespace {

// The text of concatenated gzip members held in memory.
std::string inflate_members(const std::string& data) {
  std::string text;
  z_stream zs{};
  EXPECT_EQ(inflateInit2(&zs, 15 + 16), Z_OK);
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  char buf[65536];
  while (zs.avail_in > 0) {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    const int r = inflate(&zs, Z_NO_FLUSH);
    text.append(buf, sizeof buf - zs.avail_out);
    if (r == Z_STREAM_END)
      inflateReset(&zs);
    else if (r != Z_OK) {
      ADD_FAILURE() << "damaged gzip data";
      break;
    }
  }
  inflateEnd(&zs);
  return text;
}

// What output o would hold if the signal handler cut it back now: its file
// up to the published length (and an end-of-file block when compressed).
std::string as_cut_back(const text_out& o) {
  const auto& p = live_outputs::published[live_outputs::published_index.load()];
  for (int i = 0; i < live_outputs::max_outputs; ++i) {
    if (live_outputs::slot_owner[i] != &o) continue;
    std::string bytes = cli::read_file(o.name());
    if (p.length[i] >= 0) bytes.resize(static_cast<size_t>(p.length[i]));
    if (!o.compressed()) return bytes;
    bytes.append(reinterpret_cast<const char*>(live_outputs::bgzf_eof), sizeof live_outputs::bgzf_eof);
    return inflate_members(bytes);
  }
  ADD_FAILURE() << "no slot for " << o.name();
  return "";
}

}  // namespace

// The cut point an interruption would use holds, at every moment of a scan,
// the same markers in the results file, the copy file and the summary
// statistics file (a header line too), whichever of them are compressed: the
// copy line and the statistics row of each marker are written before its
// results row, the rows are shorter than the copy lines (or longer, in
// blocks of their own), and some copy lines are longer than a BGZF block.
// The point moves on as the lead output can be cut further, and closing
// brings it up to every marker.
TEST(TextOut, CutPointHoldsTheSameMarkersInEveryOutput) {
  cli::work_dir d;
  const int markers = 300;
  std::vector<std::string> rows = {"header of the results"}, copies, stats = {"header of the statistics"};
  for (int k = 1; k <= markers; ++k) {
    rows.push_back("row" + std::to_string(k) + std::string(300 + (k * 7919) % 1200, 'r'));
    copies.push_back("copy" + std::to_string(k) +
                     std::string(k % 40 == 7 ? 70000 : 50 + (k * 104729) % 3000, static_cast<char>('a' + k % 26)));
    stats.push_back("stat" + std::to_string(k) + std::string(300 + (k * 31) % 900, 's'));
  }
  auto first = [](const std::vector<std::string>& all, size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += all[i] + "\n";
    return s;
  };
  auto text = [](const text_out& o) { return o.compressed() ? gunzip(o.name()) : cli::read_file(o.name()); };
  const struct {
    const char *r, *c, *s;
  } runs[] = {{"r.txt", "c.txt", "s.txt"},       {"r.txt.gz", "c.txt", "s.txt"},    {"r.txt", "c.txt.gz", "s.txt"},
              {"r.txt.gz", "c.txt.gz", "s.txt.gz"}, {"r.txt", "c.txt", "s.txt.gz"}, {"r.txt.gz", "c.txt", "s.txt.gz"}};
  for (const auto& run : runs) {
    SCOPED_TRACE(std::string(run.r) + " " + run.c + " " + run.s);
    text_out results, copy, sumstats;
    ASSERT_EQ(results.open(d.file(run.r), true, true), text_out::open_result::ok);
    ASSERT_EQ(copy.open(d.file(run.c), false, false), text_out::open_result::ok);
    ASSERT_EQ(sumstats.open(d.file(run.s), false, true), text_out::open_result::ok);
    ASSERT_TRUE(copy.start());
    ASSERT_TRUE(sumstats.start());
    sumstats.word(stats[0]);
    ASSERT_TRUE(sumstats.end_line());
    ASSERT_TRUE(results.start());
    results.word(rows[0]);
    ASSERT_TRUE(results.end_line());
    long long kept = 0, moves = 0;
    auto check = [&](int written) {
      const auto& p = live_outputs::published[live_outputs::published_index.load()];
      ASSERT_GE(p.rows, kept);
      ASSERT_LE(p.rows, written);
      if (p.rows != kept) ++moves;
      kept = p.rows;
      const size_t m = static_cast<size_t>(p.rows);
      EXPECT_EQ(as_cut_back(results), first(rows, m + 1)) << "after marker " << written;
      EXPECT_EQ(as_cut_back(copy), first(copies, m)) << "after marker " << written;
      EXPECT_EQ(as_cut_back(sumstats), first(stats, m + 1)) << "after marker " << written;
    };
    check(0);
    for (int k = 1; k <= markers; ++k) {
      const size_t at = static_cast<size_t>(k);
      copy.word(copies[at - 1]);
      ASSERT_TRUE(copy.end_line());
      sumstats.word(stats[at]);
      ASSERT_TRUE(sumstats.end_line());
      if (k % 25 == 0) check(k - 1);  // between the copy line and the row
      results.word(rows[at]);
      ASSERT_TRUE(results.end_line());
      const auto& p = live_outputs::published[live_outputs::published_index.load()];
      if (p.rows != kept || k % 25 == 0) check(k);
    }
    EXPECT_GE(moves, 2);
    sync_outputs();
    check(markers);
    EXPECT_EQ(kept, markers);
    ASSERT_TRUE(copy.close());
    ASSERT_TRUE(sumstats.close());
    ASSERT_TRUE(results.close());
    EXPECT_EQ(text(results), first(rows, rows.size()));
    EXPECT_EQ(text(copy), first(copies, copies.size()));
    EXPECT_EQ(text(sumstats), first(stats, stats.size()));
  }
}
