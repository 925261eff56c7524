// Writes a realistic benchmark data set: a phenotype file and a genotype file
// of imputed probabilities with three decimals.
//   gen OUT_DIR INDIVIDUALS MARKERS [short] [complete]
// Markers differ in allele frequency and imputation quality; most individuals
// are nearly certain, some are uncertain, a few carry no information at all.
// "short" prints the probabilities without trailing zeros ("1", "0.99",
// "0.987" in place of "1.000", "0.990", "0.987"); "complete" gives every
// individual genotype information (no 0 0 0 triples), for comparisons with
// programs that drop such individuals instead of filling them in.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "imputed.h"

namespace {

using bench::put3;

// The same value with trailing zeros dropped: "0", "1", "0.5", "0.25".
char* put3_short(char* p, int milli) {
  if (milli % 1000 == 0) {
    *p++ = static_cast<char>('0' + milli / 1000);
    return p;
  }
  p = put3(p, milli);
  while (p[-1] == '0') --p;
  return p;
}

// splitmix64: fast, and plenty for made-up data.
struct rng64 {
  unsigned long long x;
  double operator()() {
    unsigned long long z = (x += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    z ^= z >> 31;
    return static_cast<double>(z >> 11) * 0x1.0p-53;
  }
};

}  // namespace

int main(int argc, char** argv) {
  bool trimmed = false, complete = false;
  for (int a = 4; a < argc; ++a) {
    if (std::string(argv[a]) == "short")
      trimmed = true;
    else if (std::string(argv[a]) == "complete")
      complete = true;
    else
      argc = 0;
  }
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s OUT_DIR INDIVIDUALS MARKERS [short] [complete]\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  const int n = std::atoi(argv[2]);
  const int markers = std::atoi(argv[3]);
  rng64 U{20260101};
  auto Z = [&U] { return std::sqrt(-2 * std::log(1 - U())) * std::cos(6.283185307179586 * U()); };

  std::FILE* ph = std::fopen((dir + "/bench.pheno").c_str(), "w");
  if (!ph) return 1;
  std::fprintf(ph, "FID IID sex trait age\n");
  for (int i = 0; i < n; ++i)
    std::fprintf(ph, "F%d I%d %d %.3f %d\n", i + 1, i + 1, 1 + i % 2, 20 + 3 * Z(), 30 + i % 40);
  std::fclose(ph);

  std::FILE* g = std::fopen((dir + "/bench.gen").c_str(), "w");
  if (!g) return 1;
  std::string line(static_cast<size_t>(n) * 18 + 256, '\0');
  for (int j = 0; j < markers; ++j) {
    const double f = 0.01 + 0.49 * U();     // allele B frequency
    const double quality = 0.3 + 0.7 * U();  // share of well-imputed individuals
    const double prior[3] = {(1 - f) * (1 - f), 2 * f * (1 - f), f * f};
    char* p = line.data();
    p += std::snprintf(p, 64, "22 rs%d %d %c %c", 100000 + j, 16000000 + 137 * j, "ACGT"[j % 4],
                       "CGTA"[j % 4]);
    for (int i = 0; i < n; ++i) {
      double u = U();
      int geno = u < prior[0] ? 0 : (u < prior[0] + prior[1] ? 1 : 2);
      int m[3];
      double v = U();
      if (v < 0.002 && !complete) {  // no information
        m[0] = m[1] = m[2] = 0;
      } else if (v < quality) {  // nearly certain
        int rest = static_cast<int>(30 * U() * U());
        m[0] = m[1] = m[2] = 0;
        m[geno] = 1000 - rest;
        m[geno == 1 ? (U() < 0.5 ? 0 : 2) : 1] = rest;
      } else {  // uncertain: a mixture of the truth and the prior
        double w = U();
        double q[3];
        for (int k = 0; k < 3; ++k) q[k] = (1 - w) * prior[k] + (k == geno ? w : 0);
        m[0] = static_cast<int>(std::lround(1000 * q[0]));
        m[1] = static_cast<int>(std::lround(1000 * q[1]));
        if (m[0] + m[1] > 1000) m[1] = 1000 - m[0];
        m[2] = 1000 - m[0] - m[1];
      }
      for (int k = 0; k < 3; ++k) {
        *p++ = ' ';
        p = trimmed ? put3_short(p, m[k]) : put3(p, m[k]);
      }
    }
    *p++ = '\n';
    if (std::fwrite(line.data(), 1, static_cast<size_t>(p - line.data()), g) !=
        static_cast<size_t>(p - line.data()))
      return 1;
  }
  return std::fclose(g) == 0 ? 0 : 1;
}
