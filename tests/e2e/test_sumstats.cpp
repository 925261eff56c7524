// Summary statistics in the GWAS-SSF layout (--sumstats), end to end: every
// value against the results row of the same marker, the rows of a region as
// tabix finds them through the index the run writes, the order check that
// decides whether there is an index, and the choice of the test.
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <zlib.h>

#include "e2e/cli_fixture.h"

namespace {

namespace fs = std::filesystem;
using cli::work_dir;
using strings = std::vector<std::string>;

strings operator+(strings a, const strings& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct site {
  std::string chrom;
  long pos;
  std::string id;  // "." for none
};

// A VCF of n individuals S1..Sn with GP values that vary from marker to
// marker; marker k of the list is certainly AA for everyone when its id is
// "mono", and individual 3 has no GP at every marker.
std::string vcf(const std::vector<site>& sites, int n) {
  std::string s = "##fileformat=VCFv4.3\n";
  std::map<std::string, bool> contigs;
  for (const site& t : sites)
    if (!contigs[t.chrom]) {
      contigs[t.chrom] = true;
      s += "##contig=<ID=" + t.chrom + ",length=200000000>\n";
    }
  s += "##FORMAT=<ID=GP,Number=G,Type=Float,Description=\"Genotype probabilities\">\n"
       "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT";
  for (int i = 1; i <= n; ++i) s += "\tS" + std::to_string(i);
  s += "\n";
  const char* bases = "ACGT";
  for (size_t k = 0; k < sites.size(); ++k) {
    const site& t = sites[k];
    s += t.chrom + "\t" + std::to_string(t.pos) + "\t" + t.id + "\t" + bases[k % 4] + "\t" + bases[(k + 1) % 4] +
         "\t.\tPASS\t.\tGP";
    char buf[48];
    for (int i = 0; i < n; ++i) {
      if (t.id == "mono") {
        s += "\t1,0,0";
        continue;
      }
      if (i == 2) {
        s += "\t.";
        continue;
      }
      const int a = static_cast<int>((k * 37 + i * 11 + k * i * 7) % 900) + 50;
      const int b = static_cast<int>((k * 13 + i * 29) % (950 - a));
      std::snprintf(buf, sizeof buf, "\t0.%03d,0.%03d,0.%03d", a, b, 1000 - a - b);
      s += buf;
    }
    s += "\n";
  }
  return s;
}

std::string pheno(int n) {
  std::string s = "FID IID age y\n";
  for (int i = 1; i <= n; ++i)
    s += "S" + std::to_string(i) + " S" + std::to_string(i) + " " + std::to_string(20 + i % 13) + " " +
         std::to_string((i * 7919) % 1000 / 100.0) + "\n";
  return s;
}

using cli::output_text;

strings split_tabs(const std::string& line) {
  strings f;
  size_t at = 0;
  for (;;) {
    const size_t t = line.find('\t', at);
    f.push_back(line.substr(at, t - at));
    if (t == std::string::npos) return f;
    at = t + 1;
  }
}

using table = std::vector<strings>;

table read_table(const std::string& text, bool tabs) {
  table t;
  for (const std::string& l : cli::lines(text)) t.push_back(tabs ? split_tabs(l) : cli::split(l));
  return t;
}

int column(const strings& header, const std::string& word) {
  for (size_t i = 0; i < header.size(); ++i)
    if (header[i] == word) return static_cast<int>(i);
  return -1;
}

const std::string layout_header =
    "chromosome\tbase_pair_location\teffect_allele\tother_allele\tbeta\tstandard_error\t"
    "effect_allele_frequency\tp_value\tvariant_id\trsid\tn\tinfo";

// The value the summary statistics show for a results value.
std::string shown(const std::string& v) { return v == "nan" || v == "inf" || v == "-inf" ? "NA" : v; }

std::string chromosome_of(std::string id1) {
  if (id1.rfind("chr", 0) == 0) id1 = id1.substr(3);
  return id1 == "23" ? "X" : id1;
}

// Every row of the summary statistics against the results row of the same
// marker: test `test`'s beta, se and p (or -log10 p), the B allele frequency
// and count of the --compute-counts columns, the info column named.
void expect_rows_agree(const std::string& results, const std::string& sumstats, const std::string& test,
                       const std::string& info, bool log10p) {
  const table r = read_table(results, false), s = read_table(sumstats, true);
  ASSERT_EQ(r.size(), s.size());
  std::string header = layout_header;
  if (log10p) header.replace(header.find("p_value"), 7, "neg_log_10_p_value");
  EXPECT_EQ(cli::lines(sumstats)[0], header);
  const strings& h = r[0];
  const int beta = column(h, test + ".beta"), se = column(h, test + ".se"),
            p = column(h, test + (log10p ? ".log10p" : ".p")), freq = column(h, "freqB"), n = column(h, "nGeno"),
            inf = column(h, info);
  ASSERT_TRUE(beta >= 0 && se >= 0 && p >= 0 && freq >= 0 && n >= 0 && inf >= 0) << h.size();
  int missing = 0;
  for (size_t k = 1; k < r.size(); ++k) {
    SCOPED_TRACE("row " + std::to_string(k) + " " + r[k][1]);
    const strings& a = r[k];
    const strings& b = s[k];
    ASSERT_EQ(b.size(), 12u);
    EXPECT_EQ(b[0], chromosome_of(a[0]));
    EXPECT_EQ(b[1], a[2]);
    EXPECT_EQ(b[2], a[4]);  // the effect allele is B, the allele whose dosage is tested
    EXPECT_EQ(b[3], a[3]);
    EXPECT_EQ(b[4], shown(a[beta]));
    EXPECT_EQ(b[5], shown(a[se]));
    EXPECT_EQ(b[6], shown(a[freq]));
    EXPECT_EQ(b[7], shown(a[p]));
    EXPECT_EQ(b[8], b[0] + "_" + a[2] + "_" + a[3] + "_" + a[4]);
    EXPECT_EQ(b[9], a[1].rfind("rs", 0) == 0 ? a[1] : "NA");
    EXPECT_EQ(b[10], a[n]);
    EXPECT_EQ(b[11], shown(a[inf]));
    missing += b[4] == "NA";
  }
  // The monomorphic marker: the test fails there.
  EXPECT_GT(missing, 0);
}

// Markers on two chromosomes named as many files name them; on chr22 some
// just inside and just outside 16,000,000-17,000,000.
std::vector<site> region_sites() {
  return {{"chr21", 9411245, "rs1"},     {"chr21", 10000000, "."},     {"chr21", 48000000, "rs3"},
          {"chr22", 15999999, "rs4"},    {"chr22", 16000000, "rs5"},   {"chr22", 16050000, "mono"},
          {"chr22", 16500000, "22:16500000"}, {"chr22", 16999999, "rs8"}, {"chr22", 17000000, "rs9"},
          {"chr22", 17000001, "rs10"},   {"chr22", 50000000, "rs11"}};
}

const strings base = {"--pheno", "p.txt", "--npheno", "y", "--no-progress"};

bool have(const char* tool) { return std::system((std::string("command -v ") + tool + " >/dev/null").c_str()) == 0; }

}  // namespace

// The scan with --sumstats x.tsv.gz: the header of the layout, every value as
// the results file shows it, a file bgzip accepts, and the rows of a region
// exactly as tabix returns them through the index the run wrote. The same
// file comes from every thread count, and without the results file's count
// and rSqHat columns (which the run then computes for it).
TEST(Sumstats, RegionRowsAndValuesAgreeWithTheResults) {
  if (!have("tabix") || !have("bgzip")) GTEST_FAIL() << "tabix is missing (scripts/install-deps.sh installs it)";
  work_dir d;
  const int n = 40;
  d.write("p.txt", pheno(n));
  d.write("g.vcf", vcf(region_sites(), n));
  const strings args = base + strings{"--geno", "g.vcf", "--method-mean", "--out", "r.txt"};
  cli::result res = cli::run_in(d, args + strings{"--compute-counts", "--compute-rSqHat", "--sumstats", "x.tsv.gz"});
  ASSERT_EQ(res.status, 0) << res.err;
  EXPECT_NE(res.out.find("# opening summary statistics file [ x.tsv.gz ] for test [ normal.mean ]\n"),
            std::string::npos);
  EXPECT_NE(res.out.find("# wrote tabix index [ x.tsv.gz.tbi ]\n"), std::string::npos);
  const std::string text = output_text(d, "x.tsv.gz");
  expect_rows_agree(d.read("r.txt"), text, "normal.mean", "rSqHat", false);
  EXPECT_EQ(std::system(("bgzip -t " + d.file("x.tsv.gz")).c_str()), 0);

  std::string region;
  for (const std::string& l : cli::lines(text)) {
    const strings f = split_tabs(l);
    if (f[0] == "22" && std::stol(f[1]) >= 16000000 && std::stol(f[1]) <= 17000000) region += l + "\n";
  }
  EXPECT_EQ(cli::lines(region).size(), 5u);
  const std::string cmd = "cd " + cli::shell_quote(d.path().string()) + " && tabix x.tsv.gz 22:16000000-17000000 > q.txt";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  EXPECT_EQ(d.read("q.txt"), region);

  // Two routes to the same file.
  const std::string want = d.read("x.tsv.gz");
  struct route {
    const char* what;
    strings extra;
    const char* ring;
  } routes[] = {
      {"rSqHat and counts computed for the file", {}, nullptr},
      {"one thread", {"--threads", "1"}, nullptr},
      {"four threads", {"--threads", "4"}, nullptr},
      {"seven threads, a ring of one area", {"--threads", "7"}, "1"},
  };
  for (const route& rt : routes) {
    SCOPED_TRACE(rt.what);
    if (rt.ring) ::setenv("KORVALINE_RING", rt.ring, 1);
    cli::result again = cli::run_in(d, args + rt.extra + strings{"--sumstats", "y.tsv.gz"});
    ::unsetenv("KORVALINE_RING");
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(d.read("y.tsv.gz"), want);
    EXPECT_EQ(d.read("y.tsv.gz.tbi"), d.read("x.tsv.gz.tbi"));
  }
}

// Each test's values as the results file shows them: the score test with its
// own info, likelihood-ratio, case/control (with the Firth and saddle-point
// fallbacks on every marker) and qqnormal tests, and -log10 p.
TEST(Sumstats, EveryTestAsTheResultsShowIt) {
  work_dir d;
  const int n = 60;
  d.write("p.txt", pheno(n));
  d.write("g.vcf", vcf(region_sites(), n));
  struct row {
    strings options;
    std::string test, info;
    bool log10p;
  } rows[] = {
      {{"--method-score"}, "normal.score", "normal.score.info", false},
      {{"--method-mean", "--method-score", "--sumstats-test", "normal.score"}, "normal.score", "normal.score.info",
       false},
      {{"--method-ML", "--qqnormal", "--no-normal", "--log10p"}, "qqnormal.ML", "rSqHat", true},
      {{"--method-binary", "5", "--ncovar", "age"}, "binary.mean", "rSqHat", false},
      {{"--method-binary", "5", "--ncovar", "age", "--firth", "--firth-threshold", "1"}, "binary.mean", "rSqHat",
       false},
      {{"--method-binary", "5", "--ncovar", "age", "--spa", "--spa-threshold", "1", "--log10p"}, "binary.mean",
       "rSqHat", true},
      {{"--method-mean", "--method-interaction", "--method-robust", "--ncovar", "age", "--sumstats-test", "snp"},
       "snp", "rSqHat", false},
      {{"--method-mean", "--qqnormal", "--log10p", "--sumstats-test", "qqnormal.mean"}, "qqnormal.mean", "rSqHat",
       true},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.test + (r.log10p ? " -log10 p" : ""));
    cli::result res = cli::run_in(d, base + r.options + strings{"--geno", "g.vcf", "--out", "r.txt",
                                                                 "--compute-counts", "--compute-rSqHat",
                                                                 "--sumstats", "s.tsv"});
    ASSERT_EQ(res.status, 0) << res.err;
    EXPECT_NE(res.out.find("for test [ " + r.test + " ]"), std::string::npos) << res.out;
    expect_rows_agree(d.read("r.txt"), d.read("s.tsv"), r.test, r.info, r.log10p);
    EXPECT_FALSE(fs::exists(d.file("s.tsv.tbi")));  // a plain file has no index
  }
}

