// End-to-end runs of the single-marker scan on small fixtures: results against
// recorded reference values, plain and gzip input alike, copy files, progress,
// the inclusion list, and every way a genotype or output file can fail.
#include <sys/resource.h>
#include <zlib.h>

#include <regex>

#include "e2e/cli_fixture.h"

namespace {

using cli::fixture;
using cli::lines;
using cli::result;
using cli::run_in;
using cli::work_dir;

std::string scan_fixture(const std::string& name) { return fixture("scan/" + name); }

// The scan fixture set up in a work directory: pheno.txt, geno.txt, geno.gz.
struct scan_dir : work_dir {
  // The gzip file is made from the same text as geno.txt, so one recorded reference file serves
  // both forms of input. The base class has to be built first, since write and file need its
  // directory.
  scan_dir() {
    write("pheno.txt", cli::read_file(scan_fixture("pheno.txt")));
    write("geno.txt", cli::read_file(scan_fixture("geno.txt")));
    write_gzip("geno.gz", cli::read_file(scan_fixture("geno.txt")));
  }
  // An empty text still gives a valid gzip file, because gzclose writes the header, an empty block
  // and the trailer. So empty.gz is not a file of zero bytes, unlike empty.txt.
  void write_gzip(const std::string& name, const std::string& text) const {
    gzFile f = gzopen(file(name).c_str(), "wb");
    gzwrite(f, text.data(), static_cast<unsigned>(text.size()));
    gzclose(f);
  }
};

// File names are relative to the work directory and come back in the program's messages exactly as
// given here, which the expected texts rely on. With no method or summary option, the results hold
// just the five marker columns and the three means.
std::vector<std::string> base_args(const std::string& geno) {
  return {"--pheno", "pheno.txt", "--npheno", "y", "--geno", geno, "--out", "out.txt"};
}

// Takes the left operand by value, so shared lists such as summaries and only stay unchanged when
// a test extends them. The order of the options is kept: anything a test adds comes after the base
// arguments. A braced list cannot be an operand of +, so callers spell out the vector type.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// These options produce the columns of header_line and of expected_mean.txt. A change here needs
// the same change in both.
const std::vector<std::string> summaries = {"--method-mean", "--compute-MAF", "--compute-rSqHat",
                                            "--compute-alphaHat", "--test-HW"};

// A record of the fixture's layout (7 individuals) with certain genotypes.
std::string record(int i, int triples = 7) {
  // The number i serves as both the id and the position, so a message or a progress line can be
  // traced back to its record.
  std::string s = "1 r" + std::to_string(i) + " " + std::to_string(i) + " A G";
  // The genotypes rotate with i + k, so record 1 reads AB, BB, AA, AB, BB, AA, AB. Leaving out the
  // second individual, who has no phenotype, still leaves all three genotypes in the record,
  // whatever i is.
  for (int k = 0; k < triples; ++k) s += ((i + k) % 3 == 0) ? " 1 0 0" : ((i + k) % 3 == 1 ? " 0 1 0" : " 0 0 1");
  return s + "\n";
}

// Both ends are included: records(1, 40) gives 40 lines, and from greater than to gives an empty
// text.
std::string records(int from, int to) {
  std::string s;
  for (int i = from; i <= to; ++i) s += record(i);
  return s;
}

// The header for base_args plus summaries. The columns stand in the program's order, not that of
// the options: --method-mean is given first but its three columns come last. A run that selects no
// marker leaves this line alone in the file.
const std::string header_line =
    "id1 id2 pos alleleA alleleB meanAA meanAB meanBB MAF rSqHat alphaHat pHW normal.mean.beta "
    "normal.mean.se normal.mean.p";

// Every line of a results file is complete: it ends with a newline and has as
// many fields as the header.
void expect_complete_rows(const std::string& text) {
  // A fatal assertion returns from this helper only, not from the calling test. It has to come
  // before back(), which is undefined on an empty string.
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  auto ls = lines(text);
  // Counts words separated by white space, so a value that was left out or printed as nothing
  // shows up as a count one lower than the header's.
  auto count = [](const std::string& l) {
    std::istringstream in(l);
    return std::distance(std::istream_iterator<std::string>(in), std::istream_iterator<std::string>());
  };
  for (const auto& l : ls) EXPECT_EQ(count(l), count(ls[0])) << l;
}

}  // namespace

