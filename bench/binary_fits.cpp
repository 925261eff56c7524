// Driver of the binary-trait fits (src/methods/binary_fits.h) for the
// benchmarks: their speed per marker beside the plain logistic test, and the
// calibration of the three tests with the fallback rule on null markers.
//
//   binary_fits time N M [SEED]
//       N individuals (5% cases, two covariates) and M null markers made here;
//       microseconds per marker of the logistic test, the Firth fit and the
//       saddle-point test, each on every marker, and of the logistic test
//       with each fallback where its p is below 0.05 or it failed.
//   binary_fits scan PHENO GENO T [THRESHOLD]
//       PHENO and GENO as bench/gen_null writes them (no covariates); cases
//       are the individuals with y >= T. One line per marker: the minor
//       allele frequency of the dosages, the logistic beta and p, and the p
//       of the Firth and of the saddle-point fallback (applied where the
//       logistic p is below THRESHOLD, default 0.05, or the fit failed); NA
//       for a failed test.
//   binary_fits power N R OR MAF [SEED]
//       R replicates of N individuals with one marker of minor allele
//       frequency MAF (hard genotypes) and a trait with about 5% cases and
//       odds ratio OR per copy; the share of replicates reaching p < 5e-8 for
//       each of the three tests (a failed test does not reach it).
//   binary_fits power-data DIR N R OR MAF [SEED]
//       The same model as files for the program (bench/binary_power.sh):
//       DIR/pheno.txt with N individuals and a 0/1 trait y drawn once with
//       about 5% cases, DIR/geno.txt with R markers (hard genotypes), each
//       drawn given the trait from P(G | y) = P(y | G) P(G) / P(y), so that
//       every marker is a replicate of the model above given its cases.
//   binary_fits summary FILE MAF_LOW MAF_HIGH [CASES MIN_CASE_MAC]
//       From the lines of scan with MAF_LOW <= maf <= MAF_HIGH (and, given
//       CASES, an expected minor allele count among the cases 2 maf CASES of
//       at least MIN_CASE_MAC): per test the
//       markers, the share that failed, the share of p < 1e-4 (nominal 1e-4),
//       the genomic-control lambda (median chi-squared over its null median
//       0.4549) and the share of beta > 0 among the logistic p < 1e-3; each
//       share of p < 1e-4 with its 95% binomial (Clopper-Pearson) interval.
//   binary_fits interval K N
//       K of N as a share with its 95% Clopper-Pearson interval.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "binary_fits.h"
#include "method_work.h"
#include "methods.h"
#include "rmath.h"

namespace {

struct rng64 {  // splitmix64, as bench/gen_null.cpp
  unsigned long long x;
  double uniform() {
    unsigned long long z = (x += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    z ^= z >> 31;
    return (static_cast<double>(z >> 11) + 0.5) * 0x1.0p-53;
  }
  double normal() {
    return std::sqrt(-2 * std::log(uniform())) * std::cos(6.283185307179586 * uniform());
  }
};

// The three tests of one marker with the fallback rule; the design X has the
// run's layout (covariates, intercept, two spare columns).
struct fits {
  int n, nc;
  std::vector<int> y;
  std::vector<double> coef;
  logistic_work lw;
  firth_work fw;
  spa_null null;
  spa_work sw;

