// End-to-end runs of permutations, synthetic phenotypes, the Gibbs sampler and
// the parent-of-origin test on small data sets written by the tests themselves:
// reproducibility under a seed, calibration on null data, power of the oracle
// test, and the header/row agreement of the synthetic-test columns.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "e2e/cli_fixture.h"
#include "rmath.h"

namespace {

using args_t = std::vector<std::string>;

// A phenotype file (columns FID IID y) and a genotype file with n individuals
// and m markers. Genotypes are drawn under Hardy-Weinberg proportions; the true
// genotype gets probability `quality` and the rest is split at random over the
// other two (quality 1 gives certain genotypes). y is standard normal plus
// `effect` per B allele of the marker `causal` (none when causal < 0).
struct data_plan {
  int n = 100, m = 300;
  double quality = 0.8;
  int causal = -1;
  double effect = 0;
  unsigned seed = 17;
  double shift = 0, scale = 1;  // y written as shift + scale * y
};

void write_data(const cli::work_dir& dir, const data_plan& s) {
  set_seed(s.seed, s.seed + 1);
  std::vector<std::vector<int>> g(s.m, std::vector<int>(s.n));
  std::vector<std::vector<double>> probs(s.m, std::vector<double>(3 * s.n));
  for (int k = 0; k < s.m; ++k) {
    const double f = 0.15 + 0.35 * unif_rand();
    for (int i = 0; i < s.n; ++i) {
      g[k][i] = (unif_rand() < f) + (unif_rand() < f);
      const double r = unif_rand();
      for (int j = 0; j < 3; ++j) {
        const int other = (j - g[k][i] + 3) % 3;  // 1 or 2 for the wrong genotypes
        probs[k][3 * i + j] = other == 0 ? s.quality
                                         : (1 - s.quality) * (other == 1 ? r : 1 - r);
      }
    }
  }
  std::string ph = "FID IID y\n";
  char buf[64];
  for (int i = 0; i < s.n; ++i) {
    double y = norm_rand() + (s.causal >= 0 ? s.effect * g[s.causal][i] : 0);
    std::snprintf(buf, sizeof buf, "F%d I%d %.6f\n", i, i, s.shift + s.scale * y);
    ph += buf;
  }
  dir.write("data.pheno", ph);
  std::string gen;
  for (int k = 0; k < s.m; ++k) {
    std::snprintf(buf, sizeof buf, "1 rs%d %d A G", k + 1, 1000 + 10 * k);
    gen += buf;
    for (double p : probs[k]) {
      std::snprintf(buf, sizeof buf, " %.4f", p);
      gen += buf;
    }
    gen += '\n';
  }
  dir.write("data.gen", gen);
}

struct table {
  std::vector<std::string> header;
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> column(const std::string& name) const {
    auto it = std::find(header.begin(), header.end(), name);
    EXPECT_NE(it, header.end()) << name;
    std::vector<std::string> v;
    if (it == header.end()) return v;
    const size_t j = it - header.begin();
    for (const auto& r : rows) v.push_back(j < r.size() ? r[j] : "<missing>");
    return v;
  }
  std::vector<double> numbers(const std::string& name) const {
    std::vector<double> v;
    for (const auto& s : column(name)) v.push_back(std::stod(s));
    return v;
  }
};

std::vector<std::string> words(const std::string& line) {
  std::vector<std::string> w;
  size_t b = 0;
  for (size_t e; (e = line.find(' ', b)) != std::string::npos; b = e + 1) w.push_back(line.substr(b, e - b));
  w.push_back(line.substr(b));
  return w;
}

table read_table(const std::string& text) {
  table t;
  auto l = cli::lines(text);
  if (l.empty()) return t;
  t.header = words(l[0]);
  for (size_t i = 1; i < l.size(); ++i) t.rows.push_back(words(l[i]));
  return t;
}

struct run_out {
  cli::result r;
  std::string text;
  table t;
};

run_out run(const cli::work_dir& dir, args_t extra) {
  args_t a = {"--pheno", "data.pheno", "--npheno", "y", "--geno", "data.gen", "--out", "res.txt",
              "--no-progress"};
  a.insert(a.end(), extra.begin(), extra.end());
  run_out o;
  o.r = cli::run_in(dir, a);
  EXPECT_EQ(o.r.status, 0) << o.r.err;
  o.text = dir.read("res.txt");
  o.t = read_table(o.text);
  return o;
}

// Largest distance between the empirical distribution of p and the uniform.
double ks_uniform(std::vector<double> p) {
  std::sort(p.begin(), p.end());
  const double n = p.size();
  double d = 0;
  for (size_t i = 0; i < p.size(); ++i)
    d = std::max({d, (i + 1) / n - p[i], p[i] - i / n});
  return d;
}

double fraction_below(const std::vector<double>& p, double a) {
  return std::count_if(p.begin(), p.end(), [a](double v) { return v < a; }) / double(p.size());
}

}  // namespace

