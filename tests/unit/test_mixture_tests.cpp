// Mixture null model and the three mixture association tests on a small data set
// (60 individuals, fixtures mix_pheno.txt / mix_geno.txt) with a fixed two-component
// mixture. Reference values were obtained by maximising the same likelihoods
// independently (R: optimize for the shift; optim with Newton polishing for the
// mean and ML models; the score terms from their closed forms).
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "mixture.h"
#include "rmath.h"

namespace {

using dvec = std::vector<double>;

struct marker {
  std::string id;
  dvec p0, p1, p2, d;
};

struct data {
  int n = 0;
  dvec y;
  std::vector<marker> markers;
};

// Residual phenotype = trait minus its mean; probabilities normalised by their sum.
data load() {
  data ds;
  std::ifstream pf(std::string(KORVALINE_FIXTURES) + "/mix_pheno.txt");
  std::string line, a, b, c;
  std::getline(pf, line);
  double v, sum = 0;
  while (pf >> a >> b >> c >> v) ds.y.push_back(v), sum += v;
  ds.n = (int)ds.y.size();
  for (double& x : ds.y) x -= sum / ds.n;

  std::ifstream gf(std::string(KORVALINE_FIXTURES) + "/mix_geno.txt");
  while (std::getline(gf, line)) {
    std::istringstream in(line);
    marker m;
    std::string skip;
    in >> skip >> m.id >> skip >> skip >> skip;
    double q0, q1, q2, xs = 0;
    while (in >> q0 >> q1 >> q2) {
      const double t = q0 + q1 + q2;
      m.p0.push_back(q0 / t), m.p1.push_back(q1 / t), m.p2.push_back(q2 / t);
      xs += q1 / t + 2 * q2 / t;
    }
    for (int i = 0; i < ds.n; ++i) m.d.push_back(m.p1[i] + 2 * m.p2[i] - xs / ds.n);
    ds.markers.push_back(m);
  }
  return ds;
}

const dvec W{0.7, 0.3}, M{-0.6, 1.4}, S{0.8, 1.2};
constexpr double alpha0_ref = -0.0919683564844451;

const marker& find(const data& ds, const std::string& id) {
  for (const auto& m : ds.markers)
    if (m.id == id) return m;
  throw std::runtime_error("no marker " + id);
}

void expect_rel(double got, double want, double tol, const char* what) {
  EXPECT_NEAR(got, want, tol * std::fabs(want)) << what;
}

TEST(MixtureNull, ShiftMatchesIndependentMaximum) {
  const data ds = load();
  int passes = -1;
  double alpha = 0, gain = 0;
  ASSERT_TRUE(method_mix_null(ds.y, ds.n, 2, W, M, S, &passes, &alpha, &gain, false));
  expect_rel(alpha, alpha0_ref, 1e-6, "alpha");
  expect_rel(gain, 0.184961899712121, 1e-6, "gain");
  EXPECT_GE(passes, 2);
}

TEST(MixtureNull, ExactlyRepeatedZeroShiftConverges) {
  // One component centred on a symmetric sample: every pass gives alpha = 0 exactly.
  const dvec y{-2, -1, 1, 2}, w{1}, m{0}, s{1.5};
  int passes = -1;
  double alpha = 1, gain = 1;
  ASSERT_TRUE(method_mix_null(y, 4, 1, w, m, s, &passes, &alpha, &gain, false));
  EXPECT_EQ(alpha, 0.0);
  EXPECT_EQ(gain, 0.0);
  EXPECT_EQ(passes, 2);
}

struct ref_row {
  const char* id;
  double mean_beta, mean_stat;
  double ml_beta, ml_stat;
  double score_beta, score_se, score_stat;
};

const ref_row refs[] = {
    {"rs1", 1.21722527958088, 21.7770677393044, 0.946886721635628, 19.1437843990932,
     4.71817282005771, 0.540030596222787, 76.3327584186037},
    {"rs2", -0.19810157250637, 0.197939578951718, -0.277835132954027, 0.322568482051508,
     -1.19083023933935, 1.08956998996878, 1.1945090454935},
};

TEST(MixtureTests, MatchIndependentMaximisationAndClosedForms) {
  const data ds = load();
  dvec U(ds.n), V(ds.n);
  ASSERT_EQ(precompute_score_mix(U, V, ds.y, ds.n, W, M, S, 2), 1);
  mixture_work work;
  for (const ref_row& r : refs) {
    SCOPED_TRACE(r.id);
    const marker& m = find(ds, r.id);
    int nits = -1;
    double beta, se, p;

    ASSERT_TRUE(method_mean_mix(ds.y, m.d, ds.n, 2, W, M, S, alpha0_ref, &nits, &beta, &se, &p,
                                &work));
    expect_rel(beta, r.mean_beta, 1e-4, "mean beta");
    expect_rel((beta / se) * (beta / se), r.mean_stat, 1e-4, "mean statistic");
    expect_rel(p, pchisq(r.mean_stat, 1, 0, 0), 1e-3, "mean p");
    EXPECT_GE(nits, 2);

    ASSERT_TRUE(method_newton_mix(ds.y, m.p0, m.p1, m.p2, ds.n, 2, W, M, S, alpha0_ref, &nits,
                                  &beta, &se, &p, &work));
    expect_rel(beta, r.ml_beta, 1e-4, "ML beta");
    expect_rel((beta / se) * (beta / se), r.ml_stat, 1e-4, "ML statistic");
    expect_rel(p, pchisq(r.ml_stat, 1, 0, 0), 1e-3, "ML p");

    ASSERT_EQ(method_score_mix(m.p1, m.p2, ds.n, U, V, &beta, &se, &p), 1);
    expect_rel(beta, r.score_beta, 1e-9, "score beta");
    expect_rel(se, r.score_se, 1e-9, "score se");
    expect_rel(p, pchisq(r.score_stat, 1, 0, 0), 1e-8, "score p");
    // The statistic is the square of the one-step beta over its se.
    expect_rel(p, pchisq((beta / se) * (beta / se), 1, 0, 0), 1e-9, "score p from beta/se");
  }
}

// Iteration counting of the Newton maximisation: a Newton step that is
// accepted counts 1; when no halved step improves, ten EM steps and the
// iteration count 11. one_het and called_from_y are checked against an
// independent R rendering of the same steps. At near_mono's null point the
// Hessian is indefinite and no Newton step climbs: the EM steps do, and the
// iteration goes on from where they end, to the maximum found by R's optim
// (BFGS from the null; the only other local maximum, at beta 1.357, lies below
// the null). Scoring the EM point by the last rejected Newton trial instead
// gave beta -1.18869, se not a number and p = 1.
TEST(MixtureTests, NewtonIterationCountsAndFallback) {
  const data ds = load();
  enum kind { one_het, near_mono, called_from_y };
  struct row {
    kind k;
    int nits;
    double beta, se, p, tol;
  };
  const row rows[] = {
      {one_het, 3, -1.299046838604, 0.842082812306, 0.122913474282, 1e-8},
      {near_mono, 12, -1.1900747132, 1.17582380297, 0.311480710969, 1e-5},
      {called_from_y, 5, 1.50107159463, 0.199889633836, 5.93527358156e-14, 1e-8},
  };
  // one_het: everyone AA but individual 4, a certain AB; near_mono: AB with
  // probability 0.002 (0.1 for every fifth individual); called_from_y: a
  // genotype called from the phenotype (y > 1: BB, y > 0: AB) with 0.9.
  const double called[3][3] = {{0.9, 0.1, 0}, {0.05, 0.9, 0.05}, {0, 0.1, 0.9}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.k);
    dvec p0(ds.n, 1.0), p1(ds.n, 0.0), p2(ds.n, 0.0);
    for (int i = 0; i < ds.n; ++i) {
      if (r.k == one_het && i == 3) p0[i] = 0, p1[i] = 1;
      if (r.k == near_mono) p0[i] = i % 5 ? 0.998 : 0.9, p1[i] = 1 - p0[i];
      if (r.k == called_from_y) {
        const int g = ds.y[i] > 1 ? 2 : ds.y[i] > 0 ? 1 : 0;
        p0[i] = called[g][0], p1[i] = called[g][1], p2[i] = called[g][2];
      }
    }
    int nits = -1;
    double beta, se, p;
    ASSERT_TRUE(method_newton_mix(ds.y, p0, p1, p2, ds.n, 2, W, M, S, alpha0_ref, &nits, &beta,
                                  &se, &p));
    EXPECT_EQ(nits, r.nits);
    expect_rel(beta, r.beta, r.tol, "beta");
    expect_rel(se, r.se, r.tol, "se");
    expect_rel(p, r.p, 10 * r.tol, "p");
  }
}