  fits(const std::vector<int>& trait, const std::vector<double>& X, int nc_)
      : n(static_cast<int>(trait.size())), nc(nc_), y(trait), coef(nc_ + 1, 0.0) {
    lw.X = X;
    const std::vector<double> zeros(n, 0.0);
    if (method_logistic(y, zeros, n, lw.X.data(), nc, coef.data(), true, nullptr, nullptr,
                        nullptr) == 0 ||
        !fit_spa_null(y.data(), X.data(), n, nc, nullptr, &null, &fw)) {
      std::fprintf(stderr, "the covariate-only fit failed\n");
      std::exit(1);
    }
  }
  bool logistic(const std::vector<double>& d, double* beta, double* p) {
    double se = 0;
    return method_logistic(y, d, n, lw.X.data(), nc, coef.data(), false, beta, &se, p, nullptr,
                           &lw) != 0;
  }
  // logistic_ok: logistic() has just fitted d, and its estimate is a second
  // start of the full fit, as in the scan.
  bool firth(const std::vector<double>& d, double* p, bool logistic_ok = false) {
    firth_result r;
    if (!method_firth(y.data(), d.data(), n, lw.X.data(), nc, nullptr, coef.data(),
                      firth_se::information, &r, &fw, logistic_ok ? lw.beta.data() : nullptr))
      return false;
    *p = r.p;
    return true;
  }
  bool spa(const std::vector<double>& d, double* p) {
    spa_result r;
    if (!method_spa(null, d.data(), &r, &sw)) return false;
    *p = r.p;
    return true;
  }
};

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

int run_time(int n, int markers, unsigned long long seed) {
  rng64 rng{seed};
  const int nc = 2;
  std::vector<double> X(static_cast<size_t>(n) * (nc + 3), 0.0);
  std::vector<int> y(n);
  for (int i = 0; i < n; ++i) {
    X[i] = rng.normal();
    X[n + i] = rng.uniform() < 0.4;
    X[2 * n + i] = 1.0;
    y[i] = rng.uniform() < 1 / (1 + std::exp(-(-3.0 + 0.3 * X[i] + 0.2 * X[n + i])));
  }
  std::vector<std::vector<double>> dose(markers, std::vector<double>(n));
  for (auto& d : dose) {
    const double q = 0.005 * std::exp(std::log(100.0) * rng.uniform());
    double mean = 0;
    for (int i = 0; i < n; ++i) {
      const int G = (rng.uniform() < q) + (rng.uniform() < q);
      d[i] = std::min(2.0, std::max(0.0, G + 0.05 * rng.normal()));
      mean += d[i] / n;
    }
    for (double& x : d) x -= mean;
  }
  int cases = 0;
  for (int v : y) cases += v;
  fits f(y, X, nc);

  std::vector<double> lp(markers);
  std::vector<char> lok(markers);
  double beta = 0, p = 0;
  auto t0 = std::chrono::steady_clock::now();
  for (int m = 0; m < markers; ++m) {
    lok[m] = f.logistic(dose[m], &beta, &lp[m]);
  }
  const double t_log = seconds_since(t0);
  t0 = std::chrono::steady_clock::now();
  int firth_failed = 0;
  for (int m = 0; m < markers; ++m) firth_failed += !f.firth(dose[m], &p);
  const double t_firth = seconds_since(t0);
  t0 = std::chrono::steady_clock::now();
  int spa_failed = 0;
  for (int m = 0; m < markers; ++m) spa_failed += !f.spa(dose[m], &p);
  const double t_spa = seconds_since(t0);

  int fallback = 0;
  double t_ff = 0, t_fs = 0;
  for (int m = 0; m < markers; ++m) {
    if (lok[m] && lp[m] >= 0.05) continue;
    ++fallback;
    t0 = std::chrono::steady_clock::now();
    f.firth(dose[m], &p);
    t_ff += seconds_since(t0);
    t0 = std::chrono::steady_clock::now();
    f.spa(dose[m], &p);
    t_fs += seconds_since(t0);
  }
  const double us = 1e6 / markers;
  std::printf("%d individuals (%d cases), 2 covariates, %d null markers, MAF 0.005-0.5\n", n,
              cases, markers);
  std::printf("%-34s %10s %8s\n", "test", "us/marker", "ratio");
  std::printf("%-34s %10.1f %8.2f\n", "logistic", t_log * us, 1.0);
  std::printf("%-34s %10.1f %8.2f  (%d failed)\n", "Firth, every marker", t_firth * us,
              t_firth / t_log, firth_failed);
  std::printf("%-34s %10.1f %8.2f  (%d failed)\n", "saddle point, every marker", t_spa * us,
              t_spa / t_log, spa_failed);
  std::printf("%-34s %10.1f %8.2f  (%d markers fall back)\n", "logistic + Firth fallback",
              (t_log + t_ff) * us, (t_log + t_ff) / t_log, fallback);
  std::printf("%-34s %10.1f %8.2f\n", "logistic + saddle-point fallback", (t_log + t_fs) * us,
              (t_log + t_fs) / t_log);
  return 0;
}

// Intercept a of logit P(y = 1 | G) = a + b G for 5% cases on average over
// the Hardy-Weinberg genotypes of frequency maf.
double intercept_for_5_percent(double b, double maf) {
  double a = std::log(0.05 / 0.95);
  for (int it = 0; it < 60; ++it) {
    double prev = 0;
    for (int G = 0; G <= 2; ++G) {
      const double pg = G == 0 ? (1 - maf) * (1 - maf) : G == 1 ? 2 * maf * (1 - maf) : maf * maf;
      prev += pg / (1 + std::exp(-(a + b * G)));
    }
    a -= (prev - 0.05) / (prev * (1 - prev));
  }
  return a;
}

int run_power_data(const std::string& dir, int n, int markers, double odds_ratio, double maf,
                   unsigned long long seed) {
  rng64 rng{seed};
  const double b = std::log(odds_ratio), a = intercept_for_5_percent(b, maf);
  // P(G | y) for y = 0, 1, as cumulative sums.
  double cum[2][3];
  double prev = 0, joint[2][3];
  for (int G = 0; G <= 2; ++G) {
    const double pg = G == 0 ? (1 - maf) * (1 - maf) : G == 1 ? 2 * maf * (1 - maf) : maf * maf;
    const double p1 = 1 / (1 + std::exp(-(a + b * G)));
    joint[1][G] = pg * p1;
    joint[0][G] = pg * (1 - p1);
    prev += pg * p1;
  }
  for (int y = 0; y <= 1; ++y) {
    double c = 0;
    for (int G = 0; G <= 2; ++G) cum[y][G] = c += joint[y][G] / (y ? prev : 1 - prev);
  }
  std::vector<int> y(n);
  FILE* f = std::fopen((dir + "/pheno.txt").c_str(), "w");
  if (!f) return 1;
  std::fprintf(f, "FID IID y\n");
  for (int i = 0; i < n; ++i) {
    y[i] = rng.uniform() < prev;
    std::fprintf(f, "f%d i%d %d\n", i, i, y[i]);
  }
  if (std::fclose(f) != 0) return 1;
  f = std::fopen((dir + "/geno.txt").c_str(), "w");
  if (!f) return 1;
  static const char* triple[3] = {" 1 0 0", " 0 1 0", " 0 0 1"};
  std::string line;
  for (int m = 0; m < markers; ++m) {
    line = "1 rep" + std::to_string(m) + " " + std::to_string(m + 1) + " A G";
    for (int i = 0; i < n; ++i) {
      const double u = rng.uniform();
      const int G = u < cum[y[i]][0] ? 0 : u < cum[y[i]][1] ? 1 : 2;
      line += triple[G];
    }
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), f);
  }
  return std::fclose(f) == 0 ? 0 : 1;
}