// Same seed: the same results file. Another seed: the random columns change and
// the observed test does not.
TEST(PermE2E, SeedReproducesAndChangesRandomColumns) {
  cli::work_dir dir;
  data_plan s;
  s.n = 40;
  s.m = 15;
  write_data(dir, s);
  struct row { args_t args; std::string fixed, random; };
  const row cases[] = {
      {{"--method-mean", "--perm-verbose", "3"}, "normal.mean.p", "normal.mean.p2"},
      {{"--method-mean", "--perm-Besag-Clifford", "2", "50"}, "normal.mean.p", "normal.mean.pPerm"},
      {{"--method-mean", "--method-MCMC", "--sim-num", "30"}, "normal.mean.p", "normal.MCMC.beta"},
      {{"--method-mean", "--test-beta", "0.3"}, "id2", "normal.magic.p"},
  };
  for (const row& c : cases) {
    SCOPED_TRACE(c.random);
    run_out a = run(dir, c.args);
    run_out b = run(dir, c.args);
    args_t seeded = c.args;
    seeded.insert(seeded.end(), {"--sim-seed", "7", "8"});
    run_out other = run(dir, seeded);
    ASSERT_EQ(a.t.rows.size(), 15u);
    EXPECT_EQ(a.text, b.text);
    EXPECT_EQ(a.t.column(c.fixed), other.t.column(c.fixed));
    EXPECT_NE(a.t.column(c.random), other.t.column(c.random));
  }
}

// Sequential permutation edge cases through the whole program: a marker with a
// strong effect is never matched by a permuted phenotype, so I1 = 5, I2 = 100
// gives 1 / 100; with I1 = 1, I2 = 2 only 1 and 1 / 2 can occur.
TEST(PermE2E, BesagCliffordEdgeCases) {
  cli::work_dir dir;
  data_plan s;
  s.m = 20;
  s.quality = 1;
  s.causal = 0;
  s.effect = 2;
  write_data(dir, s);
  run_out strong = run(dir, {"--method-mean", "--perm-Besag-Clifford", "5", "100"});
  EXPECT_EQ(strong.t.column("normal.mean.pPerm")[0], "0.01");
  run_out small = run(dir, {"--method-mean", "--perm-Besag-Clifford", "1", "2"});
  for (const auto& v : small.t.column("normal.mean.pPerm")) EXPECT_TRUE(v == "1" || v == "0.5") << v;
  EXPECT_EQ(small.t.column("normal.mean.pPerm")[0], "0.5");
}

// Null data: permutation p-values are close to uniform and close to the
// analytic p-values of the mean test.
TEST(PermE2E, PermutationPValuesCalibratedOnNullData) {
  cli::work_dir dir;
  write_data(dir, data_plan{});
  run_out bc = run(dir, {"--method-mean", "--perm-Besag-Clifford", "100", "1000"});
  const std::vector<double> p = bc.t.numbers("normal.mean.p");
  const std::vector<double> pperm = bc.t.numbers("normal.mean.pPerm");
  ASSERT_EQ(pperm.size(), 300u);
  EXPECT_LT(ks_uniform(p), 0.09);
  EXPECT_LT(ks_uniform(pperm), 0.09);
  double mad = 0, worst = 0;
  for (size_t i = 0; i < p.size(); ++i) {
    mad += std::fabs(p[i] - pperm[i]) / p.size();
    worst = std::max(worst, std::fabs(p[i] - pperm[i]));
  }
  EXPECT_LT(mad, 0.04);
  EXPECT_LT(worst, 0.2);

  run_out pv = run(dir, {"--method-mean", "--perm-verbose", "10"});
  std::vector<double> pooled;
  for (int k = 1; k <= 10; ++k)
    for (double v : pv.t.numbers("normal.mean.p" + std::to_string(k))) pooled.push_back(v);
  EXPECT_LT(ks_uniform(pooled), 0.03);
  EXPECT_EQ(pv.t.column("normal.mean.p"), bc.t.column("normal.mean.p"));
}

// Synthetic phenotypes: without an effect the oracle p-values are uniform; with
// one, the oracle (true genotypes) beats the dosage test on uncertain genotypes
// and its slope estimates the effect.
TEST(PermE2E, MagicTestCalibrationAndPower) {
  cli::work_dir dir;
  data_plan s;
  s.quality = 0.6;
  write_data(dir, s);
  run_out null = run(dir, {"--method-mean", "--test-beta", "0"});
  EXPECT_LT(ks_uniform(null.t.numbers("normal.magic.p")), 0.09);
  EXPECT_LT(ks_uniform(null.t.numbers("normal.mean.p")), 0.09);

  run_out alt = run(dir, {"--method-mean", "--test-beta", "0.4"});
  const double magic_power = fraction_below(alt.t.numbers("normal.magic.p"), 0.05);
  const double dosage_power = fraction_below(alt.t.numbers("normal.mean.p"), 0.05);
  EXPECT_GT(magic_power, 0.5);
  EXPECT_GT(magic_power, dosage_power + 0.1);
  double mean_beta = 0;
  for (double b : alt.t.numbers("normal.magic.beta")) mean_beta += b / 300;
  EXPECT_NEAR(mean_beta, 0.4, 0.03);
}