TEST(Scan, PlainAndGzipGiveTheRecordedResults) {
  scan_dir d;
  const std::string want = cli::read_file(scan_fixture("expected_mean.txt"));
  std::string plain_out;
  // The loop variable is a std::string, not a const char*, so that it can be joined to the string
  // literals below.
  for (const std::string geno : {"geno.txt", "geno.gz"}) {
    SCOPED_TRACE(geno);
    result r = run_in(d, base_args(geno) + summaries);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(d.read("out.txt"), want);
    // The text is matched as one piece. It can be, because six records are too few for a progress
    // line, which would otherwise stand between the first two lines. The eight spaces before the
    // newline are part of the output.
    EXPECT_NE(r.out.find("# processing genotype file [ " + geno + " ]\n# finished processing genotype file [ " +
                         geno + " ] with 6 SNPs        \n# finished processing all genotype files with total 6 SNPs, 6 rows written\n"
                         "# average speed "),
              std::string::npos)
        << r.out;
    // The speed depends on the machine, so only the form of the line is checked. The letters in
    // the character class also admit values such as inf and nan, which a very short run could
    // give.
    EXPECT_TRUE(std::regex_search(r.out, std::regex("\n# average speed [-0-9.e+a-z]+ hours/million SNPs or "
                                                    "[-0-9.e+a-z]+ SNPs/second\n#\n$")))
        << r.out;
  }
}

// meanAA, meanAB and meanBB are sums of the normalised probabilities, each
// formed on its own: a genotype nobody has counts 0, not N - S1 - S2 (which
// came out as 4.44089e-16 on both markers, whose triples do not sum to 1). The
// second marker's last individual has no information and gets the mean triple
// of the others (the second data line's triple is not analysed: no phenotype).
TEST(Scan, ExpectedCountsAreSummedDirectly) {
  scan_dir d;
  d.write("zero.txt",
          "1 noAA 1 A G 0 0.2 0.55 0.5 0.5 0 0 0.35 0.2 0 0.3 0.55 0 0.7 0.05 0 0.35 0.1 0 0.35 0.1\n"
          "1 noAArep 2 A G 0 0.2 0.55 0.5 0.5 0 0 0.35 0.2 0 0.3 0.55 0 0.7 0.05 0 0.35 0.1 0 0 0\n"
          "1 noBB 3 A G 0.2 0.55 0 0.5 0.5 0 0.35 0.2 0 0.3 0.55 0 0.7 0.05 0 0.35 0.1 0 0.35 0.1 0\n");
  result r = run_in(d, base_args("zero.txt"));
  ASSERT_EQ(r.status, 0) << r.err;
  // Worked for the first marker: the six analysed triples are divided by their sums, so AB adds up
  // as 0.2/0.75 + 0.35/0.55 + 0.3/0.85 + 0.7/0.75 + 2 * 0.35/0.45 = 3.74486, and BB is 2.25514. On
  // the second marker the last individual takes the mean of the other five, so AB is 2.96708 * 6/5
  // = 3.5605.
  EXPECT_EQ(d.read("out.txt"),
            "id1 id2 pos alleleA alleleB meanAA meanAB meanBB\n"
            "1 noAA 1 A G 0 3.74486 2.25514\n"
            "1 noAArep 2 A G 0 3.5605 2.4395\n"
            "1 noBB 3 A G 3.74486 2.25514 0\n");
}

