// Scratch space of the per-marker tests. Each worker of the scan owns one set
// (inside its marker_work); a test given none builds a temporary, which only
// tests and one-off callers do. Every vector grows to the sizes of the run on
// the first marker and is reused after that, so a marker allocates nothing.
#pragma once

#include <cstdint>
#include <vector>

struct interaction_work {
  std::vector<double> ZtZ;     // Z'Z, kept unfactored
  std::vector<double> factor;  // copy handed to the Cholesky solver
  std::vector<double> rhs;     // K x 3 right-hand sides / solutions
  std::vector<double> tmp;     // K x 3 products
  std::vector<double> Z;       // N x K design (robust variance only)
  std::vector<double> fit;     // N fitted values, then squared residuals
  std::vector<double> meat;    // K x K
};

struct logistic_work {
  std::vector<double> beta, trial, step;      // K: estimate, its update, the update's step
  std::vector<double> grad, grad_trial;       // K: score at beta and at trial
  std::vector<double> eta, mu, eta_trial, mu_trial, wt;  // N
  std::vector<double> info;                   // K x K
  std::vector<double> X;       // the design: covariates, intercept, the SNP column
};

struct poe_work {
  std::vector<double> sorted;
  std::vector<std::uint64_t> order;
  std::vector<double> dist;    // |L_j - R_j| per sorted position
  std::vector<double> z;       // standardised phenotype
  std::vector<double> dev;     // absolute deviations from the expected median
};

// Covariate-adjusted dosage (--adjust-dosage) of the marker.
struct dosage_scratch {
  std::vector<double> d;       // adjusted dosage
  std::vector<double> coef;    // nc projections
  double sxx = 0;              // sum of squares of d
};
