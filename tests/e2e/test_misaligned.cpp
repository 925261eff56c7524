// Misaligned inputs, end to end: genotype lines holding one individual too
// few or too many (numeric and letter alleles, at the first, a middle and the
// last record, plain and gzip), records split over lines or sharing one,
// phenotype lines whose field count differs from the header's, negative
// probabilities, and several genotype files on one --geno, one of them
// missing. Each failure gives status 1 and its exact message, and the results
// file holds exactly the rows of the records before the faulty one, as a
// clean run writes them.
#include <zlib.h>

#include "e2e/cli_fixture.h"

namespace {

using cli::lines;
using cli::work_dir;

// Five individuals; the third has no trait value.
const char* const kPheno = "FID IID sex y\nF1 I1 1 1.2\nF2 I2 2 0.3\nF3 I3 1 NA\nF4 I4 2 2.9\nF5 I5 1 -0.4\n";
const int kIndividuals = 5;
const int kRecords = 6;

// Record i (1-based) with `triples` triples. Numeric allele codes ("1 2")
// make a shifted line look like a record; letters do not.
std::string record(int i, bool numeric, int triples = kIndividuals) {
  std::string s = "1 m" + std::to_string(i) + " " + std::to_string(100 + i) + (numeric ? " 1 2" : " A G");
  for (int k = 0; k < triples; ++k) {
    const int a = (i * 31 + k * 17) % 80 + 10, b = (i * 7 + k * 23) % (90 - a);
    s += " 0." + std::to_string(a) + " 0." + std::to_string(100 + b).substr(1) + " 0." +
         std::to_string(200 - a - b).substr(1);
  }
  return s;
}

std::string file_with(bool numeric, int bad, const std::string& bad_line) {
  std::string s;
  for (int i = 1; i <= kRecords; ++i) s += (i == bad ? bad_line : record(i, numeric)) + "\n";
  return s;
}

std::string count_error(const std::string& file, int line, const std::string& id2, int found) {
  return "!\n! fatal error: genotype file [ " + file + " ] line " + std::to_string(line) + " snp " + id2 + " has " +
         std::to_string(found) + (found == 1 ? " probability" : " probabilities") + ", expected 15\n"
         "!              (3 probabilities for each of the 5 data lines of the phenotype file)\n!\n";
}

const std::vector<std::string> kArgs = {"--pheno", "p.txt", "--npheno", "y", "--out", "out.txt",
                                        "--method-mean", "--method-score", "--compute-MAF", "--no-progress"};

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The results lines of a clean run over every record (header first).
std::vector<std::string> clean_rows(bool numeric) {
  work_dir d;
  d.write("p.txt", kPheno);
  d.write("g", file_with(numeric, 0, ""));
  cli::result r = cli::run_in(d, kArgs + std::vector<std::string>{"--geno", "g"});
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::string> rows = lines(d.read("out.txt"));
  EXPECT_EQ(rows.size(), static_cast<size_t>(kRecords) + 1);
  return rows;
}

void expect_rows_before(const work_dir& d, const std::vector<std::string>& clean, int rows) {
  std::string want;
  for (int k = 0; k <= rows; ++k) want += clean[static_cast<size_t>(k)] + "\n";
  EXPECT_EQ(d.read("out.txt"), want);
}

}  // namespace

// One individual short or long at the first, a middle and the last record,
// with numeric and letter alleles, plain and gzip: the line, the marker and
// both counts are named, and no row comes from that record or after it.
TEST(Misaligned, GenotypeLinesWithTheWrongNumberOfIndividuals) {
  for (bool numeric : {true, false}) {
    const std::vector<std::string> clean = clean_rows(numeric);
    for (int bad : {1, 3, kRecords}) {
      for (int triples : {kIndividuals - 1, kIndividuals + 1}) {
        for (bool gz : {false, true}) {
          const std::string name = gz ? "g.gz" : "g";
          SCOPED_TRACE((numeric ? "numeric alleles, record " : "letter alleles, record ") + std::to_string(bad) +
                       ", " + std::to_string(triples) + " triples, " + name);
          work_dir d;
          d.write("p.txt", kPheno);
          const std::string text = file_with(numeric, bad, record(bad, numeric, triples));
          d.write(name, gz ? cli::gzip(text) : text);
          cli::result r = cli::run_in(d, kArgs + std::vector<std::string>{"--geno", name});
          EXPECT_EQ(r.status, 1);
          EXPECT_EQ(r.err, count_error(name, bad, "m" + std::to_string(bad), 3 * triples));
          expect_rows_before(d, clean, bad - 1);
        }
      }
    }
  }
}

