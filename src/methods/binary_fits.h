// Fits of the dosage logistic model for rare binary traits, where the Wald test
// of the plain fit is anti-conservative or the fit does not exist (separation):
//
// - Firth-penalised logistic regression (Firth 1993): the log-likelihood plus
//   half the log-determinant of the information, maximised over covariates,
//   intercept and dosage, and its penalised likelihood-ratio test (Heinze and
//   Schemper 2002), whose null maximises the same penalised likelihood, penalty
//   from the full design, with the dosage coefficient held at 0.
// - The saddle-point approximation (Lugannani and Rice 1980, as used for the
//   logistic score by Dey et al. 2017) to the null distribution of the
//   covariate-adjusted score of the dosage, from the covariate-only fit.
//
// Both take an optional per-individual offset on the logit scale, added to the
// linear predictor of every fit. Designs are column-major with n rows: columns
// 0 to nc - 1 the covariates, column nc the intercept (all ones), column nc + 1
// the dosage where a function says so. Nothing here allocates once its work
// area has grown to the run's sizes, and nothing keeps state between calls
// outside the work areas, so each worker of a scan owns one set.
#pragma once

#include <vector>

// ---- Firth-penalised logistic regression

// Limits of the fits. An update is the step I_ff^-1 U*_f of the free
// coefficients f (I the information X'WX of the full design, U* the modified
// score, or the plain score without the penalty); the fit has converged after
// an update whose squared length is at most firth_tolerance, and fails when
// firth_max_iterations updates do not get there. A step longer than
// firth_max_step in any coefficient is shortened to it, then halved, at most
// firth_max_halvings times, until the objective rises or its slope along the
// step at the trial point is still upwards.
constexpr int firth_max_iterations = 100;
constexpr double firth_tolerance = 1e-16;
// The information is not the curvature of the penalised likelihood: where the
// penalty's own curvature is large (a handful of carriers, imputed background
// dosages) its steps close in on the maximum only linearly, a few per cent per
// update. After firth_fisher_updates such updates a penalised fit that has not
// converged takes Newton steps instead, with the Hessian of l* from central
// differences of its analytic gradient, which converge in a few more.
constexpr int firth_fisher_updates = 20;
// See method_firth's full_start.
constexpr double firth_second_start_se = 3.0;
constexpr double firth_max_step = 5.0;
constexpr int firth_max_halvings = 40;

// The standard error reported with the Firth estimate.
enum class firth_se {
  // sqrt of the dosage diagonal element of I(beta)^-1, the information at the
  // penalised estimate (what brglm2 and the usual Firth programs report).
  information,
  // |beta| / sqrt(chisq), the se for which the Wald statistic (beta / se)^2
  // equals the penalised likelihood-ratio statistic; the information se when
  // the statistic is 0.
  likelihood_ratio,
};

struct firth_result {
  double beta = 0;        // dosage coefficient at the penalised maximum
  double se = 0;          // as chosen by firth_se
  double chisq = 0;       // 2 [l*(beta) - l*(beta0)], at least 0
  double p = 0;           // upper chi-squared(1) tail of chisq
  double log10p = 0;      // -log10 p from the log-scale tail
  int iterations = 0;     // updates of the full fit
  int null_iterations = 0;  // updates of the fit with the dosage held at 0
};

// Scratch of method_firth and fit_spa_null: every vector is sized on the first
// call and reused.
struct firth_work {
  std::vector<double> beta, beta0, beta2, step, trial, score;
  std::vector<double> eta, mu, nu, wt, root, resid;  // per individual; root = sqrt(wt)
  std::vector<double> A;                       // n x K: sqrt(w) X, then the hat factor
  std::vector<double> info;                    // K x K: X'WX, then its Cholesky factor
  std::vector<double> grad, hess;              // K and K x K: the Newton steps' gradient and -Hessian
};

// Grows the work area to n individuals and K coefficients (method_firth fits
// K = nc + 2), so that a scan sizes it once before its first marker.
void size_firth_work(firth_work* work, int n, int K);

// Maximises the logistic log-likelihood of y on the first K columns of X
// (eta = X beta + offset), penalised by log det(X'WX) / 2 over the same K
// columns when penalised is true, over the first nfree coefficients; the
// others stay at their values in beta. beta holds K starting values and
// receives the maximum; *objective the (penalised) log-likelihood there. Steps
// and limits as above. On return the work area holds the state at the
// maximum: mu, nu = 1 - mu and wt = mu nu per individual, and info the
// Cholesky factor L (lower triangle, leading dimension K) of X'WX. Returns
// the number of updates (at least 1), 0 on failure.
int logistic_newton(const int* y, const double* X, int n, int K, int nfree,
                    const double* offset, bool penalised, double* beta, double* objective,
                    firth_work* work);

