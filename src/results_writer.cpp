// Results file: header and rows. The header words and the row values come from
// the same switches, block by block, in one fixed order.
#include "results_writer.h"

#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <iostream>
#include <system_error>

#include "exit_status.h"
#include "geno_scan.h"
#include "methods.h"
#include "mixture.h"
#include "phases.h"
#include "dosage_adjust.h"
#include "snphwe.h"
#include "summary.h"

namespace {

// Puts the space before the words, so h must already hold a column name; plain_header starts from
// the fixed fields for that reason. One call may append several names separated by spaces.
void add(std::string& h, const char* words) {
  h.push_back(' ');
  h += words;
}

// "normal.mean.p" -> "normal.mean.log10p", also for the numbered and the
// sequential permutation columns ("normal.mean.p3", "normal.mean.pPerm").
std::string log10p_word(const std::string& w) {
  // The last ".p" is the one that counts. In "normal.poe.p" that is the final one, giving
  // "normal.poe.log10p"; in "normal.poe.beta" it is the start of ".poe.beta", whose rest "oe.beta"
  // is neither empty, a number nor "Perm", so the word stays as it is.
  const std::size_t at = w.rfind(".p");
  if (at == std::string::npos) return w;
  const std::string rest = w.substr(at + 2);
  bool numbered = !rest.empty();
  for (char c : rest) numbered = numbered && c >= '0' && c <= '9';
  if (!rest.empty() && !numbered && rest != "Perm") return w;
  return w.substr(0, at + 1) + "log10" + w.substr(at + 1);
}

// Splits the header at spaces and renames word by word, keeping the number and order of the
// columns. The loop runs one step past the end so that the last word is flushed too; the size test
// comes first and keeps h[i] in range.
std::string log10p_header(const std::string& h) {
  std::string out, word;
  for (std::size_t i = 0; i <= h.size(); ++i) {
    if (i == h.size() || h[i] == ' ') {
      if (!out.empty()) out.push_back(' ');
      out += log10p_word(word);
      word.clear();
    } else {
      word.push_back(h[i]);
    }
  }
  return out;
}

// Declared ahead because results_header calls it. The definition further down reopens the same
// unnamed namespace, so both name one function.
std::string plain_header(const run_state& st);

}  // namespace

// The blocks of plain_header name their columns without regard to log10p; the renaming happens
// once here, over the finished line. write_results_row makes the matching change to the values
// through pcol.
std::string results_header(const run_state& st) {
  std::string h = plain_header(st);
  return st.sw.log10p ? log10p_header(h) : h;
}

