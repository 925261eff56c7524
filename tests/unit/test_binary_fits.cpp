// Firth-penalised logistic regression and the saddle-point score test against
// independent computations in R. The data are tests/fixtures/r/binary_small.txt
// (150 individuals, 16 cases; covariates c1, c2) and binary_large.txt (2,000
// individuals; covariate c1; markers L with trait y, 90 cases, markers D with
// trait y2, 518 cases), made by make_binary_data.R; every marker is fitted
// without and with the logit-scale offset column off. The numbers below are
// printed by firth_ref.R (brglm2's mean-bias-reduced fit, which for the
// logistic model is Firth's, and the penalised likelihood ratio written out in
// R) and spa_ref.R (the saddle-point formula written out in R, tails in 160-bit
// arithmetic); both scripts say how.
//
// Small markers: m01 common, no effect; m02 common, effect; m03 complete
// separation (every case above every control); m04 quasi-complete (every case
// a carrier, 20 controls too); m05 to m08 rare with 0, 1, 1 and 2 carriers
// among the cases and 4, 0, 3 and 2 among the controls; m09 3 and 6, imputed;
// m10 low frequency, imputed. Large: L1 to L5 no effect to near separation, L6
// 12 of 18 carriers cases, L7 3 of 4; D1 to D3 tails from 1e-233 to 1e-439.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "binary_fits.h"
#include "methods.h"
#include "pvalue.h"

namespace {

// A whitespace table with a header line, by column name.
struct table {
  int n = 0;
  std::map<std::string, std::vector<double>> col;
};

table read_table(const std::string& name) {
  std::ifstream in(std::string(KORVALINE_FIXTURES) + "/r/" + name);
  table t;
  std::string line, w;
  std::getline(in, line);
  std::vector<std::string> head;
  for (std::istringstream h(line); h >> w;) head.push_back(w);
  while (std::getline(in, line)) {
    std::istringstream r(line);
    for (const std::string& c : head) {
      double v = 0;
      r >> v;
      t.col[c].push_back(v);
    }
    ++t.n;
  }
  return t;
}

// One data set as the fits see it: trait, design with covariates, intercept
// and a spare column, offset and centred dosages.
struct binary_data {
  int n = 0, nc = 0;
  std::vector<int> y;
  std::vector<double> X, off;
  std::map<std::string, std::vector<double>> d;
};

binary_data make_data(const table& t, const std::string& trait,
                      const std::vector<std::string>& covars,
                      const std::vector<std::string>& markers) {
  binary_data b;
  b.n = t.n;
  b.nc = static_cast<int>(covars.size());
  const size_t N = static_cast<size_t>(t.n);
  for (double v : t.col.at(trait)) b.y.push_back(static_cast<int>(v));
  b.X.assign(N * (b.nc + 2), 0.0);
  for (int j = 0; j < b.nc; ++j)
    for (size_t i = 0; i < N; ++i) b.X[j * N + i] = t.col.at(covars[j])[i];
  for (size_t i = 0; i < N; ++i) b.X[b.nc * N + i] = 1.0;
  b.off = t.col.at("off");
  for (const std::string& m : markers) {
    std::vector<double> g = t.col.at(m);
    double mean = 0;
    for (double x : g) mean += x;
    mean /= t.n;
    for (double& x : g) x -= mean;
    b.d[m] = g;
  }
  return b;
}

std::vector<std::string> names(const char* prefix, int from, int to, bool two_digits) {
  std::vector<std::string> v;
  for (int k = from; k <= to; ++k) {
    std::string s = std::to_string(k);
    if (two_digits && k < 10) s = "0" + s;
    v.push_back(prefix + s);
  }
  return v;
}

// The three data sets of the reference tables: small markers, large markers of
// y, large markers of y2.
struct data_sets {
  binary_data small, large_y, large_y2;
  const binary_data& of(const std::string& marker) const {
    return marker[0] == 'm' ? small : marker[0] == 'L' ? large_y : large_y2;
  }
};

const data_sets& reference_data() {
  static const data_sets ds = [] {
    data_sets s;
    const table small = read_table("binary_small.txt"), large = read_table("binary_large.txt");
    s.small = make_data(small, "y", {"c1", "c2"}, names("m", 1, 10, true));
    s.large_y = make_data(large, "y", {"c1"}, names("L", 1, 7, false));
    s.large_y2 = make_data(large, "y2", {"c1"}, names("D", 1, 3, false));
    return s;
  }();
  return ds;
}

void expect_rel(double got, double want, double tol, const std::string& what) {
  EXPECT_NEAR(got, want, tol * std::fabs(want)) << what;
}

// A p-value to 1e-6 relative: on the natural scale where it is a normal
// double, and through -log10 p everywhere (an absolute difference of
// 1e-6 / ln 10 in -log10 p is a relative one of 1e-6 in p).
void expect_p(double p, double log10p, double want_p, double want_log10p, const std::string& what) {
  if (want_p >= 1e-300) expect_rel(p, want_p, 1e-6, what + " p");
  EXPECT_NEAR(log10p, want_log10p, 1e-6 / M_LN10) << what << " -log10 p";
}

}  // namespace

