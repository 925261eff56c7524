// Single-marker association tests on the normal and qqnormal phenotype versions.
//
// Conventions: y has mean zero and is not re-centred; every vector has length n;
// estimates come back through the output pointers and the return value is the
// status (1 when the estimates were computed, 0 otherwise; outputs untouched on
// 0 unless stated). Every test also gives -log10 p, from the log-scale
// distribution functions, when its optional log10p output is not null. The scan always passes df_offset = -2 and Sxx_offset = 0, so
// regression tests use N - 2 residual degrees of freedom. Vectors are taken by
// const reference: the scan calls these for every marker and must not copy.
#pragma once

#include <cstdint>
#include <vector>

struct interaction_work;
struct logistic_work;
struct poe_work;
struct trait_view;

using dvec = std::vector<double>;
using ivec = std::vector<int>;

// Dosages whose range (largest less smallest) is at most this are equal: the
// marker is monomorphic. Copies of one triple give dosages equal to the bit,
// and triples repaired with the mean of many equal ones differ from them by a
// rounding error of order N * 1e-17; real probability files never resolve
// differences this small.
constexpr double monomorphic_dosage_range = 1e-9;

// True when dosages ranging from lo to hi count as all equal (NaN: false).
bool dosages_constant(double lo, double hi);

// Centres the expected dosage p1 + 2 p2 on (S1 + 2 S2) / n into d_out and
// returns its sum of squares in Sxx_out (0, d untouched, when n <= 0). A
// monomorphic marker (dosages_constant) gets d = 0 and Sxx = 0 exactly, so
// every test that divides by Sxx gives its "NA" form.
void precompute_mean(const dvec& p1, const dvec& p2, int n, double S1, double S2, double* d_out,
                     double* Sxx_out);

// Least-squares slope of y on the centred dosage d; t test with n + df_offset df,
// p two-sided. Returns 0 when Sxx + Sxx_offset <= 0 or df <= 0.
int method_mean(const dvec& y, const dvec& d, int n, double Sxx, double Syy, double df_offset,
                double Sxx_offset, double* beta_out, double* se_out, double* p_out,
                double* log10p_out = nullptr);
// The same test from the sum S = y'd (the rest of method_mean).
int method_mean_sum(double S, int n, double Sxx, double Syy, double df_offset, double Sxx_offset,
                    double* beta_out, double* se_out, double* p_out, double* log10p_out = nullptr);
// The sums y'd of the C phenotypes stored as the columns of Y (n rows of C
// values, row by row) against one dosage d, in one pass over d: S[c] is
// exactly what method_mean sums for column c, the products added in the
// order of the individuals.
void dosage_sums(const double* Y, int n, int C, const double* d, double* S);
// The same for four groups of C columns each (group k: n[k] rows of Y[k],
// dosage d[k], sums into S[k]), the four side by side; each sum is exactly
// the one dosage_sums gives.
void dosage_sums_of_four(int C, const double* const* Y, const int* n, const double* const* d, double* const* S);

// Least squares on the called genotypes k (-1 = not called), y re-centred over the
// called individuals; df = ncalled + df_offset. ncalled_out is always written.
// Returns 0 when nobody is called, all called are one genotype, or df <= 0.
int method_call(const dvec& y, const ivec& k, int n, double df_offset, double Sxx_offset,
                int* ncalled_out, double* beta_out, double* se_out, double* p_out,
                double* log10p_out = nullptr);

// Score test for the dosage effect with the information corrected for genotype
// uncertainty; one-step beta = U / I, se = 1 / sqrt(I), p = upper chi-squared(1)
// of U^2 / I. Returns 0, outputs untouched, when I is not a positive finite
// number or the estimate would explain at least the whole sum of squares
// (beta^2 V >= Syy with V = sum e - (sum g)^2 / n, or V <= 0).
int method_score(double df_offset, const dvec& p1, const dvec& p2, const dvec& y, double n,
                 double Syy, double* beta_out, double* se_out, double* p_out,
                 double* log10p_out = nullptr);

