// One trait of the run: what the run derives from its phenotype column before
// the scan.
#pragma once

#include <string>
#include <vector>

#include "dosage_adjust.h"
#include "mixture.h"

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
};

// Everything the run derives from one trait before the scan: its analysed
// individuals, phenotype versions and covariates, the permutation store, the
// mixture fit, the binary prefit and the covariate basis of the adjusted
// dosage. Filled by the preparation phases, read-only during the scan except
// for the permutation index, the last slot of the store and that slot's y'My,
// which the ordered lane of the scan changes in marker order.
struct trait_prep {
  phenotype_data ph;
  perm_state perm;
  mixture_model mix;
  binary_state bin;
  dosage_adjustment adj;            // --adjust-dosage: covariate basis and y'My of the versions
};
