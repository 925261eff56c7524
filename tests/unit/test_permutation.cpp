// Permutation store, index shuffle and synthetic phenotypes. Expected values
// were computed independently in R, driven by the same generator.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "methods.h"
#include "phases.h"
#include "rmath.h"
#include "column_table.h"

namespace {

std::vector<int> iota_index(int n) {
  std::vector<int> v(n);
  for (int i = 0; i < n; ++i) v[i] = i;
  return v;
}

void set_phenotype(run_state& st, const dvec& resid) {
  st.ph.n = static_cast<int>(resid.size());
  st.ph.resid = resid;
  st.ph.rss = 0;
  for (double v : resid) st.ph.rss += v * v;
}

}  // namespace

TEST(ShuffleIndex, RecordedSequenceContinuesFromPreviousArrangement) {
  set_seed(1, 1);
  std::vector<int> idx = iota_index(10);
  shuffle_index(idx);
  EXPECT_EQ(idx, (std::vector<int>{5, 3, 7, 9, 4, 6, 2, 0, 8, 1}));
  shuffle_index(idx);
  EXPECT_EQ(idx, (std::vector<int>{8, 5, 0, 4, 3, 6, 2, 1, 9, 7}));
  EXPECT_DOUBLE_EQ(unif_rand(), 0.90665929040560933);  // 2 x 9 draws were used
}

TEST(ShuffleIndex, FewerThanTwoEntriesDrawNothing) {
  for (int n : {0, 1}) {
    set_seed(1, 1);
    std::vector<int> idx = iota_index(n);
    shuffle_index(idx);
    EXPECT_EQ(idx, iota_index(n));
    EXPECT_DOUBLE_EQ(unif_rand(), 0.56410636393448943);  // first draw of seed 1, 1
  }
}

TEST(PermutationCount, PerModeWithStoreCap) {
  struct row { const char* what; int n; int mode; int value; int want; };
  // mode: 0 none, 1 --perm-verbose value, 2 --perm-Besag-Clifford 1 value, 3 --test-beta
  const row cases[] = {
      {"no option", 100, 0, 0, 0},
      {"perm-verbose", 100, 1, 25, 25},
      {"test-beta", 100, 3, 0, 1},
      {"sequential, store large enough", 100, 2, 1000, 1000},
      {"sequential, capped at 5e7 / N", 1000, 2, 60000, 50000},
      {"sequential, cap not an integer ratio", 3000, 2, 60000, 16666},
      {"sequential, N beyond the cap keeps one slot", 60000000, 2, 10, 1},
  };
  for (const row& c : cases) {
    run_switches sw;
    sw.perm_verbose = c.mode == 1;
    sw.perm_count = c.mode == 1 ? c.value : 0;
    sw.besag_clifford = c.mode == 2;
    sw.bc_hits = 1;
    sw.bc_max = c.mode == 2 ? c.value : 0;
    sw.test_beta = c.mode == 3;
    EXPECT_EQ(permutation_count(sw, c.n), c.want) << c.what;
  }
}