// Where neither a Newton step nor the EM steps climb from the null point, the
// null point is the maximum found. With a negative definite Hessian there the
// statistic is 0, beta 0 and se 1 / sqrt(profiled information), the limit of
// beta / sqrt(statistic); before, se was 0 / 0. When the Hessian is not
// negative definite the null point is a saddle and the test fails.
// Four individuals y = -2, -1, 1, 2, one standard normal component, alpha0 = 0,
// so that the scores at the null are exactly 0.
TEST(MixtureTests, NullPointThatNothingImprovesOn) {
  const dvec y{-2, -1, 1, 2}, w{1}, m{0}, s{1};
  struct row {
    const char* what;
    dvec p0, p1, p2;
    bool ok;
    double se;
  };
  const row rows[] = {
      // Certain genotypes AB, AA, AA, AB: the likelihood is the normal one with
      // sigma 1, concave, maximal at beta 0 with se 1 / sqrt(dosage sum of
      // squares) = 1.
      {"maximum", {0, 1, 1, 0}, {1, 0, 0, 1}, {0, 0, 0, 0}, true, 1.0},
      // Everyone AA or BB with probability 1/2: the likelihood rises along
      // beta (two shifted copies of the normal), the null point is a saddle.
      {"saddle", {0.5, 0.5, 0.5, 0.5}, {0, 0, 0, 0}, {0.5, 0.5, 0.5, 0.5}, false, 0},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    int nits = -7;
    double beta = -7, se = -7, p = -7;
    ASSERT_EQ(method_newton_mix(y, r.p0, r.p1, r.p2, 4, 1, w, m, s, 0.0, &nits, &beta, &se, &p),
              r.ok);
    if (!r.ok) {
      EXPECT_EQ(nits, -7);
      EXPECT_EQ(se, -7);
      continue;
    }
    EXPECT_EQ(nits, 11);
    EXPECT_EQ(beta, 0.0);
    EXPECT_NEAR(se, r.se, 1e-12);
    EXPECT_EQ(p, 1.0);
  }
}

