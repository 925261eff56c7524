// The Firth and saddle-point fallbacks of the binary test (--firth, --spa)
// through the program, on the data sets of tests/fixtures/r written out as a
// phenotype file and a .gen file (dosage d as the triple (1 - d, d, 0) or
// (0, 2 - d, d - 1)), against the R numbers of unit/binary_reference.h and
// against the plain logistic run of the same data.
#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/cli_fixture.h"
#include "rmath.h"
#include "unit/binary_reference.h"

namespace {

struct data_set {
  const char* name;
  const char* file;
  const char* trait;
  std::vector<std::string> covars;
  std::vector<std::string> markers;
};

std::vector<std::string> numbered(const char* prefix, int to, bool two_digits) {
  std::vector<std::string> v;
  for (int k = 1; k <= to; ++k)
    v.push_back(prefix + std::string(two_digits && k < 10 ? "0" : "") + std::to_string(k));
  return v;
}

const std::vector<data_set>& data_sets() {
  static const std::vector<data_set> sets = {
      {"small", "binary_small.txt", "y", {"c1", "c2"}, numbered("m", 10, true)},
      {"large", "binary_large.txt", "y", {"c1"}, numbered("L", 7, false)},
      {"large2", "binary_large.txt", "y2", {"c1"}, numbered("D", 3, false)},
      {"rareA", "rare_binary_a.txt", "y", {"a1", "a2", "a3"}, numbered("r", 15, true)},
      {"rareZ1", "rare_binary_b.txt", "z1", {"b1"}, numbered("s", 5, true)},
      {"rareZ2", "rare_binary_b.txt", "z2", {"b1"}, numbered("t", 7, true)},
      {"rareC", "rare_binary_c.txt", "w", {}, numbered("c", 3, true)},
  };
  return sets;
}

// NAME.pheno and NAME.gen in dir.
void write_set(const cli::work_dir& dir, const data_set& s) {
  const binary_reference::table t = binary_reference::read_table(s.file);
  std::ofstream ph(dir.file(std::string(s.name) + ".pheno"));
  ph << "FID IID " << s.trait;
  for (const std::string& c : s.covars) ph << ' ' << c;
  ph << '\n';
  for (int i = 0; i < t.n; ++i) {
    ph << 'i' << i << " i" << i << ' ' << t.col.at(s.trait)[i];
    for (const std::string& c : s.covars) ph << ' ' << t.col.at(c)[i];
    ph << '\n';
  }
  std::ofstream gen(dir.file(std::string(s.name) + ".gen"));
  char buf[32];
  int pos = 0;
  for (const std::string& m : s.markers) {
    gen << "1 " << m << ' ' << ++pos << " A G";
    for (double d : t.col.at(m)) {
      const long k = std::lround(d * 1000);  // three decimals
      const long p[3] = {k <= 1000 ? 1000 - k : 0, k <= 1000 ? k : 2000 - k,
                         k <= 1000 ? 0 : k - 1000};
      for (long v : p) {
        std::snprintf(buf, sizeof buf, " %.3f", v / 1000.0);
        gen << buf;
      }
    }
    gen << '\n';
  }
}

// A results file by marker and column.
struct results {
  std::string text;
  std::vector<std::string> markers;
  std::map<std::string, std::map<std::string, std::string>> at;
  const std::string& operator()(const std::string& marker, const std::string& column) const {
    return at.at(marker).at(column);
  }
  // The binary test's fields of a row, from the iterations to the p column.
  std::string test_fields(const std::string& marker, bool log10p = false) const {
    const auto& r = at.at(marker);
    return r.at("binary.mean.nits") + " " + r.at("binary.mean.beta") + " " +
           r.at("binary.mean.se") + " " + r.at(log10p ? "binary.mean.log10p" : "binary.mean.p");
  }
};

results read_results(const std::string& text) {
  results r;
  r.text = text;
  const std::vector<std::string> rows = cli::lines(text);
  if (rows.empty()) return r;
  const std::vector<std::string> head = cli::split(rows[0]);
  for (size_t k = 1; k < rows.size(); ++k) {
    const std::vector<std::string> f = cli::split(rows[k]);
    std::map<std::string, std::string>& row = r.at[f.at(1)];
    for (size_t j = 0; j < head.size() && j < f.size(); ++j) row[head[j]] = f[j];
    r.markers.push_back(f.at(1));
  }
  return r;
}

// Runs the program on a written data set with the extra arguments.
results run_set(const cli::work_dir& dir, const data_set& s, std::vector<std::string> extra) {
  const std::string name = s.name;
  std::vector<std::string> a = {"--pheno", name + ".pheno", "--npheno", s.trait, "--geno",
                                name + ".gen", "--method-binary", "0.5", "--out", name + ".out",
                                "--no-progress", "--ignore-ties"};
  for (const std::string& c : s.covars) {
    a.push_back("--ncovar");
    a.push_back(c);
  }
  a.insert(a.end(), extra.begin(), extra.end());
  const cli::result r = cli::run_in(dir, a);
  EXPECT_EQ(r.status, 0) << name << ": " << r.err;
  EXPECT_EQ(r.err, "") << name;
  return read_results(dir.read(name + ".out"));
}

// The results file shows six significant digits: the printed value is the
// reference rounded there, within 1e-6 relative of it.
void expect_printed(const std::string& text, double want, const std::string& what) {
  if (want == 0) {
    EXPECT_EQ(text, "0") << what;
    return;
  }
  double got = 0;
  ASSERT_TRUE(cli::as_number(text, &got)) << what << ": " << text;
  const double half_unit = 0.5 * std::pow(10.0, std::floor(std::log10(std::fabs(want))) - 5);
  EXPECT_NEAR(got, want, half_unit + 1e-6 * std::fabs(want)) << what;
}

bool is_na(const results& r, const std::string& marker) {
  return r(marker, "binary.mean.p") == "NA";
}

double number(const std::string& text) {
  double v = 0;
  EXPECT_TRUE(cli::as_number(text, &v)) << text;
  return v;
}

}  // namespace

