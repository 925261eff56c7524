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
#include "unit/bgen_writer.h"
#include "unit/bgi_writer.h"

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

// Every single-marker test, the summaries, and the multi-marker scan.
const std::vector<strings> every_analysis = {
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

// The statistics that change smoothly with the probabilities: those a
// file of a few stored bits must reproduce within that precision. (Counts of
// iterations, medians, calls at a threshold and the sampler's draws jump.)
const std::vector<strings> smooth_analyses = {
    {"--method-mean", "--compute-MAF", "--compute-rSqHat", "--qqnormal"},
    {"--method-score", "--qqnormal"},
    {"--method-binary", "0.5"},
    {"--method-interaction", "--ncovar", "cov", "--method-robust"},
    {"--method-multiSNP", "--loci", "LOCI"},
};

struct source_case {
  const char* name;
  strings geno;  // the genotype arguments
  double rel;    // tolerance of numbers (0: identical text)
  // 8 bits: some markers of these 15 individuals carry almost no information
  // (normal.score.info near 0.002), and the stored precision moves them
  // across the score test's NA rule: the score test is left out.
  bool coarse = false;
};

// The positional reference: the 16 individuals of ref.pheno, in its order.
std::string reference(const cli::work_dir& dir, const strings& analysis, const char* gen = "ref.gen") {
  return results(dir, join({"--pheno", src("ref.pheno"), "--geno", src(gen)}, analysis));
}

strings with_loci(const cli::work_dir& dir, strings a) {
  for (std::string& s : a)
    if (s == "LOCI") s = dir.file("loci");
  return a;
}

void expect_same_rows(const std::vector<source_case>& cases, const std::vector<strings>& analyses,
                      const char* gen) {
  cli::work_dir dir;
  dir.write("loci", "locusA snp1 snp2 snp3 snp5 locusB snp30 snp31 snp33\n");
  for (const strings& a0 : analyses) {
    const strings a = with_loci(dir, a0);
    const std::string want = reference(dir, a, gen);
    ASSERT_GT(cli::lines(want).size(), 3u);
    const bool score = std::find(a.begin(), a.end(), "--method-score") != a.end();
    for (const source_case& c : cases) {
      if (c.coarse && score) continue;
      // full.pheno: the reference lines with three more lines between them.
      const std::string got = results(dir, join(join({"--pheno", src("full.pheno")}, c.geno), a));
      EXPECT_EQ(compare_rows(want, got, c.rel), "") << c.name << " with " << a[0];
    }
  }
}


}  // namespace

// The individuals of every file in another order than the phenotype file's,
// four of them without a phenotype line, and three phenotype lines without
// genotypes: the rows of the .gen of the common individuals in phenotype order.
TEST(Sources, CertainGenotypesGiveIdenticalRowsInEveryFormat) {
  const strings own = {"--id-delim", "_"};
  const std::vector<source_case> cases = {
      {".gen, sample file", {"--geno", src("hard_all.gen"), "--sample", src("all.sample")}, 0},
      {"BGEN v1.1, sample file", {"--geno", src("hard_v11.bgen"), "--sample", src("all.sample")}, 0},
      {"BGEN v1.2 8 bits", join({"--geno", src("hard_v12_8.bgen")}, own), 0},
      {"BGEN v1.2 8 bits, sample file", {"--geno", src("hard_v12_8.bgen"), "--sample", src("all.sample")}, 0},
      {"BGEN v1.2 16 bits", join({"--geno", src("hard_v12_16.bgen")}, own), 0},
      {"BGEN v1.3 zstd", join({"--geno", src("hard_v13.bgen")}, own), 0},
      {"VCF.gz GT", join({"--geno", src("hard_gt.vcf.gz")}, own), 0},
      {"BCF GT", join({"--geno", src("hard_gt.bcf")}, own), 0},
  };
  expect_same_rows(cases, every_analysis, "hard_ref.gen");
}

