// --range parsing and the position test; Oxford sample files; identifier keys.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "geno_range.h"
#include "samples.h"

namespace {

TEST(Ranges, ParsedOrRefused) {
  struct c {
    const char* text;
    bool ok;
    const char* chrom;
    long long from, to;
  };
  // The chromosome ends at the last colon, so "HLA:1:0-9" gives "HLA:1" with 0 to 9. Equal ends
  // and a start of 0 are accepted; reversed ends, a missing bound or chromosome, a sign and a
  // fraction are refused.
  const c cases[] = {
      {"1:100-200", true, "1", 100, 200},   {"chr22:5-5", true, "chr22", 5, 5},
      {"HLA:1:0-9", true, "HLA:1", 0, 9},   {"1:200-100", false, "", 0, 0},
      {"1:-200", false, "", 0, 0},          {"1:100-", false, "", 0, 0},
      {":1-2", false, "", 0, 0},            {"1:1.5-2", false, "", 0, 0},
      {"1:+1-2", false, "", 0, 0},          {"1", false, "", 0, 0},
  };
  for (const c& k : cases) {
    geno_range r;
    EXPECT_EQ(parse_range(k.text, r), k.ok) << k.text;
    // Refused rows stop here: their empty chromosome and zeros are fillers, and what a failed
    // parse leaves in r is not checked.
    if (!k.ok) continue;
    EXPECT_EQ(r.chrom, k.chrom) << k.text;
    EXPECT_EQ(r.from, k.from) << k.text;
    EXPECT_EQ(r.to, k.to) << k.text;
  }
}

TEST(Ranges, MarkersInsideAreChromosomeAndInclusivePosition) {
  std::vector<geno_range> rs(2);
  ASSERT_TRUE(parse_range("01:100-200", rs[0]));
  ASSERT_TRUE(parse_range("X:5-6", rs[1]));
  struct c {
    const char* chrom;
    const char* pos;
    bool in;
  };
  // Leading zeros of a numeric chromosome don't count, so the range given as "01" takes "1" and
  // "001" but not "10", while "0X" stays different from "X". Both ends belong to the range: 100
  // and 200 are in, 99 and 201 out. "1e2" is out although it equals 100 as a number, since a
  // position must be plain digits.
  const c cases[] = {{"1", "100", true},   {"01", "200", true}, {"001", "150", true}, {"1", "99", false},
                     {"1", "201", false},  {"2", "150", false}, {"10", "150", false}, {"X", "6", true},
                     {"0X", "6", false},   {"1", "1e2", false}, {"1", "", false},     {"1", "-100", false}};
  for (const c& k : cases) EXPECT_EQ(in_ranges(rs, k.chrom, k.pos), k.in) << k.chrom << ":" << k.pos;
}

class SampleFile : public ::testing::Test {
 protected:
  // The process id keeps test processes running at the same time from overwriting each other's
  // file.
  std::string path_ = (std::filesystem::temp_directory_path() /
                       ("korvaline-sample-" + std::to_string(getpid()) + ".sample")).string();
  void TearDown() override { std::filesystem::remove(path_); }
  bool read(const std::string& text, sample_keys& k, std::string* err) {
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // reader opens it. Each call replaces the previous contents.
    std::ofstream(path_) << text;
    return read_sample_file(path_, k, err);
  }
};

TEST_F(SampleFile, PairsSingleIdentifiersAndFaults) {
  sample_keys k;
  std::string err;
  // The type-code line yields no key and the blank line between the individuals is skipped,
  // leaving two keys.
  ASSERT_TRUE(read("ID_1 ID_2 missing sex\n0 0 0 D\nf1 i1 0 1\n\nf2 i2 0 2\n", k, &err)) << err;
  EXPECT_TRUE(k.present);
  EXPECT_TRUE(k.pair);
  EXPECT_EQ(k.keys, (std::vector<std::string>{"f1\ti1", "f2\ti2"}));

  // k still holds the pairs read above, so the checks also show that a new read replaces them.
  ASSERT_TRUE(read("ID missing\n0 0\na 0\nb 0\n", k, &err)) << err;
  EXPECT_FALSE(k.pair);
  EXPECT_EQ(k.keys, (std::vector<std::string>{"a", "b"}));
  // A second column that is a covariate, not an identifier.
  ASSERT_TRUE(read("ID age\n0 C\na 31\n", k, &err)) << err;
  EXPECT_FALSE(k.pair);
  EXPECT_EQ(k.keys, (std::vector<std::string>{"a"}));

  EXPECT_FALSE(read("ID_1 ID_2 missing\n0 0\n", k, &err));
  EXPECT_EQ(err, "! fatal error : sample file [ " + path_ + " ] has 3 column names but 2 type codes");
  EXPECT_FALSE(read("ID_1 ID_2 missing\n0 0 0\nf1\n", k, &err));
  EXPECT_EQ(err, "! fatal error : sample file [ " + path_ + " ] line 3 has no identifiers");
  EXPECT_FALSE(read("", k, &err));
  EXPECT_EQ(err, "! fatal error : sample file [ " + path_ + " ] lacks its two header lines (column names, type codes)");
}

TEST(IdentifierKeys, SplitAtTheDelimiterAndDuplicates) {
  sample_keys k;
  std::string bad;
  ASSERT_TRUE(keys_from_ids({"F1_I1", "F2_I_2"}, '_', k, &bad));
  EXPECT_TRUE(k.pair);
  // Only the first delimiter splits: "F2_I_2" becomes F2 and I_2.
  EXPECT_EQ(k.keys, (std::vector<std::string>{"F1\tI1", "F2\tI_2"}));
  EXPECT_EQ(show_key(k.keys[1]), "F2 I_2");
  EXPECT_FALSE(keys_from_ids({"F1_I1", "plain"}, '_', k, &bad));
  EXPECT_EQ(bad, "plain");

  // The blank-line key repeats before "a" does, yet "a" is reported: repeated blank lines are not
  // duplicates.
  const std::vector<std::string> keys = {"a", blank_line_key, "b", blank_line_key, "a"};
  const std::string* d = first_duplicate(keys);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(*d, "a");
  EXPECT_EQ(first_duplicate({"a", blank_line_key, blank_line_key}), nullptr);
  EXPECT_FALSE(plain_identifier(""));
  EXPECT_FALSE(plain_identifier("a b"));
  EXPECT_FALSE(plain_identifier("a\x01"));
  EXPECT_TRUE(plain_identifier("f1_i1"));
}

}  // namespace