// --firth-threshold 1: every marker gets the Firth fit, separated ones
// included: beta, se (information) and penalised likelihood-ratio p as
// brglm2 and the likelihood written out in R give them; with --log10p down to
// p = 1e-439.
TEST(BinaryFallbacks, FirthOnEveryMarkerMatchesR) {
  cli::work_dir dir;
  for (const data_set& s : data_sets()) {
    write_set(dir, s);
    const results nat = run_set(dir, s, {"--firth", "--firth-threshold", "1"});
    const results lg = run_set(dir, s, {"--firth", "--firth-threshold", "1", "--log10p"});
    ASSERT_EQ(nat.markers, s.markers) << nat.text;
    for (const binary_reference::firth_row& ref : binary_reference::firth_rows) {
      const std::string m = ref.marker;
      if (ref.offset || nat.at.count(m) == 0) continue;
      EXPECT_EQ(nat(m, "binary.mean.fit"), "firth") << m;
      EXPECT_GE(number(nat(m, "binary.mean.nits")), 1) << m;
      expect_printed(nat(m, "binary.mean.beta"), ref.beta, m + " beta");
      expect_printed(nat(m, "binary.mean.se"), ref.se, m + " se");
      if (ref.p >= 1e-300) expect_printed(nat(m, "binary.mean.p"), ref.p, m + " p");
      expect_printed(lg(m, "binary.mean.log10p"), ref.log10p, m + " -log10 p");
      EXPECT_EQ(lg(m, "binary.mean.beta") + lg(m, "binary.mean.se") + lg(m, "binary.mean.fit"),
                nat(m, "binary.mean.beta") + nat(m, "binary.mean.se") + "firth")
          << m;
    }
  }
}

// --spa-threshold 1: every marker gets the saddle-point p of the R formula;
// beta is the plain run's logistic beta, or where that fit failed (the
// separated and the one-sided rare markers) the one-step estimate s / V of R,
// and (beta / se)^2 is the chi-squared(1) statistic of the reference p.
TEST(BinaryFallbacks, SaddlePointOnEveryMarkerMatchesR) {
  std::map<std::string, double> onestep;
  for (const binary_reference::onestep_row& r : binary_reference::onestep_rows)
    onestep[r.marker] = r.beta;
  cli::work_dir dir;
  int failed_fits = 0;
  for (const data_set& s : data_sets()) {
    write_set(dir, s);
    const results plain = run_set(dir, s, {});
    const results nat = run_set(dir, s, {"--spa", "--spa-threshold", "1"});
    const results lg = run_set(dir, s, {"--spa", "--spa-threshold", "1", "--log10p"});
    ASSERT_EQ(nat.markers, s.markers) << nat.text;
    for (const binary_reference::spa_row& ref : binary_reference::spa_rows) {
      const std::string m = ref.marker;
      if (ref.offset || nat.at.count(m) == 0) continue;
      EXPECT_EQ(nat(m, "binary.mean.fit"), "spa") << m;
      if (ref.p >= 1e-300) expect_printed(nat(m, "binary.mean.p"), ref.p, m + " p");
      expect_printed(lg(m, "binary.mean.log10p"), ref.log10p, m + " -log10 p");
      if (is_na(plain, m)) {
        ++failed_fits;
        EXPECT_EQ(nat(m, "binary.mean.nits"), "1") << m;
        expect_printed(nat(m, "binary.mean.beta"), onestep.at(m), m + " one-step beta");
      } else {
        EXPECT_EQ(nat(m, "binary.mean.nits") + " " + nat(m, "binary.mean.beta"),
                  plain(m, "binary.mean.nits") + " " + plain(m, "binary.mean.beta"))
            << m;
      }
      // beta and se have six digits each.
      const double b = number(nat(m, "binary.mean.beta")), se = number(nat(m, "binary.mean.se"));
      const double chisq = qchisq(-ref.log10p * M_LN10, 1.0, 0, 1);
      EXPECT_NEAR(b * b / (se * se), chisq, 2.5e-5 * chisq) << m;
      EXPECT_EQ(lg(m, "binary.mean.beta") + " " + lg(m, "binary.mean.se"),
                nat(m, "binary.mean.beta") + " " + nat(m, "binary.mean.se"))
          << m;
    }
  }
  // m03 to m06 (complete and quasi-complete separation, one-sided rare carriers).
  EXPECT_GE(failed_fits, 2);
}

