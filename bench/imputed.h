// Imputed genotype probabilities for the benchmark generators: a true
// genotype G seen through a normal error, x = G + sigma z, and written as the
// posterior of G given x under a Hardy-Weinberg prior, so that the
// probabilities are calibrated; sigma is chosen for a target imputation
// quality (the share of the genotype variance the probabilities carry).
#pragma once

#include <cmath>

namespace bench {

// Posterior of G = 0, 1, 2 given x, prior pr, error sd sigma.
inline void posterior(double x, const double* pr, double sigma, double* post) {
  double lw[3], mx = -1e300;
  for (int g = 0; g < 3; ++g) {
    const double z = (x - g) / sigma;
    lw[g] = pr[g] > 0 ? std::log(pr[g]) - 0.5 * z * z : -1e300;
    if (lw[g] > mx) mx = lw[g];
  }
  double s = 0;
  for (int g = 0; g < 3; ++g) s += post[g] = std::exp(lw[g] - mx);
  for (int g = 0; g < 3; ++g) post[g] /= s;
}

// Expected quality 1 - E[Var(G | x)] / Var(G) by quadrature over the error.
inline double quality(const double* pr, double q, double sigma) {
  constexpr int nodes = 48;
  double ev = 0, wsum = 0;
  for (int k = 0; k < nodes; ++k) {
    const double z = -6 + 12 * (k + 0.5) / nodes, w = std::exp(-0.5 * z * z);
    wsum += w;
    for (int g = 0; g < 3; ++g) {
      double post[3];
      posterior(g + sigma * z, pr, sigma, post);
      const double m = post[1] + 2 * post[2], e = post[1] + 4 * post[2];
      ev += pr[g] * w * (e - m * m);
    }
  }
  return 1 - ev / wsum / (2 * q * (1 - q));
}

// The error sd giving the target quality (quality falls as sigma grows).
inline double sigma_for(const double* pr, double q, double target) {
  double lo = std::log(1e-3), hi = std::log(1e3);
  for (int it = 0; it < 30; ++it) {
    const double mid = 0.5 * (lo + hi);
    if (quality(pr, q, std::exp(mid)) > target)
      lo = mid;
    else
      hi = mid;
  }
  return std::exp(0.5 * (lo + hi));
}

// "d.ddd" for 0 <= v <= 1 (milli = 1000 v), without printf.
inline char* put3(char* p, int milli) {
  *p++ = static_cast<char>('0' + milli / 1000);
  *p++ = '.';
  *p++ = static_cast<char>('0' + milli / 100 % 10);
  *p++ = static_cast<char>('0' + milli / 10 % 10);
  *p++ = static_cast<char>('0' + milli % 10);
  return p;
}

}  // namespace bench