namespace {

// Each condition and its place in the order has a counterpart in write_results_row. A column
// added, moved or made conditional here needs the same change there, or the values end up under
// the wrong names.
std::string plain_header(const run_state& st) {
  const run_switches& sw = st.sw;
  std::string h = "id1 id2 pos alleleA alleleB meanAA meanAB meanBB";

  if (sw.method_multisnp) {
    // The multi-marker rows carry the eight fixed fields and one version's
    // regression values only; with both versions each row names its version.
    if (sw.normal && sw.qqnormal)
      add(h, "multiSNP.beta multiSNP.se multiSNP.p multiSNP.explVar multiSNP.explVarAdj "
             "multiSNP.locusID version");
    else if (sw.normal)
      add(h, "normal.multiSNP.beta normal.multiSNP.se normal.multiSNP.p normal.multiSNP.explVar "
             "normal.multiSNP.explVarAdj normal.multiSNP.locusID");
    else if (sw.qqnormal)
      add(h, "qqnormal.multiSNP.beta qqnormal.multiSNP.se qqnormal.multiSNP.p "
             "qqnormal.multiSNP.explVar qqnormal.multiSNP.explVarAdj qqnormal.multiSNP.locusID");
    return h;
  }

  if (sw.compute_maf) add(h, "MAF");
  if (sw.compute_rsqhat) add(h, "rSqHat");
  if (sw.compute_alphahat) add(h, "alphaHat");
  if (sw.test_hw) add(h, "pHW");
  if (sw.compute_counts) add(h, "nGeno freqB");

  // One synthetic-test group, the one the rows carry.
  if (sw.test_beta) {
    if (sw.mixture)
      add(h, "mixture.magic.nits mixture.magic.beta mixture.magic.se mixture.magic.p");
    else
      add(h, "normal.magic.beta normal.magic.se normal.magic.p");
  }

  if (sw.method_call) {
    if (sw.normal) add(h, "call.ncalled normal.call.beta normal.call.se normal.call.p");
    if (sw.qqnormal) {
      if (!sw.normal) add(h, "call.ncalled");
      add(h, "qqnormal.call.beta qqnormal.call.se qqnormal.call.p");
    }
  }

  if (sw.method_mean) {
    if (sw.normal) {
      add(h, "normal.mean.beta normal.mean.se normal.mean.p");
      // perm_verbose takes precedence over besag_clifford. A perm_count of 3 gives normal.mean.p1
      // to normal.mean.p3, which log10p_header turns into normal.mean.log10p1 and so on.
      if (sw.perm_verbose)
        for (int k = 1; k <= sw.perm_count; ++k) add(h, ("normal.mean.p" + std::to_string(k)).c_str());
      else if (sw.besag_clifford)
        add(h, "normal.mean.pPerm");
    }
    if (sw.mixture) add(h, "mixture.mean.nits mixture.mean.beta mixture.mean.se mixture.mean.p");
    if (sw.qqnormal) add(h, "qqnormal.mean.beta qqnormal.mean.se qqnormal.mean.p");
    // Nested under method_mean here and in the row writer alike: without the mean test the
    // interaction switch adds neither names nor values.
    if (sw.method_interaction) {
      if (sw.method_robust)
        add(h, "snp.beta snp.se snp.p interaction.beta interaction.se interaction.p "
               "cov.snp.interaction");
      else
        add(h, "interaction.beta interaction.se interaction.p");
    }
  }

  if (sw.method_score) {
    if (sw.normal) add(h, "normal.score.beta normal.score.se normal.score.p normal.score.info");
    if (sw.mixture) add(h, "mixture.score.beta mixture.score.se mixture.score.p");
    if (sw.qqnormal) add(h, "qqnormal.score.beta qqnormal.score.se qqnormal.score.p");
  }

  if (sw.method_ml) {
    if (sw.normal) add(h, "normal.ML.nits normal.ML.beta normal.ML.se normal.ML.p");
    if (sw.mixture) add(h, "mixture.ML.nits mixture.ML.beta mixture.ML.se mixture.ML.p");
    if (sw.qqnormal) add(h, "qqnormal.ML.nits qqnormal.ML.beta qqnormal.ML.se qqnormal.ML.p");
  }

  if (sw.method_mcmc && sw.normal)
    add(h, "normal.MCMC.nsims normal.MCMC.beta normal.MCMC.se normal.MCMC.p");

  if (sw.method_binary) add(h, "binary.mean.nits binary.mean.beta binary.mean.se binary.mean.p");

  if (sw.method_poe) {
    if (sw.normal) add(h, "normal.poe.beta normal.poe.se normal.poe.p varAA varAB varBB");
    if (sw.qqnormal) add(h, "qqnormal.poe.beta qqnormal.poe.se qqnormal.poe.p qqvarAA qqvarAB qqvarBB");
  }
  return h;
}

}  // namespace

