// Mixture-model analysis of the residual phenotype.
//
// The residual phenotype is modelled as a K-component normal mixture, fitted by
// EM before the scan; the mixture tests use it as the error distribution.
// Everything the run keeps about the mixture lives in mixture_model.
//
// Vectors marked "in" are read only and taken by const reference (the tests run
// for every marker and must not copy); vectors marked "in/out" are updated in
// place. Scalar results come back through pointers.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

struct io_spec;
struct run_state;
struct run_switches;
struct trait_prep;
struct marker_data;

// Scratch space of the per-marker tests, grown once to the sizes K needs and
// then reused, so that a test allocates nothing per marker (each work area of
// the scan has its own).
struct mixture_work {
  std::vector<double> prec;   // K: relative precisions (sigma_1 / sigma_k)^2
  std::vector<double> ivar;   // K: 1 / sigma_k^2
  std::vector<double> dens;   // 3K: per-genotype, per-component density terms
  std::vector<double> s0, s1, s2;  // K: sums of the E step of a refit
  // Where a test's console messages go (error blocks, as console::error
  // writes them) when it runs inside the scan; null: straight to the console.
  std::string* errors = nullptr;
  void reserve_for(int K);
  // reserve_for(K), then prec from the components' standard deviations s.
  void set_precisions(const std::vector<double>& s, int K);
};

// The parameters the mixture tests take: K weights, means and standard
// deviations, and the null location alpha.
struct mixture_params {
  std::vector<double> weights, means, sds;
  double alpha = 0;
};

// A trait's mixture: the fitted parameters (weights, means, sds, alpha), the
// copy taken after set-up, from which a refit to a synthetic phenotype starts,
// and the score terms computed from the fit before the scan.
struct mixture_model : mixture_params {
  std::vector<double> saved_weights, saved_means, saved_sds;  // copy taken after set-up
  std::vector<double> U, V;   // per-individual score terms (n each), filled with --method-score
};

// ---- Fitting -------------------------------------------------------------

// One EM run from the start values in weights/means/sds (in/out), responsibilities
// on the log scale. Returns true on convergence; a component whose standard
// deviation falls to 0 or below 1e-6 of the phenotype's (sqrt of the mean of
// y^2), or whose variance comes out negative from rounding, stops the run with
// *degenerate = true and its mean in *degenerate_mean (an empty component,
// variance NaN, does not).
// *iterations is written on convergence.
bool do_fit(const std::vector<double>& y, int n, std::vector<double>& weights,
            std::vector<double>& means, std::vector<double>& sds, int K, bool centred,
            bool* degenerate, double* degenerate_mean, int* iterations, int max_iterations);

// Multi-start search (50 EM runs, random starts from the run's generator); the
// best converged run is copied to the outputs (K elements each). Reads only
// cfg.progress. Returns true when some run converged.
bool fit_mixture(const std::vector<double>& y, int n, double rss, int K, bool centred,
                 std::vector<double>& weights, std::vector<double>& means,
                 std::vector<double>& sds, const io_spec& cfg, bool report);

// One EM run (at most 500 passes, plain densities) from the given values (in/out),
// with its own console report when report is true. Returns true on convergence;
// a component collapsing as in do_fit (below 1e-6 of sqrt(rss / n)) makes it
// fail at once, its mean reported as a degenerate mean.
bool refit_mixture(const std::vector<double>& y, int n, double rss, int K, bool centred,
                   std::vector<double>& weights, std::vector<double>& means,
                   std::vector<double>& sds, bool report, mixture_work* work = nullptr);

// Reads start values from cfg.mix_hint_file into the three vectors (K elements
// each). Returns true only when every pi, mu and sigma of components 1..K was given.
bool read_mix_hint(const io_spec& cfg, int K, std::vector<double>& weights,
                   std::vector<double>& means, std::vector<double>& sds);

// ---- Null model and set-up -------------------------------------------------

// EM estimate of a common shift alpha of the fixed mixture. Outputs written only
// on convergence (true).
bool method_mix_null(const std::vector<double>& y, int n, int K, const std::vector<double>& weights,
                     const std::vector<double>& means, const std::vector<double>& sds,
                     int* passes_out, double* alpha_out, double* gain_out, bool report,
                     mixture_work* work = nullptr);

// Mixture set-up phase (fit or hint file + refit, null model, saved copy of the
// parameters, score precomputation) of one trait, or of the run state's own
// trait. Returns the exit status of the phase.
int setup_mixture(const io_spec& cfg, const run_switches& sw, trait_prep& t);
int setup_mixture(run_state& st);

// ---- Association tests -----------------------------------------------------

// EM regression of y on the centred dosage d with mixture errors, likelihood ratio
// against the null at alpha0. Outputs written only on success (true). work may be
// null (a temporary is then used).
bool method_mean_mix(const std::vector<double>& y, const std::vector<double>& d, int n, int K,
                     const std::vector<double>& weights, const std::vector<double>& means,
                     const std::vector<double>& sds, double alpha0, int* nits_out,
                     double* beta_out, double* se_out, double* p_out,
                     mixture_work* work = nullptr, double* log10p_out = nullptr);

// Per-individual first and second log-density derivatives for a phenotype shift:
// U and V (n elements each, already sized). Returns 1.
int precompute_score_mix(std::vector<double>& U, std::vector<double>& V,
                         const std::vector<double>& y, int n, const std::vector<double>& weights,
                         const std::vector<double>& means, const std::vector<double>& sds, int K);

// One-step score test of the dosage effect with the intercept profiled out.
// Returns 0, outputs untouched, when the observed information of (alpha, beta)
// is not positive definite (-H_aa or the profiled -Delta / H_aa not a positive
// finite number); 1 otherwise.
int method_score_mix(const std::vector<double>& p1, const std::vector<double>& p2, int n,
                     const std::vector<double>& U, const std::vector<double>& V,
                     double* beta_out, double* se_out, double* p_out,
                     double* log10p_out = nullptr);

// Newton-Raphson maximisation over (alpha, beta) with the genotype latent, step
// halving and an EM fallback whose end point is scored and iterated from;
// likelihood ratio against the null at alpha0. When nothing improves on the
// null point: statistic 0, beta 0, se 1 / sqrt(profiled information) if the
// Hessian there is negative definite, failure otherwise. Outputs written only
// on success (true).
bool method_newton_mix(const std::vector<double>& y, const std::vector<double>& p0,
                       const std::vector<double>& p1, const std::vector<double>& p2, int n, int K,
                       const std::vector<double>& weights, const std::vector<double>& means,
                       const std::vector<double>& sds, double alpha0, int* nits_out,
                       double* beta_out, double* se_out, double* p_out,
                       mixture_work* work = nullptr, double* log10p_out = nullptr);

// A number on the console in the default stream format, with not-a-number
// spelled "nan" whatever its sign bit: std::cout << mix_num(x).
struct mix_num {
  double v;
};
std::ostream& operator<<(std::ostream& os, mix_num x);

// The console line of mixture component k (from 0): "#   pi1 = ... mu1 = ...
// sigma1 = ...".
std::string component_line(int k, double weight, double mean, double sd);
