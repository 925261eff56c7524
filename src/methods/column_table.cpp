// The column groups of the results file, in file order: summaries, the
// synthetic test, then every association test with its normal, mixture and
// qqnormal versions. Each entry gives its header words and forms its values
// into the row; an entry that draws random numbers runs on the ordered lane.
#include "column_table.h"

#include <cmath>
#include <iterator>

#include "console.h"
#include "dosage_adjust.h"
#include "exit_status.h"
#include "methods.h"
#include "mixture.h"
#include "pvalue.h"
#include "snphwe.h"
#include "summary.h"

namespace {

struct test_entry {
  bool (*on)(const run_switches&);
  void (*header)(const run_switches&, std::string&);    // null: no columns
  void (*any)(const run_state&, marker_work&, row_text&);  // draws no random numbers
  int (*ordered)(run_state&, marker_work&, row_text&);     // draws: marker order, one lane
};

void add(std::string& h, const char* words) {
  h.push_back(' ');
  h += words;
}

// One test's p column: p, or -log10 p under --log10p.
struct p_column {
  double p = 0, lp = 0;
  bool log10p;
  explicit p_column(const run_switches& sw) : log10p(sw.log10p) {}
  double* lpp() { return log10p ? &lp : nullptr; }
  double value() const { return log10p ? lp : p; }
};

struct mix_view {
  const std::vector<double>& w;
  const std::vector<double>& m;
  const std::vector<double>& s;
  double alpha;
};

mix_view mixture_of(const run_state& st, const marker_work& w) {
  if (st.sw.test_beta) return {w.mix.weights, w.mix.means, w.mix.sds, w.mix.alpha};
  return {st.mix.weights, st.mix.means, st.mix.sds, st.mix.alpha};
}

// ---- blocks 1-4: summaries

void maf_values(const run_state& st, marker_work& w, row_text& o) {
  o.num(minor_allele_frequency(w.m.s1, w.m.s2, st.ph.n));
}

void rsq_values(const run_state& st, marker_work& w, row_text& o) {
  const marker_data& m = w.m;
  o.num(rsq_hat(m.p1, m.p2, m.s1, m.s2, st.ph.n));
}

void alpha_values(const run_state& st, marker_work& w, row_text& o) {
  const marker_data& m = w.m;
  o.num(compute_alphaHat(m.p0, m.p1, m.p2, m.s1, m.s2, st.ph.n));
}

void hw_values(const run_state& st, marker_work& w, row_text& o) {
  int nAA, nAB, nBB;
  count_calls(w.m.calls, st.ph.n, &nAA, &nAB, &nBB);
  if (nAA == 0 && nAB == 0 && nBB == 0)
    o.na();
  else
    o.num(SNPHWE(nAB, nAA, nBB, &w.hwe, &w.failure));
}

void counts_values(const run_state& st, marker_work& w, row_text& o) {
  // The repaired individuals carry the mean triple of the others, so the
  // sums over everyone give the frequency among those with information.
  const marker_data& m = w.m;
  o.integer(m.ninfo);
  if (m.ninfo > 0)
    o.num((m.s1 + 2 * m.s2) / (2.0 * st.ph.n));
  else
    o.na();
}

// ---- block 5: synthetic phenotype with a known effect (--test-beta)

void magic_header(const run_switches& sw, std::string& h) {
  if (sw.mixture)
    add(h, "mixture.magic.nits mixture.magic.beta mixture.magic.se mixture.magic.p");
  else
    add(h, "normal.magic.beta normal.magic.se normal.magic.p");
}

// Draws the marker's synthetic phenotype and genotype (the genotype replaces
// the centred dosage until the mean tests form their own) and tests it; with
// --mixture the run's mixture is refitted to the synthetic phenotype first.

// ---- block 6: called genotypes

void call_header(const run_switches& sw, std::string& h) {
  if (sw.normal) add(h, "call.ncalled normal.call.beta normal.call.se normal.call.p");
  if (sw.qqnormal) {
    if (!sw.normal) add(h, "call.ncalled");
    add(h, "qqnormal.call.beta qqnormal.call.se qqnormal.call.p");
  }
}

void call_values(const run_state& st, marker_work& w, row_text& o) {
  const run_switches& sw = st.sw;
  const int n = st.ph.n;
  int ncalled = 0;
  double beta = 0, se = 0;
  p_column pc(sw);
  if (sw.normal) {
    bool ok = method_call(marker_phenotype(st, w), w.m.calls, n, -2, 0, &ncalled, &beta, &se,
                          &pc.p, pc.lpp()) != 0;
    o.count_values_or_na(ok, ncalled, {beta, se, pc.value()});
  }
  if (sw.qqnormal) {
    // The count column is shared: the qqnormal version writes it only alone.
    bool ok =
        method_call(st.ph.qq, w.m.calls, n, -2, 0, &ncalled, &beta, &se, &pc.p, pc.lpp()) != 0;
    if (sw.normal)
      o.values_or_na(ok, {beta, se, pc.value()});
    else
      o.count_values_or_na(ok, ncalled, {beta, se, pc.value()});
  }
}

// ---- block 7: mean dosage, permutations, mixture, qqnormal, interaction

// The centred dosage of the tests on it (and, under --adjust-dosage, its
// adjusted form for the mean tests); no columns of its own.
void dosage_values(const run_state& st, marker_work& w, row_text&) {
  marker_data& m = w.m;
  precompute_mean(m.p1, m.p2, st.ph.n, m.s1, m.s2, m.d.data(), &m.sxx);
  if (st.sw.method_mean && dosage_adjusted(st)) adjust_dosage(st.adj, w.adj, m.d.data());
}

// The dosage, Sxx and df offset of the mean tests.
struct mean_inputs {
  const std::vector<double>& d;
  double sxx;
  double df_offset;
};

mean_inputs mean_dosage(const run_state& st, const marker_work& w) {
  if (dosage_adjusted(st)) return {w.adj.d, w.adj.sxx, -(st.ph.nc + 2.0)};
  return {w.m.d, w.m.sxx, -2.0};
}

// y'My of phenotype store slot k (the normal phenotype for k = 0) under --adjust-dosage.
double slot_ss(const run_state& st, const marker_work& w, int k) {
  if (k == 0 && st.sw.test_beta) return w.ss_syn;
  return st.adj.slot_ss[k];
}

void mean_values(const run_state& st, marker_work& w, row_text& o) {
  const mean_inputs in = mean_dosage(st, w);
  const double s0 = dosage_adjusted(st) ? slot_ss(st, w, 0) : marker_syy(st, w);
  double beta = 0, se = 0;
  p_column pc(st.sw);
  const bool ok = method_mean(marker_phenotype(st, w), in.d, st.ph.n, in.sxx, s0, in.df_offset, 0,
                              &beta, &se, &pc.p, pc.lpp()) != 0;
  o.values_or_na(ok, {beta, se, pc.value()});
  w.mean_ok = ok;
  w.mean_p = pc.p;
}

void perm_verbose_header(const run_switches& sw, std::string& h) {
  for (int k = 1; k <= sw.perm_count; ++k) add(h, ("normal.mean.p" + std::to_string(k)).c_str());
}

// The mean test on each pre-generated permutation of the phenotype.

// Sequential stopping: permute until bc_hits permuted p-values at most the
// observed one were seen, or bc_max permutations were made. Past the store,
// the last slot is refilled from a fresh shuffle and stays refilled.

void mixture_mean_values(const run_state& st, marker_work& w, row_text& o) {
  const mix_view mx = mixture_of(st, w);
  int nits = 0;
  double beta = 0, se = 0;
  p_column pc(st.sw);
  const bool ok = method_mean_mix(marker_phenotype(st, w), w.m.d, st.ph.n, st.sw.mixture_components,
                                  mx.w, mx.m, mx.s, mx.alpha, &nits, &beta, &se, &pc.p, &w.mixw,
                                  pc.lpp());
  o.count_values_or_na(ok, nits, {beta, se, pc.value()});
}

void mean_qq_values(const run_state& st, marker_work& w, row_text& o) {
  const mean_inputs in = mean_dosage(st, w);
  const double sq = dosage_adjusted(st) ? st.adj.ss_qq : st.ph.syy_qq;
  double beta = 0, se = 0;
  p_column pc(st.sw);
  const bool ok = method_mean(st.ph.qq, in.d, st.ph.n, in.sxx, sq, in.df_offset, 0, &beta, &se,
                              &pc.p, pc.lpp()) != 0;
  o.values_or_na(ok, {beta, se, pc.value()});
}

void interaction_header(const run_switches& sw, std::string& h) {
  if (sw.method_robust)
    add(h, "snp.beta snp.se snp.p interaction.beta interaction.se interaction.p "
           "cov.snp.interaction");
  else
    add(h, "interaction.beta interaction.se interaction.p");
}

void interaction_values(const run_state& st, marker_work& w, row_text& o) {
  const phenotype_data& ph = st.ph;
  const bool log10p = st.sw.log10p;
  if (!st.sw.method_robust) {
    double beta = 0, se = 0;
    p_column pc(st.sw);
    const bool ok = method_interaction(ph.raw, w.m.d, ph.X.data(), ph.XtX.data(), ph.Xty.data(),
                                       ph.n, ph.syy_raw, ph.nc, &beta, &se, &pc.p, pc.lpp(),
                                       &w.inter) != 0;
    o.values_or_na(ok, {beta, se, pc.value()});
    return;
  }
  double ib = 0, ise = 0, ip = 0, sb = 0, sse = 0, sp = 0, cov = 0, ilp = 0, slp = 0;
  const bool ok = method_robust(ph.raw, w.m.d, ph.X.data(), ph.XtX.data(), ph.Xty.data(), ph.n,
                                ph.syy_raw, ph.nc, &ib, &ise, &ip, &sb, &sse, &sp, &cov,
                                log10p ? &ilp : nullptr, log10p ? &slp : nullptr, &w.inter) != 0;
  if (log10p) {
    ip = ilp;
    sp = slp;
  }
  o.values_or_na(ok, {sb, sse, sp, ib, ise, ip, cov});
}

// ---- block 8: score test, with the information ratio for the normal version

void score_values(const run_state& st, marker_work& w, row_text& o) {
  const marker_data& m = w.m;
  const int n = st.ph.n;
  const double syy = marker_syy(st, w);
  double beta = 0, se = 0;
  p_column pc(st.sw);
  bool ok = method_score(-2, m.p1, m.p2, marker_phenotype(st, w), n, syy, &beta, &se, &pc.p,
                         pc.lpp()) != 0;
  double info = 0;
  if (ok) {
    double V = m.s1 + 4 * m.s2 - (m.s1 + 2 * m.s2) * (m.s1 + 2 * m.s2) / n;
    info = (syy / V - beta * beta) / (n + 2) / (se * se);
    // The test itself checks the same condition from its own sums; a ratio
    // that is not positive here is a failed test too, never a value.
    ok = info > 0 && std::isfinite(info);
  }
  o.values_or_na(ok, {beta, se, pc.value(), info});
}

void mixture_score_values(const run_state& st, marker_work& w, row_text& o) {
  double beta = 0, se = 0;
  p_column pc(st.sw);
  const bool ok = method_score_mix(w.m.p1, w.m.p2, st.ph.n, st.mix.U, st.mix.V, &beta, &se, &pc.p,
                                   pc.lpp()) != 0;
  o.values_or_na(ok, {beta, se, pc.value()});
}

void score_qq_values(const run_state& st, marker_work& w, row_text& o) {
  double beta = 0, se = 0;
  p_column pc(st.sw);
  const bool ok = method_score(-2, w.m.p1, w.m.p2, st.ph.qq, st.ph.n, st.ph.syy_qq, &beta, &se,
                               &pc.p, pc.lpp()) != 0;
  o.values_or_na(ok, {beta, se, pc.value()});
}

// ---- block 9: maximum likelihood

void ml_values(const run_state& st, marker_work& w, row_text& o) {
  const marker_data& m = w.m;
  int nits = 0;
  double beta = 0, se = 0;
  p_column pc(st.sw);
  const bool ok = method_em(marker_phenotype(st, w), m.p0, m.p1, m.p2, st.ph.n, marker_syy(st, w),
                            &nits, &beta, &se, &pc.p, pc.lpp()) != 0;
  o.count_values_or_na(ok, nits, {beta, se, pc.value()});
}

void mixture_ml_values(const run_state& st, marker_work& w, row_text& o) {
  const mix_view mx = mixture_of(st, w);
  const marker_data& m = w.m;
  int nits = 0;
  double beta = 0, se = 0;
  p_column pc(st.sw);
  const bool ok = method_newton_mix(marker_phenotype(st, w), m.p0, m.p1, m.p2, st.ph.n,
                                    st.sw.mixture_components, mx.w, mx.m, mx.s, mx.alpha, &nits,
                                    &beta, &se, &pc.p, &w.mixw, pc.lpp());
  o.count_values_or_na(ok, nits, {beta, se, pc.value()});
}

void ml_qq_values(const run_state& st, marker_work& w, row_text& o) {
  const marker_data& m = w.m;
  int nits = 0;
  double beta = 0, se = 0;
  p_column pc(st.sw);
  const bool ok = method_em(st.ph.qq, m.p0, m.p1, m.p2, st.ph.n, st.ph.syy_qq, &nits, &beta, &se,
                            &pc.p, pc.lpp()) != 0;
  o.count_values_or_na(ok, nits, {beta, se, pc.value()});
}

// ---- block 10: Gibbs sampler, normal version only

int mcmc_values(run_state& st, marker_work& w, row_text& o) {
  const marker_data& m = w.m;
  int nkept = 0;
  const int burnin = static_cast<int>(0.25 * st.sw.sim_num);
  double beta = 0, se = 0;
  p_column pc(st.sw);
  const bool ok = method_mcmc(marker_phenotype(st, w), m.p0, m.p1, m.p2, st.ph.n,
                              marker_syy(st, w), -2, 0, st.sw.sim_num, burnin, &nkept, &beta, &se,
                              &pc.p, pc.lpp()) != 0;
  o.count_values_or_na(ok, nkept, {beta, se, pc.value()});
  return status_ok;
}

// ---- block 11: binary trait

void binary_values(const run_state& st, marker_work& w, row_text& o) {
  double beta = 0, se = 0;
  p_column pc(st.sw);
  // The fit starts from the prefit coefficients and only reads them; the SNP
  // column goes into the work area's own copy of the design.
  double* coef = const_cast<double*>(st.bin.coef.data());
  const int k = method_logistic(st.bin.trait, w.m.d, st.ph.n, w.logit.X.data(), st.ph.nc, coef,
                                false, &beta, &se, &pc.p, pc.lpp(), &w.logit);
  o.count_values_or_na(k != 0, k, {beta, se, pc.value()});
}

// ---- block 12: parent of origin

void poe_values(const run_state& st, marker_work& w, row_text& o, const std::vector<double>& y) {
  const marker_data& m = w.m;
  double beta = 0, se = 0, vAA = 0, vAB = 0, vBB = 0;
  p_column pc(st.sw);
  const bool ok = method_poe(m.p0, m.p1, m.p2, y, st.ph.n, &beta, &se, &pc.p, &vAA, &vAB, &vBB,
                             pc.lpp(), &w.poe) != 0;
  o.values_or_na(ok, {beta, se, pc.value(), vAA, vAB, vBB});
}

// ---- the table

#define WORDS(text) [](const run_switches&, std::string& h) { add(h, text); }

const test_entry table[] = {
    {[](const run_switches& sw) { return sw.compute_maf; }, WORDS("MAF"), maf_values, nullptr},
    {[](const run_switches& sw) { return sw.compute_rsqhat; }, WORDS("rSqHat"), rsq_values, nullptr},
    {[](const run_switches& sw) { return sw.compute_alphahat; }, WORDS("alphaHat"), alpha_values,
     nullptr},
    {[](const run_switches& sw) { return sw.test_hw; }, WORDS("pHW"), hw_values, nullptr},
    {[](const run_switches& sw) { return sw.compute_counts; }, WORDS("nGeno freqB"), counts_values,
     nullptr},
    {[](const run_switches& sw) { return sw.test_beta; }, magic_header, nullptr, magic_values},
    {[](const run_switches& sw) { return sw.method_call; }, call_header, call_values, nullptr},
    {[](const run_switches& sw) { return sw.method_mean || sw.method_interaction || sw.method_binary; },
     nullptr, dosage_values, nullptr},
    {[](const run_switches& sw) { return sw.method_mean && sw.normal; },
     WORDS("normal.mean.beta normal.mean.se normal.mean.p"), mean_values, nullptr},
    {[](const run_switches& sw) { return sw.method_mean && sw.normal && sw.perm_verbose; },
     perm_verbose_header, perm_verbose_values, nullptr},
    {[](const run_switches& sw) {
       return sw.method_mean && sw.normal && !sw.perm_verbose && sw.besag_clifford;
     },
     WORDS("normal.mean.pPerm"), nullptr, besag_clifford_values},
    {[](const run_switches& sw) { return sw.method_mean && sw.mixture; },
     WORDS("mixture.mean.nits mixture.mean.beta mixture.mean.se mixture.mean.p"),
     mixture_mean_values, nullptr},
    {[](const run_switches& sw) { return sw.method_mean && sw.qqnormal; },
     WORDS("qqnormal.mean.beta qqnormal.mean.se qqnormal.mean.p"), mean_qq_values, nullptr},
    {[](const run_switches& sw) { return sw.method_mean && sw.method_interaction; },
     interaction_header, interaction_values, nullptr},
    {[](const run_switches& sw) { return sw.method_score && sw.normal; },
     WORDS("normal.score.beta normal.score.se normal.score.p normal.score.info"), score_values,
     nullptr},
    {[](const run_switches& sw) { return sw.method_score && sw.mixture; },
     WORDS("mixture.score.beta mixture.score.se mixture.score.p"), mixture_score_values, nullptr},
    {[](const run_switches& sw) { return sw.method_score && sw.qqnormal; },
     WORDS("qqnormal.score.beta qqnormal.score.se qqnormal.score.p"), score_qq_values, nullptr},
    {[](const run_switches& sw) { return sw.method_ml && sw.normal; },
     WORDS("normal.ML.nits normal.ML.beta normal.ML.se normal.ML.p"), ml_values, nullptr},
    {[](const run_switches& sw) { return sw.method_ml && sw.mixture; },
     WORDS("mixture.ML.nits mixture.ML.beta mixture.ML.se mixture.ML.p"), mixture_ml_values,
     nullptr},
    {[](const run_switches& sw) { return sw.method_ml && sw.qqnormal; },
     WORDS("qqnormal.ML.nits qqnormal.ML.beta qqnormal.ML.se qqnormal.ML.p"), ml_qq_values,
     nullptr},
    {[](const run_switches& sw) { return sw.method_mcmc && sw.normal; },
     WORDS("normal.MCMC.nsims normal.MCMC.beta normal.MCMC.se normal.MCMC.p"), nullptr,
     mcmc_values},
    {[](const run_switches& sw) { return sw.method_binary; },
     WORDS("binary.mean.nits binary.mean.beta binary.mean.se binary.mean.p"), binary_values,
     nullptr},
    {[](const run_switches& sw) { return sw.method_poe && sw.normal; },
     WORDS("normal.poe.beta normal.poe.se normal.poe.p varAA varAB varBB"),
     [](const run_state& st, marker_work& w, row_text& o) {
       poe_values(st, w, o, marker_phenotype(st, w));
     },
     nullptr},
    {[](const run_switches& sw) { return sw.method_poe && sw.qqnormal; },
     WORDS("qqnormal.poe.beta qqnormal.poe.se qqnormal.poe.p qqvarAA qqvarAB qqvarBB"),
     [](const run_state& st, marker_work& w, row_text& o) { poe_values(st, w, o, st.ph.qq); },
     nullptr},
};

#undef WORDS

constexpr int magic_entry = 5;

// Under --test-beta every test from the synthetic one on reads the drawn phenotype.
bool on_ordered_lane(const run_switches& sw, int i) {
  return table[i].ordered != nullptr || (sw.test_beta && i >= magic_entry);
}

}  // namespace

