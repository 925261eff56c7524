// Markers whose dosages are all equal are monomorphic in every test that
// divides by the dosage sum of squares, also when the mean dosage, taken from
// rounded sums, leaves a tiny constant in the centred dosage.
//
// mono_geno.txt, with mono_pheno.txt (a copy of int_pheno.txt, 30
// individuals): rs1 (the first
// marker of int_geno.txt); one_copied, whose only informative triple
// (0.7, 0.2, 0.1) is given to everyone else; three_copied, three triples
// (0.3, 0.3, 0.4) and 27 without information; all_equal, (0.05, 0.9, 0.05)
// for everyone. Before, their rows held se of order 1e14 to 1e23.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/cli_fixture.h"

namespace {

struct option_set {
  const char* name;
  std::vector<std::string> options;
};

const std::vector<option_set> kOptionSets = {
    {"mean_qqnormal_permutations_interaction_robust",
     {"--ncovar", "c1", "--ncovar", "c2", "--method-mean", "--qqnormal", "--method-interaction",
      "--method-robust", "--perm-verbose", "2"}},
    {"besag_clifford", {"--method-mean", "--perm-Besag-Clifford", "2", "5"}},
    {"mixture_mean_and_binary", {"--method-mean", "--mixture", "2", "--method-binary", "10"}},
};

TEST(Monomorphic, EqualDosagesGiveTheNaFormOfEveryTest) {
  const std::string geno_first = cli::read_file(cli::fixture("int_geno.txt"));
  for (const auto& set : kOptionSets) {
    SCOPED_TRACE(set.name);
    std::vector<std::string> args = {"--pheno", cli::fixture("mono_pheno.txt"), "--npheno", "y",
                                     "--out", "r.txt", "--no-progress"};
    args.insert(args.end(), set.options.begin(), set.options.end());

    cli::work_dir dir;
    auto a = args;
    a.insert(a.end(), {"--geno", cli::fixture("mono_geno.txt")});
    const auto r = cli::run_in(dir, a);
    ASSERT_EQ(r.status, 0) << r.err;
    const auto rows = cli::lines(dir.read("r.txt"));
    ASSERT_EQ(rows.size(), 5u);
    for (size_t j = 2; j < rows.size(); ++j) {
      const auto f = cli::split(rows[j]);
      SCOPED_TRACE(f[1]);
      ASSERT_GT(f.size(), 8u);
      for (size_t k = 8; k < f.size(); ++k) EXPECT_EQ(f[k], "NA") << k;
    }

    // rs1 gets the row of a run on its own file: the same permutations and
    // fit, so the same values.
    cli::work_dir one;
    one.write("one.txt", geno_first.substr(0, geno_first.find('\n') + 1));
    a = args;
    a.insert(a.end(), {"--geno", "one.txt"});
    ASSERT_EQ(cli::run_in(one, a).status, 0);
    EXPECT_EQ(rows[1], cli::lines(one.read("r.txt"))[1]);
  }
}

}  // namespace