// A compressed file gets its index only when its rows are sorted by position
// within each chromosome and each chromosome's rows are together (in any
// order of the chromosomes); otherwise a warning names the row that broke
// the order, and an index left by an earlier run is gone. A .gen file does
// not give the chromosome: its rows say NA, and the run says so at once.
TEST(Sumstats, IndexOnlyForRowsInOrder) {
  work_dir d;
  const int n = 20;
  d.write("p.txt", pheno(n));
  d.write("a21.vcf", vcf({{"21", 100, "rs1"}, {"21", 200, "rs2"}}, n));
  d.write("a22.vcf", vcf({{"22", 50, "rs3"}, {"22", 50, "rs4"}, {"22", 90, "rs5"}}, n));
  d.write("back.vcf", vcf({{"22", 100, "rs6"}, {"22", 99, "rs7"}}, n));
  std::string gen;
  for (int k = 1; k <= 3; ++k) {
    gen += "snp" + std::to_string(k) + " rs" + std::to_string(k) + " " + std::to_string(k * 10) + " A G";
    for (int i = 0; i < n; ++i) gen += (i + k) % 3 == 0 ? " 1 0 0" : (i + k) % 3 == 1 ? " 0 1 0" : " 0 0 1";
    gen += "\n";
  }
  d.write("g.gen", gen);
  struct row {
    const char* what;
    strings geno;
    std::string name;
    bool indexed;
    std::string warning;  // the end of the run's warning, "" for none
  } rows[] = {
      {"sorted", {"a21.vcf", "a22.vcf"}, "s.gz", true, ""},
      {"chromosomes in another order", {"a22.vcf", "a21.vcf"}, "s.gz", true, ""},
      {"a position before the last",
       {"a22.vcf", "back.vcf"},
       "s.gz",
       false,
       "!\n! warning : summary statistics file [ s.gz ] gets no tabix index:\n!         : row 5 (marker rs7) at "
       "position 99 comes after position 100 of chromosome 22: the rows are not sorted by position\n!\n"},
      {"a chromosome again",
       {"a22.vcf", "a21.vcf", "a22.vcf"},
       "s.gz",
       false,
       "!\n! warning : summary statistics file [ s.gz ] gets no tabix index:\n!         : row 6 (marker rs3) is on "
       "chromosome 22 again, after rows of chromosome 21: the rows of a chromosome are not together\n!\n"},
      {"no chromosome",
       {"g.gen"},
       "s.gz",
       false,
       "!\n! warning : summary statistics file [ s.gz ] gets no tabix index:\n!         : row 1 (marker rs1) has "
       "no chromosome (its genotype file does not give one)\n!\n"},
      {"plain file", {"back.vcf"}, "s.txt", false, ""},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    d.write(r.name + ".tbi", "an index of yesterday's file");
    strings geno = {"--geno"};
    geno.insert(geno.end(), r.geno.begin(), r.geno.end());
    cli::result res = cli::run_in(d, base + geno + strings{"--method-mean", "--out", "r.txt", "--sumstats", r.name});
    ASSERT_EQ(res.status, 0) << res.err;
    const bool compressed = r.name != "s.txt";
    EXPECT_EQ(fs::exists(d.file(r.name + ".tbi")), r.indexed || !compressed);
    if (r.indexed) {
      EXPECT_NE(d.read(r.name + ".tbi"), "an index of yesterday's file");
    }
    if (!r.warning.empty()) {
      EXPECT_NE(res.out.find(r.warning + "# finished processing all genotype files"), std::string::npos) << res.out;
    } else {
      EXPECT_EQ(res.out.find("gets no tabix index"), std::string::npos) << res.out;
    }
    const std::string text = output_text(d, r.name);
    EXPECT_EQ(cli::lines(text).size(), cli::lines(d.read("r.txt")).size());
    if (r.geno[0] == "g.gen") {
      EXPECT_NE(res.out.find("!\n! warning : genotype file [ g.gen ] does not give the chromosome of its markers\n"
                             "!         : their rows in [ s.gz ] hold NA as chromosome, and the file gets no "
                             "tabix index\n!\n"),
                std::string::npos)
          << res.out;
      EXPECT_EQ(cli::lines(text)[1].substr(0, 10), "NA\t10\tG\tA\t");
      EXPECT_NE(cli::lines(text)[1].find("\tNA\trs1\t20\t"), std::string::npos) << text;
    }
  }
}