std::string table_header(const run_state& st) {
  std::string h = "id1 id2 pos alleleA alleleB meanAA meanAB meanBB";
  for (const test_entry& e : table)
    if (e.header && e.on(st.sw)) e.header(st.sw, h);
  return h;
}

void form_row(const run_state& st, marker_work& w) {
  const marker_data& m = w.m;
  const int n = st.ph.n;
  row_text& o = w.row;
  o.clear();
  w.holes.clear();
  o.word(m.id1);
  o.sep_word(m.id2);
  o.sep_word(m.pos);
  o.sep_word(m.allele_a);
  o.sep_word(m.allele_b);
  o.num(n - m.s1 - m.s2);
  o.num(m.s1);
  o.num(m.s2);
  const int count = static_cast<int>(std::size(table));
  for (int i = 0; i < count; ++i) {
    const test_entry& e = table[i];
    if (!e.on(st.sw)) continue;
    if (on_ordered_lane(st.sw, i))
      w.holes.push_back({o.str().size(), i});
    else
      e.any(st, w, o);
  }
}

int finish_row(run_state& st, marker_work& w) {
  if (w.holes.empty()) return status_ok;
  // The tests of the ordered lane print their messages themselves: they run
  // in marker order.
  std::string* errors = w.mixw.errors;
  w.mixw.errors = nullptr;
  std::string& out = w.spliced;
  out.clear();
  const std::string& row = w.row.str();
  std::size_t from = 0;
  row_text& part = w.part;
  int s = status_ok;
  for (const marker_work::hole& h : w.holes) {
    out.append(row, from, h.at - from);
    from = h.at;
    part.clear();
    const test_entry& e = table[h.entry];
    if (e.ordered)
      s = e.ordered(st, w, part);
    else
      e.any(st, w, part);
    out.append(part.str());
    if (s != status_ok) break;
  }
  out.append(row, from, std::string::npos);
  w.mixw.errors = errors;
  return s;
}

