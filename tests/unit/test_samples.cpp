// --range parsing and the position test; chromosome names; Oxford sample files;
// identifier keys.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "chrom_name.h"
#include "geno_range.h"
#include "samples.h"

namespace {

// A refused text carries empty placeholders for its parts, so a refused row checks the verdict
// alone, and only an ok row goes on to compare chromosome and limits.
TEST(Ranges, ParsedOrRefused) {
  constexpr long long open = geno_range::open_end;
  constexpr range_text ok = range_text::ok, bad = range_text::malformed, back = range_text::reversed;
  struct c {
    const char* text;
    range_text r;
    const char* chrom;
    long long from, to;
  };
  // The position part follows the last colon, so "HLA:1:0-9" names chromosome "HLA:1". Either
  // limit may be left out, giving 0 or open_end, but not both: "1:-" is malformed. So is "1:100",
  // which has no dash, and an upper limit beyond the 64-bit maximum of 9223372036854775807.
  const c cases[] = {
      {"1:100-200", ok, "1", 100, 200},   {"chr22:5-5", ok, "chr22", 5, 5},
      {"HLA:1:0-9", ok, "HLA:1", 0, 9},   {"22", ok, "22", 0, open},
      {"chrX", ok, "chrX", 0, open},      {"1:100-", ok, "1", 100, open},
      {"1:-200", ok, "1", 0, 200},        {"1:200-100", back, "", 0, 0},
      {"1:100", bad, "", 0, 0},           {"1:-", bad, "", 0, 0},
      {":1-2", bad, "", 0, 0},            {"1:1.5-2", bad, "", 0, 0},
      {"1:+1-2", bad, "", 0, 0},          {"", bad, "", 0, 0},
      {"1:-5-10", bad, "", 0, 0},         {"1:0-9999999999999999999", bad, "", 0, 0},
  };
  for (const c& k : cases) {
    geno_range r;
    EXPECT_EQ(parse_range(k.text, r), k.r) << k.text;
    if (k.r != ok) continue;
    EXPECT_EQ(r.chrom, k.chrom) << k.text;
    EXPECT_EQ(r.from, k.from) << k.text;
    EXPECT_EQ(r.to, k.to) << k.text;
  }
}

TEST(Ranges, MarkersInsideAreChromosomeAndInclusivePosition) {
  // A marker is inside when one range of the list holds it; the three ranges differ in chromosome,
  // so each row below can match at most one.
  std::vector<geno_range> rs(3);
  ASSERT_EQ(parse_range("01:100-200", rs[0]), range_text::ok);
  ASSERT_EQ(parse_range("X:5-6", rs[1]), range_text::ok);
  ASSERT_EQ(parse_range("chr7", rs[2]), range_text::ok);
  struct c {
    const char* chrom;
    const char* pos;
    bool in;
  };
  // Both limits belong to the range: 100 and 200 are inside, 99 and 201 are not. Leading zeros
  // drop from numbers only, so "001" is "1" while "0X" is not "X". A position must be plain
  // digits: "1e2" would fall inside if it were read as 100.
  const c cases[] = {{"1", "100", true},     {"01", "200", true},   {"001", "150", true},  {"1", "99", false},
                     {"1", "201", false},    {"2", "150", false},   {"10", "150", false},  {"X", "6", true},
                     {"0X", "6", false},     {"1", "1e2", false},   {"1", "", false},      {"1", "-100", false},
                     {"chr1", "150", true},  {"CHR1", "150", true}, {"Chr01", "150", true}, {"23", "5", true},
                     {"chrX", "5", true},    {"XY", "6", true},     {"PAR1", "5", true},   {"7", "0", true},
                     {"chr7", "99999999999", true}, {"17", "5", false}};
  for (const c& k : cases) EXPECT_EQ(in_ranges(rs, k.chrom, k.pos), k.in) << k.chrom << ":" << k.pos;
}

// One rule for every comparison of chromosome names.
TEST(ChromosomeNames, SpellingsOfOneChromosome) {
  const std::vector<std::vector<const char*>> same = {
      {"22", "chr22", "Chr22", "CHR22", "022", "chr022"},
      {"X", "23", "chrX", "CHRX", "XY", "25", "PAR1", "PAR2", "chrPAR1", "x", "chrx", "par2"},
      {"Y", "24", "chrY", "y"},
      {"MT", "M", "26", "chrM", "chrMT", "mt"},
      {"Un_gl000220", "chrUn_gl000220"},
  };
  // Every ordered pair is compared, a name with itself included, so the relation is checked both
  // ways round and between groups as well as within them.
  for (std::size_t i = 0; i < same.size(); ++i)
    for (std::size_t j = 0; j < same.size(); ++j)
      for (const char* a : same[i])
        for (const char* b : same[j]) EXPECT_EQ(same_chrom(a, b), i == j) << a << " " << b;
  // A bare "chr" is a name of its own; other names compare as written.
  EXPECT_FALSE(same_chrom("Un_gl000220", "un_gl000220"));
  for (const char* other : {"chr", "2a", "0", "00", "-1", "XX"}) {
    EXPECT_FALSE(same_chrom(other, "X")) << other;
    EXPECT_FALSE(same_chrom(other, "1")) << other;
  }
  EXPECT_TRUE(same_chrom("0", "00"));
  // Zero is the answer for "0" and also for names with no number here, such as "27" or "Un", so
  // equal zeros do not mean the same chromosome.
  const struct {
    const char* name;
    int number;
  } numbers[] = {{"1", 1},  {"chr22", 22}, {"X", 23}, {"XY", 23}, {"Y", 24}, {"chrM", 26},
                 {"0", 0},  {"27", 0},     {"x", 23}, {"Un", 0},  {"", 0},   {"100", 0}};
  for (const auto& k : numbers) EXPECT_EQ(chrom_number(k.name), k.number) << k.name;
}

TEST(ChromosomeNames, ListKeepsTheFirstSpellingOnce) {
  chrom_list l;
  // Repeats are dropped even when other names lie between them, and the order of first appearance
  // stays.
  for (const char* c : {"1", "1", "2", "1", "chr3", "2"}) l.add(c);
  EXPECT_EQ(l.names(), (std::vector<std::string>{"1", "2", "chr3"}));
  EXPECT_EQ(l.shown(), "[ 1 2 chr3 ]");
  EXPECT_EQ(l.shown(2), "[ 1 2 ], and 1 more");
}

class SampleFile : public ::testing::Test {
 protected:
  // The process id keeps test processes running at the same time from sharing one file.
  std::string path_ = (std::filesystem::temp_directory_path() /
                       ("korvaline-sample-" + std::to_string(getpid()) + ".sample")).string();
  void TearDown() override { std::filesystem::remove(path_); }
  bool read(const std::string& text, sample_keys& k, std::string* err) {
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the reader opens the file.
    std::ofstream(path_) << text;
    return read_sample_file(path_, k, err);
  }
};

TEST_F(SampleFile, PairsSingleIdentifiersAndFaults) {
  // The same object serves every read below, so each successful read must replace the earlier
  // keys, not append to them.
  sample_keys k;
  std::string err;
  // The blank line between the individuals adds no key, and a tab joins the two identifiers of a
  // pair.
  ASSERT_TRUE(read("ID_1 ID_2 missing sex\n0 0 0 D\nf1 i1 0 1\n\nf2 i2 0 2\n", k, &err)) << err;
  EXPECT_TRUE(k.present);
  EXPECT_TRUE(k.pair);
  EXPECT_EQ(k.keys, (std::vector<std::string>{"f1\ti1", "f2\ti2"}));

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
  // Only the first delimiter splits: "F2_I_2" becomes "F2" and "I_2".
  ASSERT_TRUE(keys_from_ids({"F1_I1", "F2_I_2"}, '_', k, &bad));
  EXPECT_TRUE(k.pair);
  EXPECT_EQ(k.keys, (std::vector<std::string>{"F1\tI1", "F2\tI_2"}));
  EXPECT_EQ(show_key(k.keys[1]), "F2 I_2");
  EXPECT_FALSE(keys_from_ids({"F1_I1", "plain"}, '_', k, &bad));
  EXPECT_EQ(bad, "plain");

  // The blank key repeats at index 3, before "a" does at index 4, so the answer "a" shows that
  // repeated blank keys are passed over.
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
