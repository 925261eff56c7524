// Simulated structured and related sample for leave-one-chromosome-out
// predictions:
//   gen_loco OUT_DIR [key=value ...]
// keys (defaults): singles=500 sibpairs=300 trios=300 null=1000 causal=8
// h2=0.6 fst=0.05 ancestry=0.08 age=0.02 qlo=0.7 qhi=1 seed=27
//
// Writes, in OUT_DIR:
//   chrC.gen.gz  C = 1..22: the markers of chromosome C, five leading fields
//                (C, id, position, A, G) then the probabilities of every
//                individual with three decimals; markers "nullC_k" have no
//                effect, markers "causalC_k" carry the trait's genetic value
//   pheno.txt    FID IID missing y age
//   oracle.loco  the leave-one-chromosome-out predictions made from the
//                simulated values: for chromosome C the genetic value of every
//                other chromosome plus the ancestry effect
//   oracle.list  "y oracle.loco"
//
// Model. Two populations drifted from a common one (Balding-Nichols, drift
// fst): for a marker of ancestral frequency p (uniform on 0.05..0.5) the
// population frequencies are Beta(p (1-F)/F, (1-p) (1-F)/F). Families are of
// one population, chosen with probability 1/2: sib pairs (parents not in the
// sample), trios (both parents and their child) and unrelated individuals.
// Founder haplotypes are drawn from the population frequencies, children get
// one haplotype of each parent at random, marker by marker (markers are
// unlinked). The trait is
//     y = sum over chromosomes of G_c + ancestry * s + age_effect * age + e,
// s = 1 in the second population, e ~ N(0, 1 - h2). Each chromosome has
// `causal` effect markers with variance shares drawn exponential; G_c is
// scaled so that its variance in the sample is h2 / 22. The effects of a
// chromosome are made orthogonal to the difference of its causal markers'
// population frequencies, so that G_c has the same expected mean in both
// populations: otherwise the chromosome's own share of the mean difference
// would stay in the trait after any leave-one-chromosome-out prediction (only
// ancestry covariates remove that), and the populations would differ by a
// random amount of the order of sqrt(8 fst h2) standard deviations. What is
// left of a difference by chance (in the sample's genotypes, and in the
// noise e) is taken out too: every G_c and e is centred within each
// population. A chance difference D in the trait is shared by every marker:
// a null marker's genotype has a squared correlation of about fst with the
// population, so D adds about fst N D^2 / (4 var) to every chi-squared, and
// with D of order 2 sqrt(var / N) that is fst times a chi-squared(1) draw, a
// genome-wide inflation of 0 to 20% that changes from seed to seed and that
// only ancestry covariates remove. So the trait's population difference is
// exactly the ancestry effect, the confounder that predictions must remove.
// The price: a trait with nothing left along the population axis gives the
// null markers' statistics a mean of about 1 - fst (a lambda near 0.97 with
// the oracle predictions), as adjusting for the population would.
//
// Genotypes are seen with imputation uncertainty: each marker draws a quality
// in [qlo, qhi] and its probabilities are the posterior of the true genotype
// given a noisy reading, under Hardy-Weinberg proportions at the ancestral
// frequency (bench/imputed.h).
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "imputed.h"
#include "rmath.h"

