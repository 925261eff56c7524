// The binary test of one marker: the logistic fit of the case/control trait
// on the covariates and the centred dosage and, with --firth or --spa, its
// fallback where that fit is weak (its p below the fallback's threshold) or
// failed (separation, a singular information).
#pragma once

#include <vector>

struct run_switches;
struct binary_state;
struct logistic_work;
struct firth_work;
struct spa_work;

// The dosage a binary test tests and the scratch it works in (those of the
// individuals of the trait's group).
struct binary_scratch {
  const std::vector<double>& d;
  logistic_work& logit;
  firth_work& firth;
  spa_work& spa;
};

// The values of a row of the binary test and the fit they come from.
struct binary_outcome {
  bool ok = false;         // false: the row gets the NA form
  int nits = 0;            // updates of the fit
  double beta = 0, se = 0, p = 0;
  double log10p = 0;       // -log10 p, under --log10p
  const char* fit = "";    // "logistic", "firth" or "spa"
};

// Tests the centred dosage w.d (n individuals, nc covariates) against the
// trait's prefit, in w's scratch areas. The rules:
// - the logistic fit gives the row unless a fallback is on and the fit failed,
//   its threshold is 1, or its p is below the threshold;
// - Firth: the Firth fit's updates, beta, se from the information at the
//   penalised estimate and the penalised likelihood-ratio p;
// - saddle point: its p, the logistic beta (or, where the logistic fit failed,
//   the one-step estimate s / V from the null, one update) and se = |beta| /
//   sqrt(chisq) with chisq the chi-squared(1) statistic of that p, so that
//   (beta / se)^2 is the chi-squared of the reported p (where chisq is 0, the
//   se of the logistic fit, or 1 / sqrt(V));
// - a fallback that fails gives the NA form, never the logistic row nor p = 1.
void binary_test(const run_switches& sw, const binary_state& bin, int nc, int n, const binary_scratch& w,
                 binary_outcome* out);
