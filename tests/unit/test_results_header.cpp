// Header words of the results file for the switch combinations whose layout
// is easy to get wrong.
#include <gtest/gtest.h>

#include <functional>

#include "results_writer.h"

namespace {

// Ends without a space, so the words of each row below have to bring their own leading one; a row
// with empty words expects exactly this string.
const std::string fixed = "id1 id2 pos alleleA alleleB meanAA meanAB meanBB";

}  // namespace

// Compares the whole header string for each set of switches, so a missing, extra or reordered word
// fails just as a wrong one does. Some rows turn on switches that must add nothing: with
// method_multisnp set, method_mean, compute_maf and test_hw leave no words, and the mixture magic
// row expects no qqnormal group although qqnormal is on.
TEST(ResultsHeader, WordsFollowTheSwitches) {
  struct row {
    const char* what;
    // Changes only what differs from a default run_state. The normal version is on by default:
    // "call count once" never sets it yet expects normal.call words, and rows that want it gone
    // must clear it.
    std::function<void(run_switches&)> set;
    // Starts with a space unless empty, since it is appended directly to the fixed words. With
    // perm_verbose and perm_count = 3, for example, the mean block gains p1, p2 and p3 after its
    // p.
    std::string words;  // after the fixed words
  } rows[] = {
      {"no method", [](run_switches&) {}, ""},
      {"summaries in order", [](run_switches& s) { s.test_hw = s.compute_alphahat = s.compute_rsqhat = s.compute_maf = true; },
       " MAF rSqHat alphaHat pHW"},
      {"qqnormal call only", [](run_switches& s) { s.normal = false; s.qqnormal = s.method_call = true; },
       " call.ncalled qqnormal.call.beta qqnormal.call.se qqnormal.call.p"},
      {"call count once", [](run_switches& s) { s.qqnormal = s.method_call = true; },
       " call.ncalled normal.call.beta normal.call.se normal.call.p qqnormal.call.beta qqnormal.call.se "
       "qqnormal.call.p"},
      {"interaction after the mean block", [](run_switches& s) { s.method_mean = s.method_interaction = true; },
       " normal.mean.beta normal.mean.se normal.mean.p interaction.beta interaction.se interaction.p"},
      {"robust interaction", [](run_switches& s) { s.method_mean = s.method_interaction = s.method_robust = true; },
       " normal.mean.beta normal.mean.se normal.mean.p snp.beta snp.se snp.p interaction.beta interaction.se "
       "interaction.p cov.snp.interaction"},
      {"verbose permutations", [](run_switches& s) { s.method_mean = s.perm_verbose = true; s.perm_count = 3; },
       " normal.mean.beta normal.mean.se normal.mean.p normal.mean.p1 normal.mean.p2 normal.mean.p3"},
      {"sequential permutations", [](run_switches& s) { s.method_mean = s.besag_clifford = true; },
       " normal.mean.beta normal.mean.se normal.mean.p normal.mean.pPerm"},
      {"MCMC needs the normal version", [](run_switches& s) { s.normal = false; s.qqnormal = s.method_mcmc = true; }, ""},
      {"every block in order",
       [](run_switches& s) {
         // Leaves normal at its default, so all three versions are on, yet not every block has all
         // three: call and poe have no mixture group, MCMC comes for normal alone, and binary.mean
         // appears once without a version prefix.
         s.mixture = s.qqnormal = s.method_call = s.method_mean = s.method_score = s.method_ml = s.method_mcmc =
             s.method_binary = s.method_poe = true;
       },
       " call.ncalled normal.call.beta normal.call.se normal.call.p qqnormal.call.beta qqnormal.call.se "
       "qqnormal.call.p normal.mean.beta normal.mean.se normal.mean.p mixture.mean.nits mixture.mean.beta "
       "mixture.mean.se mixture.mean.p qqnormal.mean.beta qqnormal.mean.se qqnormal.mean.p normal.score.beta "
       "normal.score.se normal.score.p normal.score.info mixture.score.beta mixture.score.se mixture.score.p "
       "qqnormal.score.beta qqnormal.score.se qqnormal.score.p normal.ML.nits normal.ML.beta normal.ML.se "
       "normal.ML.p mixture.ML.nits mixture.ML.beta mixture.ML.se mixture.ML.p qqnormal.ML.nits qqnormal.ML.beta "
       "qqnormal.ML.se qqnormal.ML.p normal.MCMC.nsims normal.MCMC.beta normal.MCMC.se normal.MCMC.p "
       "binary.mean.nits binary.mean.beta binary.mean.se binary.mean.p normal.poe.beta normal.poe.se "
       "normal.poe.p varAA varAB varBB qqnormal.poe.beta qqnormal.poe.se qqnormal.poe.p qqvarAA qqvarAB qqvarBB"},
      // One synthetic-test group, matching what the rows carry.
      {"magic, normal", [](run_switches& s) { s.test_beta = s.qqnormal = s.compute_maf = true; },
       " MAF normal.magic.beta normal.magic.se normal.magic.p"},
      {"magic, mixture", [](run_switches& s) { s.test_beta = s.mixture = s.qqnormal = true; },
       " mixture.magic.nits mixture.magic.beta mixture.magic.se mixture.magic.p"},
      // Multi-marker rows: the fixed words and one group only.
      {"multi-marker, normal", [](run_switches& s) { s.method_multisnp = s.method_mean = s.compute_maf = true; },
       " normal.multiSNP.beta normal.multiSNP.se normal.multiSNP.p normal.multiSNP.explVar "
       "normal.multiSNP.explVarAdj normal.multiSNP.locusID"},
      {"multi-marker, qqnormal", [](run_switches& s) { s.method_multisnp = s.qqnormal = true; s.normal = false; },
       " qqnormal.multiSNP.beta qqnormal.multiSNP.se qqnormal.multiSNP.p qqnormal.multiSNP.explVar "
       "qqnormal.multiSNP.explVarAdj qqnormal.multiSNP.locusID"},
      {"multi-marker, both", [](run_switches& s) { s.method_multisnp = s.qqnormal = s.test_hw = true; },
       " multiSNP.beta multiSNP.se multiSNP.p multiSNP.explVar multiSNP.explVarAdj multiSNP.locusID version"},
  };
  for (const row& r : rows) {
    // A new state for each row keeps switches from carrying over: normal = false from the
    // "qqnormal call only" row would otherwise drop the normal.call words from the row after it.
    run_state st;
    r.set(st.sw);
    // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the label tells
    // which combination failed.
    EXPECT_EQ(results_header(st), fixed + r.words) << r.what;
  }
}