TEST(Sources, UncertainGenotypesAgreeWithinTheStoredPrecision) {
  const strings own = {"--id-delim", "_"};
  const std::vector<source_case> cases = {
      {".gen, sample file", {"--geno", src("all.gen"), "--sample", src("all.sample")}, 0},
      {"BGEN v1.1", {"--geno", src("all_v11.bgen"), "--sample", src("all.sample")}, 1e-3},
      {"BGEN v1.2 8 bits", join({"--geno", src("all_v12_8.bgen")}, own), 2e-2, true},
      {"BGEN v1.2 16 bits", join({"--geno", src("all_v12_16.bgen")}, own), 1e-3},
      {"BGEN v1.3 zstd", join({"--geno", src("all_v13.bgen")}, own), 1e-3},
      {"VCF.gz GP", join({"--geno", src("all_gp.vcf.gz")}, own), 1e-3},
      {"VCF.gz DS", join({"--geno", src("all_ds.vcf.gz")}, own), 1e-3},
      {"BCF GP", join({"--geno", src("all_gp.bcf")}, own), 1e-3},
  };
  expect_same_rows(cases, smooth_analyses, "ref.gen");
  // The .gen read with its sample file holds the very values of ref.gen:
  // identical rows for every test; so does PLINK 2's six-field export of it.
  const source_case six = {".gen of six fields, sample file", {"--geno", src("oxford_v2.gen"), "--sample", src("all.sample")}, 0};
  expect_same_rows({cases[0], six}, every_analysis, "ref.gen");
}