// The test is one of the run's, named as the results file names its columns;
// a wrong choice ends the run before anything is read, listing the tests
// there are.
TEST(Sumstats, ChoosingTheTest) {
  work_dir d;
  d.write("p.txt", pheno(10));
  d.write("g.vcf", vcf({{"1", 10, "rs1"}}, 10));
  const strings args = base + strings{"--geno", "g.vcf", "--out", "r.txt", "--sumstats", "s.gz"};
  struct row {
    strings options;
    std::string err;
  } rows[] = {
      {{"--method-mean", "--qqnormal", "--method-score", "--sumstats-test", "normal.ML"},
       "!\n! fatal error: --sumstats-test [ normal.ML ] is not a test of this run\n!              the tests of this run "
       "are [ normal.mean qqnormal.mean normal.score qqnormal.score ]\n!\n"},
      {{"--compute-MAF"},
       "!\n! fatal error: --sumstats needs a single-marker test with beta, se and p columns, and this run has "
       "none\n!\n"},
      {{"--method-mean", "--method-multiSNP", "--loci", "p.txt"},
       "!\n! fatal error: cannot use --sumstats with --method-multiSNP: it writes the rows of single-marker "
       "tests\n!\n"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.err);
    cli::result res = cli::run_in(d, args + r.options);
    EXPECT_EQ(res.status, 1);
    EXPECT_EQ(res.err, r.err);
    EXPECT_FALSE(fs::exists(d.file("r.txt")));
    EXPECT_FALSE(fs::exists(d.file("s.gz")));
  }
  cli::result alone = cli::run_in(d, base + strings{"--geno", "g.vcf", "--out", "r.txt", "--method-mean",
                                                     "--sumstats-test", "normal.mean"});
  EXPECT_EQ(alone.status, 1);
  EXPECT_EQ(alone.err, "!\n! fatal error: cannot use --sumstats-test without --sumstats\n!\n");
  // Without --sumstats-test: the first test of the results file.
  cli::result first = cli::run_in(d, args + strings{"--method-mean", "--method-call"});
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_NE(first.out.find("for test [ normal.call ]"), std::string::npos) << first.out;
}
