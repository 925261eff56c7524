// End-to-end runs of the multi-marker scan over the loci of loci_list.txt.
//
// Twelve analysed individuals (the fifth data line has no phenotype, so its
// triples are read and dropped). loci_geno_a.txt holds rs1, rs2, rsother (not
// listed), rs3, rsmono (the same triple for everyone) and rsdup (rs1's
// triples); loci_geno_b.txt holds rs4 and a second record of rs2. The list:
//   rs1 (locus0) | locusA rs1 rs2 rs3 | locusB rs1 rsmono rs3 | locusC rs1 rsdup
//   locusD rs2 rs4 rs2 | locusE rsmissing | locusF rsmono
// Expected values come from R: lm(y ~ dosages) on the analysed individuals for
// the normal rows, and the same fit of the quantile-normalised residuals
// (qnorm((rank - 0.375) / (N + 0.25)) times 0.7413011 times the spread between
// the sorted residuals at positions floor(N / 4) and floor(3N / 4)) for the
// qqnormal rows. A number agrees to 1e-5 relative (six digits in the file).
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "e2e/cli_fixture.h"

namespace {

void expect_row(const std::string& got_line, const std::string& want_line, const std::string& at) {
  const auto got = cli::split(got_line), want = cli::split(want_line);
  ASSERT_EQ(got.size(), want.size()) << at << ": " << got_line;
  for (size_t f = 0; f < want.size(); ++f) {
    double w = 0, g = 0;
    if (cli::as_number(want[f], &w)) {
      ASSERT_TRUE(cli::as_number(got[f], &g)) << at << " field " << f + 1 << ": " << got_line;
      EXPECT_NEAR(g, w, 1e-5 * std::fabs(w) + 1e-12) << at << " field " << f + 1;
    } else {
      EXPECT_EQ(got[f], want[f]) << at << " field " << f + 1 << ": " << got_line;
    }
  }
}

const std::string kFixed = "id1 id2 pos alleleA alleleB meanAA meanAB meanBB";
const std::string kRs1 = "snp1 rs1 1001 A G 3.85 3.16 4.99 ";
const std::string kRs2 = "snp2 rs2 1002 A G 7.31 2.33 2.36 ";
const std::string kRs3 = "snp3 rs3 1003 A G 5.84 3.77 2.39 ";
const std::string kRs4 = "snp4 rs4 2004 A G 7.2 2.32 2.48 ";
const std::string kMono = "snpm rsmono 1005 A G 3.6 6 2.4 ";
const std::string kDup = "snpd rsdup 1006 A G 3.85 3.16 4.99 ";

struct locus_rows {
  std::vector<std::string> normal, qq;  // without the version word
};

// Loci with rows, in number order (locusE has no stored marker and writes none).
const std::vector<locus_rows> kLoci = {
    {{kRs1 + "1.327296022 1.306724067 0.3336969225 0.09352420357 0.01019087024 locus0"},
     {kRs1 + "1.511591908 1.487709073 0.3335562387 0.09357600247 0.01024266914 locus0"}},
    {{kRs1 + "1.741246573 1.090190647 0.1488893393 0.5102586984 0.2602586984 locusA",
      kRs2 + "-3.290469387 1.261883457 0.03124729132 0.5102586984 0.2602586984 locusA",
      kRs3 + "-0.8053770456 1.202208142 0.5217751279 0.5102586984 0.2602586984 locusA"},
     {kRs1 + "1.962267052 1.326282688 0.1772652832 0.4408337277 0.1908337277 locusA",
      kRs2 + "-3.418215503 1.535157348 0.05659442631 0.4408337277 0.1908337277 locusA",
      kRs3 + "-1.085605839 1.462558727 0.4791509442 0.4408337277 0.1908337277 locusA"}},
    // The monomorphic marker is left out of the fit: NA for its coefficient,
    // the locus's explained variance all the same (adjusted: below zero).
    {{kRs1 + "1.318801124 1.382470138 0.3650287283 0.09400897282 -0.07265769385 locusB",
      kMono + "NA NA NA 0.09400897282 -0.07265769385 locusB",
      kRs3 + "0.1023979697 1.475585941 0.9461927825 0.09400897282 -0.07265769385 locusB"},
     {kRs1 + "1.523420975 1.57373734 0.3583228626 0.09430115031 -0.07236551635 locusB",
      kMono + "NA NA NA 0.09430115031 -0.07236551635 locusB",
      kRs3 + "-0.1425882128 1.67973588 0.9342093255 0.09430115031 -0.07236551635 locusB"}},
    // Identical dosages: the fit fails.
    {{kRs1 + "NA NA NA NA NA locusC", kDup + "NA NA NA NA NA locusC"},
     {kRs1 + "NA NA NA NA NA locusC", kDup + "NA NA NA NA NA locusC"}},
    // Spread over both files; the first stored rs2 (file a) is used.
    {{kRs2 + "-2.901157154 1.253300571 0.04587363975 0.4006394638 0.2339727971 locusD",
      kRs4 + "1.045337906 1.100043214 0.3667941153 0.4006394638 0.2339727971 locusD"},
     {kRs2 + "-2.929890113 1.511436624 0.08451515365 0.3275430432 0.1608763765 locusD",
      kRs4 + "1.204159986 1.326613615 0.3876979311 0.3275430432 0.1608763765 locusD"}},
    // Nothing varies: nothing explained.
    {{kMono + "NA NA NA 0 0 locusF"}, {kMono + "NA NA NA 0 0 locusF"}},
};

std::string group(const char* version) {
  std::string v = version;
  return " " + v + "multiSNP.beta " + v + "multiSNP.se " + v + "multiSNP.p " + v +
         "multiSNP.explVar " + v + "multiSNP.explVarAdj " + v + "multiSNP.locusID";
}

struct run_case {
  std::string name;
  std::vector<std::string> options;
  bool normal, qq;
};

// The header names the multi-marker columns alone, whatever else is asked.
const run_case kRuns[] = {
    {"normal", {}, true, false},
    {"mean_and_summaries_add_no_columns", {"--method-mean", "--compute-MAF", "--test-HW"}, true,
     false},
    {"qqnormal_only", {"--no-normal", "--qqnormal"}, false, true},
    {"both_versions", {"--qqnormal"}, true, true},
};

std::vector<std::string> base_args() {
  return {"--pheno", cli::fixture("loci_pheno.txt"),   "--geno", cli::fixture("loci_geno_a.txt"),
          "--geno",  cli::fixture("loci_geno_b.txt"),  "--loci", cli::fixture("loci_list.txt"),
          "--out",   "out.txt",                        "--method-multiSNP"};
}

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(MultiSnpScan, RowsMatchJointFits) {
  for (const run_case& rc : kRuns) {
    SCOPED_TRACE(rc.name);
    cli::work_dir dir;
    auto args = base_args();
    args.insert(args.end(), rc.options.begin(), rc.options.end());
    const cli::result res = cli::run_in(dir, args);
    ASSERT_EQ(res.status, 0) << res.out << res.err;

    const bool both = rc.normal && rc.qq;
    std::string header = kFixed;
    if (both)
      header += group("") + " version";
    else
      header += group(rc.normal ? "normal." : "qqnormal.");
    std::vector<std::string> rows;
    for (const locus_rows& l : kLoci) {
      if (rc.normal)
        for (const auto& r : l.normal) rows.push_back(r + (both ? " normal" : ""));
      if (rc.qq)
        for (const auto& r : l.qq) rows.push_back(r + (both ? " qqnormal" : ""));
    }

    const auto lines = cli::lines(dir.read("out.txt"));
    ASSERT_EQ(lines.size(), rows.size() + 1);
    EXPECT_EQ(lines[0], header);
    for (size_t i = 0; i < rows.size(); ++i)
      expect_row(lines[i + 1], rows[i], "row " + std::to_string(i + 1));

    // rs2 is stored twice: dropped once in locusA; in locusD (listed twice)
    // the second record, then both records of the second listing.
    const std::string warn = "!\n! warning : Multiple instance of SNP rs2 found at ";
    EXPECT_EQ(count(res.out, warn + "locusA\n!         : only one copy kept\n!\n"), 1u);
    EXPECT_EQ(count(res.out, warn + "locusD\n!         : only one copy kept\n!\n"), 3u);
    EXPECT_EQ(count(res.out, "! warning : Multiple"), 4u);
    EXPECT_NE(res.out.find("# reading loci list [ " + cli::fixture("loci_list.txt") +
                           " ]\n# read 14 markers for inclusion\n"),
              std::string::npos);
    EXPECT_NE(res.out.find("# finished reading genotype file [ " + cli::fixture("loci_geno_a.txt") +
                           " ] with 6 SNPs        \n"),
              std::string::npos);
    EXPECT_NE(res.out.find("# finished processing all genotype files with total 8 SNPs, " +
                           std::to_string(rows.size()) + " rows written\n"),
              std::string::npos);
    EXPECT_EQ(res.err, "");
  }
}

// A locus of one marker gives the mean test's beta, se and p, in both versions,
// also when an individual has no genotype information (0 0 0): both scans give
// it the mean dosage of the others.
TEST(MultiSnpScan, OneMarkerLocusIsTheMeanTest) {
  const std::string rs1 = cli::lines(cli::read_file(cli::fixture("loci_geno_a.txt"))).at(0);
  auto fields = cli::split(rs1);
  std::string gap = fields[0];
  for (size_t f = 1; f < fields.size(); ++f) gap += " " + ((f >= 11 && f <= 13) ? "0" : fields[f]);
  for (const std::string& geno : {rs1, gap}) {
    SCOPED_TRACE(geno.substr(0, 60));
    cli::work_dir dir;
    dir.write("g.txt", geno + "\n");
    dir.write("loci.txt", "rs1\n");
    const cli::result mean = cli::run_in(
        dir, {"--pheno", cli::fixture("loci_pheno.txt"), "--geno", "g.txt", "--out", "mean.txt",
              "--method-mean", "--qqnormal"});
    ASSERT_EQ(mean.status, 0) << mean.err;
    const cli::result multi = cli::run_in(
        dir, {"--pheno", cli::fixture("loci_pheno.txt"), "--geno", "g.txt", "--out", "out.txt",
              "--loci", "loci.txt", "--method-multiSNP", "--qqnormal"});
    ASSERT_EQ(multi.status, 0) << multi.err;

    const auto m = cli::split(cli::lines(dir.read("mean.txt")).at(1));
    const auto lines = cli::lines(dir.read("out.txt"));
    ASSERT_EQ(lines.size(), 3u);
    const auto normal = cli::split(lines[1]), qq = cli::split(lines[2]);
    ASSERT_EQ(m.size(), 14u);
    ASSERT_EQ(normal.back(), "normal");
    ASSERT_EQ(qq.back(), "qqnormal");
    for (int f = 0; f < 3; ++f) {
      EXPECT_EQ(normal[8 + f], m[8 + f]) << "normal field " << f + 1;
      EXPECT_EQ(qq[8 + f], m[11 + f]) << "qqnormal field " << f + 1;
    }
  }
}

// --only narrows the stored markers: locusA keeps rs1 and rs3 only and so
// gives the fit of locusB (whose monomorphic marker is left out).
TEST(MultiSnpScan, InclusionListNarrowsLoci) {
  cli::work_dir dir;
  dir.write("only.txt", "rs1 rs3\n");
  auto args = base_args();
  args.insert(args.end(), {"--only", "only.txt"});
  const cli::result res = cli::run_in(dir, args);
  ASSERT_EQ(res.status, 0) << res.err;
  const auto lines = cli::lines(dir.read("out.txt"));
  ASSERT_EQ(lines.size(), 1u + 1 + 2 + 2 + 1);  // locus0, locusA, locusB, locusC
  expect_row(lines[2], kRs1 + "1.318801124 1.382470138 0.3650287283 0.09400897282 "
                              "-0.07265769385 locusA", "locusA rs1");
  expect_row(lines[3], kRs3 + "0.1023979697 1.475585941 0.9461927825 0.09400897282 "
                              "-0.07265769385 locusA", "locusA rs3");
  // One marker left in locusC: a plain one-marker fit.
  expect_row(lines[6], kRs1 + "1.327296022 1.306724067 0.3336969225 0.09352420357 "
                              "0.01019087024 locusC", "locusC rs1");
  EXPECT_EQ(res.out.find("! warning : Multiple"), std::string::npos);
}

// Progress at the 20th record of a file, with the multi-marker wording.
TEST(MultiSnpScan, ProgressLineNamesLines) {
  cli::work_dir dir;
  std::string geno;
  for (int r = 1; r <= 20; ++r) {
    geno += "snp" + std::to_string(r) + " rs" + std::to_string(r) + " " + std::to_string(r) + " A G";
    for (int i = 0; i < 13; ++i) geno += (i + r) % 3 ? " 0.2 0.5 0.3" : " 0.6 0.3 0.1";
    geno += "\n";
  }
  dir.write("g.txt", geno);
  dir.write("loci.txt", "locusX rs20 rs3\n");
  const cli::result res =
      cli::run_in(dir, {"--pheno", cli::fixture("loci_pheno.txt"), "--geno", "g.txt", "--loci",
                        "loci.txt", "--out", "out.txt", "--method-multiSNP"});
  ASSERT_EQ(res.status, 0) << res.err;
  EXPECT_NE(res.out.find("# processing line [ snp20 rs20 20 ] number 20 at "), std::string::npos);
  EXPECT_NE(res.out.find("# finished reading genotype file [ g.txt ] with 20 SNPs        \n"),
            std::string::npos);
  EXPECT_EQ(cli::lines(dir.read("out.txt")).size(), 3u);
}

// Four individuals and three varying markers leave no residual degree of
// freedom: se is infinite, p not a number, and each row is preceded by the
// diagnostic line (beta, se, p, the recomputed p and N - 2 - k). The betas are
// those of R's lm(y ~ d1 + d2 + d3) on the exactly fitted data.
TEST(MultiSnpScan, SaturatedLocusPrintsDiagnostics) {
  cli::work_dir dir;
  dir.write("p.txt", "FID IID missing trait\na a 0 1.2\nb b 0 -0.3\nc c 0 0.7\nd d 0 -1.1\n");
  dir.write("g.txt",
            "s1 r1 1 A G 1 0 0 0 1 0 0 0 1 0.2 0.5 0.3\n"
            "s2 r2 2 A G 0 1 0 1 0 0 0.1 0.1 0.8 0 0 1\n"
            "s3 r3 3 A G 0.5 0.5 0 0 0 1 1 0 0 0.3 0.3 0.4\n");
  dir.write("loci.txt", "locusX r1 r2 r3\n");
  const cli::result res =
      cli::run_in(dir, {"--pheno", "p.txt", "--geno", "g.txt", "--loci", "loci.txt", "--out",
                        "out.txt", "--method-multiSNP", "--no-progress"});
  ASSERT_EQ(res.status, 0) << res.err;
  EXPECT_NE(res.out.find("with 3 SNPs        \n-0.258029 inf nan nan -1\n"
                         "-1.08527 inf nan nan -1\n-1.5515 inf nan nan -1\n# finished processing"),
            std::string::npos)
      << res.out;
  const auto lines = cli::lines(dir.read("out.txt"));
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[1], "s1 r1 1 A G 1.2 1.5 1.3 NA NA NA 1 0.25 locusX");
}