// Firth-penalised logistic regression of y (0 or 1) on the covariates, the
// intercept and the dosage g, with the penalised likelihood-ratio test of the
// dosage coefficient.
//   y, g    n values each (g is usually the centred dosage; centring changes
//           neither beta, se nor p)
//   X       the design, with room for n more values after column nc: g is
//           copied into column nc + 1 (pass the work area's own copy, never a
//           design shared between workers)
//   offset  n logit-scale offsets, or nullptr for none
//   start   nc + 1 starting values of the covariate and intercept coefficients
//           (the covariate-only fit), or nullptr for zeros; the dosage starts
//           at 0
//   full_start  nc + 2 values (the plain logistic estimate, covariates to
//           dosage), or nullptr
// The fit with the dosage held at 0 runs first from start; the full fit starts
// from its maximum. l* can have more than one maximum (one carrier over a
// background of imputed dosages: a small beta, and a large one where the
// background dosages fit the trait as the plain estimate does); where the
// dosage coefficient of the full fit is more than firth_second_start_se of its
// se away from full_start's, the full fit runs again from full_start and the
// higher of the two maxima is kept. Returns true with *out written. Returns false, *out
// untouched, when either fit fails: the information is not positive definite
// (a monomorphic dosage, or one collinear with the covariates), no update
// raises the penalised likelihood before convergence, the limit of updates is
// reached, or a value is not finite. Never reports p = 1 for a failed fit.
bool method_firth(const int* y, const double* g, int n, double* X, int nc, const double* offset,
                  const double* start, firth_se se_kind, firth_result* out, firth_work* work,
                  const double* full_start = nullptr);

// Penalised log-likelihood l*(beta) = sum y eta - log(1 + exp(eta)) +
// log det(X'WX) / 2 of the first K columns of X (eta = X beta + offset); NaN
// when X'WX is not positive definite. For tests and one-off callers.
double firth_penalised_loglik(const int* y, const double* X, int n, int K, const double* offset,
                              const double* beta, firth_work* work);

// ---- saddle-point approximation to the score test

// Below this |z| = |s| / sqrt(V) the saddle point is near 0, where the
// Lugannani-Rice formula loses its digits to cancellation; the normal tail
// 2 Phi(-|z|) is used there, as the usual implementations do.
constexpr double spa_normal_below = 2.0;

// What the per-marker test needs from the covariate-only fit.
struct spa_null {
  int n = 0, K = 0;               // individuals; covariates + intercept
  std::vector<int> y;             // the trait
  std::vector<double> eta;        // linear predictor, offset included
  std::vector<double> mu, nu;     // fitted probabilities and 1 - mu
  std::vector<double> wt;         // mu (1 - mu)
  std::vector<double> C;          // n x K: X L^-T with L L' = X'WX, so that
                                  // X (X'WX)^-1 X'W g = C C' (w g)
  int iterations = 0;             // Newton updates of the fit
};

// Fits the logistic model of y on the covariates and intercept (columns 0 to
// nc of X) with the offset (nullptr for none) by Newton steps with the limits
// of the penalised fits, from zeros, and fills *out. Returns false, *out
// untouched, when the fit fails (as method_firth's fits fail).
bool fit_spa_null(const int* y, const double* X, int n, int nc, const double* offset,
                  spa_null* out, firth_work* work);

struct spa_result {
  double score = 0;     // s = sum g~ (y - mu)
  double var = 0;       // V = sum mu (1 - mu) g~^2
  double z = 0;         // s / sqrt(V)
  double p = 0;         // two-sided: P(S >= |s|) + P(S <= -|s|)
  double log10p = 0;    // -log10 p, from the log-scale tails
  bool saddle = false;  // false when the normal tail was used (|z| < spa_normal_below)
};

struct spa_work {
  std::vector<double> gt;  // covariate-adjusted dosage g~
  std::vector<double> u;   // K projections
};

// Grows the work area to n individuals and K = nc + 1 columns of the null fit.
void size_spa_work(spa_work* work, int n, int K);

// Saddle-point test of the dosage g (n values) against the null fit: the score
// s of g adjusted for the covariates, g~ = g - X (X'WX)^-1 X'W g, and the
// tails of S from its cumulant generating function under the null,
// K(t) = sum log(1 - mu + mu exp(t g~)) - t sum mu g~, by the Lugannani-Rice
// formula at the saddle point K'(t) = q, computed on the log scale so that
// log10p stays exact far below the smallest double. A tail beyond every
// outcome contributes 0; an s at the largest (smallest) outcome its exact
// probability. Returns false, *out untouched, when V is not a positive finite
// number (a monomorphic dosage, or one the covariates explain) or the saddle
// point cannot be found.
bool method_spa(const spa_null& null, const double* g, spa_result* out, spa_work* work);

// The chi-squared(1) statistic whose upper tail is exp(ln_p): with it the
// caller sets se = |beta| / sqrt(chisq) so that (beta / se)^2 matches a
// p-value that did not come from a Wald statistic. Exact for ln_p far below
// the log of the smallest double.
double chisq1_for_log_p(double ln_p);
