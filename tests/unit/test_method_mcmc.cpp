// Gibbs-sampling test: closed forms on markers with certain genotypes, a run
// computed independently in R with the same generator, and the
// failure paths.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "methods.h"
#include "rmath.h"

namespace {

struct mcmc_out {
  int status, nkept;
  double beta, se, p;
};

mcmc_out run_mcmc(const dvec& y, const dvec& p0, const dvec& p1, const dvec& p2, double syy,
                  int nsims, int burnin) {
  mcmc_out r{};
  r.status = method_mcmc(y, p0, p1, p2, static_cast<int>(y.size()), syy, -2, 0, nsims, burnin,
                         &r.nkept, &r.beta, &r.se, &r.p);
  return r;
}

double sum_sq(const dvec& v) {
  double s = 0;
  for (double x : v) s += x * x;
  return s;
}

}  // namespace

// With every genotype certain the sampled genotypes never change, so every kept
// sweep records the least-squares slope: beta is the OLS slope, se the square
// root of RSS / Sxx / (N - 4), and p the two-sided t p-value with N - 2 df.
TEST(MethodMcmc, CertainGenotypesGiveLeastSquaresForEveryBurnIn) {
  const std::vector<int> g = {0, 1, 2, 1, 0, 0, 1, 2, 1, 0, 2, 1};
  dvec y = {0.3, 1.1, 2.4, 0.2, -0.8, 0.1, 0.9, 1.7, -0.2, -1.0, 2.9, 0.6};
  const int n = static_cast<int>(y.size());
  double my = 0, mg = 0;
  for (int i = 0; i < n; ++i) my += y[i] / n, mg += g[i] / double(n);
  for (double& v : y) v -= my;
  dvec p0(n), p1(n), p2(n);
  double sxx = 0, sxy = 0;
  for (int i = 0; i < n; ++i) {
    p0[i] = g[i] == 0, p1[i] = g[i] == 1, p2[i] = g[i] == 2;
    sxx += (g[i] - mg) * (g[i] - mg);
    sxy += (g[i] - mg) * y[i];
  }
  const double syy = sum_sq(y);
  const double bhat = sxy / sxx, rss = syy - sxx * bhat * bhat;
  const double se = std::sqrt(rss / sxx / (n - 4));
  const double p = 2 * pt(-std::fabs(bhat) / std::sqrt(rss / sxx / (n - 2)), n - 2, 1, 0);

  struct row { int nsims, burnin, nkept; };
  for (const row& c : {row{1, 0, 1}, row{3, 0, 3}, row{4, 1, 3}, row{40, 10, 30}}) {
    SCOPED_TRACE(c.nsims);
    set_seed(11, 12);
    mcmc_out r = run_mcmc(y, p0, p1, p2, syy, c.nsims, c.burnin);
    ASSERT_EQ(r.status, 1);
    EXPECT_EQ(r.nkept, c.nkept);
    EXPECT_NEAR(r.beta, bhat, 1e-12);
    EXPECT_NEAR(r.se, se, 1e-6 * se);
    EXPECT_NEAR(r.p, p, 1e-12);
  }
}

// Uncertain genotypes: values and the number of draws computed independently in
// R with the same generator (seed 5, 9).
TEST(MethodMcmc, MatchesRecordedRunAndDrawOrder) {
  const dvec y = {0.83, -1.21, 0.35, 1.92, -0.44, -0.97, 0.12, 0.71, -1.50, 0.19};
  const dvec p0 = {0.7, 0.2, 0.1, 0.05, 0.6, 0.9, 0.3, 0.1, 0.8, 0.4};
  const dvec p1 = {0.2, 0.6, 0.5, 0.15, 0.3, 0.1, 0.5, 0.3, 0.2, 0.4};
  const dvec p2 = {0.1, 0.2, 0.4, 0.8, 0.1, 0.0, 0.2, 0.6, 0.0, 0.2};
  set_seed(5, 9);
  mcmc_out r = run_mcmc(y, p0, p1, p2, 9.9009999999999998, 6, 1);
  ASSERT_EQ(r.status, 1);
  EXPECT_EQ(r.nkept, 5);
  EXPECT_NEAR(r.beta, 0.908765151515151581, 1e-12);
  EXPECT_NEAR(r.se, 0.397199425236168635, 1e-10);
  EXPECT_NEAR(r.p, 0.042891206033111764, 1e-10);
  EXPECT_NEAR(unif_rand(), 0.241200174726825201, 1e-15);  // next draw of the stream
}