const std::string& finished_row(const marker_work& w) {
  return w.holes.empty() ? w.row.str() : w.spliced;
}

int magic_values(run_state& st, marker_work& w, row_text& o) {
  perm_state& P = st.perm;
  marker_data& m = w.m;
  const int n = st.ph.n;
  shuffle_index(P.idx);
  synthetic(w.y_syn.data(), P.store[1], m.d.data(), m.p0, m.cum, n, P.idx, st.sw.test_beta_value,
            &w.syy_syn, &m.sxx);
  if (dosage_adjusted(st)) w.ss_syn = residual_ss(st.adj, w.adj, w.y_syn.data());

  double beta = 0, se = 0;
  p_column pc(st.sw);
  if (st.sw.mixture) {
    // From the mixture fitted before the scan, refitted to this marker's
    // synthetic phenotype, the null location moved with it; the mixture
    // tests of the marker then use the refitted model.
    const mixture_model& mx = st.mix;
    mixture_params& f = w.mix;
    f.weights = mx.saved_weights;
    f.means = mx.saved_means;
    f.sds = mx.saved_sds;
    const int K = static_cast<int>(f.weights.size());
    int passes;
    double alpha, gain;
    if (!refit_mixture(w.y_syn, n, w.syy_syn, K, st.sw.mix_centered, f.weights, f.means, f.sds,
                       false, &w.mixw) ||
        !method_mix_null(w.y_syn, n, K, f.weights, f.means, f.sds, &passes, &alpha, &gain, false,
                         &w.mixw)) {
      console::error({"! fatal error : could not (re)fit mixture model to simulated phenotype"});
      return status_fatal;
    }
    f.alpha = alpha;
    int nits = 0;
    const bool ok = method_mean_mix(w.y_syn, m.d, n, K, f.weights, f.means, f.sds, f.alpha, &nits,
                                    &beta, &se, &pc.p, &w.mixw, pc.lpp());
    o.count_values_or_na(ok, nits, {beta, se, pc.value()});
    return status_ok;
  }
  // With --adjust-dosage the synthetic genotype is adjusted like the dosage,
  // and the synthetic phenotype's y'My is that of its sums of squares.
  bool ok;
  if (dosage_adjusted(st)) {
    adjust_dosage(st.adj, w.adj, m.d.data());
    ok = method_mean(w.y_syn, w.adj.d, n, w.adj.sxx, w.ss_syn, -(st.ph.nc + 2.0), 0, &beta, &se,
                     &pc.p, pc.lpp()) != 0;
  } else {
    ok = method_mean(w.y_syn, m.d, n, m.sxx, w.syy_syn, -2, 0, &beta, &se, &pc.p, pc.lpp()) != 0;
  }
  o.values_or_na(ok, {beta, se, pc.value()});
  return status_ok;
}