TEST(Firth, MatchesBrglm2AndPenalisedLikelihoodRatioInR) {
  struct row {
    const char* marker;
    bool offset;
    double beta, se, p, log10p;
  };
  const row rows[] = {
      // small (y)
      {"m01", false, -0.42159801025057941, 0.446341813275758, 0.335842305620356, 0.47386459723844687},
      {"m02", false, 1.0790743750050213, 0.41354009753632376, 0.0070066600117198461, 2.1544889555214524},
      {"m03", false, 14.857708982068885, 4.7312836546440309, 8.0737982689264499e-19, 18.092922106026343},
      {"m04", false, 5.4160529599825553, 1.4291360759889178, 3.862651055966111e-12, 11.413114523362639},
      {"m05", false, 0.42538284894940764, 1.7282041023679262, 0.79475232759872771, 0.099768191488932456},
      {"m06", false, 3.0347307784744122, 2.3393172038788976, 0.048330717475998097, 1.3157767576532979},
      {"m07", false, 1.6226585415759642, 1.252486299657888, 0.18839559979040038, 0.72492924490335842},
      {"m08", false, 2.1204359051113801, 1.0736110094624991, 0.03724281762964847, 1.42895746961556},
      {"m09", false, 1.2210657823695688, 0.87494606297725253, 0.16543053386841486, 0.78138432872112995},
      {"m10", false, 1.6369106635540969, 0.62236145288450073, 0.0099321649635793225, 2.0029560758495255},
      {"m01", true, -0.5300469710684993, 0.44878708659104033, 0.22532464944571506, 0.64719129592512548},
      {"m02", true, 1.1888916863324541, 0.42337528927932871, 0.0038075525954433843, 2.4193540888446909},
      {"m03", true, 16.735894328022635, 4.9809298990499915, 2.230319157183828e-20, 19.651632985254103},
      {"m04", true, 5.5658796338869845, 1.4591687474667241, 4.1201719892186791e-12, 11.385084654741231},
      {"m05", true, 0.50909133034454801, 1.7154289437811547, 0.75765065767209583, 0.12053099544623949},
      {"m06", true, 3.831764537332043, 2.3409833156870641, 0.014781705791603261, 1.8302754459727031},
      {"m07", true, 1.9138424680700037, 1.2153646423089786, 0.11812836270418256, 0.92764581545127955},
      {"m08", true, 2.4395579219554917, 1.108454915067272, 0.0240617744942099, 1.6186723477099731},
      {"m09", true, 1.2914005854597006, 0.90875840985706335, 0.16181356948720141, 0.79098506179475614},
      {"m10", true, 1.8985525520971143, 0.63817614001614587, 0.0038658485376129531, 2.412755165456844},
      // large (y)
      {"L1", false, 0.0023218849446960486, 0.17340856501779692, 0.98935488255950077, 0.0046478986031464045},
      {"L2", false, 1.1117419727083826, 0.16651388180461021, 2.1406877876992515e-11, 10.669446668514411},
      {"L3", false, 2.3041427161689381, 0.18823794638439487, 1.1283926169322389e-42, 41.947539764094188},
      {"L4", false, 3.9659359117900386, 0.2925050461758914, 4.1400431719713757e-98, 97.382995130074463},
      {"L5", false, 7.3049916461077844, 1.2908777809269107, 2.5971504564749619e-150, 149.58550289036913},
      {"L6", false, 3.8500431624288396, 0.51467256570608344, 1.403916365981385e-13, 12.852658763199546},
      {"L7", false, 3.7053882854160958, 1.1034435465668635, 0.00019722093534845124, 3.7050469858262458},
      {"L1", true, 0.019527756523388912, 0.17350031396787996, 0.91074706531773997, 0.040602219502313394},
      {"L2", true, 1.1312411530537809, 0.1692812477891803, 1.8641235379832227e-11, 10.729525309746741},
      {"L3", true, 2.3844113376579457, 0.19081917130247111, 8.7771646029041987e-45, 44.056645757008255},
      {"L4", true, 4.0769760908165233, 0.29700457233541488, 9.5973546609002491e-101, 100.01784845596981},
      {"L5", true, 7.4460866042202136, 1.2900561018477774, 7.9239787189039275e-156, 155.10105669949832},
      {"L6", true, 4.0736732529415507, 0.53092056398686227, 3.5099143606628129e-14, 13.454703479871869},
      {"L7", true, 4.2598403519021817, 1.1101177222014198, 3.3644169679635433e-05, 4.4730901853878704},
      // large (y2)
      {"D1", false, 3.1843223608660898, 0.14498866351902884, 1.7439450079349331e-252, 251.7584672138569},
      {"D2", false, 4.2471512799039903, 0.21852123696177464, 0, 350.18746256516766},
      {"D3", false, 5.2988224241070894, 0.3389893490944218, 0, 419.05193925103521},
      {"D1", true, 3.3140370812187419, 0.14631879601522785, 1.4570898196725471e-266, 265.83651367610514},
      {"D2", true, 4.3841162491579384, 0.21928925870383101, 0, 368.73162561423226},
      {"D3", true, 5.4439670787060459, 0.34067814182210981, 0, 439.54754485197219},
  };
  const data_sets& ds = reference_data();
  // One work area and one design per data set for every marker, as a scan's
  // worker keeps them.
  firth_work work;
  std::map<const binary_data*, std::vector<double>> designs;
  for (const row& r : rows) {
    const binary_data& b = ds.of(r.marker);
    std::vector<double>& X = designs.emplace(&b, b.X).first->second;
    const std::string what = std::string(r.marker) + (r.offset ? " offset" : "");
    const double* off = r.offset ? b.off.data() : nullptr;
    firth_result f;
    ASSERT_TRUE(method_firth(b.y.data(), b.d.at(r.marker).data(), b.n, X.data(), b.nc, off,
                             nullptr, firth_se::information, &f, &work))
        << what;
    expect_rel(f.beta, r.beta, 1e-6, what + " beta");
    expect_rel(f.se, r.se, 1e-6, what + " se");
    expect_p(f.p, f.log10p, r.p, r.log10p, what);
    EXPECT_GE(f.iterations, 1) << what;
    EXPECT_GE(f.null_iterations, 1) << what;

    // The other se: (beta / se)^2 is the chi-squared of the reference p.
    firth_result l;
    ASSERT_TRUE(method_firth(b.y.data(), b.d.at(r.marker).data(), b.n, X.data(), b.nc, off,
                             nullptr, firth_se::likelihood_ratio, &l, &work));
    EXPECT_EQ(l.beta, f.beta);
    EXPECT_EQ(l.p, f.p);
    const double chisq = chisq1_for_log_p(-r.log10p * M_LN10);
    expect_rel(l.beta * l.beta / (l.se * l.se), chisq, 1e-6, what + " likelihood-ratio se");
  }
}