TEST(MixtureTests, SwappedAllelesFlipBetaAndKeepP) {
  // rs1s is rs1 with p0 and p2 exchanged; the intercept term of the score is far
  // from zero under this mixture, so the score statistic must profile it out.
  const data ds = load();
  const marker &a = find(ds, "rs1"), &b = find(ds, "rs1s");
  dvec U(ds.n), V(ds.n);
  precompute_score_mix(U, V, ds.y, ds.n, W, M, S, 2);
  double sa = 0;
  for (double u : U) sa += u;
  ASSERT_GT(std::fabs(sa), 1.0);

  int na, nb;
  double ba, sea, pa, bb, seb, pb;
  ASSERT_TRUE(method_mean_mix(ds.y, a.d, ds.n, 2, W, M, S, alpha0_ref, &na, &ba, &sea, &pa));
  ASSERT_TRUE(method_mean_mix(ds.y, b.d, ds.n, 2, W, M, S, alpha0_ref, &nb, &bb, &seb, &pb));
  EXPECT_EQ(na, nb);
  EXPECT_NEAR(ba, -bb, 1e-8);
  EXPECT_GT(sea, 0);
  EXPECT_NEAR(sea, seb, 1e-8);
  EXPECT_NEAR(pa, pb, 1e-10);

  ASSERT_TRUE(method_newton_mix(ds.y, a.p0, a.p1, a.p2, ds.n, 2, W, M, S, alpha0_ref, &na, &ba,
                                &sea, &pa));
  ASSERT_TRUE(method_newton_mix(ds.y, b.p0, b.p1, b.p2, ds.n, 2, W, M, S, alpha0_ref, &nb, &bb,
                                &seb, &pb));
  EXPECT_NEAR(ba, -bb, 1e-6);
  EXPECT_GT(sea, 0);
  EXPECT_NEAR(sea, seb, 1e-6);
  EXPECT_NEAR(pa, pb, 1e-8);

  method_score_mix(a.p1, a.p2, ds.n, U, V, &ba, &sea, &pa);
  method_score_mix(b.p1, b.p2, ds.n, U, V, &bb, &seb, &pb);
  EXPECT_NEAR(ba, -bb, 1e-10);
  EXPECT_NEAR(sea, seb, 1e-12);
  EXPECT_NEAR(pa / pb, 1.0, 1e-9);
}

TEST(MixtureTests, MonomorphicMarker) {
  // rs3: everyone AA. The mean test's regression is undefined and runs out of
  // iterations; the ML test's step is undefined at every iteration; the score
  // test has no information (Delta = 0) and fails, outputs untouched.
  const data ds = load();
  const marker& m = find(ds, "rs3");
  int nits = -7;
  double beta = -7, se = -7, p = -7;
  EXPECT_FALSE(method_mean_mix(ds.y, m.d, ds.n, 2, W, M, S, alpha0_ref, &nits, &beta, &se, &p));
  EXPECT_FALSE(method_newton_mix(ds.y, m.p0, m.p1, m.p2, ds.n, 2, W, M, S, alpha0_ref, &nits,
                                 &beta, &se, &p));
  EXPECT_EQ(nits, -7);
  EXPECT_EQ(beta, -7);

  dvec U(ds.n), V(ds.n);
  precompute_score_mix(U, V, ds.y, ds.n, W, M, S, 2);
  EXPECT_EQ(method_score_mix(m.p1, m.p2, ds.n, U, V, &beta, &se, &p), 0);
  EXPECT_EQ(beta, -7);
  EXPECT_EQ(p, -7);
}

}  // namespace
