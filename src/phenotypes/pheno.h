// Phenotype file reader and phenotype preparation.
#pragma once

#include <list>
#include <string>
#include <vector>

#include "config.h"
#include "error.h"

struct id_matching;
struct run_state;
struct trait_prep;

// One trait's column as the phenotype file gave it.
struct trait_column {
  std::string selector;       // as the command line gave it (under --npheno-all: the column's name)
  std::string name;           // the column's name in the header
  std::vector<double> y;      // the phenotype of each individual analysed for it, in file order
  std::vector<char> include;  // one flag per data line: analysed for this trait
  long long found = 0;        // non-missing phenotypes
};

// The phenotype file as read for the run's traits.
struct pheno_reading {
  std::vector<trait_column> traits;
  int nc = 0;
  std::vector<double> covariates;  // nc values for each line analysed for some trait
  std::vector<int> covariate_row;  // per data line: its row of covariates, -1 when no trait analyses it
  long long covariates_found = 0;  // lines read with every covariate present
  int analysed = 0;                // individuals analysed for some trait
  std::vector<std::string> line_ids;  // with --pred: each data line's FID_IID ("" for a blank line)
};

// The traits' selectors: those of --npheno-list, or --npheno alone.
std::vector<std::string> trait_selectors(const io_spec& cfg);

// Reads the exclusion list and the phenotype file for every trait of the
// run (--npheno, --npheno-list or --npheno-all). An individual is analysed
// for a trait when its line is neither excluded nor left out, the trait's
// value is present and so is every covariate. Returns the number of
// individuals analysed for some trait, or 0 after a fatal message. With one
// trait it prints the counts that end the reading; with several, each
// trait's counts are printed with its preparation (report_trait_counts).
int read_phenotype_columns(const io_spec& cfg, pheno_reading& r, id_matching* match = nullptr);

// --pred: reads each trait's leave-one-chromosome-out predictions for its
// analysed individuals (their keys: line_ids of their data lines), leaves
// out those without a prediction on a chromosome the scan reaches, and sets
// the individuals the scan reads. Returns an exit status.
int attach_predictions(run_state& st, const std::vector<std::string>& line_ids);
// The chromosomes a scan with --pred reaches, as far as known before it:
// that of --chr, else those of --range (when each names one), else every
// chromosome of the prediction file.
struct loco_predictions;
std::vector<int> loco_scan_chromosomes(const io_spec& cfg, const loco_predictions& p);

// The counts of one trait of several: non-missing phenotypes, covariates,
// individuals analysed.
void report_trait_counts(const run_state& st, const trait_prep& t);

// Reads the exclusion list (when set) and the phenotype file. Appends the
// phenotype of every analysed individual to `phenotypes`, one inclusion flag
// per data line to `include`, and the covariate values of every analysed
// individual (in --ncovar order) to `covariates`; sets `ncovariates`.
// With `match` on (the genotype individuals have identifiers), the key of
// every data line is kept in match->line_keys and a line whose key no genotype
// individual has is left out like an excluded one (counted in
// match->left_out); duplicate keys and no match at all are fatal errors.
// Returns the number of analysed individuals, or 0 after a fatal message.
int read_phenotype_file(const io_spec& cfg, std::list<double>& phenotypes, std::list<bool>& include,
                        int& ncovariates, std::list<double>& covariates, id_matching* match = nullptr);

// Summaries, tied-value warning, residuals on the covariates and quantile
// normalisation. X is N x L column-major (covariates, intercept, two working
// columns), L = nc + 3; XtX (L x L) and Xty (L) are left holding the cross
// products of the covariate and intercept columns. Returns false with the
// error record in `why` (no individual, collinear or overflowing covariates).
bool preprocess_phenotype(const io_spec& cfg, const double* y, int N, const double* X, double* XtX,
                          double* Xty, int nc, int L, std::vector<double>& resid,
                          std::vector<double>& qq, double* syy_raw, double* rss, double* syy_qq,
                          error_record& why);

// Least-squares residuals of y on the first P columns of X (leading dimension N)
// through the normal equations; XtX (L x L) and Xty (L) keep the sums.
// Returns 1 on success, 0 when the covariates are (numerically) collinear.
int normal_residuals(double* resid, const double* y, int N, const double* X, double* XtX, double* Xty,
                     int P, int L, double* rss);

// Prints the line "WHAT has mean M s.d. S and range MIN to MAX" (WHAT ends
// with its blank; without it the line starts with "has"). The s.d. uses
// divisor n.
void print_summary(const std::string& what, const double* x, int n);
void print_summary(const double* x, int n);
void print_summary(const std::vector<double>& x, int n);