// Lines that hold part of a record or more than one, and other faults of one
// line; blank lines between records are passed over and counted.
TEST(Misaligned, RecordsSplitOrJoinedAndOtherLineFaults) {
  const std::vector<std::string> clean = clean_rows(false);
  const std::string r3 = record(3, false);
  const size_t cut = r3.find(" 0.", r3.find(" 0.") + 1);  // after the first probability
  std::string last_short = file_with(false, 0, "");
  last_short.pop_back();                                  // the last line end
  last_short.erase(last_short.rfind(' '));                // and the last probability
  struct row {
    const char* what;
    std::string text;
    std::string err;
    int rows;
  } rows[] = {
      {"record split over two lines",
       file_with(false, 3, r3.substr(0, cut) + "\n" + r3.substr(cut + 1)),
       count_error("g", 3, "m3", 1), 2},
      {"record split inside its text fields", file_with(false, 3, "1 m3 103\nA G" + r3.substr(r3.find(" A G") + 4)),
       "!\n! fatal error: genotype file [ g ] line 3 has 3 fields, expected 5 text fields and 15 probabilities\n"
       "!              (3 probabilities for each of the 5 data lines of the phenotype file)\n!\n",
       2},
      {"two records on one line", file_with(false, 2, record(2, false) + " " + record(3, false)),
       count_error("g", 2, "m2", 35), 1},
      {"a word after the last probability", file_with(false, 4, record(4, false) + " x"),
       count_error("g", 4, "m4", 16), 3},
      {"blank lines before the short line", "\n" + record(1, false) + "\n \t\r\n\n" + record(2, false, 4) + "\n",
       count_error("g", 5, "m2", 12), 1},
      {"last line short, without a line end", last_short,
       count_error("g", kRecords, "m" + std::to_string(kRecords), 14), kRecords - 1},
      {"a line with only white space and a form feed inside", file_with(false, 0, "") + " \f \n1 m7\n",
       "!\n! fatal error: genotype file [ g ] line 8 has 2 fields, expected 5 text fields and 15 probabilities\n"
       "!              (3 probabilities for each of the 5 data lines of the phenotype file)\n!\n",
       kRecords},
      {"negative probability", file_with(false, 4, "1 m4 104 A G 0.2 0.3 0.5 0.1 1.1 -0.2 0 0 1 0 0 1 0 0 1"),
       "!\n! fatal error: unexpected failure reading file [ g ]\n!              part way through line 4 snp m4\n"
       "!              probability [ -0.2 ] is negative\n!\n",
       3},
  };
  for (const row& rw : rows) {
    SCOPED_TRACE(rw.what);
    work_dir d;
    d.write("p.txt", kPheno);
    d.write("g", rw.text);
    cli::result r = cli::run_in(d, kArgs + std::vector<std::string>{"--geno", "g"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, rw.err);
    expect_rows_before(d, clean, rw.rows);
  }
}

// The same records with CR LF line ends, blanks before the line ends and
// blank lines between the records give the clean run's rows.
TEST(Misaligned, LineEndsAndBlankLinesChangeNothing) {
  const std::vector<std::string> clean = clean_rows(true);
  std::string text = "\n";
  for (int i = 1; i <= kRecords; ++i) text += record(i, true) + (i % 2 ? " \t\r\n" : "\r\n\r\n");
  work_dir d;
  d.write("p.txt", kPheno);
  d.write("g", text);
  cli::result r = cli::run_in(d, kArgs + std::vector<std::string>{"--geno", "g"});
  ASSERT_EQ(r.status, 0) << r.err;
  expect_rows_before(d, clean, kRecords);
}

// A data line of the phenotype file must hold one field per header field;
// blank lines stay individuals without data.
TEST(Misaligned, PhenotypeLinesWithTheWrongNumberOfFields) {
  const std::string hint =
      "!             : every white-space character separates fields, and an empty field is no field: write NA for "
      "a missing value\n!\n";
  auto error = [&](int line, int fields) {
    return "!\n! fatal error : phenotype file line " + std::to_string(line) + " has " + std::to_string(fields) +
           " fields, the header line has 5\n" + hint;
  };
  const std::string header = "FID\tIID\tsex\tage\ty\n";
  struct row {
    const char* what;
    std::string pheno;
    std::string err;
  } rows[] = {
      {"an empty tab-separated cell", header + "F1\tI1\t1\t50\t1.2\nF2\tI2\t\t61\t0.3\n", error(3, 4)},
      {"an extra field", header + "F1\tI1\t1\t50\t1.2\tx\n", error(2, 6)},
      {"a vertical tab inside an identifier", header + "F1\tI1\t1\t50\t1.2\nF2\tI\v2\t2\t61\t0.3\n", error(3, 6)},
      {"a form feed inside an identifier", header + "F1 I1 1 50 1.2\nF\f2 I2 2 61 0.3\n", error(3, 6)},
      {"a short last line after a blank one", header + "F1 I1 1 50 1.2\n\nF3 I3 1\n", error(4, 3)},
  };
  for (const row& rw : rows) {
    SCOPED_TRACE(rw.what);
    work_dir d;
    d.write("p.txt", rw.pheno);
    d.write("g", record(1, false, 2) + "\n");
    cli::result r = cli::run_in(d, kArgs + std::vector<std::string>{"--geno", "g"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, rw.err);
    EXPECT_FALSE(cli::fs::exists(d.file("out.txt")));
  }
  // Blank and white-space lines are data lines without a phenotype.
  work_dir d;
  d.write("p.txt", header + "F1 I1 1 50 1.2\n\n \t\nF4 I4 2 61 0.3\nF5 I5 1 44 2.0\n");
  std::string g;
  for (int i = 1; i <= 2; ++i) g += record(i, false) + "\n";
  d.write("g", g);
  cli::result r = cli::run_in(d, kArgs + std::vector<std::string>{"--geno", "g"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("# read 5 data lines from phenotype file\n"), std::string::npos);
  EXPECT_NE(r.out.find("# will analyse data for 3 individuals\n"), std::string::npos);
  EXPECT_EQ(lines(d.read("out.txt")).size(), 3u);
}

// --geno takes every following argument up to the next option: the files are
// scanned in order (each echoed), the same rows as with one --geno per file;
// a missing file among them ends the run before the results file is opened.
TEST(Misaligned, SeveralGenotypeFilesOnOneOption) {
  const std::vector<std::string> clean = clean_rows(false);
  std::string a, b, c;
  for (int i = 1; i <= 2; ++i) a += record(i, false) + "\n";
  for (int i = 3; i <= 4; ++i) b += record(i, false) + "\n";
  for (int i = 5; i <= kRecords; ++i) c += record(i, false) + "\n";
  work_dir d;
  d.write("p.txt", kPheno);
  d.write("a.gen", a);
  d.write("b.gen.gz", cli::gzip(b));
  d.write("c.gen", c);

  cli::result r = cli::run_in(d, std::vector<std::string>{"--geno", "a.gen", "b.gen.gz", "c.gen"} + kArgs);
  ASSERT_EQ(r.status, 0) << r.err;
  expect_rows_before(d, clean, kRecords);
  const std::string echoes = "#           --geno a.gen\n#           --geno b.gen.gz\n#           --geno c.gen\n";
  EXPECT_NE(r.out.find(echoes), std::string::npos) << r.out;
  const size_t pa = r.out.find("# processing genotype file [ a.gen ]"),
               pb = r.out.find("# processing genotype file [ b.gen.gz ]"),
               pc = r.out.find("# processing genotype file [ c.gen ]");
  ASSERT_NE(pc, std::string::npos);
  EXPECT_LT(pa, pb);
  EXPECT_LT(pb, pc);
  EXPECT_NE(r.out.find("# expecting to process [ 3 ] genotype files"), std::string::npos);

  // The same through one option per file, and a shell glob.
  const std::string rows = d.read("out.txt");
  r = cli::run_in(d, kArgs + std::vector<std::string>{"--geno", "a.gen", "--geno", "b.gen.gz", "--geno", "c.gen"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(d.read("out.txt"), rows);
  std::string cmd = "cd " + cli::shell_quote(d.path().string()) + " && " + cli::shell_quote(KORVALINE_BIN);
  for (const auto& x : kArgs) cmd += " " + cli::shell_quote(x);
  cmd += " --geno [abc].gen* >/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  EXPECT_EQ(d.read("out.txt"), rows);

  // The third file missing: nothing is scanned and no results file is made.
  cli::fs::remove(d.file("out.txt"));
  r = cli::run_in(d, kArgs + std::vector<std::string>{"--geno", "a.gen", "b.gen.gz", "c.gne"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "!\n! fatal error : cannot open genotype file\n!               [ c.gne ] No such file or directory\n!\n");
  EXPECT_EQ(r.out.find("# processing genotype file"), std::string::npos);
  EXPECT_FALSE(cli::fs::exists(d.file("out.txt")));

  // A value that starts with "--" ends the list; the option's first value may
  // not be missing.
  r = cli::run_in(d, kArgs + std::vector<std::string>{"--geno"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "!\n! fatal error: command line argument --geno requires genotype filename\n!\n");
}