// The header names exactly the one synthetic-test group that rows carry.
TEST(PermE2E, SyntheticColumnsMatchHeader) {
  cli::work_dir dir;
  data_plan s;
  s.n = 60;
  s.m = 8;
  write_data(dir, s);
  struct row { args_t args; std::vector<std::string> magic; };
  const std::vector<std::string> normal = {"normal.magic.beta", "normal.magic.se",
                                           "normal.magic.p"};
  const std::vector<std::string> mixture = {"mixture.magic.nits", "mixture.magic.beta",
                                            "mixture.magic.se", "mixture.magic.p"};
  const row cases[] = {
      {{"--test-beta", "0.5"}, normal},
      {{"--test-beta", "0.5", "--qqnormal", "--method-mean"}, normal},
      {{"--test-beta", "0.5", "--no-normal", "--qqnormal", "--method-mean"}, normal},
      {{"--test-beta", "0.5", "--mixture", "2", "--method-mean"}, mixture},
      {{"--test-beta", "0.5", "--mixture", "2", "--qqnormal", "--method-score"}, mixture},
  };
  for (const row& c : cases) {
    run_out o = run(dir, c.args);
    SCOPED_TRACE(o.t.header.empty() ? "" : cli::lines(o.text)[0]);
    size_t magic_words = 0;
    for (const auto& w : o.t.header) magic_words += w.find(".magic.") != std::string::npos;
    EXPECT_EQ(magic_words, c.magic.size());
    auto first = std::find(o.t.header.begin(), o.t.header.end(), c.magic[0]);
    ASSERT_NE(first, o.t.header.end());
    EXPECT_TRUE(std::equal(c.magic.begin(), c.magic.end(), first));
    ASSERT_EQ(o.t.rows.size(), 8u);
    for (const auto& r : o.t.rows) EXPECT_EQ(r.size(), o.t.header.size());
  }
}

// Certain genotypes: every sweep sees the same genotypes, so the sampler
// reproduces the least-squares slope and p-value; its se uses N - 4 in place of
// N - 2. The sweep count kept is nsims minus the integer part of nsims / 4.
TEST(PermE2E, McmcOnCertainGenotypes) {
  cli::work_dir dir;
  data_plan s;
  s.n = 50;
  s.m = 5;
  s.quality = 1;
  s.causal = 0;
  s.effect = 0.8;
  write_data(dir, s);
  struct row { int nsims, nkept; };
  for (const row& c : {row{1, 1}, row{3, 3}, row{4, 3}, row{100, 75}}) {
    SCOPED_TRACE(c.nsims);
    run_out o = run(dir, {"--method-mean", "--method-MCMC", "--sim-num", std::to_string(c.nsims)});
    for (const auto& v : o.t.column("normal.MCMC.nsims")) EXPECT_EQ(v, std::to_string(c.nkept));
    const auto mb = o.t.numbers("normal.mean.beta"), ms = o.t.numbers("normal.mean.se"),
               mp = o.t.numbers("normal.mean.p");
    const auto cb = o.t.numbers("normal.MCMC.beta"), cs = o.t.numbers("normal.MCMC.se"),
               cp = o.t.numbers("normal.MCMC.p");
    for (size_t k = 0; k < mb.size(); ++k) {
      EXPECT_NEAR(cb[k], mb[k], 2e-5 * std::fabs(mb[k]));
      EXPECT_NEAR(cs[k], ms[k] * std::sqrt(48.0 / 46.0), 1e-4 * ms[k]);
      EXPECT_NEAR(cp[k], mp[k], std::max(2e-5 * mp[k], 1e-12));
    }
  }
}

// The parent-of-origin test standardises the phenotype: a phenotype file with
// every value shifted and scaled gives the same columns.
TEST(PermE2E, PoeUnchangedByShiftAndScale) {
  const args_t args = {"--method-poe", "--qqnormal"};
  cli::work_dir a, b;
  data_plan s;
  s.n = 80;
  s.m = 10;
  write_data(a, s);
  s.shift = 50;
  s.scale = 4;
  write_data(b, s);
  run_out ra = run(a, args), rb = run(b, args);
  const std::vector<std::string> cols = {"normal.poe.beta", "normal.poe.se", "normal.poe.p",
                                         "varAA", "varAB", "varBB", "qqnormal.poe.beta",
                                         "qqnormal.poe.se", "qqnormal.poe.p", "qqvarAA",
                                         "qqvarAB", "qqvarBB"};
  EXPECT_EQ(ra.t.header.size(), 8 + cols.size());
  for (const auto& c : cols) {
    const auto x = ra.t.numbers(c), y = rb.t.numbers(c);
    ASSERT_EQ(x.size(), 10u);
    for (size_t k = 0; k < x.size(); ++k) EXPECT_NEAR(x[k], y[k], 2e-5 * std::fabs(x[k])) << c;
  }
}
