// Small fixture data sets for the regression tests that need a design matrix:
// a phenotype file (three reserved columns, then named data columns) and a
// genotype file (five text fields, then one probability triple per data line;
// plain or gzip-compressed).
// Individuals with "NA" in any selected column are dropped, as a run drops them.
#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <zlib.h>

namespace assoc {

struct data_set {
  int n = 0;
  std::vector<double> y;                   // selected phenotype
  std::vector<std::vector<double>> covar;  // selected covariates, in order
  std::vector<std::vector<double>> d;      // centred dosage per marker
  std::vector<std::string> marker;         // id2 per marker
};

// The whole of a file, plain or gzip-compressed.
inline std::string read_maybe_gz(const std::string& path) {
  std::string text;
  gzFile f = gzopen(path.c_str(), "rb");
  if (!f) return text;
  char buf[1 << 16];
  int got;
  while ((got = gzread(f, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(got));
  gzclose(f);
  return text;
}

inline data_set load(const std::string& pheno, const std::string& geno, const std::string& trait,
                     const std::vector<std::string>& covars) {
  data_set ds;
  std::ifstream pf(pheno);
  std::string line;
  std::getline(pf, line);
  std::vector<std::string> head;
  {
    std::istringstream in(line);
    std::string w;
    while (in >> w) head.push_back(w);
  }
  auto column = [&](const std::string& name) {
    for (size_t k = 0; k < head.size(); ++k)
      if (head[k] == name) return k;
    return head.size();
  };
  std::vector<size_t> cols{column(trait)};
  for (const auto& c : covars) cols.push_back(column(c));
  ds.covar.resize(covars.size());

  std::vector<bool> include;
  while (std::getline(pf, line)) {
    std::istringstream in(line);
    std::vector<std::string> f;
    std::string w;
    while (in >> w) f.push_back(w);
    bool ok = true;
    for (size_t c : cols) ok = ok && c < f.size() && f[c] != "NA";
    include.push_back(ok);
    if (!ok) continue;
    ds.y.push_back(std::stod(f[cols[0]]));
    for (size_t j = 0; j < covars.size(); ++j) ds.covar[j].push_back(std::stod(f[cols[j + 1]]));
  }
  ds.n = static_cast<int>(ds.y.size());

  std::istringstream gf(read_maybe_gz(geno));
  while (std::getline(gf, line)) {
    std::istringstream in(line);
    std::string id1, id2, pos, a, b;
    if (!(in >> id1 >> id2 >> pos >> a >> b)) continue;
    std::vector<double> dose;
    for (bool inc : include) {
      double p0, p1, p2;
      in >> p0 >> p1 >> p2;
      const double s = p0 + p1 + p2;
      if (inc) dose.push_back((p1 + 2 * p2) / s);
    }
    double mean = 0;
    for (double x : dose) mean += x;
    mean /= ds.n;
    for (double& x : dose) x -= mean;
    ds.d.push_back(dose);
    ds.marker.push_back(id2);
  }
  return ds;
}

// Design matrix as the phenotype preparation leaves it: N x (nc + 3), column
// major, covariates then intercept then two spare columns; the cross products of
// the covariate and intercept columns (leading dimension nc + 3, zeros in the
// spare rows and columns) and X'Y for those columns.
struct design {
  int n = 0, nc = 0;
  std::vector<double> X, W, w;
};

inline design make_design(const data_set& ds, int nc, const std::vector<double>& Y) {
  design g;
  g.n = ds.n;
  g.nc = nc;
  const int L = nc + 3;
  const size_t N = static_cast<size_t>(ds.n);
  g.X.assign(N * L, 0.0);
  for (int j = 0; j < nc; ++j)
    for (size_t i = 0; i < N; ++i) g.X[j * N + i] = ds.covar[j][i];
  for (size_t i = 0; i < N; ++i) g.X[nc * N + i] = 1.0;
  g.W.assign(static_cast<size_t>(L) * L, 0.0);
  g.w.assign(L, 0.0);
  for (int j = 0; j <= nc; ++j) {
    for (int k = 0; k <= nc; ++k)
      for (size_t i = 0; i < N; ++i) g.W[j * L + k] += g.X[j * N + i] * g.X[k * N + i];
    for (size_t i = 0; i < N; ++i) g.w[j] += g.X[j * N + i] * Y[i];
  }
  return g;
}

inline double sum_sq(const std::vector<double>& v) {
  double s = 0;
  for (double x : v) s += x * x;
  return s;
}

}  // namespace assoc
