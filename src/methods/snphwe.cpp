#include "snphwe.h"

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

double SNPHWE(int nHet, int nHom1, int nHom2, std::vector<double>* work, error_record* err) {
  if (nHet < 0 || nHom1 < 0 || nHom2 < 0) {
    if (err)
      *err = error_record::make(error_class::internal,
                                "genotype configuration (" + std::to_string(nHet) + ", " + std::to_string(nHom1) +
                                    ", " + std::to_string(nHom2) + " ) includes a negative count",
                                "fatal error in SNPHWE :");
    return std::numeric_limits<double>::quiet_NaN();
  }
  const std::int64_t a = nHom1 > nHom2 ? nHom1 : nHom2;
  const std::int64_t b = nHom1 > nHom2 ? nHom2 : nHom1;
  const std::int64_t r = 2 * b + nHet;  // copies of the rarer allele
  const std::int64_t g = nHet + a + b;  // individuals

  // Probabilities of every heterozygote count, relative to the most probable
  // one; in the caller's work vector, so that a scan allocates once.
  std::vector<double> own;
  std::vector<double>& P = work ? *work : own;
  P.assign(static_cast<size_t>(r + 1), 0.0);

  // Most probable heterozygote count, with the rarer allele's parity. The
  // product r (2g - r) needs 64 bits from about 46341 individuals on.
  std::int64_t mid = r * (2 * g - r) / (2 * g);
  if ((mid % 2) != (r % 2)) ++mid;
  P[mid] = 1.0;
  double sum = 1.0;

  std::int64_t x0 = (r - mid) / 2;  // homozygotes of the rarer allele
  std::int64_t y0 = g - mid - x0;   // homozygotes of the commoner allele

  double x = static_cast<double>(x0), y = static_cast<double>(y0);
  for (std::int64_t h = mid; h > 1; h -= 2) {
    double hd = static_cast<double>(h);
    P[h - 2] = P[h] * hd * (hd - 1.0) / (4.0 * (x + 1.0) * (y + 1.0));
    sum += P[h - 2];
    x += 1.0;
    y += 1.0;
  }
  x = static_cast<double>(x0);
  y = static_cast<double>(y0);
  for (std::int64_t h = mid; h <= r - 2; h += 2) {
    double hd = static_cast<double>(h);
    P[h + 2] = P[h] * 4.0 * x * y / ((hd + 2.0) * (hd + 1.0));
    sum += P[h + 2];
    x -= 1.0;
    y -= 1.0;
  }

  for (double& v : P) v /= sum;
  const double observed = P[nHet];
  double p = 0;
  for (double v : P)
    if (v <= observed) p += v;
  return p > 1.0 ? 1.0 : p;
}
