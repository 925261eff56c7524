// Writes null markers of a chosen imputation quality for calibrating the tests:
//   gen_null OUT_DIR INDIVIDUALS MARKERS QUALITY_LOW QUALITY_HIGH SEED [FIRST
//            [FREQ_LOW FREQ_HIGH]]
// OUT_DIR/pheno.txt holds a standard normal trait (written only when FIRST is 0
// or absent), OUT_DIR/geno.txt the markers, numbered from FIRST.
//
// Each marker draws its B allele frequency log-uniformly from FREQ_LOW to
// FREQ_HIGH (default 0.005 to 0.5) and
// a target quality uniformly from [QUALITY_LOW, QUALITY_HIGH]. The true
// genotype G is drawn from Hardy-Weinberg proportions and observed through a
// normal error, x = G + sigma z; the probabilities written are the posterior of
// G given x under the Hardy-Weinberg prior, so they are calibrated. sigma is
// chosen so that the expected quality 1 - E[Var(G | x)] / Var(G) (the share of
// the genotype variance the probabilities carry, the r-squared of the expected
// dosage on the true genotype) is the target. Probabilities have three
// decimals. The phenotype does not depend on any genotype: every association is
// a false positive.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "imputed.h"

namespace {

// splitmix64 with a Box-Muller normal: fast, and plenty for made-up data.
struct rng64 {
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

}  // namespace

using bench::posterior;
using bench::put3;
using bench::sigma_for;

int main(int argc, char** argv) {
  if (argc < 7) {
    std::fprintf(stderr,
                 "usage: %s OUT_DIR INDIVIDUALS MARKERS QUALITY_LOW QUALITY_HIGH SEED [FIRST "
                 "[FREQ_LOW FREQ_HIGH]]\n",
                 argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  const int n = std::atoi(argv[2]), markers = std::atoi(argv[3]);
  const double qlo = std::atof(argv[4]), qhi = std::atof(argv[5]);
  const long first = argc > 7 ? std::atol(argv[7]) : 0;
  const double flo = argc > 9 ? std::atof(argv[8]) : 0.005;
  const double fhi = argc > 9 ? std::atof(argv[9]) : 0.5;
  if (!(flo > 0 && flo <= fhi && fhi <= 0.5)) {
    std::fprintf(stderr, "allele frequencies must satisfy 0 < FREQ_LOW <= FREQ_HIGH <= 0.5\n");
    return 2;
  }
  rng64 rng{std::strtoull(argv[6], nullptr, 10) * 0x2545f4914f6cdd1dULL + first};

  if (first == 0) {
    rng64 prng{std::strtoull(argv[6], nullptr, 10)};
    FILE* f = std::fopen((dir + "/pheno.txt").c_str(), "w");
    if (!f) return 1;
    std::fprintf(f, "FID IID y\n");
    for (int i = 0; i < n; ++i) std::fprintf(f, "f%d i%d %.4f\n", i, i, prng.normal());
    std::fclose(f);
  }

  FILE* f = std::fopen((dir + "/geno.txt").c_str(), "w");
  if (!f) return 1;
  std::string line;
  line.resize(64 + 18 * static_cast<size_t>(n));
  for (int m = 0; m < markers; ++m) {
    const double q = flo * std::exp(std::log(fhi / flo) * rng.uniform());
    const double pr[3] = {(1 - q) * (1 - q), 2 * q * (1 - q), q * q};
    const double target = qlo + (qhi - qlo) * rng.uniform();
    const double sigma = sigma_for(pr, q, target);
    char* p = &line[0];
    p += std::sprintf(p, "1 null%ld %ld A G", first + m, first + m + 1);
    for (int i = 0; i < n; ++i) {
      const int g = (rng.uniform() < q) + (rng.uniform() < q);
      double post[3];
      posterior(g + sigma * rng.normal(), pr, sigma, post);
      const int m1 = static_cast<int>(std::lround(post[1] * 1000));
      const int m2 = static_cast<int>(std::lround(post[2] * 1000));
      const int m0 = std::max(0, 1000 - m1 - m2);
      *p++ = ' ';
      p = put3(p, m0);
      *p++ = ' ';
      p = put3(p, m1);
      *p++ = ' ';
      p = put3(p, m2);
    }
    *p++ = '\n';
    std::fwrite(line.data(), 1, static_cast<size_t>(p - line.data()), f);
  }
  return std::fclose(f) == 0 ? 0 : 1;
}