// PLINK 2's two .gen exports of the same data (all.gen: --export oxford;
// oxford_v2.gen: --export oxford-v2, make_oxford_v2.sh): the same results
// and copy, byte for byte, plain and gzip, on one thread and on several,
// with --range and --only; the six-field file's errors count six text fields.
TEST(Sources, SixFieldGenGivesTheRowsOfTheFiveFieldExport) {
  cli::work_dir dir;
  dir.write("v2.gen.gz", cli::gzip(cli::read_file(src("oxford_v2.gen"))));
  dir.write("only", "snp3 snp17 snp30 snp40\n");
  const strings base = {"--pheno", src("full.pheno"), "--sample", src("all.sample"), "--method-mean",
                        "--method-score", "--compute-MAF", "--copy", "copy", "--out", "res", "--no-progress"};
  const std::vector<strings> variants = {{}, {"--range", "chr2:3000-"}, {"--only", "only"}};
  for (const strings& v : variants) {
    std::string want_res, want_copy;
    for (const std::string& gen : {src("all.gen"), src("oxford_v2.gen"), dir.file("v2.gen.gz")}) {
      for (const char* threads : {"1", "4"}) {
        const cli::result r = cli::run_in(dir, join(join(base, v), {"--geno", gen, "--threads", threads}));
        ASSERT_EQ(r.status, 0) << gen << r.err;
        if (want_res.empty()) {
          want_res = dir.read("res");
          want_copy = dir.read("copy");
          ASSERT_GT(cli::lines(want_res).size(), 3u);
          continue;
        }
        EXPECT_EQ(dir.read("res"), want_res) << gen << " threads " << threads << (v.empty() ? "" : " " + v[0]);
        EXPECT_EQ(dir.read("copy"), want_copy) << gen << " threads " << threads;
      }
    }
  }
  // The six-field file names the chromosome of its markers, which the
  // summary statistics file writes (a five-field one gives NA, with a warning).
  for (const char* threads : {"1", "4"}) {
    const cli::result r = cli::run_in(dir, join(base, {"--geno", src("oxford_v2.gen"), "--sumstats", "ss.tsv",
                                                       "--threads", threads}));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find("does not give the chromosome"), std::string::npos) << r.out;
    const strings ss = cli::lines(dir.read("ss.tsv"));
    ASSERT_EQ(ss.size(), 41u);
    EXPECT_EQ(ss[1].rfind("1\t1000\tG\tA\t", 0), 0u) << ss[1];
    EXPECT_EQ(ss[40].rfind("2\t4900\tG\tA\t", 0), 0u) << ss[40];
  }
  // Lines of a six-field file that go wrong: each message as on one thread.
  const std::string first = cli::lines(cli::read_file(src("oxford_v2.gen")))[0];
  const std::string tail = first.substr(first.find(" A G ") + 5);  // the 60 probabilities
  struct bad_case {
    const char* name;
    std::string second;  // the second line of the file
    std::string err;
  };
  const std::string head = "!\n! fatal error: genotype file [ g ] line 2 ";
  const std::string count = "!              (3 probabilities for each of the 20 individuals of the sample file)\n!\n";
  const bad_case bad[] = {
      {"a line of five text fields", "1 snp2 1100 A G " + tail,
       head + "snp 1100 has 59 probabilities, expected 60\n" + count},  // 1100 stands where the rsid does
      {"a line cut in its text fields", "1 snp2 snp2 1100 A", head + "has 5 fields, expected 6 text fields and 60 probabilities\n" + count},
      {"an unreadable probability", "1 snp2 snp2 1100 A G x" + tail.substr(tail.find(' ')),
       "!\n! fatal error: unexpected failure reading file [ g ]\n!              part way through line 2 snp snp2\n"
       "!              [ x ] is not a number\n!\n"},
  };
  for (const bad_case& b : bad) {
    dir.write("g", first + "\n" + b.second + "\n" + first + "\n");
    for (const char* threads : {"1", "4"}) {
      const cli::result r = cli::run_in(dir, join(base, {"--geno", "g", "--threads", threads}));
      EXPECT_EQ(r.status, 1) << b.name;
      EXPECT_EQ(r.err, b.err) << b.name << " threads " << threads;
      EXPECT_EQ(cli::lines(dir.read("res")).size(), 2u) << b.name;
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
       "!\n! fatal error : cannot open sample file\n!               [ nosuch ] No such file or directory\n!\n"},
      {"BGEN without identifiers, another number of phenotype lines", {},
       {"--geno", src("ref_v11.bgen"), "--pheno", src("full.pheno")},
       "!\n! fatal error : genotype file [ " + src("ref_v11.bgen") + " ] has 16 individuals, the phenotype file 19 data lines\n"
       "!               without identifiers (--sample) individuals are matched by position\n!\n"},
      {"files with and without identifiers", {},
       {"--geno", src("ref_v11.bgen"), "--geno", src("all_v12_8.bgen"), "--pheno", src("full.pheno")},
       "!\n! fatal error : genotype file [ " + src("all_v12_8.bgen") + " ] cannot be matched with [ " + src("ref_v11.bgen") + " ]\n"
       "!               [ " + src("all_v12_8.bgen") + " ] has individual identifiers, [ " + src("ref_v11.bgen") + " ] has none\n"
       "!               identifiers are matched for all genotype files or for none\n!\n"},
      {"files with other individuals", {},
       {"--geno", src("all_v12_8.bgen"), "--geno", src("ref_v12_8.bgen"), "--id-delim", "_", "--pheno", src("full.pheno")},
       "!\n! fatal error : genotype file [ " + src("ref_v12_8.bgen") + " ] holds other individuals than [ " + src("all_v12_8.bgen") + " ]\n"
       "!               individual [ f17 i17 ] is in only one of them\n!\n"},
      {"sample file of another size than the BGEN file", {},
       {"--geno", src("all_v12_8.bgen"), "--sample", src("ref.sample"), "--pheno", src("full.pheno")},
       "!\n! fatal error : sample file [ " + src("ref.sample") + " ] has 16 individuals, genotype file [ " + src("all_v12_8.bgen") + " ] 20\n"
       "!               the sample file must list the genotype file's individuals in its order\n!\n"},
      {"VCF names that are no second column", {},
       {"--geno", src("all_gp.vcf.gz"), "--pheno", src("full.pheno")},
       "!\n! fatal error : no genotype individual has a line in the phenotype file\n"
       "!               (genotype individuals are matched with its second column)\n"
       "!               first genotype individuals : f17_i17, f14_i14, f6_i6\n"
       "!               first phenotype file lines : i90, i1, i11\n"
       "!               16 phenotype lines match with FID and IID joined by _ (the genotype identifiers are "
       "FID_IID): use --id-delim _\n!\n"},
      {"VCF names without the delimiter", {},
       {"--geno", src("all_gp.bcf"), "--id-delim", ":", "--pheno", src("full.pheno")},
       "!\n! fatal error : identifier [ f17_i17 ] of genotype file [ " + src("all_gp.bcf") + " ] holds no [ : ] (--id-delim)\n!\n"},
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
  const std::string range_forms = "command line argument --range requires CHR, CHR:FROM-TO, CHR:FROM- or CHR:-TO";
  const std::vector<std::pair<strings, std::string>> cases = {
      {{"--range", "1:20-10"}, "--range [ 1:20-10 ] runs backwards: its start is after its end"},
      {{"--range", "1:20"}, range_forms},
      {{"--range", "1:x-20"}, range_forms},
      {{"--range", ""}, range_forms},
      {{"--vcf-field", "HDS"}, "command line argument --vcf-field requires GP or DS"},
      {{"--id-delim", "__"}, "command line argument --id-delim requires one character"},
  };
  for (const auto& c : cases) {
    cli::work_dir dir;
    cli::result r = cli::run_in(dir, join({"--out", "res"}, c.first));
    EXPECT_EQ(r.status, 1) << c.first[1];
    EXPECT_EQ(r.err, "!\n! fatal error: " + c.second + "\n!\n") << c.first[1];
  }
}