// Normal linear model with the genotype latent (prior p0, p1, p2), fitted by EM
// (at most 500 passes, converged when |ln(beta / beta_prev)| < 1e-6); likelihood
// ratio against the null normal, p upper chi-squared(1), se = |beta| / sqrt(LRT).
// Returns 0 without convergence.
int method_em(const dvec& y, const dvec& p0, const dvec& p1, const dvec& p2, int n, double Syy,
              int* nits_out, double* beta_out, double* se_out, double* p_out,
              double* log10p_out = nullptr);

// Gibbs sampler over genotypes, intercept, slope and variance; nsims sweeps with
// burnin discarded. Draws from the run's single generator. Outputs start at -999.
int method_mcmc(const dvec& y, const dvec& p0, const dvec& p1, const dvec& p2, int n, double Syy,
                double df_offset, double Sxx_offset, int nsims, int burnin, int* nkept_out,
                double* beta_out, double* se_out, double* p_out, double* log10p_out = nullptr);

// OLS of the raw phenotype Y on covariates, intercept, centred dosage d and d times
// the first covariate; t test of the product term with N - (nc + 3) df.
int method_interaction(const dvec& Y, const dvec& d, const double* X, const double* W,
                       const double* w, int n, double Syy_raw, int nc, double* beta_out,
                       double* se_out, double* p_out, double* log10p_out = nullptr,
                       interaction_work* work = nullptr);

// Same model with HC0 sandwich standard errors for the SNP and interaction terms.
int method_robust(const dvec& Y, const dvec& d, const double* X, const double* W, const double* w,
                  int n, double Syy_raw, int nc, double* ibeta_out, double* ise_out,
                  double* ip_out, double* sbeta_out, double* sse_out, double* sp_out,
                  double* cov_out, double* ilog10p_out = nullptr,
                  double* slog10p_out = nullptr, interaction_work* work = nullptr);

// Logistic regression of the binary trait b by Fisher scoring with step
// halving. prefit: covariates and intercept only, from zeros, result copied
// into coef. Otherwise the SNP column g is added, starting from coef (from
// zeros when the fit cannot start there), in column nc + 1 of X (which X then
// must have room for; with a work area, of its own copy of X). Returns the
// iteration count (>= 1), 0 on failure (no convergence within 19 iterations, as
// under separation, or a singular information). With `offset` (one value per
// individual) the linear predictor is offset + X beta, as in R's
// glm(..., offset = offset).
int method_logistic(const ivec& b, const dvec& g, int n, double* X, int nc, double* coef,
                    bool prefit, double* beta_out, double* se_out, double* p_out,
                    double* log10p_out = nullptr, logistic_work* work = nullptr,
                    const double* offset = nullptr);

// Probability-weighted median of v with weights w.
double fuzzy_median(const dvec& v, const dvec& w, poe_work* work = nullptr);

// Parent-of-origin dispersion test; one-sided p with N - 1 df. Always returns 1.
int method_poe(const dvec& p0, const dvec& p1, const dvec& p2, const dvec& y, double n,
               double* beta_out, double* se_out, double* p_out, double* varAA_out,
               double* varAB_out, double* varBB_out, double* log10p_out = nullptr,
               poe_work* work = nullptr);

// Joint OLS of y on the k dosage columns of X (marker-major, k blocks of n);
// markers without variation are left out. Returns false when A = Z'Z is singular.
bool method_multiSNP(const dvec& y, const dvec& X, int n, int k, double df_offset, dvec& beta,
                     dvec& se, dvec& p, double& explVar, double& explVarAdj,
                     dvec* log10p = nullptr);
// The same fit of the view's phenotype (its n and df offset).
bool method_multiSNP(const trait_view& v, const dvec& X, int k, dvec& beta, dvec& se, dvec& p,
                     double& explVar, double& explVarAdj, dvec* log10p = nullptr);

// Fisher-Yates style shuffle of idx with N - 1 unif_rand draws (nothing when N < 2).
void shuffle_index(std::vector<int>& idx);

// Synthetic phenotype with a known effect B per copy of a genotype drawn from the
// marker's probabilities (q0 = p0, q01 = p0 + p1); both y and G centred.
void synthetic(double* y_out, const dvec& y_base, double* g_out, const dvec& q0, const dvec& q01,
               int n, const ivec& idx, double B, double* Syy_out, double* Sxx_out);
