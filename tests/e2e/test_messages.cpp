// Messages that must point the user to the fault, end to end: an index that
// does not fit its file, files that cannot be opened (named, with the
// system's reason, and an output folder that is missing found before any
// input is read), selections that leave every marker out, a phenotype file
// whose columns are not what the options name, binary data quoted in a
// message, and BGEN, VCF and BCF data given through a pipe named for what
// they are.
//
// Every row gives the exit status, the error text (exactly, or a part of it
// for the messages that quote binary data), the lines standard output must
// hold and the number of results rows (-1: no results file).
#include <sys/stat.h>

#include <string>
#include <utility>
#include <vector>

#include "e2e/cli_fixture.h"

namespace {

using cli::work_dir;
using strings = std::vector<std::string>;

std::string fixture_text(const std::string& name) { return cli::read_file(cli::fixture(name)); }

strings join(strings a, const strings& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Seven individuals and three records of the .gen text.
const char* const kPheno =
    "FID IID sex y\nF1 I1 1 1.2\nF2 I2 2 NA\nF3 I3 1 0.7\nF4 I4 2 2.9\nF5 I5 1 -0.4\nF6 I6 2 1.6\nF7 I7 1 0.1\n";
std::string gen_text() {
  std::string s;
  for (int r = 1; r <= 3; ++r) {
    s += "1 rs" + std::to_string(r) + " " + std::to_string(100 * r) + " A G";
    for (int k = 0; k < 7; ++k) s += (k + r) % 3 == 0 ? " 0.8 0.15 0.05" : (k + r) % 3 == 1 ? " 0.1 0.7 0.2" : " 0 0.3 0.7";
    s += "\n";
  }
  return s;
}

// The same text with the second record's first probability replaced by a
// NUL byte and an "x".
std::string nul_in_second_record(std::string s) {
  const size_t line2 = s.find('\n') + 1;
  const size_t at = s.find(" A G ", line2) + 5;
  return s.replace(at, s.find(' ', at) - at, std::string("\0x", 2));
}

// The VCF and BCF of tests/fixtures/sources, with the index of another file
// of the same layout (tests/fixtures/vcf) beside them.
const strings kVcfArgs = {"--pheno", "full.pheno", "--npheno", "1", "--id-delim", "_", "--range", "1:1-200000"};

struct message_case {
  const char* name;
  std::vector<std::pair<std::string, std::string>> files;  // written into the run's folder
  strings args;                                            // after --method-mean --out out.txt
  int status;
  std::string err;      // standard error, exactly
  std::string err_has;  // or a part of it
  strings out_has;      // lines of standard output, in this order
  int rows;
  std::string before = "";     // a shell command run first in the folder
  std::string out_lacks = "";  // a text standard output must not hold
};
void PrintTo(const message_case& c, std::ostream* os) { *os << c.name; }

std::string block(const strings& l) {
  std::string s = "!\n";
  for (const auto& x : l) s += x + "\n";
  return s + "!\n";
}

const std::string kIndexLine = "!               the index [ ";

std::vector<message_case> cases() {
  const std::string vcf = fixture_text("sources/all_gp.vcf.gz"), bcf = fixture_text("sources/all_gp.bcf");
  const std::string tbi = fixture_text("vcf/shuffled_gp.vcf.gz.tbi"), csi = fixture_text("vcf/shuffled_gp.bcf.csi");
  const std::string full = fixture_text("sources/full.pheno");
  const std::pair<std::string, std::string> pheno{"p.txt", kPheno}, gen{"g.gen", gen_text()};
  const strings text_run = {"--pheno", "p.txt", "--npheno", "y", "--geno", "g.gen"};
  return {
      // An index made for another file: its places are no block, or no record.
      {"index_places_no_block", {{"full.pheno", full}, {"g.vcf.gz", vcf}, {"g.vcf.gz.tbi", tbi}},
       join(kVcfArgs, {"--geno", "g.vcf.gz"}), 1,
       block({"! fatal error : cannot read genotype file [ g.vcf.gz ]",
              kIndexLine + "g.vcf.gz.tbi ] does not fit the file: where it places chromosome 1 no compressed "
                           "block starts (make the index again)"}),
       "", {}, 0},
      {"index_places_no_record", {{"full.pheno", full}, {"g.bcf", bcf}, {"g.bcf.csi", csi}},
       join(kVcfArgs, {"--geno", "g.bcf"}), 1,
       block({"! fatal error : cannot read genotype file [ g.bcf ]",
              kIndexLine + "g.bcf.csi ] does not fit the file: where it places chromosome 1 no marker starts "
                           "(make the index again)"}),
       "", {}, 0},
      {"index_older_than_its_file", {{"full.pheno", full}, {"g.bcf", bcf}, {"g.bcf.csi", csi}},
       join(kVcfArgs, {"--geno", "g.bcf"}), 1,
       block({"! fatal error : cannot read genotype file [ g.bcf ]",
              kIndexLine + "g.bcf.csi ] is older than the file and does not fit it (make the index again)"}),
       "", {}, 0, "touch -d 2001-01-01 g.bcf.csi"},
      // Files that cannot be opened: named, with the reason; an output folder
      // that does not exist is found before the phenotype file is read.
      {"output_folder_missing", {pheno, gen}, join(text_run, {"--out", "nodir/r.txt"}), 1,
       block({"! fatal error : cannot open output file", "!               [ nodir/r.txt ] No such file or directory"}),
       "", {}, -1, "", "# reading phenotype file"},
      {"copy_folder_missing", {pheno, gen}, join(text_run, {"--copy", "nodir/c.txt"}), 1,
       block({"! fatal error : cannot open copy output file",
              "!               [ nodir/c.txt ] No such file or directory"}),
       "", {}, -1, "", "# reading phenotype file"},
      {"phenotype_file_missing", {gen}, join(text_run, {"--pheno", "none.txt"}), 1,
       block({"! fatal error : cannot open phenotype file", "!               [ none.txt ] No such file or directory"}),
       "", {"# reading phenotype file [ none.txt ]"}, -1},
      // A control byte in a name is an escape on standard output too: in the
      // echo of the command line and the lines that name the file.
      {"control_bytes_in_a_name", {gen}, join(text_run, {"--pheno", "p\033[31m\001.txt"}), 1,
       block({"! fatal error : cannot open phenotype file",
              "!               [ p\\x1b[31m\\x01.txt ] No such file or directory"}),
       "", {"#           --pheno p\\x1b[31m\\x01.txt", "# reading phenotype file [ p\\x1b[31m\\x01.txt ]"}, -1, "",
       "\033"},
      // A missing file beside one that names its individuals is a file that
      // cannot be opened, not a file without identifiers.
      {"second_genotype_file_missing", {{"full.pheno", full}, {"g.vcf.gz", vcf}},
       join(kVcfArgs, {"--geno", "g.vcf.gz", "--geno", "none.vcf.gz"}), 1,
       block({"! fatal error : cannot open genotype file", "!               [ none.vcf.gz ] No such file or directory"}),
       "", {}, -1, "", "# reading phenotype file"},
      {"sample_file_missing", {pheno, gen}, join(text_run, {"--sample", "none.sample"}), 1,
       block({"! fatal error : cannot open sample file", "!               [ none.sample ] No such file or directory"}),
       "", {}, -1},
      // Selections that leave every marker out end with a warning and the counts.
      {"only_list_matches_nothing", {pheno, gen, {"only.txt", "rs7\nrs8\n"}}, join(text_run, {"--only", "only.txt"}),
       0, "", "",
       {"! warning : no marker is in the --only list [ only.txt ]: the results file has no rows",
        "!         : [ 3 ] markers read, none of them among the list's 2 identifiers",
        "# finished processing all genotype files with total 3 SNPs, 0 rows written"},
       0},
      {"only_list_matches_some", {pheno, gen, {"only.txt", "rs2\nrs8\n"}}, join(text_run, {"--only", "only.txt"}), 0,
       "", "", {"# finished processing all genotype files with total 3 SNPs, 1 row written"}, 1, "", "! warning"},
      {"range_holds_nothing", {pheno, gen}, join(text_run, {"--range", "2:1-1000"}), 0, "", "",
       {"! warning : no marker of the genotype files lies in the --range ranges: none was scanned",
        "!         : chromosomes of the ranges: [ 2 ]", "!         : chromosomes of the genotype files: [ 1 ]",
        "!         : [ 3 ] markers read, none of them in range",
        "# finished processing all genotype files with total 3 SNPs, 0 rows written"},
       0},
      // Columns the options do not find: the header's columns are listed.
      {"comma_separated_phenotypes", {{"p.csv", "FID,IID,sex,y\nF1,I1,1,1.2\n"}, gen},
       join(text_run, {"--pheno", "p.csv"}), 1,
       block({"! fatal error : option : --npheno y", "! does not match any column in phenotype file",
              "! the header has 1 column: FID,IID,sex,y (fields are separated by white space, not by commas or "
              "semicolons)"}),
       "", {}, -1},
      {"many_columns_listed",
       {{"p.txt", "FID IID sex c1 c2 c3 c4 c5 c6 c7 c8 c9 c10 c11 c12 c13 c14 c15 c16 c17 c18 c19 c20\n"}, gen},
       join(text_run, {"--npheno", "height"}), 1,
       block({"! fatal error : option : --npheno height", "! does not match any column in phenotype file",
              "! the header has 23 columns: FID IID sex c1 c2 c3 c4 c5 c6 c7 c8 c9 c10 c11 c12 c13 c14 c15 c16 c17 "
              "... (3 more)"}),
       "", {}, -1},
      // A BGEN file given through a pipe is read as text: the bytes it quotes
      // are shown as escapes, NUL included.
      {"binary_data_quoted", {{"p.txt", fixture_text("sources/ref.pheno")}, {"g.bgen", fixture_text("sources/ref_v12_8.bgen")}},
       {"--pheno", "p.txt", "--npheno", "1", "--geno", "fifo"}, 1, "",
       "!              part way through line 1 snp \\x00\\x00\\x80\\x86\\x00", {}, 0, "mkfifo fifo && (cat g.bgen > fifo &)"},
      // A BGEN, VCF or BCF file given through a pipe is read as .gen text,
      // whatever its name: the message says what the data are and what to do.
      {"bgen_through_a_pipe", {{"p.txt", fixture_text("sources/ref.pheno")}, {"g.bgen", fixture_text("sources/ref_v12_8.bgen")}},
       {"--pheno", "p.txt", "--npheno", "1", "--geno", "fifo.bgen"}, 1, "",
       "!              [ fifo.bgen ] holds a BGEN file, read as .gen text because it is not a regular file: give BGEN, "
       "VCF and BCF files by name, not through a pipe\n!\n",
       {}, 0, "mkfifo fifo.bgen && (cat g.bgen > fifo.bgen &)"},
      {"vcf_through_a_pipe", {{"p.txt", fixture_text("sources/full.pheno")}, {"g.vcf.gz", vcf}},
       {"--pheno", "p.txt", "--npheno", "1", "--id-delim", "_", "--geno", "fifo.vcf.gz"}, 1, "",
       "!              [ fifo.vcf.gz ] holds a VCF file, read as .gen text because it is not a regular file: give "
       "BGEN, VCF and BCF files by name, not through a pipe\n!\n",
       {}, 0, "mkfifo fifo.vcf.gz && (cat g.vcf.gz > fifo.vcf.gz &)"},
      {"bcf_through_a_pipe", {{"p.txt", fixture_text("sources/full.pheno")}, {"g.bcf", bcf}},
       {"--pheno", "p.txt", "--npheno", "1", "--id-delim", "_", "--geno", "fifo"}, 1, "",
       "!              [ fifo ] holds a BCF file, read as .gen text because it is not a regular file: give BGEN, "
       "VCF and BCF files by name, not through a pipe\n!\n",
       {}, 0, "mkfifo fifo && (cat g.bcf > fifo &)"},
      // A token that starts with a NUL byte is quoted whole, with the words
      // after it (a C string of the message would stop at the NUL).
      {"nul_byte_in_a_probability", {pheno, {"g.gen", nul_in_second_record(gen_text())}}, text_run, 1,
       block({"! fatal error: unexpected failure reading file [ g.gen ]",
              "!              part way through line 2 snp rs2", "!              [ \\x00x ] is not a number"}),
       "", {}, 1},
  };
}

class Messages : public ::testing::TestWithParam<message_case> {};

TEST_P(Messages, StatusMessageAndRows) {
  const message_case& c = GetParam();
  work_dir d;
  for (const auto& [name, text] : c.files) d.write(name, text);
  std::string cmd = "cd " + cli::shell_quote(d.path().string()) + " && ";
  if (!c.before.empty()) cmd += c.before + " && ";
  cmd += cli::shell_quote(KORVALINE_BIN) + " --method-mean --no-progress --out out.txt";
  for (const auto& a : c.args) cmd += " " + cli::shell_quote(a);
  cmd += " </dev/null >.stdout 2>.stderr";
  const int rc = std::system(cmd.c_str());
  const int status = WIFEXITED(rc) ? WEXITSTATUS(rc) : 128 + WTERMSIG(rc);
  const std::string out = d.read(".stdout"), err = d.read(".stderr");
  EXPECT_EQ(status, c.status) << err;
  if (c.err_has.empty()) {
    EXPECT_EQ(err, c.err);
  } else {
    EXPECT_NE(err.find(c.err_has), std::string::npos) << err;
  }
  EXPECT_EQ(err.find('\0'), std::string::npos);
  size_t at = 0;
  for (const std::string& l : c.out_has) {
    const size_t found = out.find("\n" + l + "\n", at);
    EXPECT_NE(found, std::string::npos) << "no line [" << l << "] in order in\n" << out;
    if (found != std::string::npos) at = found + 1;
  }
  if (!c.out_lacks.empty()) {
    EXPECT_EQ(out.find(c.out_lacks), std::string::npos) << out;
  }
  if (c.rows < 0) {
    EXPECT_FALSE(cli::fs::exists(d.file("out.txt")));
  } else {
    EXPECT_EQ(cli::lines(d.read("out.txt")).size(), static_cast<size_t>(c.rows) + 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, Messages, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<message_case>& i) { return std::string(i.param.name); });

}  // namespace