// Writes one line for marker m, block by block in the order of plain_header. The marker is not
// const because the dosage vector m.d and its sum of squares m.sxx are filled in here. A failure
// in block 5 or at the end of the line comes back as a status other than status_ok, and the caller
// must stop on it.
int write_results_row(run_state& st, marker_data& m) {
  const run_switches& sw = st.sw;
  text_out& o = st.results;
  const int n = st.ph.n;

  o.word(m.id1);
  o.sep_word(m.id2);
  o.sep_word(m.pos);
  o.sep_word(m.allele_a);
  o.sep_word(m.allele_b);
  // The AA count is what the other two leave of n, so the three fields add up to n. With n = 100,
  // s1 = 40 and s2 = 10 they are 50, 40 and 10.
  o.num(n - m.s1 - m.s2);
  o.num(m.s1);
  o.num(m.s2);

  // Blocks 1-4: summaries.
  if (sw.compute_maf) o.num(minor_allele_frequency(m.s1, m.s2, n));
  if (sw.compute_rsqhat) o.num(rsq_hat(m.p1, m.p2, m.s1, m.s2, n));
  if (sw.compute_alphahat) o.num(compute_alphaHat(m.p0, m.p1, m.p2, m.s1, m.s2, n));
  if (sw.test_hw) {
    // Counted from the called genotypes, not from the dosage sums. With no call at all there is
    // nothing to test and the field is NA. SNPHWE takes the heterozygote count first, then the two
    // homozygote counts.
    int nAA, nAB, nBB;
    count_calls(m.calls, n, &nAA, &nAB, &nBB);
    if (nAA == 0 && nAB == 0 && nBB == 0)
      o.na();
    else
      o.num(SNPHWE(nAB, nAA, nBB));
  }
  if (sw.compute_counts) {
    // The repaired individuals carry the mean triple of the others, so the
    // sums over everyone give the frequency among those with information.
    o.integer(m.ninfo);
    // Divides by all 2n alleles, not by 2 * ninfo, because s1 and s2 include the repaired
    // individuals. With n = 100, s1 = 40 and s2 = 10 the frequency is (40 + 20) / 200 = 0.3.
    if (m.ninfo > 0)
      o.num((m.s1 + 2 * m.s2) / (2.0 * n));
    else
      o.na();
  }

  // Block 5: synthetic phenotype and its test; it may replace slot 0 and Syy.
  if (sw.test_beta) {
    int s = write_magic_block(st, m);
    if (s != status_ok) return s;
  }

  // These must be read after block 5: syy is a copy, and one taken earlier would no longer belong
  // to the phenotype in slot 0 once that block has replaced it.
  const dvec& y = st.perm.store[0];
  const double syy = st.perm.syy;
  const dvec& qq = st.ph.qq;
  const double syy_qq = st.ph.syy_qq;
  // Shared by the tests below, each of which overwrites the last one's results. A block therefore
  // has to write its fields before the next test runs.
  double beta = 0, se = 0, p = 0;
  // With --log10p every test also gives -log10 p, which its p column then shows.
  double lp = 0;
  double* const lpp = sw.log10p ? &lp : nullptr;
  // Captures by reference and so gives the value at the moment of the call. It must be called
  // after the test whose column it fills.
  auto pcol = [&]() { return sw.log10p ? lp : p; };

  // Block 6: called genotypes.
  if (sw.method_call) {
    int ncalled = 0;
    if (sw.normal) {
      bool ok = method_call(y, m.calls, n, -2, 0, &ncalled, &beta, &se, &p, lpp) != 0;
      o.count_values_or_na(ok, ncalled, {beta, se, pcol()});
    }
    if (sw.qqnormal) {
      // The count column is shared: the qqnormal version writes it only alone.
      bool ok = method_call(qq, m.calls, n, -2, 0, &ncalled, &beta, &se, &p, lpp) != 0;
      if (sw.normal)
        o.values_or_na(ok, {beta, se, pcol()});
      else
        o.count_values_or_na(ok, ncalled, {beta, se, pcol()});
    }
  }

  // Fills m.d and m.sxx for blocks 7 and 11, so it has to come before both. It also runs when only
  // the binary test is on.
  if (sw.method_mean || sw.method_interaction || sw.method_binary)
    precompute_mean(m.p1, m.p2, n, m.s1, m.s2, m.d.data(), &m.sxx);

  // Block 7: mean dosage, permutations, mixture, qqnormal, interaction.
  if (sw.method_mean) {
    // With --adjust-dosage and covariates the mean test regresses on the
    // dosage with the covariates regressed out, on N - nc - 2 df.
    const bool adj = dosage_adjusted(st);
    // Must run before the lines below pick up st.adj.d and st.adj.sxx, which otherwise would not
    // belong to this marker. Dosage, sums of squares and degrees of freedom switch together: with
    // nc = 3 the offset is -5, so n = 100 leaves 95 df, against 98 without adjustment.
    if (adj) adjust_dosage(st.adj, m.d.data());
    const dvec& d = adj ? st.adj.d : m.d;
    const double sxx = adj ? st.adj.sxx : m.sxx;
    const double df_offset = adj ? -(st.ph.nc + 2.0) : -2.0;
    if (sw.normal) {
      const double s0 = adj ? st.adj.slot_ss[0] : syy;
      bool ok = method_mean(y, d, n, sxx, s0, df_offset, 0, &beta, &se, &p, lpp) != 0;
      o.values_or_na(ok, {beta, se, pcol()});
      // Called even when the test failed, since the header promises the permutation columns for
      // every row. It receives the plain p, not the value of pcol.
      if (sw.perm_verbose || sw.besag_clifford) write_perm_columns(st, m, ok, p);
    }
    if (sw.mixture) write_mixture_mean_block(st, m);
    if (sw.qqnormal) {
      const double sq = adj ? st.adj.ss_qq : syy_qq;
      bool ok = method_mean(qq, d, n, sxx, sq, df_offset, 0, &beta, &se, &p, lpp) != 0;
      o.values_or_na(ok, {beta, se, pcol()});
    }
    if (sw.method_interaction) write_interaction_block(st, m);
  }

  // Block 8: score test, with the information ratio for the normal version.
  if (sw.method_score) {
    if (sw.normal) {
      bool ok = method_score(-2, m.p1, m.p2, y, n, syy, &beta, &se, &p, lpp) != 0;
      double info = 0;
      if (ok) {
        // Sum of squares of the allele count about its mean, taking s1 and s2 as genotype counts.
        // With n = 100, s1 = 40 and s2 = 10 it is 40 + 40 - 60 * 60 / 100 = 44. A marker with s1 =
        // s2 = 0 gives V = 0; the division then yields infinity or NaN, which the check below
        // turns into a failed test.
        double V = m.s1 + 4 * m.s2 - (m.s1 + 2 * m.s2) * (m.s1 + 2 * m.s2) / n;
        info = (syy / V - beta * beta) / (n + 2) / (se * se);
        // The test itself checks the same condition from its own sums; a ratio
        // that is not positive here is a failed test too, never a value.
        ok = info > 0 && std::isfinite(info);
      }
      o.values_or_na(ok, {beta, se, pcol(), info});
    }
    if (sw.mixture) write_mixture_score_block(st, m);
    if (sw.qqnormal) {
      bool ok = method_score(-2, m.p1, m.p2, qq, n, syy_qq, &beta, &se, &p, lpp) != 0;
      o.values_or_na(ok, {beta, se, pcol()});
    }
  }

  // Block 9: maximum likelihood.
  if (sw.method_ml) {
    int nits = 0;
    if (sw.normal) {
      bool ok = method_em(y, m.p0, m.p1, m.p2, n, syy, &nits, &beta, &se, &p, lpp) != 0;
      o.count_values_or_na(ok, nits, {beta, se, pcol()});
    }
    if (sw.mixture) write_mixture_ml_block(st, m);
    if (sw.qqnormal) {
      bool ok = method_em(qq, m.p0, m.p1, m.p2, n, syy_qq, &nits, &beta, &se, &p, lpp) != 0;
      o.count_values_or_na(ok, nits, {beta, se, pcol()});
    }
  }

  // Block 10: Gibbs sampler, normal version only.
  if (sw.method_mcmc && sw.normal) {
    int nkept = 0;
    // A quarter of sim_num, with the fraction dropped: 1000 gives 250 and 10 gives 2.
    int burnin = static_cast<int>(0.25 * sw.sim_num);
    bool ok = method_mcmc(y, m.p0, m.p1, m.p2, n, syy, -2, 0, sw.sim_num, burnin, &nkept, &beta,
                          &se, &p, lpp) != 0;
    o.count_values_or_na(ok, nkept, {beta, se, pcol()});
  }

  // Block 11: binary trait.
  if (sw.method_binary) write_binary_block(st, m);

  // Block 12: parent of origin.
  if (sw.method_poe) {
    double vAA = 0, vAB = 0, vBB = 0;
    if (sw.normal) {
      bool ok = method_poe(m.p0, m.p1, m.p2, y, n, &beta, &se, &p, &vAA, &vAB, &vBB, lpp) != 0;
      o.values_or_na(ok, {beta, se, pcol(), vAA, vAB, vBB});
    }
    if (sw.qqnormal) {
      bool ok = method_poe(m.p0, m.p1, m.p2, qq, n, &beta, &se, &p, &vAA, &vAB, &vBB, lpp) != 0;
      o.values_or_na(ok, {beta, se, pcol(), vAA, vAB, vBB});
    }
  }

  if (!o.end_line()) return fatal_write_failed(o);
  return status_ok;
}

