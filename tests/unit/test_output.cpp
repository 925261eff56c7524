// The line writer of the results and copy files: plain and compressed files
// hold the same text, a compressed file is BGZF whose blocks end at line ends
// where a line fits in one, and cutting back to a remembered point leaves
// exactly the lines before it, whether the point lies in the block still
// being filled or in blocks already written.
#include <gtest/gtest.h>
#include <htslib/bgzf.h>
#include <zlib.h>

#include <string>
#include <vector>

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
