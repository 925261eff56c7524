// One trait of the run: what the run derives from its phenotype column before
// the scan (trait_prep), and the views of it that the tests take (trait_view).
// docs/architecture-traits.md describes who owns what and how further traits
// join the run.
#pragma once

#include <string>
#include <vector>

#include "binary_fits.h"
#include "dosage_adjust.h"
#include "loco_pred.h"
#include "mixture.h"

struct run_switches;

// Phenotype arrays after reading (hand-over) and preparation.
struct phenotype_data {
  int n = 0;                        // N, analysed individuals
  int nc = 0;                       // covariate count
  std::vector<char> include;        // inclusion flags, one per data line of the phenotype file
  std::vector<std::string> covar_names;  // selector text of each covariate, in --ncovar order
  std::vector<double> y;            // phenotype as read, length N
  std::vector<double> raw;          // copy of y kept for the interaction and binary tests
  std::vector<double> X;            // N x (nc + 3), column-major: covariates, intercept, 2 work columns
  std::vector<double> XtX;          // (nc + 3) x (nc + 3) cross-product workspace
  std::vector<double> Xty;          // nc + 3 right-hand side workspace
  std::vector<double> resid;        // residual ("normal") phenotype
  std::vector<double> qq;           // quantile-normalised residuals ("qqnormal")
  double syy_raw = 0;               // sum of squares of y
  double rss = 0;                   // residual sum of squares (normal Syy)
  double syy_qq = 0;                // sum of squares of qq
};

// Store of phenotype vectors: slot 0 is the normal phenotype read by every
// normal-version test; slots 1..R hold permuted copies.
struct perm_state {
  std::vector<std::vector<double>> store;
  std::vector<int> idx;             // permutation index, shuffled in place, never reset
  int R = 0;
  double syy = 0;                   // Syy of every slot: a permutation keeps the sum of squares
};

struct binary_state {
  std::vector<int> trait;           // 1 when phenotype >= threshold
  std::vector<double> coef;         // prefit coefficients: covariates then intercept
  // Logit-scale offset of the individuals (predictions of another model, one
  // per analysed individual) that the Firth fits and the saddle-point null
  // take; empty for none.
  std::vector<double> offset;
  spa_null spa;                     // --spa: the covariate-only fit of the saddle point
  const double* offset_or_null() const { return offset.empty() ? nullptr : offset.data(); }
};

// Everything the run derives from one trait before the scan: its analysed
// individuals, phenotype versions and covariates, the permutation store, the
// mixture fit, the binary prefit and the covariate basis of the adjusted
// dosage. Filled by the preparation phases, read-only during the scan except
// for the permutation index, the last slot of the store and that slot's y'My,
// which the ordered lane of the scan changes in marker order.
struct trait_prep {
  // The trait's column: the selector as the command line gave it (the label
  // of its console lines) and the column's name in the header (the name of
  // its results file in a run of several traits).
  std::string selector = "1";
  std::string name;
  long long found = 0;              // non-missing values of the trait's column
  phenotype_data ph;
  perm_state perm;
  mixture_model mix;
  binary_state bin;
  dosage_adjustment adj;            // --adjust-dosage: covariate basis and y'My of the versions
  // --pred: the trait's leave-one-chromosome-out predictions of its analysed
  // individuals, the trait as read, and the chromosome the preparation above
  // is for (0: none, the trait as read).
  struct loco_part {
    loco_predictions pred;
    std::vector<double> y;
    int chromosome = 0;
  } loco;
  // The state of the generator between this trait's draws, in a run of
  // several traits: each trait draws from its own stream, started from
  // --sim-seed like the run of that trait alone.
  unsigned int seed[2] = {1, 1};
};

// One phenotype version of one trait as a test sees it. A view owns nothing:
// it points into its trait (or, for the synthetic phenotype of --test-beta,
// into the marker's work area), is built in a few loads and is passed by
// const reference to every test of the column table and to the multi-marker
// fit.
struct trait_view {
  const trait_prep* trait = nullptr;       // raw phenotype, covariates, binary prefit, score terms
  const char* version = "";                // "normal" or "qqnormal"
  const std::vector<double>* y = nullptr;  // the phenotype of the n analysed individuals, mean zero
  double syy = 0;                          // sum of squares of y
  double ss = 0;                           // y'My, its residual sum of squares on the covariates
                                           // and the intercept (only when adj is set)
  int n = 0;
  double df_offset = -2;                   // regression df = n + df_offset: covariates already removed
  // The permuted copies of y (the normal version only). The mean test of a
  // view with a store keeps its outcome for the permutation columns.
  const perm_state* perm = nullptr;
  // The mixture the mixture tests take as error distribution (normal version
  // with --mixture): the trait's fit, or the fit refitted to a synthetic y.
  const mixture_params* mix = nullptr;
  // Covariate basis of the mean test's adjusted dosage (--adjust-dosage with
  // covariates); null: the mean test regresses on the centred dosage.
  const dosage_adjustment* adj = nullptr;
};

// The residual phenotype (slot 0 of the store) with its permutations and mixture fit.
trait_view normal_view(const run_switches& sw, const trait_prep& t);
// The quantile-normalised residuals.
trait_view qqnormal_view(const run_switches& sw, const trait_prep& t);
// A synthetic phenotype y drawn for one marker from the trait of `normal`,
// with its sum of squares, its y'My and the mixture refitted to it (null
// without --mixture). It has no permutations of its own.
trait_view synthetic_view(const trait_view& normal, const std::vector<double>& y, double syy,
                          double ss, const mixture_params* refit);
