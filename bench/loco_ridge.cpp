// Ridge-regression leave-one-chromosome-out predictions, the benchmark's
// stand-in for a whole-genome regression step 1:
//   loco_ridge PHENO TRAIT COVARIATES OUT THREADS GEN...
// COVARIATES is a comma-separated list of column names ("-" for none); every
// GEN file holds the markers of one chromosome (first field of each line) in
// the five-field .gen form, one probability triple per data line of PHENO.
// OUT is written as a prediction file (FID_IID line, one line per chromosome).
//
// Model. y is the trait's residual on the covariates and an intercept,
// scaled to variance 1, over the individuals with the trait and every
// covariate. Z holds the expected dosages, each marker standardised; the
// kernel of a set S of markers is K_S = Z_S Z_S' / |S|. The prediction for
// chromosome c is the ridge (BLUP) fit of y on the markers of every other
// chromosome,
//     f = K (K + lambda I)^-1 y,  K = K_{not c},  lambda = (1 - h) / h,
// with h = h2 |not c| / |all| the heritability carried by those markers, so
// that f is E[g | y] under y = g + e, g ~ N(0, h K), e ~ N(0, (1 - h) I).
// Each individual gets the leave-one-out form of that fit, which does not
// use its own trait value: with A = K + lambda I and alpha = A^-1 y,
//     f_(-i) = y_i - alpha_i / (A^-1)_ii
// (the hat matrix is H = I - lambda A^-1, and the leave-one-out residual of a
// linear smoother is (y_i - f_i) / (1 - H_ii)). h2 is the Haseman-Elston
// estimate on the whole kernel: the least-squares slope of y_i y_j on K_ij
// over all pairs, kept in [0.05, 0.95].
//
// Cost: reading, and N^2 M for the kernels (BLAS dsyrk); per chromosome one
// Cholesky factorisation and one triangular inverse (LAPACK dpotrf, dtrtri),
// N^3 / 3 each. Chromosomes are shared among THREADS threads.
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "pheno.h"

extern "C" {
void dsyrk_(const char* uplo, const char* trans, const int* n, const int* k, const double* alpha,
            const double* a, const int* lda, const double* beta, double* c, const int* ldc);
void dpotrf_(const char* uplo, const int* n, double* a, const int* lda, int* info);
void dpotrs_(const char* uplo, const int* n, const int* nrhs, const double* a, const int* lda,
             double* b, const int* ldb, int* info);
void dtrtri_(const char* uplo, const char* diag, const int* n, double* a, const int* lda, int* info);
}

