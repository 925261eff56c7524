// Phenotype file reader and phenotype preparation.
#pragma once

#include <list>
#include <string>
#include <vector>

#include "config.h"
#include "error.h"

struct id_matching;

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