// The summaries of a marker and of the same marker with its alleles swapped
// (AA and BB exchanged for everyone) are the same: alphaHat takes the summed
// AA probability as it is, not as N - S1 - S2, which is a rounding error
// away from 0 on the first marker (triples that do not sum to 1) and
// turned the AA term from 0/0 into -N.
TEST(Scan, SummariesDoNotDependOnTheAlleleCoding) {
  scan_dir d;
  d.write("swap.txt",
          "1 noAA 1 A G 0 0.2 0.55 0.5 0.5 0 0 0.35 0.2 0 0.3 0.55 0 0.7 0.05 0 0.35 0.1 0 0.35 0.1\n"
          "1 noBB 2 G A 0.55 0.2 0 0 0.5 0.5 0.2 0.35 0 0.55 0.3 0 0.05 0.7 0 0.1 0.35 0 0.1 0.35 0\n");
  result r = run_in(d, base_args("swap.txt") +
                           std::vector<std::string>{"--compute-MAF", "--compute-rSqHat", "--compute-alphaHat"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> rows = lines(d.read("out.txt"));
  // Has to be a fatal assertion, since rows[1] and rows[2] are read below.
  ASSERT_EQ(rows.size(), 3u);
  // Takes the last three words of a row. These are MAF, rSqHat and alphaHat only because this run
  // asks for no test whose columns would follow them.
  const auto summaries_of = [](const std::string& row) {
    std::istringstream in(row);
    std::vector<std::string> f;
    for (std::string w; in >> w;) f.push_back(w);
    return std::vector<std::string>(f.end() - 3, f.end());
  };
  // The values are compared as printed text, so they must agree in every printed digit but may
  // differ beyond that.
  EXPECT_EQ(summaries_of(rows[1]), summaries_of(rows[2])) << rows[1] << "\n" << rows[2];
}

TEST(Scan, SeveralFilesEmptyOnesAndNone) {
  scan_dir d;
  d.write("empty.txt", "");
  d.write_gzip("empty.gz", "");
  result r = run_in(d, base_args("empty.txt") + std::vector<std::string>{"--geno", "geno.gz", "--geno", "empty.gz"} +
                           summaries);
  ASSERT_EQ(r.status, 0) << r.err;
  // An empty genotype file is a warning, not an error: the status stays 0 and the scan goes on
  // with the next file.
  EXPECT_NE(r.out.find("# finished processing genotype file [ empty.txt ] with 0 SNPs        \n!\n"
                       "! warning : [ empty.txt ] was empty, or does not exist\n!\n"
                       "# processing genotype file [ geno.gz ]\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("! warning : [ empty.gz ] was empty"), std::string::npos);
  EXPECT_NE(r.out.find("with total 6 SNPs, 6 rows written\n"), std::string::npos);
  EXPECT_EQ(d.read("out.txt"), cli::read_file(scan_fixture("expected_mean.txt")));

  // Two copies of the file give every row twice.
  r = run_in(d, base_args("geno.txt") + std::vector<std::string>{"--geno", "geno.gz"} + summaries);
  ASSERT_EQ(r.status, 0);
  // One header and 2 * 6 rows: markers that occur again in a later file are not merged or dropped.
  EXPECT_EQ(lines(d.read("out.txt")).size(), 13u);
  EXPECT_NE(r.out.find("with total 12 SNPs, 12 rows written\n"), std::string::npos);

  // No genotype file: header only, totals at once.
  r = run_in(d, {"--pheno", "pheno.txt", "--npheno", "y", "--out", "out.txt", "--method-mean"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(d.read("out.txt"), "id1 id2 pos alleleA alleleB meanAA meanAB meanBB normal.mean.beta normal.mean.se "
                               "normal.mean.p\n");
  const std::string totals = "# finished processing all genotype files with total 0 SNPs, 0 rows written\n"
                             "# average speed not measured: no marker was scanned\n#\n";
  // Compares the end of the output. The std::min keeps the start position from wrapping below zero
  // when the output is shorter than the expected text, so that case fails the comparison instead
  // of throwing.
  EXPECT_EQ(r.out.substr(r.out.size() - std::min(r.out.size(), totals.size())), totals);
}

TEST(Scan, ProgressEveryTwentyRecordsOfEachFile) {
  scan_dir d;
  d.write("g40.txt", records(1, 40));
  d.write("g19.txt", records(1, 19));
  result r = run_in(d, base_args("g40.txt") + std::vector<std::string>{"--geno", "g19.txt"});
  ASSERT_EQ(r.status, 0) << r.err;
  // A progress line ends in a carriage return, not a newline, so that a terminal writes the next
  // one over it.
  std::regex line("# processing snp \\[ 1 r(\\d+) \\d+ \\] number (\\d+) at [0-9.e+-]+ hours/million SNPs {7}\r");
  std::vector<std::string> numbers;
  for (auto it = std::sregex_iterator(r.out.begin(), r.out.end(), line); it != std::sregex_iterator(); ++it) {
    // The n-th record of these files is named r followed by n, so equal numbers show that the line
    // names the very record it has just counted.
    EXPECT_EQ((*it)[1], (*it)[2]);
    numbers.push_back((*it)[2]);
  }
  // Both lines come from the file of 40 records. The file of 19 ends one record short of the
  // interval and adds none.
  EXPECT_EQ(numbers, (std::vector<std::string>{"20", "40"}));
  EXPECT_NE(r.out.find("with total 59 SNPs"), std::string::npos);

  r = run_in(d, base_args("g40.txt") + std::vector<std::string>{"--no-progress"});
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.out.find("# processing snp"), std::string::npos);
}

TEST(Scan, InclusionListAndCopyForms) {
  scan_dir d;
  // Four words but three different ones, hence "read 3 items" below. Any white space separates
  // ids, a repeated id counts once, and an id that no marker has is not an error. The list names
  // s3 first, yet the output keeps the order of the genotype file.
  d.write("only.txt", "s3\ns2  s2\n\tnot-there\n");
  const std::vector<std::string> only = {"--only", "only.txt", "--copy", "copy.txt"};
  // One case per form of the copy file. The last case gives both options and shows that
  // --copy-calls wins over --copy-dose.
  struct row {
    std::vector<std::string> extra;
    std::string announce;
    // All three forms use the probabilities as read, without dividing by their sum. A dose is AB +
    // 2 * BB, so 1.2 0.6 0.2 gives 1, 2 1 1 gives 3, and 0 0 0 gives 0. A call needs a probability
    // of at least 0.9: 0.05 0.9 0.05 is called G A, 0.1 0.85 0.05 becomes 0 0, and 1.2 0.6 0.2 is
    // called C C.
    std::string copy;
  } rows[] = {
      {{},
       "# copying genotype probabilities to [ copy.txt ]\n",
       "1 s2 1002 C T 0 0 0 1.2 0.6 0.2 0.2 0.2 0.6 1 0 0 0 1 0 0 0.05 0.95\n"
       "1 s3 1003 G A 2 1 1 0.05 0.9 0.05 0.1 0.85 0.05 0.05 0.05 0.9 0.45 0.45 0.1 0 0 1\n"},
      {{"--copy-dose"},
       "# copying genotype dosages to [ copy.txt ]\n",
       "1 s2 1002 C T 0 1 1.4 0 1 1.95\n1 s3 1003 G A 3 1 0.95 1.85 0.65 2\n"},
      {{"--copy-dose", "--copy-calls"},
       "# copying called genotypes to [ copy.txt ]\n#     using calling threshold [ 0.9 ]\n",
       "1 s2 0 1002 0 0 C C 0 0 C C C T T T\n1 s3 0 1003 G G G A 0 0 A A 0 0 A A\n"},
  };
  const auto ref = lines(cli::read_file(scan_fixture("expected_mean.txt")));
  for (const row& rw : rows) {
    result r = run_in(d, base_args("geno.gz") + summaries + only + rw.extra);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("# reading inclusion list [ only.txt ]\n# read 3 items for inclusion\n"), std::string::npos);
    EXPECT_NE(r.out.find(rw.announce + "# copying for 6 individuals with non-missing phenotypes ONLY\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(d.read("copy.txt"), rw.copy);
    EXPECT_EQ(d.read("out.txt"), ref[0] + "\n" + ref[2] + "\n" + ref[3] + "\n");
    EXPECT_NE(r.out.find("with 6 SNPs"), std::string::npos);
  }

  // An empty list: nothing written, every record still read and counted.
  d.write("none.txt", "");
  // An empty list differs from no list at all: it selects no marker, whereas leaving out --only
  // selects every one.
  result r = run_in(d, base_args("geno.txt") + summaries + std::vector<std::string>{"--only", "none.txt"});
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(d.read("out.txt"), header_line + "\n");
  EXPECT_NE(r.out.find("# read 0 items for inclusion\n"), std::string::npos);
  EXPECT_NE(r.out.find("with total 6 SNPs"), std::string::npos);
}

// Genotype files that cannot be read to their end: the fatal message, status
// 1, and the complete rows written before.
TEST(Scan, ReadingFailures) {
  const std::string fixture_text = cli::read_file(scan_fixture("geno.txt"));
  std::string gz;
  {
    // This directory serves only to obtain the gzip bytes, which the cases below cut or alter.
    scan_dir d;
    gz = cli::read_file(d.file("geno.gz"));
  }
  const std::string unexpected = "!\n! fatal error: unexpected termination of [ g ]\n!\n";
  // Lines are counted from 1 and a header line counts too. The token is the first probability that
  // fails to parse: for "SNP ID POS A B x y z" that is x, as the word in the position column is
  // not objected to. The token nan is refused as well, although the usual number parsers accept
  // it.
  auto unreadable = [](int line, const std::string& id2, const std::string& token) {
    return "!\n! fatal error: unexpected failure reading file [ g ]\n!              part way through line " +
           std::to_string(line) + " snp " + id2 + "\n!              [ " + token + " ] is not a number\n!\n";
  };
  std::string corrupt = gz;
  // The gzip header written by gzopen takes 10 bytes, so bytes 30 to 37 lie in the compressed
  // data. XOR with a nonzero value is certain to change each of them.
  for (size_t i = 30; i < 38; ++i) corrupt[i] = static_cast<char>(corrupt[i] ^ 0x55);
  // A gzip trailer is 8 bytes, a checksum and a length. With 4 of them cut off, all the data can
  // still be unpacked, so that case keeps all 6 rows and yet ends in an error.
  struct row {
    const char* what;
    std::string bytes;
    std::string err;  // empty: any fatal reading message
    size_t rows;      // complete rows kept
  } rows[] = {
      {"header line", "SNP ID POS A B x y z\n" + record(1), unreadable(1, "ID", "x"), 0},
      {"non-numeric probability", record(1) + "1 r2 2 A G 1 0 0 0 1 O\n", unreadable(2, "r2", "O"), 1},
      {"nan probability", record(1) + "1 r2 2 A G nan 0 0\n", unreadable(2, "r2", "nan"), 1},
      {"negative probability", record(1) + "1 r2 2 A G 1 0 0 -0.5 1 0.5\n",
       "!\n! fatal error: unexpected failure reading file [ g ]\n!              part way through line 2 snp r2\n"
       "!              probability [ -0.5 ] is negative\n!\n",
       1},
      {"gzip without its trailer", gz.substr(0, gz.size() - 4),
       "!\n! fatal error: unexpected termination of [ g ]\n!              the compressed data stop before "
       "their end (file cut short)\n!\n",
       6},
      {"gzip cut short", gz.substr(0, gz.size() / 2), "", 0},
      {"gzip corrupted", corrupt, "", 0},
  };
  for (const row& rw : rows) {
    SCOPED_TRACE(rw.what);
    scan_dir d;
    // The name has no suffix, whether the bytes are plain or compressed, so the format has to be
    // told from the content.
    d.write("g", rw.bytes);
    result r = run_in(d, base_args("g") + summaries);
    EXPECT_EQ(r.status, 1);
    if (!rw.err.empty()) {
      EXPECT_EQ(r.err, rw.err);
    } else {
      // Damaged compressed data may look like an early end or like a bad stream, depending on
      // where the decoder notices it, so either message will do.
      EXPECT_TRUE(r.err.rfind("!\n! fatal error: unexpected termination of [ g ]\n", 0) == 0 ||
                  r.err.rfind("!\n! fatal error: unexpected failure reading file [ g ]\n", 0) == 0)
          << r.err;
    }
    EXPECT_EQ(r.out.find("# finished processing"), std::string::npos);
    std::string out = d.read("out.txt");
    expect_complete_rows(out);
    // The number of rows is left open for the cut and the corrupted gzip file, where it depends on
    // how much could be unpacked. Elsewhere it is the expected rows plus the header.
    if (rw.rows != 0 || !rw.err.empty()) {
      EXPECT_EQ(lines(out).size(), rw.rows + 1);
    }
  }
}

TEST(Scan, FilesThatCannotBeOpened) {
  scan_dir d;
  // On Linux a directory can be opened for reading and fails only at the first read, so it is a
  // case of its own beside the missing file.
  std::filesystem::create_directory(d.file("adir"));
  struct row {
    std::vector<std::string> args;
    std::string err;
    bool results_created;
  } rows[] = {
      {base_args("missing.gen"),
       "!\n! fatal error : cannot open genotype file\n!               [ missing.gen ] No such file or directory\n!\n",
       false},
      {base_args("adir"), "!\n! fatal error : cannot open genotype file\n!               [ adir ] is a directory\n!\n",
       false},
      {base_args("geno.txt") + std::vector<std::string>{"--only", "missing.txt"},
       "!\n! fatal error : cannot open inclusion list file (--only option)\n"
       "!               [ missing.txt ] No such file or directory\n!\n",
       false},
      {base_args("geno.txt") + std::vector<std::string>{"--only", "adir"},
       "!\n! fatal error : cannot open inclusion list file (--only option)\n!               [ adir ] is a "
       "directory\n!\n",
       false},
      {{"--pheno", "pheno.txt", "--npheno", "y", "--geno", "geno.txt", "--out", "adir"},
       "!\n! fatal error : cannot open output file\n!               [ adir ] is a directory\n!\n", false},
      {base_args("geno.txt") + std::vector<std::string>{"--copy", "no/such/dir/copy.txt"},
       "!\n! fatal error : cannot open copy output file\n!               [ no/such/dir/copy.txt ] No such file or "
       "directory\n!\n",
       false},
  };
  for (const row& rw : rows) {
    SCOPED_TRACE(rw.err);
    // The directory is shared by all cases, so a results file from an earlier one would spoil the
    // check for its existence.
    std::filesystem::remove(d.file("out.txt"));
    result r = run_in(d, rw.args + summaries);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, rw.err);
    // No results file appears in any of these cases, even when the file that cannot be opened is
    // the list or the copy file and --out itself is fine.
    EXPECT_EQ(std::filesystem::exists(d.file("out.txt")), rw.results_created);
    if (rw.results_created) {
      EXPECT_EQ(d.read("out.txt"), header_line + "\n");
    }
  }
}

// No output may overwrite an input or another output, by name or through
// another path to it; the log is checked before it is opened.
TEST(Scan, OutputThatIsAlsoAnInput) {
  scan_dir d;
  d.write("only.txt", "s1\n");
  std::string sample = "ID_1 ID_2 missing\n0 0 0\n";
  // Seven individuals, to match the phenotype and genotype files, after the two header lines of
  // the sample format.
  for (int i = 1; i <= 7; ++i) sample += "F" + std::to_string(i) + " I" + std::to_string(i) + " 0\n";
  d.write("s.sample", sample);
  // A hard link is the same file under a second name, so comparing path names, even after
  // resolving them, would not find the clash.
  std::filesystem::create_hard_link(d.file("pheno.txt"), d.file("pheno-link.txt"));
  struct row {
    std::vector<std::string> args;
    std::string name;
    // Selects the expected message. The default stands for an output that is also an input. The
    // cases with s.gz.tbi show that a --sumstats name ending in .gz claims its index file as an
    // output too.
    const char* kind = "output";
  } rows[] = {
      {{"--out", "pheno.txt"}, "pheno.txt"},
      {{"--out", "./pheno.txt"}, "./pheno.txt"},
      {{"--out", "pheno-link.txt"}, "pheno-link.txt"},
      {{"--out", "geno.gz"}, "geno.gz"},
      {{"--only", "only.txt", "--copy", "only.txt"}, "only.txt"},
      {{"--copy", "out.txt"}, "out.txt", "another output"},
      {{"--sumstats", "pheno-link.txt"}, "pheno-link.txt"},
      {{"--sumstats", "./out.txt"}, "./out.txt", "another output"},
      {{"--copy", "c.txt", "--sumstats", "c.txt"}, "c.txt", "another output"},
      {{"--sumstats", "s.gz", "--copy", "s.gz.tbi"}, "s.gz.tbi", "another output"},
      {{"--sample", "s.sample", "--sumstats", "s.sample"}, "s.sample"},
      {{"--log", "pheno.txt"}, "pheno.txt", "log"},
      {{"--log", "out.txt"}, "out.txt", "log"},
      {{"--sumstats", "s.gz", "--log", "s.gz.tbi"}, "s.gz.tbi", "log"},
  };
  const std::string pheno = d.read("pheno.txt");
  for (const row& rw : rows) {
    SCOPED_TRACE(rw.name);
    // With out.txt gone, the cases that name it twice must be recognised although neither path
    // exists yet.
    std::filesystem::remove(d.file("out.txt"));
    // The case's arguments follow the base arguments, so a second --out replaces out.txt.
    result r = run_in(d, base_args("geno.gz") + rw.args + summaries);
    EXPECT_EQ(r.status, 1);
    if (std::string(rw.kind) == "log")
      EXPECT_EQ(r.err, "!\n! fatal error : log file [ " + rw.name + " ] is also an input or output file\n!\n");
    else if (std::string(rw.kind) == "another output")
      EXPECT_EQ(r.err, "!\n! fatal error : output file [ " + rw.name + " ] is also another output file\n!\n");
    else
      EXPECT_EQ(r.err, "!\n! fatal error : output file [ " + rw.name + " ] is also an input file\n!\n");
    // The clash has to be found before any output is opened, so not even the harmless one of the
    // two files may exist afterwards.
    for (const char* f : {"c.txt", "s.gz", "s.gz.tbi"}) EXPECT_FALSE(std::filesystem::exists(d.file(f))) << f;
    EXPECT_EQ(d.read("pheno.txt"), pheno);
    EXPECT_EQ(d.read("only.txt"), "s1\n");
    EXPECT_EQ(d.read("s.sample"), sample);
    EXPECT_EQ(d.read("geno.gz"), cli::read_file(d.file("geno.gz")));
    EXPECT_FALSE(std::filesystem::exists(d.file("out.txt")));
  }
}

// A failed write (a full device, or a file size limit reached part way) ends
// the run; the file keeps only complete rows.
TEST(Scan, WriteFailures) {
  scan_dir d;
  // On Linux /dev/full opens normally and fails each write with "No space left on device", so the
  // error arises in writing and not in opening.
  result r = run_in(d, {"--pheno", "pheno.txt", "--npheno", "y", "--geno", "geno.txt", "--out", "/dev/full"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "!\n! fatal error : could not write output file [ /dev/full ]\n!               No space left on device\n!\n");

  r = run_in(d, base_args("geno.txt") + std::vector<std::string>{"--copy", "/dev/full"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "!\n! fatal error : could not write output file [ /dev/full ]\n!               No space left on device\n!\n");
  // Only the header is there: the failure of the copy file ends the run before any result row
  // reaches the file.
  EXPECT_EQ(lines(d.read("out.txt")).size(), 1u);

  // A file size limit: the signal is ignored so that the write fails instead.
  d.write("many.txt", records(1, 200));
  // An ignored signal stays ignored in the program the shell starts, so crossing the limit gives
  // the error "File too large" instead of killing it. The limit is 8 blocks, which is 4 KB or 8 KB
  // depending on the shell.
  std::string cmd = "cd " + cli::shell_quote(d.path().string()) + " && trap '' XFSZ && ulimit -f 8 && " +
                    cli::shell_quote(KORVALINE_BIN) +
                    " --pheno pheno.txt --npheno y --geno many.txt --out big.txt --method-mean --compute-MAF"
                    " >/dev/null 2>err.txt";
  int rc = std::system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(rc));
  EXPECT_EQ(WEXITSTATUS(rc), 1);
  EXPECT_EQ(d.read("err.txt"), "!\n! fatal error : could not write output file [ big.txt ]\n!               File too large\n!\n");
  std::string big = d.read("big.txt");
  // The system may accept only part of the write that crosses the limit, which could leave half a
  // row at the end of the file.
  expect_complete_rows(big);
  EXPECT_GT(lines(big).size(), 10u);
  // The header and 200 rows would make 201 lines, so fewer shows that the limit was really
  // reached.
  EXPECT_LT(lines(big).size(), 201u);
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// GCC announces its sanitizers through macros, Clang through __has_feature. That test is nested in
// its own #if because a compiler without __has_feature could not parse the expression.
#define KORVALINE_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KORVALINE_ASAN 1
#endif
#endif

// A request for more memory than the process may have (here 2^31 - 1
// permuted phenotypes under a 2 GB address-space limit) is a fatal error with
// status 1, not an abort.
TEST(Scan, MemoryThatCannotBeHad) {
#ifdef KORVALINE_ASAN
  GTEST_SKIP() << "the sanitizers need more address space than the limit allows";
#endif
  scan_dir d;
  // The limit is set in the shell that std::system starts, so the test process keeps its own.
  // ulimit -v counts in KB, so this is 2,048,000,000 bytes, less than the request would need at a
  // single byte per permutation.
  std::string cmd = "cd " + cli::shell_quote(d.path().string()) + " && ulimit -v 2000000 && " +
                    cli::shell_quote(KORVALINE_BIN) +
                    " --pheno pheno.txt --npheno y --geno geno.txt --out out.txt --method-mean"
                    " --perm-verbose 2147483647 >out.log 2>err.txt";
  int rc = std::system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(rc));
  EXPECT_EQ(WEXITSTATUS(rc), 1);
  // The exact text matters besides the status, since a failing cd or ulimit could also end the
  // command with status 1.
  EXPECT_EQ(d.read("err.txt"), "!\n! fatal error : out of memory\n!\n");
}

// Whatever blocks are in force, every row has one value per header word.
TEST(Scan, RowsMatchTheHeader) {
  scan_dir d;
  // Each list needs at least two entries, as the trace below prints the first two.
  const std::vector<std::vector<std::string>> combos = {
      {"--method-call", "--method-mean", "--method-score", "--method-ML", "--method-MCMC", "--sim-num", "8",
       "--qqnormal", "--perm-verbose", "2", "--compute-MAF", "--test-HW", "--compute-rSqHat"},
      {"--method-poe", "--method-mean", "--qqnormal", "--compute-alphaHat"},
      {"--no-normal", "--qqnormal", "--method-call", "--method-MCMC", "--sim-num", "4"},
      {"--method-mean", "--perm-Besag-Clifford", "2", "5"},
      {"--method-mean", "--method-score", "--test-beta", "0.5", "--qqnormal"},
  };
  for (const auto& c : combos) {
    SCOPED_TRACE(c[0] + " " + c[1]);
    result r = run_in(d, base_args("geno.gz") + c);
    ASSERT_EQ(r.status, 0) << r.err;
    std::string out = d.read("out.txt");
    expect_complete_rows(out);
    // The header and one row for each of the 6 markers, whichever tests are chosen.
    EXPECT_EQ(lines(out).size(), 7u);
  }
}
