// Run configuration: the io_spec record and the analysis switches, filled once
// by the command line and read-only for the rest of the run (apart from the
// --method-interaction adjustment and the scan's current file name).
#pragma once

#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "geno_range.h"

struct io_spec {
  std::list<std::string> geno_files;  // each --geno appends; read-only after the command line
  std::string geno_file;              // name of the genotype file being scanned
  std::string pheno_file;
  std::string npheno = "1";           // column name, or data-column number
  bool npheno_set = false;            // --npheno was given
  std::vector<std::string> npheno_list;  // --npheno-list: the traits' selectors, in order
  bool npheno_all = false;            // --npheno-all: every data column that is not a covariate
  int pheno_id_cols = 3;              // reserved columns before the data columns (--pheno-id-cols)
  std::list<std::string> ncovar;      // covariate selectors, in command-line order
  bool ooops_line = false;
  bool missing_code_set = false;
  std::string missing_code;
  bool exclude_set = false;
  std::string exclude_file;
  bool ignore_ties = false;
  std::string out_file;
  std::string log_file;               // --log: a copy of the console
  bool progress = true;
  bool qqnormal = false;
  bool mix_hint_set = false;
  std::string mix_hint_file;
  std::string sample_file;            // --sample: identifiers of the .gen and BGEN individuals
  bool sample_override = false;       // --sample-override: the sample file's even where a BGEN file's own differ
  std::string vcf_field;              // --vcf-field GP or DS; empty: GP when declared, else DS
  char id_delim = 0;                  // --id-delim: splits a file's own identifiers in two
  std::vector<geno_range> ranges;     // --range, in command-line order
  // --pred: the list of each trait's leave-one-chromosome-out prediction file
  std::string pred_list;
  bool pred_skip_missing_chr = false; // --pred-skip-missing-chr: pass over markers of chromosomes without predictions
  std::string chr;                    // --chr: the chromosome of every marker of the .gen files
};

// The most threads --threads accepts.
constexpr int max_scan_threads = 1024;

struct run_switches {
  bool copy = false;
  std::string copy_file;
  bool copy_calls = false;
  bool copy_dose = false;
  bool sumstats = false;        // --sumstats: one test's summary statistics, GWAS-SSF layout
  std::string sumstats_file;
  std::string sumstats_test;    // --sumstats-test: its column group; empty: the run's first test
  bool compute_rsqhat = false;
  bool compute_alphahat = false;
  bool compute_maf = false;
  bool compute_counts = false;  // individuals with genotype information, frequency of B
  bool test_hw = false;
  bool log10p = false;          // p-value columns as -log10 p
  bool adjust_dosage = false;   // mean test: covariates regressed out of the dosage too
  bool normal = true;
  bool mixture = false;
  int mixture_components = 0;
  bool qqnormal = false;
  bool method_call = false;
  bool method_mean = false;
  bool method_score = false;
  bool method_ml = false;
  bool method_mcmc = false;
  bool method_poe = false;
  bool method_multisnp = false;
  bool method_binary = false;
  double binary_threshold = 0;
  // Fallbacks of the binary test where the logistic p is below the threshold
  // (or the logistic fit failed): Firth regression, or the saddle-point
  // p-value of the score. A threshold of 1 sends every marker to the fallback.
  bool firth = false;
  double firth_threshold = 0.05;
  bool firth_threshold_set = false;
  bool spa = false;
  double spa_threshold = 0.05;
  bool spa_threshold_set = false;
  bool method_interaction = false;
  bool method_robust = false;
  double call_thresh = 0.9;
  int sim_seed[2] = {1, 1};
  bool test_beta = false;
  double test_beta_value = 0;
  bool mix_centered = false;
  int sim_num = -999;  // unset
  int threads = 0;     // threads of the single-marker scan; 0: the CPUs the process may run on
  bool besag_clifford = false;
  int bc_hits = 0;
  int bc_max = 0;
  bool perm_verbose = false;
  int perm_count = 0;
  bool only = false;
  std::string only_file;
  bool loci = false;
  std::string loci_file;
};
