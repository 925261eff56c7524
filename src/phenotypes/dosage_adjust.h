// Covariate adjustment of the dosage for the mean test (--adjust-dosage).
//
// The normal phenotype has the covariates regressed out, the dosage does not:
// a covariate correlated with the marker then biases the slope toward zero.
// Regressing the covariates (and the intercept) out of the dosage as well gives
// the slope, standard error and p-value of the joint least-squares model
// phenotype ~ covariates + dosage (Frisch-Waugh-Lovell): beta = d*'y / d*'d*
// for the adjusted dosage d*, and the residual sum of squares is
// y'My - beta^2 d*'d*, with M the residual projection of the covariates and
// the intercept, on N - nc - 2 degrees of freedom.
#pragma once

#include <vector>

#include "method_work.h"

struct run_state;
struct run_switches;
struct trait_prep;

struct dosage_adjustment {
  int n = 0, nc = 0;
  std::vector<double> q;        // n x nc orthonormal basis of the centred covariates
  std::vector<double> slot_ss;  // y'My of each slot of the phenotype store
  double ss_qq = 0;             // y'My of the quantile-normalised phenotype
};

// Builds the basis from the nc covariate columns of the column-major n-row
// matrix X and sizes every work vector. False when the covariates are
// collinear with each other or with the intercept.
bool build_dosage_adjustment(const double* X, int n, int nc, dosage_adjustment& a);

// Sizes the scratch vectors for the basis.
void size_dosage_scratch(const dosage_adjustment& a, dosage_scratch& w);

// w.d = d with its mean and the covariates regressed out; w.sxx = its sum of
// squares. Both are 0 when the covariates explain all but 1e-10 of the centred
// dosage's sum of squares (the test then has nothing to test). Allocates
// nothing once w is sized.
void adjust_dosage(const dosage_adjustment& a, dosage_scratch& w, const double* d);

// Residual sum of squares of y on the covariates and the intercept (y'My).
// Allocates nothing once w is sized.
double residual_ss(const dosage_adjustment& a, dosage_scratch& w, const double* y);

// True when the mean test regresses on the adjusted dosage: --adjust-dosage
// with at least one covariate (without covariates it changes nothing).
bool dosage_adjusted(const run_switches& sw, const trait_prep& t);
bool dosage_adjusted(const run_state& st);

// Before the scan, after the phenotype store is filled: the basis and y'My of
// every slot and of the quantile-normalised phenotype, for one trait or the
// run state's own. Returns an exit status.
int setup_dosage_adjustment(const run_switches& sw, trait_prep& t);
int setup_dosage_adjustment(run_state& st);