TEST(Firth, SameFitFromAnyStartAndWithAFreshWorkArea) {
  const binary_data& b = reference_data().small;
  std::vector<double> X = b.X;
  // The covariate-only logistic fit, the scan's starting values.
  std::vector<double> coef(b.nc + 1, 0.0);
  std::vector<int> y = b.y;
  ASSERT_GT(method_logistic(y, b.d.at("m01"), b.n, X.data(), b.nc, coef.data(), true, nullptr,
                            nullptr, nullptr),
            0);
  firth_work shared;
  for (const char* m : {"m02", "m03", "m06"}) {
    firth_result from_zero, from_prefit, fresh;
    ASSERT_TRUE(method_firth(b.y.data(), b.d.at(m).data(), b.n, X.data(), b.nc, nullptr, nullptr,
                             firth_se::information, &from_zero, &shared));
    ASSERT_TRUE(method_firth(b.y.data(), b.d.at(m).data(), b.n, X.data(), b.nc, nullptr,
                             coef.data(), firth_se::information, &from_prefit, &shared));
    ASSERT_TRUE(method_firth(b.y.data(), b.d.at(m).data(), b.n, X.data(), b.nc, nullptr,
                             coef.data(), firth_se::information, &fresh, nullptr));
    expect_rel(from_prefit.beta, from_zero.beta, 1e-9, m);
    expect_rel(from_prefit.log10p, from_zero.log10p, 1e-9, m);
    // The work area carries nothing from one marker to the next.
    EXPECT_EQ(fresh.beta, from_prefit.beta) << m;
    EXPECT_EQ(fresh.se, from_prefit.se) << m;
    EXPECT_EQ(fresh.p, from_prefit.p) << m;
  }
}