namespace {

double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

std::vector<std::string> words(const std::string& s, char sep = 0) {
  std::vector<std::string> f;
  if (sep) {
    std::stringstream in(s);
    std::string w;
    while (std::getline(in, w, sep)) f.push_back(w);
    return f;
  }
  std::istringstream in(s);
  std::string w;
  while (in >> w) f.push_back(w);
  return f;
}

[[noreturn]] void die(const std::string& why) {
  std::fprintf(stderr, "loco_ridge: %s\n", why.c_str());
  std::exit(1);
}

// One chromosome's file: its number, marker count and kernel Z Z' (lower
// triangle, N x N, kept in float).
struct chromosome {
  std::string path;
  int number = 0;
  int markers = 0;
  std::vector<float> kernel;
  std::vector<double> prediction;
};

// Reads the file's markers, standardises their dosages over the analysed
// individuals and adds Z Z' block by block.
void read_and_kernel(chromosome& ch, const std::vector<char>& analysed, int n) {
  gzFile g = gzopen(ch.path.c_str(), "rb");
  if (!g) die("cannot open " + ch.path);
  gzbuffer(g, 1 << 20);
  constexpr int block = 128;
  std::vector<double> Z(static_cast<size_t>(n) * block), K(static_cast<size_t>(n) * n, 0.0);
  std::vector<char> buf(64 + 20 * analysed.size());
  int in_block = 0;
  const auto flush = [&]() {
    if (in_block == 0) return;
    const char lower = 'L', no = 'N';
    const double one = 1.0;
    dsyrk_(&lower, &no, &n, &in_block, &one, Z.data(), &n, &one, K.data(), &n);
    in_block = 0;
  };
  while (gzgets(g, buf.data(), static_cast<int>(buf.size()))) {
    char* p = buf.data();
    const size_t len = std::strlen(p);
    if (len == 0 || p[len - 1] != '\n') die(ch.path + ": line too long or cut");
    char* end = nullptr;
    const long c = std::strtol(p, &end, 10);
    if (ch.number == 0) ch.number = static_cast<int>(c);
    if (c != ch.number || c < 1 || c > 22) die(ch.path + ": markers of more than one chromosome");
    p = end;
    for (int f = 0; f < 4; ++f) {  // id2, position, alleles
      while (*p == ' ') ++p;
      while (*p && *p != ' ') ++p;
    }
    double* z = Z.data() + static_cast<size_t>(in_block) * n;
    double sum = 0;
    int i = 0;
    for (char a : analysed) {
      const double p0 = std::strtod(p, &end);
      const double p1 = std::strtod(end, &end);
      const double p2 = std::strtod(end, &end);
      p = end;
      (void)p0;
      if (a) {
        z[i] = p1 + 2 * p2;
        sum += z[i++];
      }
    }
    const double mean = sum / n;
    double ss = 0;
    for (int k = 0; k < n; ++k) ss += (z[k] - mean) * (z[k] - mean);
    if (ss < 1e-8) continue;  // monomorphic among the analysed
    const double s = 1 / std::sqrt(ss / n);
    for (int k = 0; k < n; ++k) z[k] = (z[k] - mean) * s;
    ++ch.markers;
    if (++in_block == block) flush();
  }
  flush();
  int err = 0;
  gzerror(g, &err);
  if (err != Z_OK && err != Z_STREAM_END) die(ch.path + ": read error");
  gzclose(g);
  ch.kernel.assign(K.begin(), K.end());
}

// The leave-one-out ridge predictions of y from the kernel K (N x N, lower
// triangle, scaled) with penalty lambda.
void predict(const std::vector<double>& K, double lambda, const std::vector<double>& y,
             std::vector<double>& out) {
  const int n = static_cast<int>(y.size());
  std::vector<double> A(K);
  for (int i = 0; i < n; ++i) A[static_cast<size_t>(i) * n + i] += lambda;
  const char lower = 'L', nonunit = 'N';
  const int one = 1;
  int info = 0;
  dpotrf_(&lower, &n, A.data(), &n, &info);
  if (info != 0) die("kernel plus penalty is not positive definite");
  std::vector<double> alpha(y);
  dpotrs_(&lower, &n, &one, A.data(), &n, alpha.data(), &n, &info);
  dtrtri_(&lower, &nonunit, &n, A.data(), &n, &info);  // L^-1, lower
  if (info != 0) die("triangular inverse failed");
  out.resize(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    // (A^-1)_ii = sum over k >= i of (L^-1)_ki^2: column i of L^-1.
    const double* col = A.data() + static_cast<size_t>(i) * n;
    double d = 0;
    for (int k = i; k < n; ++k) d += col[k] * col[k];
    out[static_cast<size_t>(i)] = y[static_cast<size_t>(i)] - alpha[static_cast<size_t>(i)] / d;
  }
}

template <class F>
void on_threads(int threads, int jobs, F f) {
  std::atomic<int> next{0};
  std::vector<std::thread> pool;
  for (int t = 0; t < std::min(threads, jobs); ++t)
    pool.emplace_back([&]() {
      for (int j; (j = next++) < jobs;) f(j);
    });
  for (std::thread& t : pool) t.join();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 7) {
    std::fprintf(stderr, "usage: %s PHENO TRAIT COVARIATES OUT THREADS GEN...\n", argv[0]);
    return 2;
  }
  const auto start = std::chrono::steady_clock::now();
  const std::string trait = argv[2], out_path = argv[4];
  const std::vector<std::string> covs =
      std::string(argv[3]) == "-" ? std::vector<std::string>() : words(argv[3], ',');
  const int threads = std::max(1, std::atoi(argv[5]));

