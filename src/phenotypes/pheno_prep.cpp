// Phenotype preparation: column summaries, tied-value warning, residuals of the
// phenotype on the covariates and an intercept, and quantile normalisation of
// the residuals (normal scores at Blom's plotting positions with mid-ranks).
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "console.h"
#include "error.h"
#include "exit_status.h"
#include "lapack.h"
#include "phases.h"
#include "pheno.h"
#include "rmath.h"

namespace {

// Sort record of one individual.
struct pheno {
  int index;
  double value;
};

struct phenoLess {
  bool operator()(const pheno& a, const pheno& b) const { return a.value < b.value; }
};

std::vector<pheno> sorted_records(const double* v, int n) {
  std::vector<pheno> r(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) r[i] = {i, v[i]};
  std::sort(r.begin(), r.end(), phenoLess());
  return r;
}

// A column counts as collinear with the columns before it when what is left of
// it after them (its Cholesky pivot) is below this fraction of its own length.
// Working on the cross products squares the condition of the problem, so a
// column that is an exact combination of the others keeps, through rounding
// alone, a pivot of order 1e-8 of its length; real covariates are far above.
constexpr double collinear_tolerance = 1e-5;

// A trait of at most two values (a case/control coding) is all ties: the
// warning would say nothing about it.
void warn_ties(const double* y, int n) {
  const std::vector<pheno> r = sorted_records(y, n);
  int distinct = 0;
  for (int l = 0; l < n && distinct <= 2; ++l) distinct += l == 0 || r[l].value != r[l - 1].value;
  if (distinct <= 2) return;
  std::vector<std::string> lines;
  for (int l = 0; l < n;) {
    int m = 1;
    while (l + m < n && r[l + m].value == r[l].value) ++m;
    if (m >= 2)
      lines.push_back("! warning : " + std::to_string(m) + " individuals have identical phenotype " +
                      console::num(r[l].value));
    l += m;
  }
  if (!lines.empty()) {
    lines.push_back("! warning : are you coding missing data using `special' values ?");
    lines.push_back("!         : see documentation for --missing-code and --ignore-ties options");
    console::warning(lines);
  }
}

}  // namespace

void print_summary(const std::string& what, const double* x, int n) {
  double sum = 0;
  double lo = n > 0 ? x[0] : NAN, hi = lo;
  for (int i = 0; i < n; ++i) {
    sum += x[i];
    lo = std::min(lo, x[i]);
    hi = std::max(hi, x[i]);
  }
  const double mean = sum / n;
  // The variance with divisor n, from the deviations about the mean (the one-pass
  // form loses digits to cancellation); a constant column has s.d. 0 exactly.
  double dev = 0;
  for (int i = 0; i < n; ++i) dev += (x[i] - mean) * (x[i] - mean);
  const double var = lo == hi ? 0.0 : dev / n;
  console::line(what + "has mean " + console::num(mean) + " s.d. " + console::num(std::sqrt(var)) + " and range " +
                console::num(lo) + " to " + console::num(hi));
}

void print_summary(const double* x, int n) { print_summary(std::string(), x, n); }
void print_summary(const std::vector<double>& x, int n) { print_summary(x.data(), n); }

int normal_residuals(double* resid, const double* y, int N, const double* X, double* XtX, double* Xty,
                     int P, int L, double* rss) {
  std::fill(XtX, XtX + static_cast<size_t>(L) * L, 0.0);
  std::fill(Xty, Xty + L, 0.0);
  const size_t n = static_cast<size_t>(N);
  for (size_t i = 0; i < n; ++i) {
    for (int j = 0; j < P; ++j) {
      const double xij = X[j * n + i];
      for (int k = 0; k < P; ++k) XtX[static_cast<size_t>(j) * L + k] += xij * X[k * n + i];
      Xty[j] += xij * y[i];
    }
    resid[i] = y[i];
  }

  // Solve on copies so that the workspace keeps the sums.
  std::vector<double> a(static_cast<size_t>(P) * P), beta(Xty, Xty + P);
  for (int j = 0; j < P; ++j)
    for (int k = 0; k < P; ++k) a[static_cast<size_t>(j) * P + k] = XtX[static_cast<size_t>(j) * L + k];
  const char lower = 'L';
  const int one = 1;
  int info = 0;
  dposv_(&lower, &P, &one, a.data(), &P, beta.data(), &P, &info);
  if (info != 0) return 0;
  // A positive pivot can still be rounding noise: column j is collinear with the
  // columns before it when its Cholesky pivot (the length of what the earlier
  // columns leave of it) is negligible beside its own length.
  for (int j = 0; j < P; ++j) {
    const double pivot = a[static_cast<size_t>(j) * P + j];
    const double length = std::sqrt(XtX[static_cast<size_t>(j) * L + j]);
    if (!(pivot > collinear_tolerance * length)) return 0;
  }

  const char no_trans = 'N';
  const double minus_one = -1.0, plus_one = 1.0;
  dgemv_(&no_trans, &N, &P, &minus_one, X, &N, beta.data(), &one, &plus_one, resid, &one);
  double s = 0;
  for (size_t i = 0; i < n; ++i) s += resid[i] * resid[i];
  *rss = s;
  return 1;
}

