// End-to-end runs on a genotype file written in every way a probability can
// be printed (signs, missing leading or trailing digits, exponents, long
// mantissas, subnormals, values above one, a minus sign before zero) and laid
// out unusually within its lines (tabs, carriage returns inside a line, CR LF,
// vertical tab and form feed): plain and gzip input give the recorded results
// byte for byte,
// with and without an individual left out of the analysis.
#include <zlib.h>

#include "e2e/cli_fixture.h"

namespace {

std::string scan_fixture(const std::string& name) { return cli::fixture("scan/" + name); }

}  // namespace

TEST(ScanForms, EveryNumberFormGivesTheRecordedResults) {
  cli::work_dir d;
  const std::string text = cli::read_file(scan_fixture("forms_geno.txt"));
  d.write("g.txt", text);
  {
    gzFile f = gzopen(d.file("g.gz").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    gzwrite(f, text.data(), static_cast<unsigned>(text.size()));
    ASSERT_EQ(gzclose(f), Z_OK);
  }
  struct row {
    const char* pheno;     // fixture phenotype file
    const char* expected;  // recorded results
  } rows[] = {
      {"pheno.txt", "expected_forms.txt"},          // the second individual has no trait value
      {"pheno_all.txt", "expected_forms_all.txt"},  // every individual analysed
  };
  for (const row& rw : rows) {
    d.write("pheno.txt", cli::read_file(scan_fixture(rw.pheno)));
    const std::string want = cli::read_file(scan_fixture(rw.expected));
    for (const char* geno : {"g.txt", "g.gz"}) {
      SCOPED_TRACE(std::string(rw.pheno) + " " + geno);
      cli::result r = cli::run_in(
          d, {"--pheno", "pheno.txt", "--npheno", "y", "--geno", geno, "--out", "out.txt", "--method-mean",
              "--compute-MAF", "--compute-rSqHat", "--compute-alphaHat", "--test-HW", "--method-score",
              "--method-call", "--no-progress"});
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(d.read("out.txt"), want);
    }
  }
}
