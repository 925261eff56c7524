// Exit statuses of a run. Only run() chooses one; every phase returns its status.
#pragma once

enum exit_status : int {
  status_ok = 0,
  status_fatal = 1,             // every fatal or internal error not listed below
  status_kludge_failed = 56,    // missing-genotype repair left individuals unrepaired
  status_pheno_prep = 100,      // phenotype preparation failed 
  status_logistic_prefit = 250, // covariate-only logistic model did not fit
  status_binary_constant = 500, // binary trait without variation (a shell sees 244)
};

// Returned by a phase that ended the run successfully before the scan
// (--help, --version): run() turns it into status 0.
constexpr int status_stop_ok = -1;
