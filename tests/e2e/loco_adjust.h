// Per-chromosome adjusted phenotype files: what a scan with leave-one-chromosome-
// out predictions must equal. For chromosome c the trait column of the
// phenotype file is replaced by
//     residual of the trait on the covariates and an intercept  -  prediction_c,
// the residual fitted over the individuals that have the trait, every
// covariate and a prediction on every chromosome written (the others get NA,
// so they are left out as the scan with predictions leaves them out). Every
// other column and every line stay as they are, so the genotype files still
// match the data lines by position. A run on the chromosome-c file with the
// same covariates then fits, for each marker of chromosome c, the model
// trait = covariates + prediction_c + marker + error (the program removes the
// covariates once more; residuals are orthogonal to them already, so only
// the prediction's share along the covariates goes).
//
// This is a second route on purpose: it reads the prediction file with its
// own few lines of parsing (gzopen reads plain and gzip files) and solves the
// least squares in long double, sharing no code with the program.
//
// Used by the tests (tests/fixtures/loco/) and by bench/loco_adjust.cpp.
#pragma once

#include <zlib.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

namespace loco_adjust {

struct request {
  std::string pheno;                    // one header line; FID and IID are columns 1 and 2
  std::string trait;                    // name of the trait column
  std::vector<std::string> covariates;  // names of the covariate columns
  std::string predictions;              // the trait's prediction file
  std::vector<int> chromosomes;         // chromosomes to write; empty: every one of the file
  std::string out_prefix;               // writes OUT_PREFIX + c + ".txt" for each chromosome c
  // false: the trait less the prediction, without the residual on the
  // covariates (a scan with the covariates fits them again): the doubles a
  // scan with the predictions prepares, so that the two routes can be
  // compared byte for byte.
  bool residual = true;
};

struct outcome {
  std::vector<int> chromosomes;
  std::vector<std::string> files;  // in the order of chromosomes
  int analysed = 0;                // individuals with a value in the files
  int left_out = 0;                // individuals with the trait and covariates but no prediction
  std::string error;
};

inline std::vector<std::string> split_fields(const std::string& s) {
  std::vector<std::string> f;
  std::istringstream in(s);
  std::string w;
  while (in >> w) f.push_back(w);
  return f;
}

// Lines of a plain or gzip file; false when it cannot be read.
inline bool read_lines(const std::string& path, std::vector<std::string>& out) {
  gzFile g = gzopen(path.c_str(), "rb");
  if (!g) return false;
  out.clear();
  std::string cur;
  char buf[1 << 16];
  int n;
  while ((n = gzread(g, buf, sizeof buf)) > 0) {
    for (int i = 0; i < n; ++i) {
      if (buf[i] == '\n') {
        if (!cur.empty() && cur.back() == '\r') cur.pop_back();
        out.push_back(cur);
        cur.clear();
      } else {
        cur += buf[i];
      }
    }
  }
  const bool ok = n == 0 && cur.empty();
  gzclose(g);
  return ok;
}

// The chromosome of a prediction line (numbers and X; 0 otherwise).
inline int chromosome_of(const std::string& t) {
  if (t == "X") return 23;
  char* end = nullptr;
  const long v = std::strtol(t.c_str(), &end, 10);
  return *end == '\0' && v >= 1 && v <= 23 ? static_cast<int>(v) : 0;
}

inline bool write_adjusted(const request& rq, outcome& res) {
  res = outcome();
  std::vector<std::string> ph, pr;
  if (!read_lines(rq.pheno, ph) || ph.empty()) return res.error = "cannot read " + rq.pheno, false;
  if (!read_lines(rq.predictions, pr) || pr.size() < 2)
    return res.error = "cannot read " + rq.predictions, false;

  // Columns of the trait and the covariates.
  const std::vector<std::string> head = split_fields(ph[0]);
  const auto column = [&](const std::string& name) {
    for (size_t j = 0; j < head.size(); ++j)
      if (head[j] == name) return static_cast<int>(j);
    return -1;
  };
  const int tcol = column(rq.trait);
  if (tcol < 0) return res.error = "no column " + rq.trait, false;
  std::vector<int> ccol;
  for (const std::string& c : rq.covariates) {
    ccol.push_back(column(c));
    if (ccol.back() < 0) return res.error = "no column " + c, false;
  }

  // Predictions by key and chromosome.
  const std::vector<std::string> ids = split_fields(pr[0]);
  std::unordered_map<std::string, size_t> where;
  for (size_t j = 1; j < ids.size(); ++j) where[ids[j]] = j;
  std::map<int, std::vector<std::string>> by_chrom;
  for (size_t l = 1; l < pr.size(); ++l) {
    std::vector<std::string> f = split_fields(pr[l]);
    if (f.empty()) continue;
    by_chrom[chromosome_of(f[0])] = f;
  }
  res.chromosomes = rq.chromosomes;
  if (res.chromosomes.empty())
    for (const auto& kv : by_chrom) res.chromosomes.push_back(kv.first);
  for (int c : res.chromosomes)
    if (!by_chrom.count(c)) return res.error = "no line for chromosome " + std::to_string(c), false;

  // Data lines: who is analysed, and their trait, covariates and predictions.
  const size_t lines = ph.size() - 1, P = rq.covariates.size() + 1, nch = res.chromosomes.size();
  std::vector<char> used(lines, 0);
  std::vector<double> y(lines), X(lines * P), pred(lines * nch);
  for (size_t i = 0; i < lines; ++i) {
    const std::vector<std::string> f = split_fields(ph[i + 1]);
    const auto value = [&](int col, double& v) {
      if (col >= static_cast<int>(f.size()) || f[col] == "NA") return false;
      v = std::strtod(f[col].c_str(), nullptr);
      return true;
    };
    bool ok = value(tcol, y[i]);
    for (size_t k = 0; k + 1 < P; ++k) ok = value(ccol[k], X[i * P + k]) && ok;
    X[i * P + P - 1] = 1.0;
    if (!ok) continue;
    const auto w = f.size() >= 2 ? where.find(f[0] + "_" + f[1]) : where.end();
    bool have = w != where.end();
    for (size_t k = 0; have && k < nch; ++k) {
      const std::vector<std::string>& row = by_chrom[res.chromosomes[k]];
      if (w->second >= row.size() || row[w->second] == "NA") {
        have = false;
      } else {
        pred[i * nch + k] = std::strtod(row[w->second].c_str(), nullptr);
      }
    }
    if (!have) {
      ++res.left_out;
      continue;
    }
    used[i] = 1;
    ++res.analysed;
  }
  if (res.analysed == 0) return res.error = "no individual analysed", false;

  // Least squares through the normal equations, Cholesky in long double.
  std::vector<long double> A(P * P, 0), b(P, 0);
  for (size_t i = 0; i < lines; ++i) {
    if (!used[i]) continue;
    for (size_t j = 0; j < P; ++j) {
      b[j] += static_cast<long double>(X[i * P + j]) * y[i];
      for (size_t k = 0; k < P; ++k) A[j * P + k] += static_cast<long double>(X[i * P + j]) * X[i * P + k];
    }
  }
  for (size_t j = 0; j < P; ++j) {
    for (size_t k = 0; k < j; ++k) A[j * P + j] -= A[j * P + k] * A[j * P + k];
    if (!(A[j * P + j] > 0)) return res.error = "collinear covariates", false;
    A[j * P + j] = std::sqrt(A[j * P + j]);
    for (size_t r = j + 1; r < P; ++r) {
      for (size_t k = 0; k < j; ++k) A[r * P + j] -= A[r * P + k] * A[j * P + k];
      A[r * P + j] /= A[j * P + j];
    }
  }
  for (size_t j = 0; j < P; ++j) {  // L z = b
    for (size_t k = 0; k < j; ++k) b[j] -= A[j * P + k] * b[k];
    b[j] /= A[j * P + j];
  }
  for (size_t j = P; j-- > 0;) {  // L' beta = z
    for (size_t k = j + 1; k < P; ++k) b[j] -= A[k * P + j] * b[k];
    b[j] /= A[j * P + j];
  }

  for (size_t k = 0; k < nch; ++k) {
    const std::string out = rq.out_prefix + std::to_string(res.chromosomes[k]) + ".txt";
    std::ofstream o(out);
    o << ph[0] << '\n';
    for (size_t i = 0; i < lines; ++i) {
      std::vector<std::string> f = split_fields(ph[i + 1]);
      if (static_cast<int>(f.size()) <= tcol) {
        o << ph[i + 1] << '\n';
        continue;
      }
      if (used[i]) {
        long double fit = 0;
        for (size_t j = 0; j < P; ++j) fit += b[j] * X[i * P + j];
        const double resid = rq.residual ? static_cast<double>(y[i] - fit) : y[i];
        char num[40];
        std::snprintf(num, sizeof num, "%.17g", resid - pred[i * nch + k]);
        f[tcol] = num;
      } else {
        f[tcol] = "NA";
      }
      for (size_t j = 0; j < f.size(); ++j) o << (j ? " " : "") << f[j];
      o << '\n';
    }
    if (!o.flush()) return res.error = "cannot write " + out, false;
    res.files.push_back(out);
  }
  return true;
}

}  // namespace loco_adjust