int run_power(int n, int reps, double odds_ratio, double maf, unsigned long long seed) {
  rng64 rng{seed};
  const double b = std::log(odds_ratio), a = intercept_for_5_percent(b, maf);
  std::vector<double> X(static_cast<size_t>(n) * 3, 0.0), d(n);
  for (int i = 0; i < n; ++i) X[i] = 1.0;
  std::vector<int> y(n);
  long hit[3] = {0, 0, 0}, done = 0;
  for (int r = 0; r < reps; ++r) {
    double mean = 0;
    int cases = 0;
    for (int i = 0; i < n; ++i) {
      const int G = (rng.uniform() < maf) + (rng.uniform() < maf);
      d[i] = G;
      mean += G;
      y[i] = rng.uniform() < 1 / (1 + std::exp(-(a + b * G)));
      cases += y[i];
    }
    mean /= n;
    if (cases == 0 || cases == n || mean == 0) continue;
    for (double& x : d) x -= mean;
    fits f(y, X, 0);
    ++done;
    double beta = 0, p = 0, pf = 0, ps = 0;
    const bool ok = f.logistic(d, &beta, &p);
    hit[0] += ok && p < 5e-8;
    const bool fall = !ok || p < 0.05;
    hit[1] += fall ? f.firth(d, &pf, ok) && pf < 5e-8 : ok && p < 5e-8;
    hit[2] += fall ? f.spa(d, &ps) && ps < 5e-8 : ok && p < 5e-8;
  }
  std::printf("N %d, MAF %g, OR %g, 5%% cases, %ld replicates: share with p < 5e-8\n", n, maf,
              odds_ratio, done);
  const char* name[3] = {"logistic", "Firth fallback", "saddle-point fallback"};
  for (int t = 0; t < 3; ++t)
    std::printf("  %-22s %.3f\n", name[t], done ? static_cast<double>(hit[t]) / done : 0.0);
  return 0;
}

