// SNP-by-covariate interaction by least squares, with ordinary and with HC0
// sandwich standard errors, and the choice of the interaction covariate.
//
// Reference values: R on int_pheno.txt / int_geno.txt (30 individuals), the
// raw phenotype y regressed on the covariates (c1, or c1 and c2), an intercept,
// the centred dosage d and d * c1: lm's estimate, standard error and p of the
// product term (agreeing with summary(lm(y ~ c1 + c2 + d + d:c1))), and the
// sandwich (Z'Z)^-1 Z' diag(r^2) Z (Z'Z)^-1 formed by hand from the model matrix,
// with t p-values on N - K degrees of freedom.
#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <sstream>

#include "methods.h"
#include "phases.h"
#include "unit/assoc_fixture.h"

namespace {

assoc::data_set int_data(int nc) {
  std::vector<std::string> cov{"c1", "c2"};
  cov.resize(nc);
  return assoc::load(std::string(KORVALINE_FIXTURES) + "/int_pheno.txt",
                     std::string(KORVALINE_FIXTURES) + "/int_geno.txt", "y", cov);
}

void expect_rel(double got, double want, double tol, const std::string& what) {
  EXPECT_NEAR(got, want, tol * std::fabs(want)) << what;
}

struct fit {
  int plain = -1, robust = -1;
  double b = 0, se = 0, p = 0;                            // ordinary
  double sb = 0, sse = 0, sp = 0, ib = 0, ise = 0, ip = 0, cov = 0;  // robust
};

fit run_both(const assoc::data_set& ds, int nc, const dvec& d) {
  assoc::design g = assoc::make_design(ds, nc, ds.y);
  const double syy = assoc::sum_sq(ds.y);
  fit f;
  f.plain = method_interaction(ds.y, d, g.X.data(), g.W.data(), g.w.data(), ds.n, syy, nc, &f.b,
                               &f.se, &f.p);
  f.robust = method_robust(ds.y, d, g.X.data(), g.W.data(), g.w.data(), ds.n, syy, nc, &f.ib,
                           &f.ise, &f.ip, &f.sb, &f.sse, &f.sp, &f.cov);
  return f;
}

}  // namespace

TEST(Interaction, OrdinaryAndSandwichMatchReference) {
  struct row {
    int nc, marker;
    double beta, se, p;                                // lm, product term
    double sbeta, sse, sp, ibeta, ise, ip, cov;        // HC0
  };
  const row rows[] = {
      {1, 0, -0.11355916398013344, 0.083064728345978403, 0.18329332579719679,
       5.4448657489870174, 3.1853179924156581, 0.099295087856432013, -0.11355916398013344, 0.067756665794461587, 0.10572726425322224, -0.2123724932370295},
      {1, 1, 0.062336121374515129, 0.042826588889991669, 0.15748706535033721,
       -3.0884000688822102, 1.2054988451546915, 0.016553345754924457, 0.062336121374515129, 0.026055050700676326, 0.024252383020307064, -0.030031310651825439},
      {1, 2, -0.020841591739453175, 0.080847996051183868, 0.79860050269652905,
       1.4514185726564566, 2.9566349025664498, 0.62761363149622418, -0.020841591739453175, 0.064675506694283708, 0.74984124548106412, -0.18631536695447817},
      {2, 0, -0.13729620373112592, 0.079630985834634752, 0.097025866310768663,
       6.6104239838506036, 2.9387562056146663, 0.033539985067211557, -0.13729620373112592, 0.062337710803623887, 0.037075109834086378, -0.1806232320794306},
      {2, 1, 0.044436239833644073, 0.044580388117601628, 0.32842841110831422,
       -2.254584273403871, 1.3539837508924062, 0.10836753389115941, 0.044436239833644073, 0.0302088512282928, 0.15377580671819679, -0.039690511601662148},
      {2, 2, -0.011079089515659819, 0.078342638449657387, 0.88867284644021771,
       1.0423543749420388, 2.3998697108203046, 0.66776885840424294, -0.011079089515659819, 0.05439636938309763, 0.84025759917439646, -0.12715921422957388},
  };
  for (const row& r : rows) {
    const assoc::data_set ds = int_data(r.nc);
    ASSERT_EQ(ds.n, 30);
    const std::string what = "nc " + std::to_string(r.nc) + " marker " + ds.marker[r.marker];
    const fit f = run_both(ds, r.nc, ds.d[r.marker]);
    ASSERT_EQ(f.plain, 1) << what;
    ASSERT_EQ(f.robust, 1) << what;
    expect_rel(f.b, r.beta, 1e-10, what + " beta");
    expect_rel(f.se, r.se, 1e-10, what + " se");
    expect_rel(f.p, r.p, 1e-10, what + " p");
    expect_rel(f.sb, r.sbeta, 1e-8, what + " snp beta");
    expect_rel(f.sse, r.sse, 1e-8, what + " snp se");
    expect_rel(f.sp, r.sp, 1e-8, what + " snp p");
    expect_rel(f.ib, r.ibeta, 1e-8, what + " interaction beta");
    expect_rel(f.ise, r.ise, 1e-8, what + " interaction se");
    expect_rel(f.ip, r.ip, 1e-8, what + " interaction p");
    expect_rel(f.cov, r.cov, 1e-8, what + " covariance");
    // Both tests fit the same model: only the variance differs.
    EXPECT_DOUBLE_EQ(f.b, f.ib) << what;
  }
}