TEST(Pregenerate, SlotZeroIsTheNormalPhenotypeInEveryRun) {
  const dvec y = {0.5, -1.25, 2, 0.75, -0.5, -1.5};
  for (int mode = 0; mode < 3; ++mode) {
    run_state st;
    set_phenotype(st, y);
    st.sw.besag_clifford = mode == 1;
    st.sw.bc_hits = 1;
    st.sw.bc_max = 4;
    st.sw.test_beta = mode == 2;
    testing::internal::CaptureStdout();
    ASSERT_EQ(pregenerate_permutations(st), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    const int R = mode == 0 ? 0 : mode == 1 ? 4 : 1;
    EXPECT_EQ(out, mode == 0 ? std::string()
                             : "# pre-generating [ " + std::to_string(R) +
                                   " ] permutations of phenotypes\n");
    EXPECT_EQ(st.perm.R, R);
    ASSERT_EQ(st.perm.store.size(), static_cast<size_t>(R) + 1);
    EXPECT_EQ(st.perm.store[0], y);
    EXPECT_EQ(st.perm.syy, st.ph.rss);
    for (int k = 1; k <= R; ++k) {
      dvec a = st.perm.store[k], b = y;
      std::sort(a.begin(), a.end());
      std::sort(b.begin(), b.end());
      EXPECT_EQ(a, b) << "slot " << k << " is a permutation of y";
    }
  }
}

// Pre-generated slots, then one marker's shuffle and synthetic draws, as a
// --test-beta run makes them (seed 3, 4).
TEST(Synthetic, RecordedSlotsAndSyntheticPhenotype) {
  run_state st;
  set_phenotype(st, {0.5, -1.25, 2, 0.75, -0.5, -1.5});
  st.sw.perm_verbose = true;
  st.sw.perm_count = 2;
  set_seed(3, 4);
  testing::internal::CaptureStdout();
  pregenerate_permutations(st);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(st.perm.store[1], (dvec{-0.5, -1.5, 2, -1.25, 0.5, 0.75}));
  EXPECT_EQ(st.perm.store[2], (dvec{-0.5, 2, 0.75, -1.25, -1.5, 0.5}));
  EXPECT_EQ(st.perm.idx, (std::vector<int>{4, 2, 3, 1, 5, 0}));

  shuffle_index(st.perm.idx);
  EXPECT_EQ(st.perm.idx, (std::vector<int>{3, 2, 5, 1, 0, 4}));
  const dvec q0 = {0.2, 0.9, 0.1, 0.5, 0.3, 0.6}, q01 = {0.7, 0.95, 0.4, 0.9, 0.8, 0.85};
  dvec y(6), g(6);
  double syy = -1, sxx = -1;
  synthetic(y.data(), st.perm.store[1], g.data(), q0, q01, 6, st.perm.idx, 0.8, &syy, &sxx);
  const dvec want_y = {-0.85000000000000009, 1.5999999999999999, 0.34999999999999992,
                       -1.1000000000000001, -0.10000000000000003, 0.099999999999999922};
  const dvec want_g = {0.5, -0.5, -0.5, 0.5, 0.5, -0.5};  // genotypes 1 0 0 1 1 0, centred
  for (int i = 0; i < 6; ++i) {
    EXPECT_NEAR(y[i], want_y[i], 1e-14);
    EXPECT_NEAR(g[i], want_g[i], 1e-15);
  }
  EXPECT_NEAR(syy, 4.6349999999999998, 1e-13);
  EXPECT_NEAR(sxx, 1.5, 1e-14);
}

// Certain genotypes fix G whatever the draw; y is the permuted base plus B G,
// centred, and exactly N uniforms are used.
TEST(Synthetic, CertainGenotypesClosedForm) {
  const dvec base = {1.0, -2.0, 0.5, 3.0, -1.5};
  const std::vector<int> idx = {2, 0, 4, 1, 3};
  const std::vector<int> geno = {0, 1, 2, 2, 1};
  dvec q0(5), q01(5);
  for (int i = 0; i < 5; ++i) q0[i] = geno[i] == 0, q01[i] = geno[i] <= 1;
  for (double B : {0.0, 0.7}) {
    set_seed(8, 9);
    for (int i = 0; i < 5; ++i) unif_rand();
    const double after = unif_rand();
    set_seed(8, 9);
    dvec y(5), g(5);
    double syy, sxx;
    synthetic(y.data(), base, g.data(), q0, q01, 5, idx, B, &syy, &sxx);
    EXPECT_DOUBLE_EQ(unif_rand(), after);
    double my = 0, mg = 0;
    for (int i = 0; i < 5; ++i) my += (base[idx[i]] + B * geno[i]) / 5, mg += geno[i] / 5.0;
    double want_syy = 0, want_sxx = 0;
    for (int i = 0; i < 5; ++i) {
      const double yi = base[idx[i]] + B * geno[i] - my;
      EXPECT_NEAR(y[i], yi, 1e-14);
      EXPECT_NEAR(g[i], geno[i] - mg, 1e-15);
      want_syy += yi * yi;
      want_sxx += (geno[i] - mg) * (geno[i] - mg);
    }
    EXPECT_NEAR(syy, want_syy, 1e-12);
    EXPECT_NEAR(sxx, want_sxx, 1e-12);
  }
}

namespace {

// A store of two hand-made permuted phenotypes for a marker whose observed
// p-value is tiny: a "hit" slot is y itself (its p equals p_obs), a "miss" slot
// is y reversed. Shuffles made on the fly are misses too.
struct perm_fixture {
  run_state st;
  marker_work w;
  marker_data& m = w.m;
  double p_obs = 0;
  bool observed_ok = false;
  dvec y, reversed;

  perm_fixture(const std::vector<bool>& hits) {
    const dvec d = {-2.1, -1.6, -1.1, -0.6, -0.1, 0.4, 0.9, 1.4, 1.9, 0.9};
    const dvec noise = {0.1, -0.2, 0.15, 0.05, -0.1, 0.2, -0.05, 0.1, -0.15, -0.1};
    double md = 0;
    for (double v : d) md += v / d.size();
    for (size_t i = 0; i < d.size(); ++i) y.push_back(d[i] - md + noise[i]);
    double my = 0;
    for (double v : y) my += v / y.size();
    for (double& v : y) v -= my;
    reversed.assign(y.rbegin(), y.rend());
    set_phenotype(st, y);
    st.perm.R = static_cast<int>(hits.size());
    st.perm.store.push_back(y);
    for (bool h : hits) st.perm.store.push_back(h ? y : reversed);
    st.perm.idx = iota_index(10);
    st.perm.syy = st.ph.rss;
    m.resize(10);
    m.sxx = 0;
    for (size_t i = 0; i < d.size(); ++i) {
      m.d[i] = d[i] - md;
      m.sxx += m.d[i] * m.d[i];
    }
    double beta, se;
    observed_ok = method_mean(y, m.d, 10, m.sxx, st.perm.syy, -2, 0, &beta, &se, &p_obs) == 1;
  }

  double p_of(const dvec& v) {
    double beta, se, p;
    EXPECT_EQ(method_mean(v, m.d, 10, m.sxx, st.perm.syy, -2, 0, &beta, &se, &p), 1);
    return p;
  }

  std::string columns(bool ok) {
    w.traits[0].mean_ok = ok;
    w.traits[0].mean_p = p_obs;
    row_text o;
    if (st.sw.perm_verbose)
      perm_verbose_values(st, w, o);
    else
      besag_clifford_values(st, w, o);
    return o.str();
  }
};

std::string number(double v) {
  std::string s = " ";
  append_number(s, v);
  return s;
}

}  // namespace

TEST(BesagClifford, SequentialStoppingRule) {
  struct row { int I1, I2; std::vector<bool> slots; double want; };
  const row cases[] = {
      {1, 2, {true, false}, 1.0},    // first permuted p at most p_obs: 1 / 1
      {1, 2, {false, true}, 0.5},    // hit at the second: 1 / 2
      {1, 2, {false, false}, 0.5},   // no hit: (0 + 1) / 2
      {2, 10, {true, true}, 1.0},    // two hits in two: 2 / 2
      {2, 3, {true, false, false}, 2.0 / 3},  // one hit, limit reached: (1 + 1) / 3
      {5, 100, {false, false}, 0.01},  // no hit in 100, 98 of them made on the fly
  };
  for (const row& c : cases) {
    perm_fixture f(c.slots);
    ASSERT_TRUE(f.observed_ok);
    ASSERT_LT(f.p_obs, f.p_of(f.reversed));
    f.st.sw.besag_clifford = true;
    f.st.sw.bc_hits = c.I1;
    f.st.sw.bc_max = c.I2;
    set_seed(2, 3);
    EXPECT_EQ(f.columns(true), number(c.want)) << c.I1 << " " << c.I2;
  }
}

// Past the store the last slot is refilled from one more shuffle per
// permutation and keeps the last arrangement; earlier slots stay as they were.
TEST(BesagClifford, ShufflesPastTheStoreGoIntoTheLastSlot) {
  perm_fixture f({false, false});
  f.st.sw.besag_clifford = true;
  f.st.sw.bc_hits = 5;
  f.st.sw.bc_max = 30;
  set_seed(2, 3);
  f.columns(true);
  const double next = unif_rand();

  set_seed(2, 3);
  std::vector<int> idx = iota_index(10);
  for (int k = 0; k < 28; ++k) shuffle_index(idx);
  EXPECT_DOUBLE_EQ(next, unif_rand()) << "28 shuffles of 9 draws";
  EXPECT_EQ(f.st.perm.idx, idx);
  EXPECT_EQ(f.st.perm.store[1], f.reversed);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(f.st.perm.store[2][i], f.y[idx[i]]);
  EXPECT_EQ(f.st.perm.store[0], f.y);
}

TEST(PermVerbose, OnePValuePerSlotOrNA) {
  perm_fixture f({true, false, false});
  f.st.sw.perm_verbose = true;
  f.st.sw.perm_count = 3;
  const double miss = f.p_of(f.reversed);
  EXPECT_EQ(f.columns(true), number(f.p_obs) + number(miss) + number(miss));
  EXPECT_EQ(f.columns(false), " NA NA NA");
  f.st.sw.perm_verbose = false;
  f.st.sw.besag_clifford = true;
  f.st.sw.bc_hits = 1;
  f.st.sw.bc_max = 2;
  EXPECT_EQ(f.columns(false), " NA");
}

namespace {

// A --test-beta run state with one marker of n individuals, after the
// pre-generation (seed 4, 5).
struct magic_fixture {
  run_state st;
  marker_work w;
  marker_data& m = w.m;
  row_text row;
  magic_fixture(const dvec& p0, const dvec& p1, bool mixture) {
    const int n = static_cast<int>(p0.size());
    dvec y(n);
    for (int i = 0; i < n; ++i) y[i] = std::sin(1.7 * i) - 0.05 * i;
    double my = 0;
    for (double v : y) my += v / n;
    for (double& v : y) v -= my;
    set_phenotype(st, y);
    st.sw.test_beta = true;
    st.sw.test_beta_value = 0.6;
    st.sw.mixture = mixture;
    set_seed(4, 5);
    testing::internal::CaptureStdout();
    pregenerate_permutations(st);
    testing::internal::GetCapturedStdout();
    m.resize(n);
    w.traits[0].y_syn.assign(n, 0.0);
    for (int i = 0; i < n; ++i) {
      m.p0[i] = p0[i];
      m.p1[i] = p1[i];
      m.p2[i] = 1 - p0[i] - p1[i];
      m.cum[i] = p0[i] + p1[i];
    }
  }
};

}  // namespace

// Per marker: one shuffle (N - 1 draws) and N genotype draws, then the oracle
// test on the synthetic phenotype; a synthetic genotype without variation
// fails the test.
TEST(MagicBlock, DrawsPerMarkerAndOracleTest) {
  const dvec p0 = {0.7, 0.1, 0.2, 0.5, 0.3, 0.1, 0.6, 0.2, 0.4, 0.3, 0.5, 0.2};
  const dvec p1 = {0.2, 0.5, 0.6, 0.3, 0.4, 0.3, 0.3, 0.5, 0.4, 0.4, 0.3, 0.5};
  // Reference stream: 11 draws to pre-generate slot 1, then 11 + 12 for the marker.
  set_seed(4, 5);
  for (int k = 0; k < 34; ++k) unif_rand();
  const double next = unif_rand();

  magic_fixture f(p0, p1, false);
  const dvec slot1 = f.st.perm.store[1];
  ASSERT_EQ(magic_values(f.st, f.w, f.row), 0);
  EXPECT_DOUBLE_EQ(unif_rand(), next);
  EXPECT_EQ(f.st.perm.store[1], slot1);  // the base slot is not touched

  double beta, se, p;
  ASSERT_EQ(method_mean(f.w.traits[0].y_syn, f.m.d, 12, f.m.sxx, f.w.traits[0].syy_syn, -2, 0, &beta, &se, &p), 1);
  EXPECT_EQ(f.row.str(), number(beta) + number(se) + number(p));

  magic_fixture mono(dvec(12, 1.0), dvec(12, 0.0), false);
  ASSERT_EQ(magic_values(mono.st, mono.w, mono.row), 0);
  EXPECT_EQ(mono.row.str(), " NA NA NA");
  EXPECT_EQ(mono.m.sxx, 0);
}

// A refit that cannot converge (every individual's density underflows under
// both components) ends the run with status 1 and the framed message.
TEST(MagicBlock, FailedMixtureRefitIsFatal) {
  const dvec p0(12, 0.4), p1(12, 0.4);
  magic_fixture f(p0, p1, true);
  f.st.sw.mixture_components = 2;
  f.st.mix.saved_weights = {0.5, 0.5};
  f.st.mix.saved_means = {1e6, 2e6};
  f.st.mix.saved_sds = {1, 1};
  testing::internal::CaptureStderr();
  const int status = magic_values(f.st, f.w, f.row);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, 1);
  EXPECT_EQ(err, "!\n! fatal error : could not (re)fit mixture model to simulated phenotype\n!\n");
  EXPECT_EQ(f.row.str(), "");
}