// The 95% Clopper-Pearson interval of k successes in n trials.
void clopper_pearson(long k, long n, double* lo, double* hi) {
  *lo = k == 0 ? 0.0 : qbeta(0.025, k, n - k + 1.0, 1, 0);
  *hi = k == n ? 1.0 : qbeta(0.975, k + 1.0, n - k, 1, 0);
}

// Whitespace fields of a line, in place.
int split(char* line, std::vector<char*>& f) {
  f.clear();
  for (char* t = std::strtok(line, " \t\n"); t; t = std::strtok(nullptr, " \t\n")) f.push_back(t);
  return static_cast<int>(f.size());
}

int run_scan(const char* pheno, const char* geno, double T, double threshold) {
  FILE* pf = std::fopen(pheno, "r");
  if (!pf) return 1;
  std::vector<char> buf(1 << 16);
  std::vector<char*> f;
  std::vector<int> y;
  std::fgets(buf.data(), static_cast<int>(buf.size()), pf);  // header
  while (std::fgets(buf.data(), static_cast<int>(buf.size()), pf))
    if (split(buf.data(), f) >= 3) y.push_back(std::atof(f[2]) >= T);
  std::fclose(pf);
  const int n = static_cast<int>(y.size());
  std::vector<double> X(static_cast<size_t>(n) * 3, 0.0);
  for (int i = 0; i < n; ++i) X[i] = 1.0;
  fits fit(y, X, 0);

  FILE* gf = std::fopen(geno, "r");
  if (!gf) return 1;
  buf.resize(64 + 20 * static_cast<size_t>(n));
  std::vector<double> d(n);
  while (std::fgets(buf.data(), static_cast<int>(buf.size()), gf)) {
    if (split(buf.data(), f) < 5 + 3 * n) continue;
    double mean = 0;
    for (int i = 0; i < n; ++i) {
      const double p0 = std::atof(f[5 + 3 * i]), p1 = std::atof(f[6 + 3 * i]),
                   p2 = std::atof(f[7 + 3 * i]);
      d[i] = (p1 + 2 * p2) / (p0 + p1 + p2);
      mean += d[i];
    }
    mean /= n;
    for (double& x : d) x -= mean;
    const double maf = std::min(mean / 2, 1 - mean / 2);
    double beta = 0, p = 0, pf_ = 0, ps = 0;
    const bool ok = fit.logistic(d, &beta, &p);
    const bool fall = !ok || p < threshold;
    const bool fok = fall ? fit.firth(d, &pf_, ok) : true;
    const bool sok = fall ? fit.spa(d, &ps) : true;
    if (!fall) pf_ = ps = p;
    char out[160];
    int k = std::snprintf(out, sizeof out, "%.5f", maf);
    if (ok)
      k += std::snprintf(out + k, sizeof out - k, " %.6g %.6g", beta, p);
    else
      k += std::snprintf(out + k, sizeof out - k, " NA NA");
    k += fok ? std::snprintf(out + k, sizeof out - k, " %.6g", pf_)
             : std::snprintf(out + k, sizeof out - k, " NA");
    k += sok ? std::snprintf(out + k, sizeof out - k, " %.6g", ps)
             : std::snprintf(out + k, sizeof out - k, " NA");
    std::puts(out);
  }
  std::fclose(gf);
  return 0;
}