struct failure_case {
  std::string name;
  std::vector<std::string> args;  // after the phenotype file and --out
  int status;
  std::string err;                // standard error, exactly
  int results_lines;              // -1: no results file
};

std::vector<failure_case> failure_cases() {
  const std::string ga = cli::fixture("loci_geno_a.txt");
  const std::string list = cli::fixture("loci_list.txt");
  return {
      {"no_loci_option", {"--geno", ga, "--method-multiSNP"}, 1,
       "!\n! fatal error : --loci option is needed when --method-multiSNP is invoked\n!\n", 1},
      {"missing_loci_list", {"--geno", ga, "--method-multiSNP", "--loci", "nothere.txt"}, 1,
       "!\n! fatal error : cannot open inclusion list file (--loci option)\n"
       "!               [ nothere.txt ] No such file or directory\n!\n",
       -1},
      {"loci_list_is_directory", {"--geno", ga, "--method-multiSNP", "--loci", "adir"}, 1,
       "!\n! fatal error : cannot open inclusion list file (--loci option)\n"
       "!               [ adir ] is a directory\n!\n",
       -1},
      // The second file breaks inside its second record: no locus is analysed.
      {"bad_probability", {"--geno", ga, "--geno", "broken.txt", "--method-multiSNP", "--loci", list},
       1,
       "!\n! fatal error: unexpected failure reading file [ broken.txt ]\n"
       "!              part way through line 2 snp rs2\n!              [ x ] is not a number\n!\n",
       1},
      {"missing_genotype_file",
       {"--geno", ga, "--geno", "nothere.gen", "--method-multiSNP", "--loci", list}, 1,
       "!\n! fatal error : cannot open genotype file\n!               [ nothere.gen ] No such file or directory\n!\n",
       -1},
  };
}