void perm_verbose_values(const run_state& st, marker_work& w, row_text& o) {
  const perm_state& P = st.perm;
  if (!w.mean_ok) {
    o.na(P.R);
    return;
  }
  const mean_inputs in = mean_dosage(st, w);
  const bool adj = dosage_adjusted(st);
  double beta, se;
  p_column pc(st.sw);
  for (int k = 1; k <= P.R; ++k) {
    if (method_mean(P.store[k], in.d, st.ph.n, in.sxx, adj ? slot_ss(st, w, k) : P.syy,
                    in.df_offset, 0, &beta, &se, &pc.p, pc.lpp()))
      o.num(pc.value());
    else
      o.na();
  }
}

int besag_clifford_values(run_state& st, marker_work& w, row_text& o) {
  perm_state& P = st.perm;
  if (!w.mean_ok) {
    o.na();
    return status_ok;
  }
  const mean_inputs in = mean_dosage(st, w);
  const bool adj = dosage_adjusted(st);
  const std::vector<double>& y0 = marker_phenotype(st, w);
  const int n = st.ph.n;
  const int hits = st.sw.bc_hits, max_perms = st.sw.bc_max;
  int h = 0, L = 0;
  double beta, se, p, pperm;
  for (;;) {
    int slot;
    if (L < P.R) {
      slot = L + 1;
    } else {
      shuffle_index(P.idx);
      std::vector<double>& last = P.store[P.R];
      for (int i = 0; i < n; ++i) last[i] = y0[P.idx[i]];
      if (adj) st.adj.slot_ss[P.R] = residual_ss(st.adj, w.adj, last.data());
      slot = P.R;
    }
    const int ok = method_mean(P.store[slot], in.d, n, in.sxx, adj ? slot_ss(st, w, slot) : P.syy,
                               in.df_offset, 0, &beta, &se, &p);
    ++L;
    if (ok && p <= w.mean_p) ++h;
    if (h >= hits) {
      pperm = static_cast<double>(h) / L;
      break;
    }
    if (L >= max_perms) {
      pperm = static_cast<double>(h + 1) / max_perms;
      break;
    }
  }
  // An empirical p-value: its -log10 is that of the value itself.
  o.num(st.sw.log10p ? neg_log10(pperm) : pperm);
  return status_ok;
}