// ---------------------------------------------------------------- files

bool same_file(const std::string& a, const std::string& b) {
  namespace fs = std::filesystem;
  // An empty name stands for no file, so it matches nothing, not even another empty name.
  if (a.empty() || b.empty()) return false;
  if (a == b) return true;
  // weakly_canonical also accepts a path whose last parts do not exist, as with an output not yet
  // created. It makes "out.txt" and "./out.txt" equal and follows symbolic links in the part that
  // exists.
  std::error_code ea, eb;
  fs::path pa = fs::weakly_canonical(fs::absolute(a, ea), ea);
  fs::path pb = fs::weakly_canonical(fs::absolute(b, eb), eb);
  if (!ea && !eb && pa.lexically_normal() == pb.lexically_normal()) return true;
  // Hard links have different paths but share device and inode, which only this test sees. It
  // needs both files to exist; if either stat fails, the names count as different files.
  struct stat sa, sb;
  if (::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0)
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  return false;
}

// Compares each output with every input in use, by file and not just by spelling. Optional names
// are included only when their switch is set. The lists hold pointers into st, so nothing is
// copied.
int check_outputs_not_inputs(const run_state& st) {
  std::vector<const std::string*> inputs;
  inputs.push_back(&st.cfg.pheno_file);
  if (st.cfg.exclude_set) inputs.push_back(&st.cfg.exclude_file);
  if (st.sw.only) inputs.push_back(&st.sw.only_file);
  if (st.sw.loci) inputs.push_back(&st.sw.loci_file);
  if (st.cfg.mix_hint_set) inputs.push_back(&st.cfg.mix_hint_file);
  for (const std::string& g : st.cfg.geno_files) inputs.push_back(&g);

  std::vector<const std::string*> outputs{&st.cfg.out_file};
  if (st.sw.copy) outputs.push_back(&st.sw.copy_file);

  for (const std::string* o : outputs) {
    bool clash = false;
    for (const std::string* i : inputs) clash = clash || same_file(*o, *i);
    // Compares pointers, not names, to skip the results file itself. The copy file is thus also
    // refused when it is the same file as the results file.
    if (o != outputs.front()) clash = clash || same_file(*o, *outputs.front());
    if (clash) {
      std::string l = "! fatal error : output file [ " + *o + " ] is also an input file";
      error_block({l});
      return status_fatal;
    }
  }
  return status_ok;
}