namespace {

constexpr int chromosomes = 22;

struct person {
  std::string fid, iid;
  int pop;
  double age;
};

struct family {
  int kind;  // 0 single, 1 sib pair, 2 trio
  int pop;
  int first;  // first sample individual
};

std::map<std::string, double> parse(int argc, char** argv) {
  std::map<std::string, double> v = {{"singles", 500}, {"sibpairs", 300}, {"trios", 300},
                                     {"null", 1000},   {"causal", 8},     {"h2", 0.6},
                                     {"fst", 0.05},    {"ancestry", 0.08}, {"age", 0.02},
                                     {"qlo", 0.7},     {"qhi", 1.0},      {"seed", 27}};
  for (int a = 2; a < argc; ++a) {
    const char* eq = std::strchr(argv[a], '=');
    const std::string key = eq ? std::string(argv[a], static_cast<size_t>(eq - argv[a])) : std::string(argv[a]);
    if (!eq || !v.count(key)) {
      std::fprintf(stderr, "unknown setting [ %s ]\n", argv[a]);
      std::exit(2);
    }
    v[key] = std::atof(eq + 1);
  }
  return v;
}

int bernoulli(double p) { return unif_rand() < p; }

// Takes out each population's mean in the sample.
void centre_within_populations(std::vector<double>& v, const std::vector<person>& people) {
  double sum[2] = {0, 0}, count[2] = {0, 0};
  for (size_t i = 0; i < v.size(); ++i) sum[people[i].pop] += v[i], count[people[i].pop] += 1;
  for (size_t i = 0; i < v.size(); ++i)
    if (count[people[i].pop] > 0) v[i] -= sum[people[i].pop] / count[people[i].pop];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s OUT_DIR [key=value ...]\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  auto set = parse(argc, argv);
  const int singles = static_cast<int>(set["singles"]), sibpairs = static_cast<int>(set["sibpairs"]),
            trios = static_cast<int>(set["trios"]), nnull = static_cast<int>(set["null"]),
            ncausal = static_cast<int>(set["causal"]);
  const double h2 = set["h2"], fst = set["fst"], ancestry = set["ancestry"], age_effect = set["age"],
               qlo = set["qlo"], qhi = set["qhi"];
  const unsigned seed = static_cast<unsigned>(set["seed"]);
  set_seed(seed, 20270 + seed);

  // The sample, family by family.
  std::vector<person> people;
  std::vector<family> families;
  const auto add_family = [&](int kind) {
    const int pop = bernoulli(0.5);
    const int f = static_cast<int>(families.size()) + 1;
    families.push_back({kind, pop, static_cast<int>(people.size())});
    const int members = kind == 0 ? 1 : kind == 1 ? 2 : 3;
    for (int k = 0; k < members; ++k)
      people.push_back({"fam" + std::to_string(f), "ind" + std::to_string(f) + "_" + std::to_string(k + 1),
                        pop, 20 + 50 * unif_rand()});
  };
  for (int k = 0; k < sibpairs; ++k) add_family(1);
  for (int k = 0; k < trios; ++k) add_family(2);
  for (int k = 0; k < singles; ++k) add_family(0);
  const int n = static_cast<int>(people.size());

  std::vector<std::vector<double>> G(chromosomes + 1, std::vector<double>(n, 0.0));
  std::vector<unsigned char> g(n);
  std::string line(64 + 18 * static_cast<size_t>(n), '\0');
  const int markers = nnull + ncausal;

  for (int c = 1; c <= chromosomes; ++c) {
    const std::string path = dir + "/chr" + std::to_string(c) + ".gen.gz";
    gzFile out = gzopen(path.c_str(), "wb1");
    if (!out) {
      std::perror(path.c_str());
      return 1;
    }
    std::vector<unsigned char> causal_g;  // n per causal marker
    std::vector<double> pbar, diff;       // ancestral frequency, population mean-genotype difference
    int next_causal = 0, nulls = 0;
    for (int m = 0; m < markers; ++m) {
      const bool causal =
          next_causal < ncausal && m >= static_cast<int>((next_causal + 0.5) * markers / ncausal);
      const double p = 0.05 + 0.45 * unif_rand();
      double pk[2] = {p, p};
      if (fst > 0)
        for (double& q : pk)
          q = std::min(0.998, std::max(0.002, rbeta(p * (1 - fst) / fst, (1 - p) * (1 - fst) / fst)));
      for (const family& f : families) {
        const double q = pk[f.pop];
        if (f.kind == 0) {
          g[f.first] = static_cast<unsigned char>(bernoulli(q) + bernoulli(q));
          continue;
        }
        const int a[2] = {bernoulli(q), bernoulli(q)}, b[2] = {bernoulli(q), bernoulli(q)};
        if (f.kind == 1) {
          for (int k = 0; k < 2; ++k)
            g[f.first + k] = static_cast<unsigned char>(a[bernoulli(0.5)] + b[bernoulli(0.5)]);
        } else {
          g[f.first] = static_cast<unsigned char>(a[0] + a[1]);
          g[f.first + 1] = static_cast<unsigned char>(b[0] + b[1]);
          g[f.first + 2] = static_cast<unsigned char>(a[bernoulli(0.5)] + b[bernoulli(0.5)]);
        }
      }
      char* w = &line[0];
      if (causal) {
        causal_g.insert(causal_g.end(), g.begin(), g.end());
        pbar.push_back(p);
        diff.push_back(2 * (pk[1] - pk[0]));
        w += std::sprintf(w, "%d causal%d_%d %d A G", c, c, next_causal + 1, 1000 * (m + 1));
        ++next_causal;
      } else {
        w += std::sprintf(w, "%d null%d_%d %d A G", c, c, ++nulls, 1000 * (m + 1));
      }
      const double prior[3] = {(1 - p) * (1 - p), 2 * p * (1 - p), p * p};
      const double sigma = bench::sigma_for(prior, p, qlo + (qhi - qlo) * unif_rand());
      for (int i = 0; i < n; ++i) {
        double post[3];
        bench::posterior(g[i] + sigma * norm_rand(), prior, sigma, post);
        const int m1 = static_cast<int>(std::lround(post[1] * 1000));
        const int m2 = static_cast<int>(std::lround(post[2] * 1000));
        const int m0 = std::max(0, 1000 - m1 - m2);
        *w++ = ' ';
        w = bench::put3(w, m0);
        *w++ = ' ';
        w = bench::put3(w, m1);
        *w++ = ' ';
        w = bench::put3(w, m2);
      }
      *w++ = '\n';
      if (gzwrite(out, line.data(), static_cast<unsigned>(w - line.data())) <= 0) {
        std::fprintf(stderr, "%s: write failed\n", path.c_str());
        return 1;
      }
    }
    if (gzclose(out) != Z_OK) {
      std::fprintf(stderr, "%s: write failed\n", path.c_str());
      return 1;
    }

    // Effects: exponential variance shares, random signs, orthogonal to the
    // population difference, then scaled to the chromosome's share of h2.
    std::vector<double> beta(ncausal);
    for (int j = 0; j < ncausal; ++j)
      beta[j] = (bernoulli(0.5) ? 1 : -1) * std::sqrt(exp_rand() / (2 * pbar[j] * (1 - pbar[j])));
    double bv = 0, vv = 0;
    for (int j = 0; j < ncausal; ++j) bv += beta[j] * diff[j], vv += diff[j] * diff[j];
    if (vv > 0)
      for (int j = 0; j < ncausal; ++j) beta[j] -= diff[j] * bv / vv;
    std::vector<double>& Gc = G[c];
    for (int j = 0; j < ncausal; ++j)
      for (int i = 0; i < n; ++i) Gc[i] += beta[j] * causal_g[static_cast<size_t>(j) * n + i];
    centre_within_populations(Gc, people);
    double var = 0;
    for (double x : Gc) var += x * x / n;
    const double scale = var > 0 ? std::sqrt(h2 / chromosomes / var) : 0.0;
    for (double& x : Gc) x *= scale;
  }

  // Trait, phenotype file and oracle predictions.
  FILE* ph = std::fopen((dir + "/pheno.txt").c_str(), "w");
  FILE* pr = std::fopen((dir + "/oracle.loco").c_str(), "w");
  FILE* li = std::fopen((dir + "/oracle.list").c_str(), "w");
  if (!ph || !pr || !li) return 1;
  std::fprintf(li, "y oracle.loco\n");
  std::fprintf(ph, "FID IID missing y age\n");
  std::vector<double> total(n, 0.0), e(n);
  for (double& x : e) x = std::sqrt(1 - h2) * norm_rand();
  centre_within_populations(e, people);
  for (int i = 0; i < n; ++i) {
    for (int c = 1; c <= chromosomes; ++c) total[i] += G[c][i];
    const double y = total[i] + ancestry * people[i].pop + age_effect * people[i].age + e[i];
    std::fprintf(ph, "%s %s 0 %.5f %.1f\n", people[i].fid.c_str(), people[i].iid.c_str(), y,
                 people[i].age);
  }
  std::fprintf(pr, "FID_IID");
  for (const person& p : people) std::fprintf(pr, " %s_%s", p.fid.c_str(), p.iid.c_str());
  std::fprintf(pr, "\n");
  for (int c = 1; c <= chromosomes; ++c) {
    std::fprintf(pr, "%d", c);
    for (int i = 0; i < n; ++i)
      std::fprintf(pr, " %.6g", total[i] - G[c][i] + ancestry * people[i].pop);
    std::fprintf(pr, "\n");
  }
  const bool ok = std::fclose(ph) == 0 && std::fclose(pr) == 0 && std::fclose(li) == 0;
  std::printf("%d individuals (%d sib pairs, %d trios, %d unrelated), 22 x %d markers (%d causal)\n", n,
              sibpairs, trios, singles, markers, ncausal);
  return ok ? 0 : 1;
}