// Where the plain logistic fit has no estimate (separation) the penalised one
// has; where the information is singular neither has, and no p = 1 stands in.
TEST(Firth, SeparatedMarkersFitAndSingularDosagesFail) {
  const binary_data& b = reference_data().small;
  std::vector<double> X = b.X;
  std::vector<int> y = b.y;
  std::vector<double> coef(b.nc + 1, 0.0);
  ASSERT_GT(method_logistic(y, b.d.at("m01"), b.n, X.data(), b.nc, coef.data(), true, nullptr,
                            nullptr, nullptr),
            0);
  for (const char* m : {"m03", "m06"}) {
    double beta = 0, se = 0, p = 0;
    EXPECT_EQ(method_logistic(y, b.d.at(m), b.n, X.data(), b.nc, coef.data(), false, &beta, &se,
                              &p),
              0)
        << m;
    firth_result f;
    EXPECT_TRUE(method_firth(b.y.data(), b.d.at(m).data(), b.n, X.data(), b.nc, nullptr,
                             coef.data(), firth_se::information, &f, nullptr))
        << m;
  }

  // A monomorphic dosage, and one that is the first covariate centred.
  std::vector<double> zero(b.n, 0.0), collinear(b.n);
  double mean = 0;
  for (int i = 0; i < b.n; ++i) mean += b.X[i] / b.n;
  for (int i = 0; i < b.n; ++i) collinear[i] = b.X[i] - mean;
  for (const std::vector<double>* g : {&zero, &collinear}) {
    firth_result f;
    f.p = -1;
    EXPECT_FALSE(method_firth(b.y.data(), g->data(), b.n, X.data(), b.nc, b.off.data(),
                              coef.data(), firth_se::information, &f, nullptr));
    EXPECT_EQ(f.p, -1);
  }
}