  // Trait and covariates of the analysed individuals.
  std::ifstream in(argv[1]);
  std::string line;
  if (!std::getline(in, line)) die(std::string("cannot read ") + argv[1]);
  const std::vector<std::string> head = words(line);
  const auto col = [&](const std::string& name) {
    for (size_t j = 0; j < head.size(); ++j)
      if (head[j] == name) return j;
    die("no column " + name);
  };
  const size_t tcol = col(trait);
  std::vector<size_t> ccol;
  for (const std::string& c : covs) ccol.push_back(col(c));
  std::vector<char> analysed;
  std::vector<std::string> keys;
  std::vector<double> y, cv;
  while (std::getline(in, line)) {
    const std::vector<std::string> f = words(line);
    bool ok = f.size() > tcol && f[tcol] != "NA";
    for (size_t c : ccol) ok = ok && f.size() > c && f[c] != "NA";
    analysed.push_back(ok);
    if (!ok) continue;
    keys.push_back(f[0] + "_" + f[1]);
    y.push_back(std::strtod(f[tcol].c_str(), nullptr));
    for (size_t c : ccol) cv.push_back(std::strtod(f[c].c_str(), nullptr));
  }
  const int n = static_cast<int>(y.size());
  if (n < 2) die("fewer than two analysed individuals");
  const int nc = static_cast<int>(covs.size()), L = nc + 3;
  std::vector<double> X(static_cast<size_t>(n) * L, 0.0), XtX(static_cast<size_t>(L) * L), Xty(L),
      r(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < nc; ++j) X[static_cast<size_t>(j) * n + i] = cv[static_cast<size_t>(i) * nc + j];
    X[static_cast<size_t>(nc) * n + i] = 1.0;
  }
  double rss = 0;
  if (!normal_residuals(r.data(), y.data(), n, X.data(), XtX.data(), Xty.data(), nc + 1, L, &rss))
    die("collinear covariates");
  const double sd = std::sqrt(rss / n);
  for (double& v : r) v /= sd;

  // Kernels, one chromosome per job.
  std::vector<chromosome> chroms(static_cast<size_t>(argc - 6));
  for (size_t k = 0; k < chroms.size(); ++k) chroms[k].path = argv[6 + k];
  on_threads(threads, static_cast<int>(chroms.size()),
             [&](int k) { read_and_kernel(chroms[static_cast<size_t>(k)], analysed, n); });
  const double t_kernel = seconds_since(start);
  std::vector<double> K(static_cast<size_t>(n) * n, 0.0);
  long total = 0;
  for (const chromosome& ch : chroms) {
    total += ch.markers;
    for (size_t e = 0; e < K.size(); ++e) K[e] += ch.kernel[e];
  }
  for (size_t a = 0; a < chroms.size(); ++a)
    for (size_t b = a + 1; b < chroms.size(); ++b)
      if (chroms[a].number == chroms[b].number) die("two files of one chromosome");

  // Haseman-Elston slope over the pairs i > j.
  double sk = 0, sy = 0, skk = 0, sky = 0, pairs = 0;
  for (int j = 0; j < n; ++j)
    for (int i = j + 1; i < n; ++i) {
      const double k = K[static_cast<size_t>(j) * n + i] / total, p = r[i] * r[j];
      sk += k, sy += p, skk += k * k, sky += k * p, pairs += 1;
    }
  const double h2 = std::min(0.95, std::max(0.05, (sky - sk * sy / pairs) / (skk - sk * sk / pairs)));

  on_threads(threads, static_cast<int>(chroms.size()), [&](int k) {
    chromosome& ch = chroms[static_cast<size_t>(k)];
    const long others = total - ch.markers;
    std::vector<double> Kc(K.size());
    for (size_t e = 0; e < K.size(); ++e) Kc[e] = (K[e] - ch.kernel[e]) / others;
    const double h = h2 * static_cast<double>(others) / total;
    predict(Kc, (1 - h) / h, r, ch.prediction);
    for (double& v : ch.prediction) v *= sd;
  });

  std::sort(chroms.begin(), chroms.end(),
            [](const chromosome& a, const chromosome& b) { return a.number < b.number; });
  FILE* o = std::fopen(out_path.c_str(), "w");
  if (!o) die("cannot write " + out_path);
  std::fprintf(o, "FID_IID");
  for (const std::string& k : keys) std::fprintf(o, " %s", k.c_str());
  std::fprintf(o, "\n");
  for (const chromosome& ch : chroms) {
    std::fprintf(o, "%d", ch.number);
    for (double v : ch.prediction) std::fprintf(o, " %.6g", v);
    std::fprintf(o, "\n");
  }
  if (std::fclose(o) != 0) die("cannot write " + out_path);
  std::printf("ridge: %d individuals, %ld markers, h2 (Haseman-Elston) %.3f, kernels %.1f s, total %.1f s\n", n,
              total, h2, t_kernel, seconds_since(start));
  return 0;
}
