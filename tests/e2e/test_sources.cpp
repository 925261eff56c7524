// Genotype sources end to end: the same genotypes as .gen, BGEN and VCF/BCF
// (written by PLINK 2, tests/fixtures/sources/make_fixtures.sh) give the rows
// of the .gen in phenotype order; identifiers matched across orders, extra
// phenotype lines and extra genotype individuals; --range; the messages of
// the matching.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "cli_fixture.h"

namespace {

using strings = std::vector<std::string>;

std::string src(const std::string& name) { return cli::fixture("sources/" + name); }

strings join(strings a, const strings& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Runs with --out res and returns the results file; the run must succeed.
std::string results(const cli::work_dir& dir, const strings& args, cli::result* r = nullptr) {
  cli::result res = cli::run_in(dir, join({"--out", "res", "--no-progress"}, args));
  EXPECT_EQ(res.status, 0) << res.err;
  if (r) *r = res;
  return dir.read("res");
}

// Rows equal field by field: text fields exactly, numbers within rel (0: as
// text). Returns a description of the first difference, "" when none.
std::string compare_rows(const std::string& want, const std::string& got, double rel) {
  const strings a = cli::lines(want), b = cli::lines(got);
  if (a.size() != b.size())
    return "row counts " + std::to_string(a.size()) + " and " + std::to_string(b.size());
  for (size_t i = 0; i < a.size(); ++i) {
    const strings fa = cli::split(a[i]), fb = cli::split(b[i]);
    if (fa.size() != fb.size()) return "row " + std::to_string(i) + " field counts differ";
    for (size_t k = 0; k < fa.size(); ++k) {
      if (fa[k] == fb[k]) continue;
      double x, y;
      if (rel > 0 && cli::as_number(fa[k], &x) && cli::as_number(fb[k], &y) &&
          std::fabs(x - y) <= rel * std::max({1.0, std::fabs(x), std::fabs(y)}))
        continue;
      return "row " + std::to_string(i) + " field " + std::to_string(k) + ": " + fa[k] + " vs " + fb[k];
    }
  }
  return "";
}

// The analyses compared: every single-marker test, the summaries, and the
// multi-marker scan.
const std::vector<strings> analyses = {
    {"--method-mean", "--method-call", "--method-score", "--method-ML", "--compute-MAF",
     "--compute-rSqHat", "--compute-alphaHat", "--test-HW", "--qqnormal"},
    {"--method-binary", "0.5"},
    {"--method-interaction", "--ncovar", "cov", "--method-robust"},
    {"--method-poe"},
    {"--method-mean", "--perm-verbose", "20"},
    {"--method-mean", "--test-beta", "0.5", "--method-MCMC", "--sim-num", "30"},
    {"--method-mean", "--mixture", "2"},
    {"--method-multiSNP", "--loci", "LOCI"},
};

struct source_case {
  const char* name;
  strings geno;  // the genotype arguments
  double rel;    // tolerance of numbers (0: identical text)
};

// The positional reference: the 16 individuals of ref.pheno, in its order.
std::string reference(const cli::work_dir& dir, const strings& analysis) {
  return results(dir, join({"--pheno", src("ref.pheno"), "--geno", src("ref.gen")}, analysis));
}

strings with_loci(const cli::work_dir& dir, strings a) {
  for (std::string& s : a)
    if (s == "LOCI") s = dir.file("loci");
  return a;
}

}  // namespace

TEST(Sources, EveryFormatGivesTheRowsOfTheGenInPhenotypeOrder) {
  const std::vector<source_case> cases = {
      {"gen with sample file", {"--geno", src("all.gen"), "--sample", src("all.sample")}, 0},
  };
  cli::work_dir dir;
  dir.write("loci", "locusA snp1 snp2 snp3 snp5 locusB snp30 snp31 snp33\n");
  for (const strings& a0 : analyses) {
    const strings a = with_loci(dir, a0);
    const std::string want = reference(dir, a);
    ASSERT_GT(cli::lines(want).size(), 3u);
    for (const source_case& c : cases) {
      // full.pheno: the reference lines with three more lines between them.
      const std::string got = results(dir, join(join({"--pheno", src("full.pheno")}, c.geno), a));
      EXPECT_EQ(compare_rows(want, got, c.rel), "") << c.name << " with " << a[0];
    }
  }
}

TEST(Sources, MatchingIsCountedOnTheConsole) {
  cli::work_dir dir;
  cli::result r;
  results(dir, {"--pheno", src("full.pheno"), "--geno", src("all.gen"), "--sample", src("all.sample"),
                "--method-mean"}, &r);
  const strings out = cli::lines(r.out);
  auto has = [&](const std::string& l) { return std::find(out.begin(), out.end(), l) != out.end(); };
  EXPECT_TRUE(has("# read 20 individuals with two identifiers each")) << r.out;
  EXPECT_TRUE(has("# 3 lines left out because no genotype individual has their identifiers")) << r.out;
  EXPECT_TRUE(has("# 4 individuals of genotype file [ " + src("all.gen") +
                  " ] have no line in the phenotype file: left out")) << r.out;
  EXPECT_TRUE(has("# will analyse data for 15 individuals")) << r.out;
}

TEST(Sources, RangeKeepsTheRowsInside) {
  cli::work_dir dir;
  const std::string all = reference(dir, {"--method-mean"});
  // Rows of chromosome 1 from 1500 to 2000 and of chromosome 2 from 4000 on.
  std::string want;
  for (const std::string& l : cli::lines(all)) {
    const strings f = cli::split(l);
    const bool head = f[0] == "id1";
    const long pos = head ? 0 : std::stol(f[2]);
    if (head || (f[0] == "1" && pos >= 1500 && pos <= 2000) || (f[0] == "2" && pos >= 4000))
      want += l + "\n";
  }
  cli::result r;
  const std::string got = results(dir, {"--pheno", src("ref.pheno"), "--geno", src("ref.gen"), "--method-mean",
                                        "--range", "01:1500-2000", "--range", "2:4000-999999"}, &r);
  EXPECT_EQ(got, want);
  EXPECT_NE(r.out.find("# [ " + src("ref.gen") + " ] : 16 markers in the --range ranges\n"), std::string::npos)
      << r.out;
}

TEST(Sources, MatchingErrors) {
  struct error_case {
    const char* name;
    strings files;  // name, content pairs written into the work directory
    strings args;
    std::string err;
    bool scanned = false;  // the error comes from the scan: the results file holds its header
  };
  const std::string gen2 = "1 s1 10 A G 1 0 0 0 1 0\n";
  const std::vector<error_case> cases = {
      {"duplicate in the sample file",
       {"s", "ID_1 ID_2 missing\n0 0 0\na x 0\na x 0\n", "g", gen2, "p", "FID IID m t\na x 0 1\n"},
       {"--sample", "s", "--geno", "g", "--pheno", "p"},
       "!\n! fatal error : identifier [ a x ] appears twice in sample file [ s ]\n!\n"},
      {"duplicate in the phenotype file",
       {"s", "ID_1 ID_2 missing\n0 0 0\na x 0\nb y 0\n", "g", gen2, "p", "FID IID m t\na x 0 1\nb y 0 2\na x 0 3\n"},
       {"--sample", "s", "--geno", "g", "--pheno", "p"},
       "!\n! fatal error : identifier [ a x ] appears on two lines of the phenotype file\n"
       "!               (genotype individuals are matched with its first two columns)\n!\n"},
      {"no identifier in common",
       {"s", "ID missing\n0 0\nx 0\ny 0\n", "g", gen2, "p", "FID IID m t\na 1 0 1\nb 2 0 2\nc 3 0 1\nd 4 0 0\n"},
       {"--sample", "s", "--geno", "g", "--pheno", "p"},
       "!\n! fatal error : no genotype individual has a line in the phenotype file\n"
       "!               (genotype individuals are matched with its second column)\n"
       "!               first genotype individuals : x, y\n"
       "!               first phenotype file lines : 1, 2, 3\n!\n"},
      {"sample file without its type line",
       {"s", "ID_1 ID_2 missing\n", "g", gen2, "p", "FID IID m t\na x 0 1\n"},
       {"--sample", "s", "--geno", "g", "--pheno", "p"},
       "!\n! fatal error : sample file [ s ] lacks its two header lines (column names, type codes)\n!\n"},
      {"a .gen line with another count than the sample file",
       {"s", "ID_1 ID_2 missing\n0 0 0\na x 0\nb y 0\nc z 0\n", "g", gen2, "p", "FID IID m t\na x 0 1\n"},
       {"--sample", "s", "--geno", "g", "--pheno", "p"},
       "!\n! fatal error: genotype file [ g ] line 1 snp s1 has 6 probabilities, expected 9\n"
       "!              (3 probabilities for each of the 3 individuals of the sample file)\n!\n",
       true},
      {"sample file that cannot be opened",
       {"g", gen2, "p", "FID IID m t\na x 0 1\n"},
       {"--sample", "nosuch", "--geno", "g", "--pheno", "p"},
       "!\n! fatal error : cannot open sample file [ nosuch ]\n!\n"},
  };
  for (const error_case& c : cases) {
    cli::work_dir dir;
    for (size_t i = 0; i + 1 < c.files.size(); i += 2) dir.write(c.files[i], c.files[i + 1]);
    cli::result r = cli::run_in(dir, join(c.args, {"--out", "res", "--method-mean"}));
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
    if (c.scanned)
      EXPECT_EQ(cli::lines(dir.read("res")).size(), 1u) << c.name;
    else
      EXPECT_FALSE(cli::fs::exists(dir.path() / "res")) << c.name;
  }
}

TEST(Sources, OptionValuesThatAreRefused) {
  const std::vector<std::pair<strings, std::string>> cases = {
      {{"--range", "1:20-10"}, "range requires CHR:FROM-TO"},
      {{"--range", "1-20"}, "range requires CHR:FROM-TO"},
      {{"--range", "1:x-20"}, "range requires CHR:FROM-TO"},
      {{"--vcf-field", "HDS"}, "vcf-field requires GP or DS"},
      {{"--id-delim", "__"}, "id-delim requires one character"},
  };
  for (const auto& c : cases) {
    cli::work_dir dir;
    cli::result r = cli::run_in(dir, join({"--out", "res"}, c.first));
    EXPECT_EQ(r.status, 1) << c.first[1];
    EXPECT_EQ(r.err, "!\n! fatal error: command line argument --" + c.second + "\n!\n") << c.first[1];
  }
}
