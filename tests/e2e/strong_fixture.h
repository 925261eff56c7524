// Generated data with very strong marker effects, so that the p-values of the
// tests lie far below the smallest double. Integer arithmetic and decimal
// text only: every machine writes the same files, and the expected values
// recorded from R belong to exactly these files.
//
// N individuals; the phenotype file has columns FID IID sex y age (age an
// integer 20..79); the genotype file has six markers:
//   s1  MAF 0.40, main effect 1.5 per allele
//   s2  MAF 0.30, effect 0.06 per allele and year of age above 50 (interaction)
//   s3  MAF 0.25, effect 0.6
//   s4  MAF 0.35, no effect
//   s5  MAF 0.20, effect 0.08 (a moderate p-value)
//   s6  no effect of its own, in linkage with s1: six in ten
//       individuals carry their s1 genotype, the others one drawn at MAF 0.40
// The probabilities are thousandths. For s1..s5 most individuals are nearly
// certain, one in four is uncertain, and one in forty has the triple 0 0 0.
// s6 is well imputed: one in twenty is uncertain, one in forty has 0 0 0.
// Its draws come after the phenotype's, so s1..s5 and the phenotype are the
// same as in a file of five markers.
#pragma once

#include <cstdint>
#include <string>

namespace strong {

constexpr int N = 10000;

struct lcg {
  std::uint64_t s;
  explicit lcg(std::uint64_t seed) : s(seed) {}
  std::uint64_t next() {
    s = s * 6364136223846793005ULL + 1442695040888963407ULL;
    return s >> 33;  // 31 bits
  }
  // Uniform on [0, 1) with 31 bits.
  double u() { return static_cast<double>(next()) / 2147483648.0; }
  int below(int k) { return static_cast<int>(next() % static_cast<std::uint64_t>(k)); }
};

// Thousandths as decimal text: 37 -> "0.037", 1000 -> "1".
inline std::string milli(int k) {
  if (k == 1000) return "1";
  if (k == 0) return "0";
  std::string s = "0.000";
  s[2] = static_cast<char>('0' + k / 100);
  s[3] = static_cast<char>('0' + k / 10 % 10);
  s[4] = static_cast<char>('0' + k % 10);
  return s;
}

// Ten-thousandths as signed decimal text.
inline std::string decimal4(long long v) {
  std::string sign = v < 0 ? "-" : "";
  if (v < 0) v = -v;
  std::string frac = std::to_string(v % 10000);
  frac.insert(0, 4 - frac.size(), '0');
  return sign + std::to_string(v / 10000) + "." + frac;
}

// A genotype at minor allele frequency f under Hardy-Weinberg proportions.
inline int draw(lcg& r, double f) {
  const double u = r.u();
  return u < (1 - f) * (1 - f) ? 0 : u < 1 - f * f ? 1 : 2;
}

// Appends the probability triple of an individual of genotype t: one in forty
// without information (0 0 0), `uncertain` in forty with 0.5 to 0.8 on t, the
// others with at least 0.942 on t.
inline void add_triple(std::string& geno, lcg& r, int t, int uncertain) {
  int q[3] = {0, 0, 0};
  const int kind = r.below(40);
  if (kind == 0) {
    // no information
  } else if (kind <= uncertain) {
    const int main = 500 + r.below(300);
    const int other = r.below(1000 - main + 1);
    q[t] = main;
    q[(t + 1) % 3] = other;
    q[(t + 2) % 3] = 1000 - main - other;
  } else {
    const int a = r.below(30), b = r.below(30);
    q[t] = 1000 - a - b;
    q[(t + 1) % 3] = a;
    q[(t + 2) % 3] = b;
  }
  geno += " " + milli(q[0]) + " " + milli(q[1]) + " " + milli(q[2]);
}

// Writes the phenotype and genotype text into pheno and geno.
inline void make(std::string& pheno, std::string& geno) {
  const double maf[5] = {0.40, 0.30, 0.25, 0.35, 0.20};
  lcg r(20261225);
  static int g[5][N];
  static int age[N];
  for (int i = 0; i < N; ++i) age[i] = 20 + r.below(60);
  geno.clear();
  for (int j = 0; j < 5; ++j) {
    geno += "c" + std::to_string(j + 1) + " s" + std::to_string(j + 1) + " " +
            std::to_string(1000 * (j + 1)) + " A G";
    for (int i = 0; i < N; ++i) {
      g[j][i] = draw(r, maf[j]);
      add_triple(geno, r, g[j][i], 10);
    }
    geno += "\n";
  }
  pheno = "FID IID sex y age\n";
  for (int i = 0; i < N; ++i) {
    double noise = 0;
    for (int k = 0; k < 12; ++k) noise += r.u();
    noise -= 6;
    const double y = 0.02 * age[i] + 1.5 * g[0][i] + 0.06 * g[1][i] * (age[i] - 50) + 0.6 * g[2][i] +
                     0.08 * g[4][i] + noise;
    const long long y4 = static_cast<long long>(y * 10000 + (y >= 0 ? 0.5 : -0.5));
    pheno += "F" + std::to_string(i + 1) + " I" + std::to_string(i + 1) + " 1 " + decimal4(y4) + " " +
             std::to_string(age[i]) + "\n";
  }
  geno += "c6 s6 6000 A G";
  for (int i = 0; i < N; ++i) {
    const int linked = r.below(10);
    const int t = draw(r, 0.40);
    add_triple(geno, r, linked < 6 ? g[0][i] : t, 2);
  }
  geno += "\n";
}

}  // namespace strong