// The clash check comes before the open, so a name that is also an input is refused before the
// file is touched.
int open_results(run_state& st) {
  int s = check_outputs_not_inputs(st);
  if (s != status_ok) return s;
  std::cout << "# opening output file [ " << st.cfg.out_file << " ]\n";
  std::cout.flush();
  switch (st.results.open(st.cfg.out_file, true)) {
    case text_out::open_result::ok: return status_ok;
    case text_out::open_result::locked: return fatal_output_locked(st.cfg.out_file);
    case text_out::open_result::cannot_open: break;
  }
  error_block({"! fatal error : cannot open output file"});
  return status_fatal;
}

int fatal_output_locked(const std::string& name) {
  error_block({"! fatal error : another run is writing output file [ " + name + " ]"});
  return status_fatal;
}

int start_outputs(run_state& st) {
  // The copy first: the results file is the one whose rows mark how far an
  // interrupted run got.
  if (st.copy.is_open() && !st.copy.start()) return fatal_write_failed(st.copy);
  if (!st.results.start()) return fatal_write_failed(st.results);
  // The header goes to the results file only; nothing is written to the copy here.
  st.results.word(results_header(st));
  if (!st.results.end_line()) return fatal_write_failed(st.results);
  return status_ok;
}

void note_record_member(run_state& st, int member, const marker_data& m) {
  member_mark& k = st.member_start;
  // Only the first record of a new member moves the mark; later ones return here. Call it before
  // that record's rows are written, or the remembered positions would lie behind them and
  // remove_damaged_rows would leave those rows in place.
  if (member == k.member) return;
  k.member = member;
  st.results.remember(k.results);
  st.copy.remember(k.copy);
  k.record = m.record;
  k.id2 = m.id2;
}

// Takes both outputs back to the mark set by note_record_member and returns the line for the error
// message. The text is empty when the damaged member is not the marked one or when neither file
// has grown since the mark. If member 1 began at record 501, the rows from record 501 on go and
// earlier ones stay.
std::string remove_damaged_rows(run_state& st, int damaged_member) {
  const member_mark& k = st.member_start;
  if (damaged_member < 0 || damaged_member != k.member) return "";
  if (!st.results.moved_since(k.results) && !st.copy.moved_since(k.copy)) return "";
  const std::string from = "line " + std::to_string(k.record) + " snp " + k.id2;
  // The copy first: the results file's rows mark how far the run got.
  bool cut = true;
  if (st.copy.is_open() && st.copy.moved_since(k.copy)) cut = st.copy.cut_back(k.copy) && cut;
  // cut_back stands to the left of && so that the results file is cut even when cutting the copy
  // failed.
  if (st.results.moved_since(k.results)) cut = st.results.cut_back(k.results) && cut;
  if (cut) return "!              the rows from " + from + " on were removed from the outputs";
  return "!              the rows from " + from + " on come from the damaged data (could not be removed)";
}

// Files that are not open are skipped, so a run without a copy can call this too. A failed close
// counts as a failed write, and if it is the copy that fails, the results file is not closed here.
int close_outputs(run_state& st) {
  if (st.copy.is_open() && !st.copy.close()) return fatal_write_failed(st.copy);
  if (st.results.is_open() && !st.results.close()) return fatal_write_failed(st.results);
  return status_ok;
}
