// Mixture-model analysis of the residual phenotype.
//
// The residual phenotype is modelled as a K-component normal mixture, fitted by
// EM before the scan; the mixture tests use it as the error distribution.
// Everything the run keeps about the mixture lives in mixture_model.
#pragma once

#include <vector>

struct mixture_model {
  std::vector<double> weights, means, sds;              // fitted parameters, K each
  std::vector<double> saved_weights, saved_means, saved_sds;  // copy taken after set-up
  double alpha = 0;                                     // null location
};

struct run_state;
struct marker_data;

// Mixture set-up phase (fit or hint file + refit, null model, score precomputation).
// Returns the exit status of the phase (0 on success).
int setup_mixture(run_state& st);

// Results blocks of the mixture tests, each appending its values or "NA" tokens.
void write_mixture_mean_block(run_state& st, marker_data& m);
void write_mixture_score_block(run_state& st, marker_data& m);
void write_mixture_ml_block(run_state& st, marker_data& m);
