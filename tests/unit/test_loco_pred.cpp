// Leave-one-chromosome-out prediction files and their list file: matching by
// FID_IID, plain and gzip input, and a table of hostile files, each refused
// with its class, line and words.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "e2e/cli_fixture.h"
#include "loco_pred.h"

namespace {

// Analysed individuals a, b, c, d (family f1 and f2) in this order.
const std::vector<std::string> keys = {loco_key("f1", "a"), loco_key("f1", "b"), loco_key("f2", "c"),
                                       loco_key("f2", "d")};

// The file lists its identifiers in another order, lacks f2_d, has one
// individual (x_y) that is not analysed, uses tabs, CR LF, a blank line,
// number forms strtod would also read, NA, and X for chromosome 23.
const char* const good_file =
    "FID_IID f2_c\tf1_a x_y f1_b\r\n"
    "1 0.5 -1.25 7 2e-3\r\n"
    "\n"
    "X +0.75 1E+01 NA -0.0\n"
    "02 NA 3 4 .5\n";

// Both forms of the file go through the same expectations, so compression must not change a value,
// a count or a line number.
TEST(LocoPredictions, MatchedByKeyFromPlainAndGzipFiles) {
  cli::work_dir dir;
  dir.write("p.loco", good_file);
  dir.write("p.loco.gz", cli::gzip(good_file));
  for (const char* name : {"p.loco", "p.loco.gz"}) {
    loco_predictions p;
    loco_error err;
    ASSERT_TRUE(read_loco_predictions(dir.file(name), keys, p, &err)) << loco_error_text(err);
    EXPECT_EQ(p.n, 4u);
    // Counts the identifiers of the header, x_y included; it equals the number analysed here only
    // because one is missing and one is extra.
    EXPECT_EQ(p.file_individuals, 4);
    EXPECT_EQ(p.absent, 1);   // f2_d
    EXPECT_EQ(p.ignored, 1);  // x_y
    // In ascending order, although the file gives 1, X, 2.
    EXPECT_EQ(p.chromosomes(), (std::vector<int>{1, 2, 23}));
    EXPECT_EQ(p.line[1], 2);
    EXPECT_EQ(p.line[23], 4);
    EXPECT_EQ(p.line[2], 5);
    EXPECT_EQ(p.of(3), nullptr);
    // In analysis order a, b, c, d; NaN for NA and for d.
    const struct {
      // Traced for chromosome 1: the header order is c, a, x_y, b and the values are 0.5, -1.25,
      // 7, 2e-3, so a gets -1.25, b gets 2e-3 and c gets 0.5. The NA on the X line stands in the
      // x_y column and so reaches nobody.
      int chrom;
      double a, b, c;
    } want[] = {{1, -1.25, 2e-3, 0.5}, {23, 10.0, -0.0, 0.75}, {2, 3, 0.5, NAN}};
    for (const auto& w : want) {
      const double* v = p.of(w.chrom);
      ASSERT_NE(v, nullptr) << w.chrom;
      // Exact comparison, as the text must parse to the same double as the literal. The sign of
      // -0.0 is not checked, because -0.0 == 0.0 holds.
      EXPECT_EQ(v[0], w.a) << name << " chromosome " << w.chrom;
      EXPECT_EQ(v[1], w.b) << name << " chromosome " << w.chrom;
      // NaN compares unequal to itself, so the NA case needs its own test.
      if (std::isnan(w.c))
        EXPECT_TRUE(std::isnan(v[2])) << name;
      else
        EXPECT_EQ(v[2], w.c) << name << " chromosome " << w.chrom;
      EXPECT_TRUE(std::isnan(v[3])) << name << " chromosome " << w.chrom;
    }
    // c has NA on chromosome 2 only; d is absent whatever the chromosomes.
    std::vector<char> usable;
    // Returns how many individuals cannot be used and sets one flag per individual in analysis
    // order. Someone is unusable when a requested chromosome has NA for them or when the file
    // lacks them.
    EXPECT_EQ(loco_usable(p, {1, 23}, usable), 1);
    EXPECT_EQ(usable, (std::vector<char>{1, 1, 1, 0}));
    EXPECT_EQ(loco_usable(p, {1, 2, 23}, usable), 2);
    EXPECT_EQ(usable, (std::vector<char>{1, 1, 0, 0}));
    // Chromosome 5 has no line in the file. That alone rules nobody out: d is still the single
    // unusable individual.
    EXPECT_EQ(loco_usable(p, {5}, usable), 1);
    EXPECT_EQ(usable, (std::vector<char>{1, 1, 1, 0}));
  }
}

TEST(LocoPredictions, HostileFilesAreRefusedWithFileLineAndWords) {
  cli::work_dir dir;
  const std::string ok = "FID_IID f1_a f1_b\n1 0.1 0.2\n";
  // The gzip format ends in an 8-byte trailer of checksum and length, so dropping 9 bytes in the
  // cut case also removes the last byte of the compressed data.
  const std::string gz = cli::gzip(ok + "2 0.3 0.4\n3 0.5 0.6\n");
  using k = loco_error;
  struct c {
    const char* name;
    std::string text;
    // In this table malformed means that the text breaks the format by itself; inconsistent means
    // that readable parts clash, such as a repeated identifier or chromosome, or identifiers that
    // match no analysed individual.
    loco_error::kind_t kind;
    // Counted from 1 with blank lines included; 0 means that the fault belongs to the file as a
    // whole, as with an empty file.
    std::int64_t line;
    const char* words;  // part of the words
  } cases[] = {
      {"empty", "", k::malformed, 0, "the file is empty"},
      {"blank lines only", "\n \n\t\n", k::malformed, 0, "the file is empty"},
      {"no FID_IID", "IID f1_a f1_b\n1 0.1 0.2\n", k::malformed, 1, "first field is [ IID ]"},
      {"no identifier", "FID_IID\n1\n", k::malformed, 1, "holds no identifier"},
      {"no chromosome line", "FID_IID f1_a f1_b\n", k::malformed, 0, "no chromosome line"},
      {"identifier twice", "FID_IID f1_a f9_z f1_a\n1 1 2 3\n", k::inconsistent, 1,
       "[ f1_a ] appears twice (fields 2 and 4)"},
      {"short line", ok + "2 0.3\n", k::malformed, 3, "2 fields where the header line (line 1) has 3"},
      {"long line", ok + "2 0.3 0.4 0.5 0.6\n", k::malformed, 3,
       "5 fields where the header line (line 1) has 3"},
      {"short line after blank header lines", "\n" + ok + "2\n", k::malformed, 4,
       "1 fields where the header line (line 2) has 3"},
      {"text value", ok + "2 0.3 0.4x\n", k::malformed, 3, "field 3 [ 0.4x ] is neither"},
      {"nan", ok + "2 nan 0.4\n", k::malformed, 3, "field 2 [ nan ]"},
      {"inf", ok + "2 0.3 -inf\n", k::malformed, 3, "[ -inf ]"},
      {"overflow", ok + "2 1e999 0.4\n", k::malformed, 3, "[ 1e999 ]"},
      {"na in lower case", ok + "2 na 0.4\n", k::malformed, 3, "[ na ]"},
      {"comma decimal", ok + "2 0,3 0.4\n", k::malformed, 3, "[ 0,3 ]"},
      {"chromosome twice", ok + "01 0.3 0.4\n", k::inconsistent, 3,
       "second line for chromosome 1 (the first is line 2)"},
      {"X and 23", ok + "23 0.3 0.4\nX 0.3 0.4\n", k::inconsistent, 4, "chromosome 23 (X)"},
      {"PAR1 folded into X", ok + "X 0.3 0.4\nPAR1 0.3 0.4\n", k::inconsistent, 4, "chromosome 23 (X)"},
      {"chromosome 24", ok + "24 0.3 0.4\n", k::malformed, 3, "chromosome [ 24 ] is not one of"},
      {"chromosome 0", ok + "0 0.3 0.4\n", k::malformed, 3, "chromosome [ 0 ]"},
      {"chromosome Y", ok + "Y 0.3 0.4\n", k::malformed, 3, "chromosome [ Y ]"},
      {"second header", ok + "FID_IID f1_a f1_b\n", k::malformed, 3, "chromosome [ FID_IID ]"},
      {"cut last line", ok + "2 0.3 0.", k::malformed, 3, "no end of line (file cut short)"},
      {"gzip cut short", gz.substr(0, gz.size() - 9), k::malformed, 0, "stop before their end"},
      {"bytes after the gzip data", gz + "trailing", k::malformed, 0, "goes on after the end"},
      {"IID alone", "FID_IID a b\n1 0.1 0.2\n", k::inconsistent, 1,
       "no identifier matches an analysed individual (identifiers are FID_IID, such as [ f1_a ])"},
  };
  for (const c& t : cases) {
    // Each case overwrites the same file, and the fresh result and error objects below keep one
    // case from passing on what another left behind.
    dir.write("p", t.text);
    loco_predictions p;
    loco_error err;
    EXPECT_FALSE(read_loco_predictions(dir.file("p"), {"f1_a", "f1_b"}, p, &err)) << t.name;
    EXPECT_EQ(err.kind, t.kind) << t.name << ": " << err.words;
    EXPECT_EQ(err.file, dir.file("p")) << t.name;
    // A gzip fault is found at a line the inflater decides; only plain files
    // name an exact one.
    if (t.line > 0 || std::string(t.name).find("gzip") == std::string::npos) {
      EXPECT_EQ(err.line, t.line) << t.name << ": " << err.words;
    }
    // A search for part of the message, so its wording around that part can change without
    // touching the table.
    EXPECT_NE(err.words.find(t.words), std::string::npos) << t.name << ": " << err.words;
  }
}

TEST(LocoPredictions, UnopenableFilesAndClashingKeys) {
  cli::work_dir dir;
  loco_predictions p;
  loco_error err;
  EXPECT_FALSE(read_loco_predictions(dir.file("none"), keys, p, &err));
  EXPECT_EQ(err.kind, loco_error::cannot_open);
  EXPECT_EQ(err.words, "No such file or directory");
  // With no line to name, the text is just the file, a colon and the words.
  EXPECT_EQ(loco_error_text(err), dir.file("none") + ": No such file or directory");
  // Linux lets a directory be opened for reading and fails at the first read, yet the kind
  // expected is still cannot_open.
  EXPECT_FALSE(read_loco_predictions(dir.path().string(), keys, p, &err));
  EXPECT_EQ(err.kind, loco_error::cannot_open);
  EXPECT_EQ(err.words, "Is a directory");
  // FID a_b with IID c and FID a with IID b_c join into one key.
  dir.write("p", good_file);
  // The file itself is the good one from above, so the refusal comes from the keys alone: with a
  // shared key a column could not be assigned to one person.
  EXPECT_FALSE(read_loco_predictions(dir.file("p"), {loco_key("a_b", "c"), loco_key("a", "b_c")}, p, &err));
  EXPECT_EQ(err.kind, loco_error::inconsistent);
  EXPECT_EQ(err.words, "two analysed individuals have the identifier [ a_b_c ]");
}

TEST(LocoPredictions, ChromosomeNames) {
  const struct {
    const char* token;
    // 0 means the name is refused. X, XY, PAR1, PAR2 and 25 all fold into 23, while 24, Y, MT and
    // 26 are refused. A "chr" prefix in either case and a leading zero are accepted; signs,
    // decimals and trailing letters are not, and 999999999999 must give 0 instead of wrapping into
    // a valid number.
    int chrom;
  } cases[] = {{"1", 1},     {"01", 1},     {"22", 22}, {"chr7", 7}, {"23", 23},  {"X", 23},
               {"chrX", 23}, {"XY", 23},    {"PAR1", 23}, {"PAR2", 23}, {"0", 0}, {"24", 0},
               {"25", 23},   {"Y", 0},      {"MT", 0},  {"x", 23},    {"chr", 0},  {"", 0},
               {"CHR7", 7},  {"Chr07", 7},  {"chrXY", 23}, {"26", 0},
               {"1a", 0},    {"-1", 0},     {"+1", 0},  {"1.0", 0},  {"999999999999", 0}};
  for (const auto& c : cases)
    EXPECT_EQ(loco_chromosome(c.token, std::strlen(c.token)), c.chrom) << c.token;
}

TEST(LocoList, PathsFromTheListFolder) {
  cli::work_dir dir;
  // The list lies in a subfolder so that its own folder differs from the work folder, and a path
  // resolved against the wrong one would show.
  std::filesystem::create_directories(dir.path() / "step1");
  dir.write("step1/list", "\nbmi pred_1.loco.gz\nldl\t/abs/ldl.loco\r\nhdl sub/hdl.loco\n");
  std::vector<loco_list_entry> list;
  loco_error err;
  ASSERT_TRUE(read_loco_list(dir.file("step1/list"), list, &err)) << loco_error_text(err);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].trait, "bmi");
  EXPECT_EQ(list[0].path, dir.file("step1/pred_1.loco.gz"));
  EXPECT_EQ(list[0].line, 2);
  EXPECT_EQ(list[1].path, "/abs/ldl.loco");
  EXPECT_EQ(list[2].path, dir.file("step1/sub/hdl.loco"));
  ASSERT_NE(find_loco_trait(list, "hdl"), nullptr);
  EXPECT_EQ(find_loco_trait(list, "hdl")->line, 4);
  // Trait lookup is case-sensitive and gives null when nothing matches.
  EXPECT_EQ(find_loco_trait(list, "HDL"), nullptr);

  // A list named without a folder keeps relative paths as they are.
  const std::string here = std::filesystem::current_path().string();
  // The current folder belongs to the whole process. The result is held in a variable so that the
  // folder is restored before ASSERT_TRUE can leave the test.
  std::filesystem::current_path(dir.path() / "step1");
  const bool read = read_loco_list("list", list, &err);
  std::filesystem::current_path(here);
  ASSERT_TRUE(read) << loco_error_text(err);
  // The vector still held the three entries of the first read, so this also shows that they were
  // replaced and not appended to.
  EXPECT_EQ(list[0].path, "pred_1.loco.gz");
}