TEST(MultiSnpScan, FailuresEndTheRun) {
  for (const failure_case& fc : failure_cases()) {
    SCOPED_TRACE(fc.name);
    cli::work_dir dir;
    cli::fs::create_directory(dir.path() / "adir");
    std::string broken = "snp4 rs4 2004 A G";
    for (int i = 0; i < 13; ++i) broken += " 0.2 0.5 0.3";
    dir.write("broken.txt", broken + "\nsnp2 rs2 2002 A G 0.2 0.5 x\n");
    std::vector<std::string> args = {"--pheno", cli::fixture("loci_pheno.txt"), "--out", "out.txt"};
    args.insert(args.end(), fc.args.begin(), fc.args.end());
    const cli::result res = cli::run_in(dir, args);
    EXPECT_EQ(res.status, fc.status);
    EXPECT_EQ(res.err, fc.err);
    if (fc.results_lines < 0) {
      EXPECT_FALSE(cli::fs::exists(dir.path() / "out.txt"));
    } else {
      EXPECT_EQ(cli::lines(dir.read("out.txt")).size(), size_t(fc.results_lines));
    }
    EXPECT_EQ(res.out.find("# finished processing all genotype files"), std::string::npos);
  }
}

// Without --method-multiSNP the loci list is only read and reported.
TEST(MultiSnpScan, LociListAloneChangesNothing) {
  cli::work_dir dir;
  dir.write("empty.txt", "");
  const cli::result res = cli::run_in(
      dir, {"--pheno", cli::fixture("loci_pheno.txt"), "--geno", cli::fixture("loci_geno_a.txt"),
            "--loci", "empty.txt", "--out", "out.txt", "--method-mean"});
  ASSERT_EQ(res.status, 0) << res.err;
  EXPECT_NE(res.out.find("# reading loci list [ empty.txt ]\n# read 0 markers for inclusion\n"),
            std::string::npos);
  const auto lines = cli::lines(dir.read("out.txt"));
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[0], kFixed + " normal.mean.beta normal.mean.se normal.mean.p");
}

// An empty loci list analyses nothing, but every file is still read.
TEST(MultiSnpScan, EmptyLociListWritesNoRows) {
  cli::work_dir dir;
  dir.write("empty.txt", "locusA\n");
  auto args = base_args();
  args[7] = "empty.txt";
  const cli::result res = cli::run_in(dir, args);
  ASSERT_EQ(res.status, 0) << res.err;
  EXPECT_EQ(cli::lines(dir.read("out.txt")).size(), 1u);
  EXPECT_NE(res.out.find("with total 8 SNPs, 0 rows written\n"), std::string::npos);
}

}  // namespace