TEST(Spa, MatchesTheSaddlePointFormulaInR) {
  struct row {
    const char* marker;
    bool offset;
    double z, p, log10p;
  };
  const row rows[] = {
      // small (y)
      {"m01", false, -1.0278916411892307, 0.30400080192933349, 0.51712527075629533},
      {"m02", false, 2.8059247941981518, 0.0053377714268210688, 2.2726400274379288},
      {"m03", false, 8.6232284962002019, 5.2004282208743887e-15, 14.283960893614102},
      {"m04", false, 7.3476078128887066, 2.2174965065263188e-10, 9.6541370556890378},
      {"m05", false, -0.51241159309038253, 0.60836297903998315, 0.21583722211384634},
      {"m06", false, 2.5945611006290186, 0.10579851810964547, 0.97552041529999123},
      {"m07", false, 1.2113297131580314, 0.22576906534804522, 0.64633556493102184},
      {"m08", false, 2.4068400774031282, 0.024738945006425452, 1.6066188248223889},
      {"m09", false, 1.3681348629569454, 0.17126986583873602, 0.76631904247053351},
      {"m10", false, 2.7819392878788705, 0.006015661901963492, 2.2207165803681721},
      {"m01", true, -1.2615832706841983, 0.20709877905451926, 0.68382246147085457},
      {"m02", true, 3.0147434924333201, 0.0028803196407820781, 2.5405593141418277},
      {"m03", true, 8.8674361209265804, 7.8776216322353456e-16, 15.103604882498511},
      {"m04", true, 7.2627039427520872, 2.1302407659411418e-10, 9.6715713085751496},
      {"m05", true, -0.49169531416247658, 0.62293475130142939, 0.20555744071444584},
      {"m06", true, 3.8167219649297226, 0.067368340002236071, 1.1715441538014084},
      {"m07", true, 1.5523321528072846, 0.12058276835455334, 0.91871474976818412},
      {"m08", true, 2.642595985670289, 0.016524450600586025, 1.7818729708801602},
      {"m09", true, 1.379908104731983, 0.16761494086228376, 0.7756872718343838},
      {"m10", true, 3.1792537813451962, 0.0023283632493929776, 2.6329492641852141},
      // large (y)
      {"L1", false, -0.015291938925937191, 0.98779927353799268, 0.0053312975696488797},
      {"L2", false, 6.9670916350230883, 5.3158201987525809e-11, 10.27442971697125},
      {"L3", false, 15.159001277137223, 1.47344638534186e-35, 34.831665662307309},
      {"L4", false, 27.639142916761035, 6.7116064533428807e-76, 75.173173517041164},
      {"L5", false, 40.75363929121233, 3.1605855690356551e-121, 120.50023244717866},
      {"L6", false, 12.557691365062755, 2.1082496252686039e-13, 12.676077968194642},
      {"L7", false, 5.8625137308230917, 0.00020883145884491807, 3.6802040776351221},
      {"L1", true, 0.084037068075579993, 0.93302695993095319, 0.030105807078704937},
      {"L2", true, 6.9740621624729764, 4.5612132507831085e-11, 10.340919622678301},
      {"L3", true, 15.645847071624308, 2.7811309290466725e-37, 36.555778565100596},
      {"L4", true, 27.931809451587586, 2.5675280026930728e-78, 77.590484811080728},
      {"L5", true, 41.75741316402911, 1.4496234887066645e-126, 125.83874478259976},
      {"L6", true, 12.772212629350754, 5.1761411198709433e-14, 13.285993891777963},
      {"L7", true, 7.560061248024569, 4.3872764340142004e-05, 4.3578050006566649},
      // large (y2)
      {"D1", false, 32.860430204584063, 8.7780081176059016e-234, 233.05660402186996},
      {"D2", false, 38.126886633936586, 7.4109846876186982e-323, 322.14026609232087},
      {"D3", false, 41.214845462440387, 0, 385.4727959510758},
      {"D1", true, 33.850298244726091, 5.1073656453175442e-248, 247.29180304912325},
      {"D2", true, 39.34287442943662, 0, 339.83147979112698},
      {"D3", true, 42.415987346728734, 0, 406.11450264782076},
  };
  const data_sets& ds = reference_data();
  firth_work fit_work;
  spa_work work;
  for (bool with_offset : {false, true}) {
    std::map<const binary_data*, spa_null> nulls;
    for (const binary_data* b : {&ds.small, &ds.large_y, &ds.large_y2}) {
      spa_null& m = nulls[b];
      ASSERT_TRUE(fit_spa_null(b->y.data(), b->X.data(), b->n, b->nc,
                               with_offset ? b->off.data() : nullptr, &m, &fit_work));
    }
    for (const row& r : rows) {
      if (r.offset != with_offset) continue;
      const binary_data& b = ds.of(r.marker);
      const std::string what = std::string(r.marker) + (r.offset ? " offset" : "");
      spa_result s;
      ASSERT_TRUE(method_spa(nulls.at(&b), b.d.at(r.marker).data(), &s, &work)) << what;
      expect_rel(s.z, r.z, 1e-8, what + " z");
      EXPECT_EQ(s.saddle, std::fabs(r.z) >= spa_normal_below) << what;
      expect_p(s.p, s.log10p, r.p, r.log10p, what);
    }
  }
}