// With a threshold below 1 a row is the fallback's exactly where the plain
// logistic row is NA or its p is below the threshold, and then it is the row
// of the every-marker run; every other row is the plain row with the fit
// "logistic". A marker neither fit can take (monomorphic) is the NA form.
TEST(BinaryFallbacks, ThresholdChoosesTheRowsThatFallBack) {
  struct row {
    const char* method;
    const char* threshold;  // "": the default 0.05
    double cut;
  };
  // m01 has p 0.31 and m07 0.26: 0.3 parts them.
  const row rows[] = {{"firth", "", 0.05}, {"firth", "0.3", 0.3}, {"spa", "", 0.05},
                      {"spa", "0.3", 0.3}};
  cli::work_dir dir;
  for (const data_set& s : data_sets()) {
    write_set(dir, s);
    const results plain = run_set(dir, s, {});
    for (const row& w : rows) {
      const std::string option = std::string("--") + w.method;
      const results every = run_set(dir, s, {option, option + "-threshold", "1"});
      std::vector<std::string> extra = {option};
      if (*w.threshold) extra = {option, option + "-threshold", w.threshold};
      const results got = run_set(dir, s, extra);
      for (const std::string& m : s.markers) {
        const std::string what = m + " " + option + " " + w.threshold;
        const bool falls = is_na(plain, m) || number(plain(m, "binary.mean.p")) < w.cut;
        const results& want = falls ? every : plain;
        EXPECT_EQ(got.test_fields(m), want.test_fields(m)) << what;
        const bool monomorphic = m == "r10" || m == "r11";  // at 0 and at 1
        EXPECT_EQ(got(m, "binary.mean.fit"), monomorphic ? "NA" : falls ? w.method : "logistic")
            << what;
        if (monomorphic) {
          EXPECT_EQ(got.test_fields(m), "NA NA NA NA") << what;
        }
      }
    }
  }

  // tests/fixtures/bin_geno.txt: rs5 separates the cases, rs4 is monomorphic.
  for (const char* method : {"--firth", "--spa"}) {
    const cli::result r = cli::run_in(
        dir, {"--pheno", cli::fixture("bin_pheno.txt"), "--npheno", "y", "--ncovar", "c1",
              "--ncovar", "c2", "--geno", cli::fixture("bin_geno.txt"), "--method-binary", "11.5",
              "--out", "bin.out", "--no-progress", method});
    ASSERT_EQ(r.status, 0) << r.err;
    const results got = read_results(dir.read("bin.out"));
    EXPECT_EQ(cli::lines(got.text).at(0),
              "id1 id2 pos alleleA alleleB meanAA meanAB meanBB binary.mean.nits binary.mean.beta "
              "binary.mean.se binary.mean.p binary.mean.fit")
        << method;
    EXPECT_EQ(got("rs5", "binary.mean.fit"), std::string(method).substr(2)) << method;
    EXPECT_GT(number(got("rs5", "binary.mean.p")), 0) << method;
    EXPECT_LT(number(got("rs5", "binary.mean.p")), 1e-6) << method;
    EXPECT_EQ(got.test_fields("rs4") + " " + got("rs4", "binary.mean.fit"), "NA NA NA NA NA")
        << method;
  }
}

TEST(BinaryFallbacks, SameRowsOnOneThreadAndOnSeven) {
  cli::work_dir dir;
  for (const data_set& s : data_sets()) {
    write_set(dir, s);
    for (const char* method : {"--firth", "--spa"}) {
      const results one = run_set(dir, s, {method, "--log10p", "--threads", "1"});
      const results seven = run_set(dir, s, {method, "--log10p", "--threads", "7"});
      EXPECT_EQ(one.text, seven.text) << s.name << " " << method;
      EXPECT_EQ(one.markers, s.markers) << s.name << " " << method;
    }
  }
}