int run_summary(const char* file, double maf_lo, double maf_hi, double cases, double min_mac) {
  FILE* in = std::fopen(file, "r");
  if (!in) return 1;
  char line[256];
  std::vector<char*> f;
  std::vector<double> p[3];
  long total = 0, failed[3] = {0, 0, 0}, small = 0, positive = 0;
  while (std::fgets(line, sizeof line, in)) {
    if (split(line, f) < 5) continue;
    const double maf = std::atof(f[0]);
    if (maf < maf_lo || maf > maf_hi || 2 * maf * cases < min_mac) continue;
    ++total;
    const char* col[3] = {f[2], f[3], f[4]};
    for (int t = 0; t < 3; ++t) {
      if (std::strcmp(col[t], "NA") == 0)
        ++failed[t];
      else
        p[t].push_back(std::atof(col[t]));
    }
    if (std::strcmp(f[2], "NA") != 0 && std::atof(f[2]) < 1e-3) {
      ++small;
      positive += std::atof(f[1]) > 0;
    }
  }
  std::fclose(in);
  const char* name[3] = {"logistic", "Firth fallback", "saddle-point fallback"};
  for (int t = 0; t < 3; ++t) {
    std::vector<double>& v = p[t];
    long below = 0;
    for (double x : v) below += x < 1e-4;
    double lambda = NAN;
    if (!v.empty()) {
      std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
      lambda = qchisq(v[v.size() / 2], 1.0, 0, 0) / qchisq(0.5, 1.0, 0, 0);
    }
    double lo = 0, hi = 0;
    const long tested = static_cast<long>(v.size());
    if (tested) clopper_pearson(below, tested, &lo, &hi);
    std::printf("%-22s markers %7ld  failed %.4f  p<1e-4 %.2e [%.1e, %.1e]  lambda %.3f",
                name[t], total, total ? static_cast<double>(failed[t]) / total : 0.0,
                tested ? static_cast<double>(below) / tested : 0.0, lo, hi, lambda);
    if (t == 0 && small)
      std::printf("  beta>0 among p<1e-3 %.2f", static_cast<double>(positive) / small);
    std::printf("\n");
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "time" && argc >= 4)
    return run_time(std::atoi(argv[2]), std::atoi(argv[3]),
                    argc > 4 ? std::strtoull(argv[4], nullptr, 10) : 1);
  if (mode == "scan" && argc >= 5)
    return run_scan(argv[2], argv[3], std::atof(argv[4]), argc > 5 ? std::atof(argv[5]) : 0.05);
  if (mode == "power" && argc >= 6)
    return run_power(std::atoi(argv[2]), std::atoi(argv[3]), std::atof(argv[4]),
                     std::atof(argv[5]), argc > 6 ? std::strtoull(argv[6], nullptr, 10) : 1);
  if (mode == "power-data" && argc >= 7)
    return run_power_data(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), std::atof(argv[5]),
                          std::atof(argv[6]), argc > 7 ? std::strtoull(argv[7], nullptr, 10) : 1);
  if (mode == "interval" && argc >= 4) {
    const long k = std::atol(argv[2]), n = std::atol(argv[3]);
    double lo = 0, hi = 0;
    if (n > 0) clopper_pearson(k, n, &lo, &hi);
    std::printf("%.3f [%.3f, %.3f]\n", n > 0 ? static_cast<double>(k) / n : 0.0, lo, hi);
    return 0;
  }
  if (mode == "summary" && argc >= 5)
    return run_summary(argv[2], std::atof(argv[3]), std::atof(argv[4]),
                       argc > 6 ? std::atof(argv[5]) : 0.0, argc > 6 ? std::atof(argv[6]) : 0.0);
  std::fprintf(stderr,
               "usage: %s time N M [SEED] | scan PHENO GENO T [THRESHOLD] |"
               " power N R OR MAF [SEED] | power-data DIR N R OR MAF [SEED] | interval K N | summary FILE MAF_LOW MAF_HIGH [CASES MIN_CASE_MAC]\n",
               argv[0]);
  return 2;
}