TEST(LocoList, HostileListsAreRefused) {
  cli::work_dir dir;
  struct c {
    const char* name;
    const char* text;
    loco_error::kind_t kind;
    std::int64_t line;
    const char* words;
  } cases[] = {
      {"empty", "", loco_error::malformed, 0, "the file lists no trait"},
      {"one field", "bmi a.loco\nldl\n", loco_error::malformed, 2, "1 field, expected 2"},
      {"three fields", "bmi a.loco b.loco\n", loco_error::malformed, 1, "3 fields, expected 2"},
      {"trait twice", "bmi a.loco\nldl b.loco\nbmi c.loco\n", loco_error::inconsistent, 3,
       "trait [ bmi ] is already listed on line 1"},
      {"cut", "bmi a.loco\nldl b.lo", loco_error::malformed, 2, "no end of line"},
  };
  // In "cut" the last line has its two fields, but without an end of line "b.lo" may be the start
  // of a longer path, so the list is refused. For a trait listed twice, the error names the second
  // line and its words name the first.
  for (const c& t : cases) {
    dir.write("list", t.text);
    std::vector<loco_list_entry> list;
    loco_error err;
    EXPECT_FALSE(read_loco_list(dir.file("list"), list, &err)) << t.name;
    EXPECT_EQ(err.kind, t.kind) << t.name;
    EXPECT_EQ(err.file, dir.file("list")) << t.name;
    EXPECT_EQ(err.line, t.line) << t.name << ": " << err.words;
    EXPECT_NE(err.words.find(t.words), std::string::npos) << t.name << ": " << err.words;
  }
  std::vector<loco_list_entry> list;
  loco_error err;
  EXPECT_FALSE(read_loco_list(dir.file("missing"), list, &err));
  EXPECT_EQ(err.kind, loco_error::cannot_open);
  EXPECT_EQ(err.words, "No such file or directory");
}

}  // namespace