TEST(Sources, PositionalBgenAndProgressThroughTheFile) {
  cli::work_dir dir;
  // BGEN v1.1 has no identifiers: by position, as the .gen.
  const std::string want = reference(dir, {"--method-mean", "--method-score"});
  EXPECT_EQ(compare_rows(want, results(dir, {"--pheno", src("ref.pheno"), "--geno", src("ref_v11.bgen"),
                                             "--method-mean", "--method-score"}), 1e-3), "");
  // The header gives the number of markers: the progress line shows the share.
  cli::result r = cli::run_in(dir, {"--pheno", src("ref.pheno"), "--geno", src("ref_v11.bgen"), "--method-mean",
                                    "--out", "res"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string p20 = "# processing snp [ 1 snp20 2900 ] number 20 at ";
  const std::size_t at = r.out.find(p20);
  ASSERT_NE(at, std::string::npos) << r.out;
  const std::string line = r.out.substr(at, r.out.find('\r', at) - at);
  EXPECT_NE(line.find(" hours/million SNPs, 50% of the file, about "), std::string::npos) << line;
  EXPECT_EQ(line.substr(line.size() - 12), " left       ") << line;
  // A text file says nothing of the kind.
  r = cli::run_in(dir, {"--pheno", src("ref.pheno"), "--geno", src("ref.gen"), "--method-mean", "--out", "res"});
  EXPECT_EQ(r.out.find("% of the file"), std::string::npos);
}

// Markers passed over (three alleles) are part of the file: 20 of them, then
// 20 read, and the checkpoint at the 20th read marker is at the file's end.
TEST(Sources, ProgressCountsTheMarkersPassedOver) {
  cli::work_dir dir;
  bgen_test::file f;
  f.with_ids = false;
  f.n = 4;
  for (int i = 0; i < 40; ++i) {
    bgen_test::marker m;
    m.snpid = m.rsid = "rs" + std::to_string(i + 1);
    m.chrom = "1";
    m.pos = 1000 + 10 * static_cast<std::uint32_t>(i);
    if (i < 20) {
      m.alleles = {"A", "G", "T"};
      m.s.assign(4, bgen_test::sample{2, false, {255, 0, 0, 0, 0}});
    } else {
      m.s = {bgen_test::diploid(0.9, 0.1), bgen_test::diploid(0.2, 0.5), bgen_test::diploid(0, 0.3),
             bgen_test::diploid(0.25, 0.75)};
    }
    f.markers.push_back(m);
  }
  dir.write("m.bgen", bgen_test::write(f));
  dir.write("m.pheno", "FID IID missing y\nf1 i1 0 1.5\nf2 i2 0 0.5\nf3 i3 0 2.5\nf4 i4 0 1.0\n");
  const cli::result r = cli::run_in(dir, {"--pheno", "m.pheno", "--geno", "m.bgen", "--method-mean", "--out", "res"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::size_t at = r.out.find("# processing snp [ 1 rs40 1390 ] number 20 at ");
  ASSERT_NE(at, std::string::npos) << r.out;
  const std::string line = r.out.substr(at, r.out.find('\r', at) - at);
  EXPECT_NE(line.find(" hours/million SNPs, 100% of the file, about 0 s left"), std::string::npos) << line;
  EXPECT_NE(r.out.find("20 markers with more than two alleles skipped"), std::string::npos) << r.out;
}

TEST(Sources, RangeOnEveryFormatAndThroughAnIndex) {
  cli::work_dir dir;
  const strings range = {"--range", "1:1500-2000", "--range", "2:4000-999999", "--method-mean"};
  const std::string want =
      results(dir, join({"--pheno", src("ref.pheno"), "--geno", src("ref.gen")}, range));
  ASSERT_EQ(cli::lines(want).size(), 17u);
  const std::vector<source_case> cases = {
      {"bgen", {"--geno", src("all_v12_16.bgen"), "--id-delim", "_"}, 1e-3},
      {"indexed vcf.gz", {"--geno", src("all_gp.vcf.gz"), "--id-delim", "_"}, 1e-3},
      {"vcf.gz without index", {"--geno", src("all_gp_noindex.vcf.gz"), "--id-delim", "_"}, 1e-3},
      {"indexed bcf", {"--geno", src("all_gp.bcf"), "--id-delim", "_"}, 1e-3},
  };
  std::vector<std::string> got;
  for (const source_case& c : cases) {
    cli::result r;
    got.push_back(results(dir, join(join({"--pheno", src("full.pheno")}, c.geno), range), &r));
    EXPECT_EQ(compare_rows(want, got.back(), c.rel), "") << c.name;
    EXPECT_NE(r.out.find(" ] : 16 markers in the --range ranges\n"), std::string::npos) << c.name << r.out;
  }
  // The same file read through its index and read through: the same rows.
  EXPECT_EQ(got[1], got[2]);
  // A BGEN file with the index its test writer makes: only the blocks in the
  // ranges are read, and the rows are those of the file read through, on
  // one thread and on several.
  for (const char* name : {"all_v12_16.bgen", "all_v13.bgen", "all_v11.bgen"}) {
    dir.write("indexed.bgen", cli::read_file(src(name)));
    bgi_test::write_index(dir.file("indexed.bgen"));
    // Layout 1 files carry no identifiers: the sample file names them.
    const strings ids = std::string(name) == "all_v11.bgen" ? strings{"--sample", src("all.sample")}
                                                            : strings{"--id-delim", "_"};
    for (const char* threads : {"1", "3"}) {
      cli::result r;
      const std::string indexed =
          results(dir, join(join({"--pheno", src("full.pheno"), "--geno", "indexed.bgen", "--threads", threads}, ids), range),
                  &r);
      EXPECT_EQ(indexed, results(dir, join(join({"--pheno", src("full.pheno"), "--geno", src(name)}, ids), range)))
          << name;
      EXPECT_NE(r.out.find("# [ indexed.bgen ] : 16 markers in the --range ranges\n"), std::string::npos) << r.out;
      EXPECT_NE(r.out.find("# finished processing genotype file [ indexed.bgen ] with 16 SNPs"), std::string::npos)
          << r.out;
    }
  }
  // Nothing of an indexed BGEN file in range: the file is not called empty,
  // and the warning names the chromosomes its index lists.
  cli::result r;
  EXPECT_EQ(cli::lines(results(dir, {"--pheno", src("full.pheno"), "--geno", "indexed.bgen", "--sample",
                                     src("all.sample"), "--method-mean", "--range", "chr5"},
                               &r))
                .size(),
            1u);
  EXPECT_EQ(r.out.find("was empty"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("!\n! warning : no marker of the genotype files lies in the --range ranges: none was scanned\n"
                       "!         : chromosomes of the ranges: [ chr5 ]\n"
                       "!         : chromosomes of the genotype files: [ 1 2 ]\n!\n"),
            std::string::npos)
      << r.out;
}

// An index that does not fit its BGEN file is an error that names the index;
// an index without its Metadata table (older ones) is checked by its rows.
TEST(Sources, StaleBgenIndexIsAnError) {
  cli::work_dir dir;
  const std::string bgen = cli::read_file(src("all_v12_8.bgen"));
  const std::vector<bgi_test::variant> blocks = bgi_test::blocks_of(bgen);
  ASSERT_GE(blocks.size(), 3u);
  const std::string second = std::to_string(blocks[1].start), last = std::to_string(blocks.back().start);
  struct stale_case {
    const char* name;
    bool metadata;
    std::string edit;                 // SQL on the index
    std::string appended;             // bytes added to the BGEN file after indexing
    std::string why;                  // "" for an index that fits
  };
  const std::string head = "the index [ x.bgen.bgi ] does not fit the file: ";
  const std::vector<stale_case> cases = {
      {"fits", true, "", "", ""},
      {"fits, no Metadata", false, "", "", ""},
      // A table whose own order is not the file's (a table with rowids,
      // its rows written last block first): the reading puts them in order.
      {"fits, rows in reverse file order", true,
       "CREATE TABLE v2 AS SELECT * FROM Variant ORDER BY file_start_position DESC; DROP TABLE Variant; "
       "ALTER TABLE v2 RENAME TO Variant",
       "", ""},
      {"a variant missing", false, "DELETE FROM Variant WHERE file_start_position = " + last, "",
       head + "it lists " + std::to_string(blocks.size() - 1) + " variants where the header announces " +
           std::to_string(blocks.size())},
      {"an offset past the end", false,
       "UPDATE Variant SET file_start_position = 99999999 WHERE file_start_position = " + last, "",
       head + "variant " + std::to_string(blocks.size()) + " (" + blocks.back().chrom + ":" +
           std::to_string(blocks.back().pos) + ") lies past the end of the file (" + std::to_string(bgen.size()) +
           " bytes)"},
      {"a block shifted", false,
       "UPDATE Variant SET file_start_position = file_start_position + 1, size_in_bytes = size_in_bytes - 1 "
       "WHERE file_start_position = " + second,
       "",
       head + "variant 2 (" + blocks[1].chrom + ":" + std::to_string(blocks[1].pos) + ") starts at byte " +
           std::to_string(blocks[1].start + 1) + " where the block before it ends at byte " + second},
      {"the file grew", true, "", "xyz", "the index [ x.bgen.bgi ] was made for a file of " +
                                              std::to_string(bgen.size()) + " bytes, and this one has " +
                                              std::to_string(bgen.size() + 3)},
      {"another file's first bytes", true, "UPDATE Metadata SET first_1000_bytes = x'00'", "",
       "the index [ x.bgen.bgi ] was made for another file (the first bytes it keeps differ from the file's)"},
      {"a variant named otherwise", false,
       "UPDATE Variant SET rsid = 'rsX' WHERE file_start_position = " + second, "",
       head + "marker 2 at byte " + second + " is " + blocks[1].chrom + ":" + std::to_string(blocks[1].pos) + " " +
           blocks[1].rsid + " " + blocks[1].alleles[0] + " " + blocks[1].alleles[1] + " where the index gives " +
           blocks[1].chrom + ":" + std::to_string(blocks[1].pos) + " rsX " + blocks[1].alleles[0] + " " +
           blocks[1].alleles[1]},
  };
  const strings range = {"--range", blocks[1].chrom + ":1-999999999"};
  for (const stale_case& c : cases) {
    dir.write("x.bgen", bgen);
    bgi_test::write_index(dir.file("x.bgen"), c.metadata, c.edit);
    if (!c.appended.empty()) dir.write("x.bgen", bgen + c.appended);
    for (const char* threads : {"1", "4"}) {
      cli::result r = cli::run_in(dir, join({"--pheno", src("full.pheno"), "--geno", "x.bgen", "--id-delim", "_",
                                             "--method-mean", "--out", "res", "--no-progress", "--threads", threads},
                                            range));
      if (c.why.empty()) {
        EXPECT_EQ(r.status, 0) << c.name << r.err;
        continue;
      }
      EXPECT_EQ(r.status, 1) << c.name;
      EXPECT_EQ(r.err, "!\n! fatal error : cannot read genotype file [ x.bgen ]\n!               " + c.why + "\n!\n")
          << c.name;
    }
  }
}

// A file that fails part way: the framed error names the file and says what
// the source found; the rows before it stay, each complete.
TEST(Sources, DamagedFileKeepsTheRowsBeforeIt) {
  cli::work_dir dir;
  const strings a = {"--pheno", src("full.pheno"), "--id-delim", "_", "--method-mean"};
  struct cut_case {
    const char* whole;
    const char* cut;
    std::size_t bytes;  // kept from the start of the whole file
    bool unzip;         // the whole file decompressed first
    const char* why;
    std::size_t rows;
  };
  const cut_case cases[] = {
      {"all_v12_8.bgen", "cut.bgen", 2500, false, "marker 27: the file ends inside this marker", 26},
      {"all_gp.vcf.gz", "cut.vcf", 9000, true, "the file is cut short: its last line (after marker 34) has no end of line", 34},
  };
  for (const cut_case& c : cases) {
    const std::string whole_rows = results(dir, join(a, {"--geno", src(c.whole)}));
    std::string bytes = cli::read_file(src(c.whole));
    if (c.unzip) {
      ASSERT_EQ(std::system(("gzip -dc " + cli::shell_quote(src(c.whole)) + " >" + cli::shell_quote(dir.file("w"))).c_str()), 0);
      bytes = dir.read("w");
    }
    dir.write(c.cut, bytes.substr(0, c.bytes));
    cli::result r = cli::run_in(dir, join(a, {"--geno", c.cut, "--out", "res", "--no-progress"}));
    EXPECT_EQ(r.status, 1) << c.cut;
    EXPECT_EQ(r.err, "!\n! fatal error : cannot read genotype file [ " + std::string(c.cut) + " ]\n!               " +
                         c.why + "\n!\n");
    const strings got = cli::lines(dir.read("res")), all = cli::lines(whole_rows);
    ASSERT_EQ(got.size(), c.rows + 1) << c.cut;
    EXPECT_TRUE(std::equal(got.begin(), got.end(), all.begin())) << c.cut;
  }
}

// A BGEN file's own identifiers that disagree with the sample file, taken
// all the same with --sample-override: a warning naming the first
// difference, and the sample file's are used.
TEST(Sources, SampleFileWinsOverTheBgenIdentifiersWhenTold) {
  cli::work_dir dir;
  const std::string sample = cli::read_file(src("all.sample"));
  strings l = cli::lines(sample);
  std::swap(l[2], l[3]);
  std::string swapped;
  for (const std::string& s : l) swapped += s + "\n";
  dir.write("swapped.sample", swapped);
  cli::result r;
  const std::string got = results(dir, {"--pheno", src("full.pheno"), "--geno", src("all_v12_8.bgen"), "--sample",
                                        "swapped.sample", "--sample-override", "--method-mean"}, &r);
  EXPECT_NE(r.out.find("!\n! warning : sample file [ swapped.sample ] and the identifiers in genotype file [ " +
                       src("all_v12_8.bgen") + " ] differ\n"
                       "!         : individual 1 is [ f14 i14 ] in the sample file, [ f17_i17 ] in the genotype file\n"
                       "!         : the sample file's identifiers are used (--sample-override)\n!\n"), std::string::npos) << r.out;
  // The two individuals swapped: the rows differ from those of the true
  // identifiers, which say nothing.
  const std::string right = results(dir, {"--pheno", src("full.pheno"), "--geno", src("all_v12_8.bgen"), "--sample",
                                          src("all.sample"), "--method-mean"}, &r);
  EXPECT_EQ(r.out.find("! warning"), std::string::npos) << r.out;
  EXPECT_NE(got, right);
  EXPECT_EQ(cli::lines(got).size(), cli::lines(right).size());
}

TEST(Sources, SampleFileBesideOnlyVcfFilesIsNotUsed) {
  cli::work_dir dir;
  cli::result r;
  const std::string got = results(dir, {"--pheno", src("full.pheno"), "--geno", src("hard_gt.bcf"), "--id-delim", "_",
                                        "--sample", src("all.sample"), "--method-mean"}, &r);
  EXPECT_NE(r.out.find("!\n! warning : sample file [ " + src("all.sample") + " ] is not used:\n"
                       "!         : VCF and BCF files name their individuals themselves\n!\n"), std::string::npos) << r.out;
  EXPECT_EQ(got, reference(dir, {"--method-mean"}, "hard_ref.gen"));
}

// Several files of the same individuals, each in its own order and format:
// each gets its own mapping, and the rows follow each other.
TEST(Sources, FilesInDifferentOrdersEachMapped) {
  cli::work_dir dir;
  const std::string one = reference(dir, {"--method-mean", "--method-score"}, "hard_ref.gen");
  std::string want = one;
  const strings rows = cli::lines(one);
  for (std::size_t i = 1; i < rows.size(); ++i) want += rows[i] + "\n";
  const std::string got = results(dir, {"--pheno", src("full.pheno"), "--geno", src("hard_v12_8.bgen"), "--geno",
                                        src("hard_reverse_gt.bcf"), "--id-delim", "_", "--method-mean", "--method-score"});
  EXPECT_EQ(got, want);
}

// A marker of three alleles is skipped and counted at the end of its file.
TEST(Sources, MultiAllelicMarkersAreSkippedAndCounted) {
  cli::work_dir dir;
  std::string want;
  for (const std::string& l : cli::lines(reference(dir, {"--method-mean"}, "hard_ref.gen")))
    if (l.find(" snp7 ") == std::string::npos) want += l + "\n";
  cli::result r;
  const std::string got = results(dir, {"--pheno", src("full.pheno"), "--geno", src("hard_multi.vcf"), "--id-delim",
                                        "_", "--method-mean"}, &r);
  EXPECT_EQ(got, want);
  EXPECT_NE(r.out.find("# finished processing genotype file [ " + src("hard_multi.vcf") + " ] with 39 SNPs        \n"
                       "# [ " + src("hard_multi.vcf") + " ] : 1 marker with more than two alleles skipped\n"),
            std::string::npos) << r.out;
}

// --only and the copy outputs read the same from every format.
TEST(Sources, InclusionListAndCopiesAlikeInEveryFormat) {
  cli::work_dir dir;
  dir.write("only", "snp3 snp9 snp10 snp31\n");
  const strings forms[] = {{}, {"--copy-dose"}, {"--copy-calls"}};
  const strings sources[] = {
      {"--geno", src("hard_all.gen"), "--sample", src("all.sample")},
      {"--geno", src("hard_v13.bgen"), "--id-delim", "_"},
      {"--geno", src("hard_gt.bcf"), "--id-delim", "_"},
  };
  for (const strings& form : forms) {
    const strings a = join({"--method-mean", "--only", "only", "--copy", "copy"}, form);
    const std::string want = reference(dir, a, "hard_ref.gen");
    const std::string want_copy = dir.read("copy");
    ASSERT_EQ(cli::lines(want).size(), 5u);
    ASSERT_EQ(cli::lines(want_copy).size(), 4u);
    for (const strings& s : sources) {
      EXPECT_EQ(results(dir, join(join({"--pheno", src("full.pheno")}, s), a)), want) << s[1];
      EXPECT_EQ(dir.read("copy"), want_copy) << s[1] << (form.empty() ? "" : " " + form[0]);
    }
  }
}