// No covariates and a constant mu = 3/10: carriers (g~ = 0.7) are exactly the
// three cases, so s is the largest value S can take and -s the smallest, and
// both tails are single outcomes: p = mu^3 (1 - mu)^7 + mu^7 (1 - mu)^3.
TEST(Spa, ScoreAtTheLargestOutcomeHasItsExactProbability) {
  const int n = 10;
  std::vector<int> y = {1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
  std::vector<double> X(2 * n, 1.0), g(n, -0.3);
  for (int i = 0; i < 3; ++i) g[i] = 0.7;
  spa_null m;
  ASSERT_TRUE(fit_spa_null(y.data(), X.data(), n, 0, nullptr, &m, nullptr));
  spa_result s;
  ASSERT_TRUE(method_spa(m, g.data(), &s, nullptr));
  EXPECT_TRUE(s.saddle);
  const double mu = 0.3;
  const double want = std::pow(mu, 3) * std::pow(1 - mu, 7) + std::pow(mu, 7) * std::pow(1 - mu, 3);
  expect_rel(s.p, want, 1e-12, "p");
  EXPECT_NEAR(s.log10p, -std::log10(want), 1e-12);
}

TEST(Spa, DosageWithoutVariationLeftByTheCovariatesFails) {
  const binary_data& b = reference_data().small;
  spa_null m;
  ASSERT_TRUE(fit_spa_null(b.y.data(), b.X.data(), b.n, b.nc, b.off.data(), &m, nullptr));
  // Monomorphic; the first covariate shifted; the second covariate scaled.
  std::vector<double> zero(b.n, 0.0), shifted(b.n), scaled(b.n);
  for (int i = 0; i < b.n; ++i) {
    shifted[i] = b.X[i] + 3;
    scaled[i] = 2 * b.X[b.n + i];
  }
  for (const std::vector<double>* g : {&zero, &shifted, &scaled}) {
    spa_result s;
    s.p = -1;
    EXPECT_FALSE(method_spa(m, g->data(), &s, nullptr));
    EXPECT_EQ(s.p, -1);
  }
}

// The chi-squared(1) statistic of a p-value given by its log, back through the
// upper tail, from p near 1 to p far below the smallest double.
TEST(Spa, ChisqForLogPInvertsTheUpperTail) {
  for (double ln_p : {-1e-3, -0.7, -20.0, -700.0, -745.0, -2000.0, -1e5}) {
    const double x = chisq1_for_log_p(ln_p);
    double log10p = 0;
    p_chisq_upper(x, 1.0, &log10p);
    EXPECT_NEAR(-log10p * M_LN10, ln_p, 1e-9 * std::fabs(ln_p)) << ln_p;
  }
}