namespace {

// The preparation with the phenotype's console label (its selector).
bool preprocess(const io_spec& cfg, const std::string& label, const double* y, int N, const double* X,
                double* XtX, double* Xty, int nc, int L, std::vector<double>& resid, std::vector<double>& qq,
                double* syy_raw, double* rss, double* syy_qq, error_record& why) {
  // Each failure ends the run with the status of its own.
  const auto failed = [&why](error_record e) {
    e.status = status_pheno_prep;
    why = std::move(e);
    return false;
  };
  if (N <= 0)
    return failed(
        error_record::make(error_class::inconsistent, "number of non-missing phenotypes is zero", "fatal error:"));
  const size_t n = static_cast<size_t>(N);

  print_summary("# phenotype [ " + label + " ] ", y, N);
  double s = 0;
  for (size_t i = 0; i < n; ++i) s += y[i] * y[i];
  *syy_raw = s;

  if (!cfg.ignore_ties) warn_ties(y, N);

  int j = 0;
  for (const auto& name : cfg.ncovar) {
    print_summary("# covariate [ " + name + " ] ", X + j * n, N);
    ++j;
  }

  std::vector<double> r(n);
  if (!normal_residuals(r.data(), y, N, X, XtX, Xty, nc + 1, L, rss))
    return failed(error_record::make(error_class::inconsistent, "could not compute residual phenotype", "error :")
                      .note("check for colinear covariates"));
  // Values so large that their squares overflow leave residuals that are not
  // numbers: every test would then write nan.
  if (!std::isfinite(*rss))
    return failed(error_record::make(error_class::inconsistent, "could not compute residual phenotype", "error :")
                      .note("phenotype or covariate values too large"));
  print_summary("# residual phenotype ", r.data(), N);
  resid.assign(r.begin(), r.end());

  // Normal scores of the residuals at Blom's positions (r - 3/8) / (N + 1/4),
  // tied values sharing their mid-rank, scaled by the robust spread
  // (interquartile range / 1.349) of the residuals.
  const std::vector<pheno> sorted = sorted_records(r.data(), N);
  const double scale =
      (sorted[static_cast<size_t>(N * 0.75)].value - sorted[static_cast<size_t>(N * 0.25)].value) * 0.7413011;
  qq.assign(n, 0.0);
  for (int l = 0; l < N;) {
    int m = 1;
    while (l + m < N && sorted[l + m].value == sorted[l].value) ++m;
    const double rank = l + (m + 1) / 2.0;
    const double score = qnorm5((rank - 0.375) / (N + 0.25), 0.0, 1.0, 1, 0) * scale;
    for (int k = l; k < l + m; ++k) qq[sorted[k].index] = score;
    l += m;
  }
  s = 0;
  for (size_t i = 0; i < n; ++i) s += qq[i] * qq[i];
  *syy_qq = s;

  if (cfg.qqnormal) {
    console::line("# performed quantile-normalisation with scale " + console::num(scale));
    print_summary("# quantile-normalised phenotype ", qq.data(), N);
  }
  return true;
}

int prepare(const io_spec& cfg, const std::string& label, trait_prep& t) {
  phenotype_data& ph = t.ph;
  ph.resid.assign(static_cast<size_t>(ph.n), 0.0);
  ph.qq.assign(static_cast<size_t>(ph.n), 0.0);
  const int L = ph.nc + 3;
  if (ph.XtX.size() < static_cast<size_t>(L) * L) ph.XtX.assign(static_cast<size_t>(L) * L, 0.0);
  if (ph.Xty.size() < static_cast<size_t>(L)) ph.Xty.assign(L, 0.0);
  error_record why;
  if (!preprocess(cfg, label, ph.y.data(), ph.n, ph.X.data(), ph.XtX.data(), ph.Xty.data(), ph.nc, L, ph.resid,
                  ph.qq, &ph.syy_raw, &ph.rss, &ph.syy_qq, why))
    return report(why);
  return status_ok;
}

}  // namespace

bool preprocess_phenotype(const io_spec& cfg, const double* y, int N, const double* X, double* XtX,
                          double* Xty, int nc, int L, std::vector<double>& resid,
                          std::vector<double>& qq, double* syy_raw, double* rss, double* syy_qq,
                          error_record& why) {
  return preprocess(cfg, cfg.npheno, y, N, X, XtX, Xty, nc, L, resid, qq, syy_raw, rss, syy_qq, why);
}

int prepare_phenotypes(run_state& st) { return prepare(st.cfg, st.cfg.npheno, st); }

int prepare_phenotypes(const io_spec& cfg, trait_prep& t) { return prepare(cfg, t.selector, t); }
