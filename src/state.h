// Everything the entry point owns for one run, and the per-marker working data.
// Allocated once before the scan; the per-marker vectors are overwritten for
// every marker and never reallocated inside the scan loop.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "config.h"
#include "geno_inputs.h"
#include "marker_data.h"
#include "dosage_adjust.h"
#include "mixture.h"
#include "output.h"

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
  double syy = 0;                   // Syy of slot 0 (replaced per marker under --test-beta)
};

struct binary_state {
  std::vector<int> trait;           // 1 when phenotype >= threshold
  std::vector<double> coef;         // prefit coefficients: covariates then intercept
};

struct loci_entry {
  std::string marker;
  std::string locus;
  int number = 0;
};

struct scan_totals {
  std::int64_t total_records = 0;
  double file_elapsed = 0;          // processor seconds spent on the current file
  double elapsed = 0;               // accumulated processor seconds
  long last_clock = 0;              // clock() reading at the last checkpoint
};

// Where the outputs stood before the first record whose data end in the
// current gzip member of the file being read: should that member turn out to
// be damaged, the outputs are cut back to this point.
struct member_mark {
  int member = -1;                  // -1: no record of the file read yet
  text_out::point results, copy;
  std::int64_t record = 0;          // the record, and its id2
  std::string id2;
};

struct run_state {
  io_spec cfg;
  run_switches sw;
  phenotype_data ph;
  perm_state perm;
  mixture_model mix;
  binary_state bin;
  dosage_adjustment adj;            // --adjust-dosage: covariate basis and work vectors
  int interaction_covariate = 0;    // index of the covariate tested for interaction
  std::unordered_set<std::string> only_set;
  std::vector<loci_entry> loci;
  std::unordered_set<std::string> loci_markers;
  text_out results;
  text_out copy;
  member_mark member_start;
  scan_totals totals;
  std::list<geno_input> inputs;  // one per --geno, in order; the scan pops from the front
  id_matching matching;
};