TEST(Interaction, DegenerateDesignsFail) {
  const assoc::data_set all = int_data(1);
  // The first m individuals only, with the dosage re-centred.
  auto first = [&](int m) {
    assoc::data_set s;
    s.n = m;
    s.y.assign(all.y.begin(), all.y.begin() + m);
    s.covar = {dvec(all.covar[0].begin(), all.covar[0].begin() + m)};
    dvec d(all.d[0].begin(), all.d[0].begin() + m);
    double mean = 0;
    for (double x : d) mean += x / m;
    for (double& x : d) x -= mean;
    s.d = {d};
    return s;
  };
  struct row {
    const char* what;
    assoc::data_set ds;
    int nc, marker, status;
  };
  const row rows[] = {
      {"monomorphic, one covariate", all, 1, 3, 0},
      {"monomorphic, two covariates", int_data(2), 2, 3, 0},
      {"N = K: no residual degree of freedom", first(4), 1, 0, 0},
      {"N = K + 1", first(5), 1, 0, 1},
  };
  for (const row& r : rows) {
    const fit f = run_both(r.ds, r.nc, r.ds.d[r.marker]);
    EXPECT_EQ(f.plain, r.status) << r.what;
    EXPECT_EQ(f.robust, r.status) << r.what;
  }
}

TEST(Interaction, ExactFitHasZeroStandardError) {
  // y an exact function of the model's columns: the residual sum of squares is
  // zero up to rounding, which must not turn into the square root of a negative.
  assoc::data_set ds = int_data(1);
  const dvec& d = ds.d[0];
  for (int i = 0; i < ds.n; ++i)
    ds.y[i] = 3.0 + 0.1 * ds.covar[0][i] + 0.7 * d[i] + 0.25 * d[i] * ds.covar[0][i];
  const fit f = run_both(ds, 1, d);
  ASSERT_EQ(f.plain, 1);
  EXPECT_NEAR(f.b, 0.25, 1e-10);
  EXPECT_TRUE(std::isfinite(f.se) && f.se >= 0 && f.se < 1e-6) << f.se;
  EXPECT_TRUE(std::isfinite(f.p) && f.p < 1e-6) << f.p;
}

TEST(Interaction, CovariateChoiceWarnsWhenOthersAreAdjustmentOnly) {
  struct row {
    std::vector<std::string> names;
    std::string out;
  };
  const row rows[] = {
      {{"age"}, ""},
      {{"age", "sex", "pc1"},
       "!\n! warning : only first covariate [ age ] will be tested for interaction\n"
       "!         : other covariates are used for adjustment only\n!\n"},
  };
  for (const row& r : rows) {
    run_state st;
    st.ph.nc = static_cast<int>(r.names.size());
    st.ph.covar_names = r.names;
    st.interaction_covariate = -1;
    std::ostringstream out;
    auto* old = std::cout.rdbuf(out.rdbuf());
    const int status = choose_interaction_covariate(st);
    std::cout.rdbuf(old);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(st.interaction_covariate, 0);
    EXPECT_EQ(out.str(), r.out);
  }
}