// On a well-imputed marker the posterior mean slope is close to the dosage slope.
TEST(MethodMcmc, PosteriorSlopeNearDosageSlopeOnWellImputedMarker) {
  const int n = 300;
  set_seed(21, 22);
  std::vector<int> g(n);
  dvec y(n), p0(n), p1(n), p2(n);
  for (int i = 0; i < n; ++i) {
    g[i] = (unif_rand() < 0.35) + (unif_rand() < 0.35);
    dvec q = {0.01, 0.01, 0.01};
    q[g[i]] = 0.98;
    p0[i] = q[0], p1[i] = q[1], p2[i] = q[2];
    y[i] = 0.5 * g[i] + norm_rand();
  }
  double my = 0, md = 0;
  for (int i = 0; i < n; ++i) my += y[i] / n, md += (p1[i] + 2 * p2[i]) / n;
  for (double& v : y) v -= my;
  double sxx = 0, sxy = 0;
  for (int i = 0; i < n; ++i) {
    const double d = p1[i] + 2 * p2[i] - md;
    sxx += d * d;
    sxy += d * y[i];
  }
  const double dosage_beta = sxy / sxx;
  mcmc_out r = run_mcmc(y, p0, p1, p2, sum_sq(y), 400, 100);
  ASSERT_EQ(r.status, 1);
  EXPECT_EQ(r.nkept, 300);
  EXPECT_NEAR(r.beta, dosage_beta, 0.05);
  EXPECT_GT(r.se, 0);
  EXPECT_LT(r.p, 1e-6);
}

TEST(MethodMcmc, FailuresKeepMinus999) {
  const dvec y = {0.5, -0.5, 1.0, -1.0, 0.2, -0.2};
  const dvec one(6, 1.0), zero(6, 0.0), half(6, 0.5);
  struct row { const char* what; int n_used; int nsims; int burnin; const dvec *p0, *p1, *p2; };
  const row cases[] = {
      {"everyone AA: four draws without variation", 6, 10, 2, &one, &zero, &zero},
      {"N - 2 not above 2", 4, 10, 2, &half, &half, &zero},
      {"no sweeps", 6, 0, 0, &half, &half, &zero},
      {"no sweep after the burn-in", 6, 3, 3, &half, &half, &zero},
  };
  for (const row& c : cases) {
    SCOPED_TRACE(c.what);
    dvec yy(y.begin(), y.begin() + c.n_used);
    dvec a(c.p0->begin(), c.p0->begin() + c.n_used), b(c.p1->begin(), c.p1->begin() + c.n_used),
        d(c.p2->begin(), c.p2->begin() + c.n_used);
    set_seed(1, 1);
    mcmc_out r = run_mcmc(yy, a, b, d, sum_sq(yy), c.nsims, c.burnin);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.beta, -999);
    EXPECT_EQ(r.se, -999);
    EXPECT_EQ(r.p, -999);
  }
}

// A residual so far out that all three genotype likelihoods underflow must
// still follow the prior: a marker where everyone is certainly AA stays
// monomorphic in every draw (and fails) instead of turning the outlier into BB.
TEST(MethodMcmc, UnderflowingLikelihoodKeepsPriorGenotype) {
  const int n = 2000;
  dvec y(n), p0(n, 1.0), p1(n, 0.0), p2(n, 0.0);
  for (int i = 0; i < n; ++i) y[i] = (i % 2) ? 1.0 : -1.0;
  y[0] = 1000;
  double my = 0;
  for (double v : y) my += v / n;
  for (double& v : y) v -= my;
  set_seed(1, 1);
  mcmc_out r = run_mcmc(y, p0, p1, p2, sum_sq(y), 5, 1);
  EXPECT_EQ(r.status, 0);
}
