// The column groups of the results file, in file order: summaries, the
// synthetic test, then every association test with its normal, mixture and
// qqnormal versions. Each entry gives its header words and forms its values
// into the row from the view of the trait it tests; the normal and qqnormal
// versions of a test are one function given two views. An entry that draws
// random numbers runs on the ordered lane.
#include "column_table.h"

#include <cmath>
#include <iterator>

#include "binary_test.h"
#include "console.h"
#include "dosage_adjust.h"
#include "error.h"
#include "exit_status.h"
#include "methods.h"
#include "mixture.h"
#include "pvalue.h"
#include "rmath.h"
#include "snphwe.h"
#include "summary.h"

namespace {

// The view of the trait an entry is given.
enum class takes {
  trait,     // the trait as prepared before the scan, never a synthetic phenotype
  normal,    // the normal version: under --test-beta the marker's synthetic phenotype
  qqnormal,  // the quantile-normalised version
};

struct test_work;

struct test_entry {
  bool (*on)(const run_switches&);
  void (*header)(const run_switches&, std::string&);  // null: no columns
  // Draws no random numbers: any worker, any time.
  void (*any)(const run_switches&, const trait_view&, test_work&, row_text&);
  // Draws: marker order, one lane; it may change its trait's permutation store.
  int (*ordered)(const run_switches&, trait_prep&, const trait_view&, test_work&, row_text&);
  takes view;
  // The same work for every trait of a group (the centred dosage): done once
  // for the group, unless it runs on the ordered lane.
  bool per_group = false;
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

// What an entry works on for one trait's row: the marker of the trait's
// group, the group's and the trait's work, and the scratch the traits of the
// area share.
struct test_work {
  marker_data& m;
  group_work& g;
  trait_work& t;
  dosage_scratch& adj;
  mixture_work& mixw;
  interaction_work& inter;
  logistic_work& logit;
  poe_work& poe;
  std::vector<double>& hwe;
  error_record& failure;
  test_work(marker_data& data, group_work& group, trait_work& trait, marker_work& area)
      : m(data), g(group), t(trait), adj(group.adj), mixw(area.mixw), inter(area.inter),
        logit(group.logit), poe(area.poe), hwe(area.hwe), failure(area.failure) {}
};

// The views of one marker's row. Under --test-beta the normal one is the
// synthetic phenotype of the trait's work as it stands: it is built again
// after every test that draws.
struct row_views {
  trait_view trait, normal, qq;
  row_views(const run_switches& sw, const trait_prep& t, const trait_work& w)
      : trait(normal_view(sw, t)),
        normal(sw.test_beta ? synthetic_view(trait, w.y_syn, w.syy_syn, w.ss_syn,
                                             sw.mixture ? &w.mix : nullptr)
                            : trait),
        qq(qqnormal_view(sw, t)) {}
  const trait_view& operator[](takes k) const {
    return k == takes::normal ? normal : k == takes::qqnormal ? qq : trait;
  }
};

// ---- blocks 1-4: summaries

void maf_values(const run_switches&, const trait_view& v, test_work& w, row_text& o) {
  o.num(minor_allele_frequency(w.m.s1, w.m.s2, v.n));
}

void rsq_values(const run_switches&, const trait_view& v, test_work& w, row_text& o) {
  const marker_data& m = w.m;
  o.num(rsq_hat(m.p1, m.p2, m.s1, m.s2, v.n));
}

void alpha_values(const run_switches&, const trait_view& v, test_work& w, row_text& o) {
  const marker_data& m = w.m;
  o.num(compute_alphaHat(m.p0, m.p1, m.p2, m.s0, m.s1, m.s2, v.n));
}

void hw_values(const run_switches&, const trait_view& v, test_work& w, row_text& o) {
  int nAA, nAB, nBB;
  count_calls(w.m.calls, v.n, &nAA, &nAB, &nBB);
  if (nAA == 0 && nAB == 0 && nBB == 0)
    o.na();
  else
    o.num(SNPHWE(nAB, nAA, nBB, &w.hwe, &w.failure));
}

void counts_values(const run_switches&, const trait_view& v, test_work& w, row_text& o) {
  const marker_data& m = w.m;
  o.integer(m.ninfo);
  if (m.ninfo > 0)
    o.num(allele_b_frequency(m.s1, m.s2, v.n));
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

// ---- block 6: called genotypes

// The count column is shared: the qqnormal version writes it only alone.
void call_qq_header(const run_switches& sw, std::string& h) {
  if (!sw.normal) add(h, "call.ncalled");
  add(h, "qqnormal.call.beta qqnormal.call.se qqnormal.call.p");
}

void call_values(const run_switches& sw, const trait_view& v, test_work& w, row_text& o,
                 bool with_count) {
  int ncalled = 0;
  double beta = 0, se = 0;
  p_column pc(sw);
  const bool ok = method_call(*v.y, w.m.calls, v.n, v.df_offset, 0, &ncalled, &beta, &se, &pc.p,
                              pc.lpp()) != 0;
  if (with_count)
    o.count_values_or_na(ok, ncalled, {beta, se, pc.value()});
  else
    o.values_or_na(ok, {beta, se, pc.value()});
}

// ---- block 7: mean dosage, permutations, mixture, qqnormal, interaction

// The centred dosage of the tests on it (and, under --adjust-dosage, its
// adjusted form for the mean tests); no columns of its own.
void dosage_values(const run_switches& sw, const trait_view& v, test_work& w, row_text&) {
  marker_data& m = w.m;
  precompute_mean(m.p1, m.p2, v.n, m.s1, m.s2, m.d.data(), &m.sxx);
  if (sw.method_mean && v.adj) adjust_dosage(*v.adj, w.adj, m.d.data());
}

// The dosage, Sxx and df offset of the mean tests: with the adjusted dosage
// the covariates' degrees of freedom are spent in the test itself.
struct mean_inputs {
  const std::vector<double>& d;
  double sxx;
  double df_offset;
};

mean_inputs mean_dosage(const trait_view& v, const test_work& w) {
  if (v.adj) return {w.adj.d, w.adj.sxx, v.df_offset - v.adj->nc};
  return {w.m.d, w.m.sxx, v.df_offset};
}

// Under --adjust-dosage the residual sum of squares is y'My.
void mean_values(const run_switches& sw, const trait_view& v, test_work& w, row_text& o) {
  const mean_inputs in = mean_dosage(v, w);
  double beta = 0, se = 0;
  p_column pc(sw);
  const double syy = v.adj ? v.ss : v.syy;
  bool ok;
  // The sum y'd of a version of the trait's prepared phenotype may come from
  // the group's one pass over the dosage for all its traits.
  const trait_prep& t = *v.trait;
  if (w.t.summed && (v.y == &t.perm.store[0] || v.y == &t.ph.qq)) {
    const double sum = v.y == &t.ph.qq ? w.t.s_qq : w.t.s_normal;
    ok = method_mean_sum(sum, v.n, in.sxx, syy, in.df_offset, 0, &beta, &se, &pc.p, pc.lpp()) != 0;
  } else {
    ok = method_mean(*v.y, in.d, v.n, in.sxx, syy, in.df_offset, 0, &beta, &se, &pc.p, pc.lpp()) != 0;
  }
  o.values_or_na(ok, {beta, se, pc.value()});
  if (v.perm) {
    w.t.mean_ok = ok;
    w.t.mean_p = pc.p;
  }
}

void perm_verbose_header(const run_switches& sw, std::string& h) {
  for (int k = 1; k <= sw.perm_count; ++k) add(h, ("normal.mean.p" + std::to_string(k)).c_str());
}

void mixture_mean_values(const run_switches& sw, const trait_view& v, test_work& w,
                         row_text& o) {
  const mixture_params& mx = *v.mix;
  int nits = 0;
  double beta = 0, se = 0;
  p_column pc(sw);
  const bool ok = method_mean_mix(*v.y, w.m.d, v.n, sw.mixture_components, mx.weights, mx.means,
                                  mx.sds, mx.alpha, &nits, &beta, &se, &pc.p, &w.mixw, pc.lpp());
  o.count_values_or_na(ok, nits, {beta, se, pc.value()});
}

void interaction_header(const run_switches& sw, std::string& h) {
  if (sw.method_robust)
    add(h, "snp.beta snp.se snp.p interaction.beta interaction.se interaction.p "
           "cov.snp.interaction");
  else
    add(h, "interaction.beta interaction.se interaction.p");
}

// On the raw phenotype with the covariates in the model.
void interaction_values(const run_switches& sw, const trait_view& v, test_work& w,
                        row_text& o) {
  const phenotype_data& ph = v.trait->ph;
  const bool log10p = sw.log10p;
  if (!sw.method_robust) {
    double beta = 0, se = 0;
    p_column pc(sw);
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

void score_values(const run_switches& sw, const trait_view& v, test_work& w, row_text& o,
                  bool with_info) {
  const marker_data& m = w.m;
  const int n = v.n;
  const double syy = v.syy;
  double beta = 0, se = 0;
  p_column pc(sw);
  bool ok = method_score(v.df_offset, m.p1, m.p2, *v.y, n, syy, &beta, &se, &pc.p, pc.lpp()) != 0;
  if (!with_info) {
    o.values_or_na(ok, {beta, se, pc.value()});
    return;
  }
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

// The score terms of the trait's fit, computed before the scan (also under
// --test-beta: they are not recomputed for a synthetic phenotype).
void mixture_score_values(const run_switches& sw, const trait_view& v, test_work& w,
                          row_text& o) {
  const mixture_model& mx = v.trait->mix;
  double beta = 0, se = 0;
  p_column pc(sw);
  const bool ok = method_score_mix(w.m.p1, w.m.p2, v.n, mx.U, mx.V, &beta, &se, &pc.p,
                                   pc.lpp()) != 0;
  o.values_or_na(ok, {beta, se, pc.value()});
}

// ---- block 9: maximum likelihood

void ml_values(const run_switches& sw, const trait_view& v, test_work& w, row_text& o) {
  const marker_data& m = w.m;
  int nits = 0;
  double beta = 0, se = 0;
  p_column pc(sw);
  const bool ok = method_em(*v.y, m.p0, m.p1, m.p2, v.n, v.syy, &nits, &beta, &se, &pc.p,
                            pc.lpp()) != 0;
  o.count_values_or_na(ok, nits, {beta, se, pc.value()});
}

void mixture_ml_values(const run_switches& sw, const trait_view& v, test_work& w, row_text& o) {
  const mixture_params& mx = *v.mix;
  const marker_data& m = w.m;
  int nits = 0;
  double beta = 0, se = 0;
  p_column pc(sw);
  const bool ok = method_newton_mix(*v.y, m.p0, m.p1, m.p2, v.n, sw.mixture_components,
                                    mx.weights, mx.means, mx.sds, mx.alpha, &nits, &beta, &se,
                                    &pc.p, &w.mixw, pc.lpp());
  o.count_values_or_na(ok, nits, {beta, se, pc.value()});
}

// ---- block 10: Gibbs sampler, normal version only

int mcmc_values(const run_switches& sw, trait_prep&, const trait_view& v, test_work& w,
                row_text& o) {
  const marker_data& m = w.m;
  int nkept = 0;
  const int burnin = static_cast<int>(0.25 * sw.sim_num);
  double beta = 0, se = 0;
  p_column pc(sw);
  const bool ok = method_mcmc(*v.y, m.p0, m.p1, m.p2, v.n, v.syy, v.df_offset, 0, sw.sim_num,
                              burnin, &nkept, &beta, &se, &pc.p, pc.lpp()) != 0;
  o.count_values_or_na(ok, nkept, {beta, se, pc.value()});
  return status_ok;
}

// ---- block 11: binary trait

// With --firth or --spa a last column names the fit the values come from.
void binary_header(const run_switches& sw, std::string& h) {
  add(h, "binary.mean.nits binary.mean.beta binary.mean.se binary.mean.p");
  if (sw.firth || sw.spa) add(h, "binary.mean.fit");
}

void binary_values(const run_switches& sw, const trait_view& v, test_work& w, row_text& o) {
  const trait_prep& t = *v.trait;
  binary_outcome r;
  binary_test(sw, t.bin, t.ph.nc, v.n, binary_scratch{w.m.d, w.g.logit, w.g.firth, w.g.spa}, &r);
  o.count_values_or_na(r.ok, r.nits, {r.beta, r.se, sw.log10p ? r.log10p : r.p});
  if (!sw.firth && !sw.spa) return;
  if (r.ok)
    o.sep_word(r.fit);
  else
    o.na();
}

// ---- block 12: parent of origin

void poe_values(const run_switches& sw, const trait_view& v, test_work& w, row_text& o) {
  const marker_data& m = w.m;
  double beta = 0, se = 0, vAA = 0, vAB = 0, vBB = 0;
  p_column pc(sw);
  const bool ok = method_poe(m.p0, m.p1, m.p2, *v.y, v.n, &beta, &se, &pc.p, &vAA, &vAB, &vBB,
                             pc.lpp(), &w.poe) != 0;
  o.values_or_na(ok, {beta, se, pc.value(), vAA, vAB, vBB});
}

// ---- the entries that draw, and the permutation columns

// Draws the marker's synthetic phenotype and genotype (the genotype replaces
// the centred dosage until the mean tests form their own) and tests it; with
// --mixture the trait's mixture is refitted to the synthetic phenotype first.
int magic_values(const run_switches& sw, trait_prep& t, const trait_view& v, test_work& w,
                 row_text& o) {
  perm_state& P = t.perm;
  marker_data& m = w.m;
  const int n = v.n;
  shuffle_index(P.idx);
  synthetic(w.t.y_syn.data(), P.store[1], m.d.data(), m.p0, m.cum, n, P.idx, sw.test_beta_value,
            &w.t.syy_syn, &m.sxx);
  if (v.adj) w.t.ss_syn = residual_ss(*v.adj, w.adj, w.t.y_syn.data());

  if (sw.mixture) {
    // From the mixture fitted before the scan, refitted to this marker's
    // synthetic phenotype, the null location moved with it; the mixture
    // tests of the marker then use the refitted model.
    const mixture_model& mx = t.mix;
    mixture_params& f = w.t.mix;
    f.weights = mx.saved_weights;
    f.means = mx.saved_means;
    f.sds = mx.saved_sds;
    const int K = static_cast<int>(f.weights.size());
    int passes;
    double alpha, gain;
    if (!refit_mixture(w.t.y_syn, n, w.t.syy_syn, K, sw.mix_centered, f.weights, f.means, f.sds,
                       false, &w.mixw) ||
        !method_mix_null(w.t.y_syn, n, K, f.weights, f.means, f.sds, &passes, &alpha, &gain, false,
                         &w.mixw)) {
      return report(error_record::make(error_class::inconsistent,
                                       "could not (re)fit mixture model to simulated phenotype"));
    }
    f.alpha = alpha;
    mixture_mean_values(sw, synthetic_view(v, w.t.y_syn, w.t.syy_syn, w.t.ss_syn, &f), w, o);
    return status_ok;
  }
  // With --adjust-dosage the synthetic genotype is adjusted like the dosage,
  // and the synthetic phenotype's y'My is that of its sums of squares.
  if (v.adj) adjust_dosage(*v.adj, w.adj, m.d.data());
  mean_values(sw, synthetic_view(v, w.t.y_syn, w.t.syy_syn, w.t.ss_syn, nullptr), w, o);
  return status_ok;
}

// The mean test on each pre-generated permutation of the phenotype.
void perm_verbose_values(const run_switches& sw, const trait_view& v, test_work& w,
                         row_text& o) {
  const perm_state& P = *v.perm;
  if (!w.t.mean_ok) {
    o.na(P.R);
    return;
  }
  const mean_inputs in = mean_dosage(v, w);
  double beta, se;
  p_column pc(sw);
  for (int k = 1; k <= P.R; ++k) {
    if (method_mean(P.store[k], in.d, v.n, in.sxx, v.adj ? v.adj->slot_ss[k] : P.syy,
                    in.df_offset, 0, &beta, &se, &pc.p, pc.lpp()))
      o.num(pc.value());
    else
      o.na();
  }
}

// Sequential stopping: permute until bc_hits permuted p-values at most the
// observed one were seen, or bc_max permutations were made. Past the store,
// the last slot is refilled from a fresh shuffle and stays refilled.
int besag_clifford_values(const run_switches& sw, trait_prep& t, const trait_view& v,
                          test_work& w, row_text& o) {
  perm_state& P = t.perm;
  if (!w.t.mean_ok) {
    o.na();
    return status_ok;
  }
  const mean_inputs in = mean_dosage(v, w);
  const std::vector<double>& y0 = *v.y;
  const int n = v.n;
  const int hits = sw.bc_hits, max_perms = sw.bc_max;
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
      if (v.adj) t.adj.slot_ss[P.R] = residual_ss(t.adj, w.adj, last.data());
      slot = P.R;
    }
    const int ok = method_mean(P.store[slot], in.d, n, in.sxx, v.adj ? t.adj.slot_ss[slot] : P.syy,
                               in.df_offset, 0, &beta, &se, &p);
    ++L;
    if (ok && p <= w.t.mean_p) ++h;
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
  o.num(sw.log10p ? neg_log10(pperm) : pperm);
  return status_ok;
}

// ---- the table

#define WORDS(text) [](const run_switches&, std::string& h) { add(h, text); }
// An entry whose function takes one more argument: a lambda that adds it.
#define WITH(fn, arg)                                                                  \
  [](const run_switches& sw, const trait_view& v, test_work& w, row_text& o) {       \
    fn(sw, v, w, o, arg);                                                              \
  }

const test_entry table[] = {
    {[](const run_switches& sw) { return sw.compute_maf; }, WORDS("MAF"), maf_values, nullptr,
     takes::trait},
    {[](const run_switches& sw) { return sw.compute_rsqhat; }, WORDS("rSqHat"), rsq_values, nullptr,
     takes::trait},
    {[](const run_switches& sw) { return sw.compute_alphahat; }, WORDS("alphaHat"), alpha_values,
     nullptr, takes::trait},
    {[](const run_switches& sw) { return sw.test_hw; }, WORDS("pHW"), hw_values, nullptr,
     takes::trait},
    {[](const run_switches& sw) { return sw.compute_counts; }, WORDS("nGeno freqB"), counts_values,
     nullptr, takes::trait},
    {[](const run_switches& sw) { return sw.test_beta; }, magic_header, nullptr, magic_values,
     takes::trait},
    {[](const run_switches& sw) { return sw.method_call && sw.normal; },
     WORDS("call.ncalled normal.call.beta normal.call.se normal.call.p"), WITH(call_values, true),
     nullptr, takes::normal},
    {[](const run_switches& sw) { return sw.method_call && sw.qqnormal; }, call_qq_header,
     WITH(call_values, !sw.normal), nullptr, takes::qqnormal},
    {[](const run_switches& sw) { return sw.method_mean || sw.method_interaction || sw.method_binary; },
     nullptr, dosage_values, nullptr, takes::trait, true},
    {[](const run_switches& sw) { return sw.method_mean && sw.normal; },
     WORDS("normal.mean.beta normal.mean.se normal.mean.p"), mean_values, nullptr, takes::normal},
    // The permutations are those of the trait's prepared phenotype, compared
    // with the normal mean test's outcome.
    {[](const run_switches& sw) { return sw.method_mean && sw.normal && sw.perm_verbose; },
     perm_verbose_header, perm_verbose_values, nullptr, takes::trait},
    {[](const run_switches& sw) {
       return sw.method_mean && sw.normal && !sw.perm_verbose && sw.besag_clifford;
     },
     WORDS("normal.mean.pPerm"), nullptr, besag_clifford_values, takes::trait},
    {[](const run_switches& sw) { return sw.method_mean && sw.mixture; },
     WORDS("mixture.mean.nits mixture.mean.beta mixture.mean.se mixture.mean.p"),
     mixture_mean_values, nullptr, takes::normal},
    {[](const run_switches& sw) { return sw.method_mean && sw.qqnormal; },
     WORDS("qqnormal.mean.beta qqnormal.mean.se qqnormal.mean.p"), mean_values, nullptr,
     takes::qqnormal},
    {[](const run_switches& sw) { return sw.method_mean && sw.method_interaction; },
     interaction_header, interaction_values, nullptr, takes::trait},
    {[](const run_switches& sw) { return sw.method_score && sw.normal; },
     WORDS("normal.score.beta normal.score.se normal.score.p normal.score.info"),
     WITH(score_values, true), nullptr, takes::normal},
    {[](const run_switches& sw) { return sw.method_score && sw.mixture; },
     WORDS("mixture.score.beta mixture.score.se mixture.score.p"), mixture_score_values, nullptr,
     takes::trait},
    {[](const run_switches& sw) { return sw.method_score && sw.qqnormal; },
     WORDS("qqnormal.score.beta qqnormal.score.se qqnormal.score.p"), WITH(score_values, false),
     nullptr, takes::qqnormal},
    {[](const run_switches& sw) { return sw.method_ml && sw.normal; },
     WORDS("normal.ML.nits normal.ML.beta normal.ML.se normal.ML.p"), ml_values, nullptr,
     takes::normal},
    {[](const run_switches& sw) { return sw.method_ml && sw.mixture; },
     WORDS("mixture.ML.nits mixture.ML.beta mixture.ML.se mixture.ML.p"), mixture_ml_values,
     nullptr, takes::normal},
    {[](const run_switches& sw) { return sw.method_ml && sw.qqnormal; },
     WORDS("qqnormal.ML.nits qqnormal.ML.beta qqnormal.ML.se qqnormal.ML.p"), ml_values, nullptr,
     takes::qqnormal},
    {[](const run_switches& sw) { return sw.method_mcmc && sw.normal; },
     WORDS("normal.MCMC.nsims normal.MCMC.beta normal.MCMC.se normal.MCMC.p"), nullptr,
     mcmc_values, takes::normal},
    {[](const run_switches& sw) { return sw.method_binary; },
     binary_header, binary_values, nullptr, takes::trait},
    {[](const run_switches& sw) { return sw.method_poe && sw.normal; },
     WORDS("normal.poe.beta normal.poe.se normal.poe.p varAA varAB varBB"), poe_values, nullptr,
     takes::normal},
    {[](const run_switches& sw) { return sw.method_poe && sw.qqnormal; },
     WORDS("qqnormal.poe.beta qqnormal.poe.se qqnormal.poe.p qqvarAA qqvarAB qqvarBB"), poe_values,
     nullptr, takes::qqnormal},
};

#undef WITH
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

namespace {

// The entries of one trait's row that draw no random numbers, with the
// places of the others kept; entries done for the whole group are left out.
void form_trait_row(const run_state& st, const trait_prep& tp, test_work& c, bool group_done) {
  const row_views views(st.sw, tp, c.t);
  trait_work& t = c.t;
  row_text& o = t.row;
  o.clear();
  t.holes.clear();
  o.word(c.g.prefix);
  const int count = static_cast<int>(std::size(table));
  for (int i = 0; i < count; ++i) {
    const test_entry& e = table[i];
    if (!e.on(st.sw)) continue;
    if (on_ordered_lane(st.sw, i))
      t.holes.push_back({o.str().size(), i});
    else if (!(e.per_group && group_done))
      e.any(st.sw, views[e.view], c, o);
  }
}

// The work shared by the traits of a group, before their rows: the fixed
// fields and, when no test draws the dosage, the centred (and adjusted)
// dosage. True when the dosage is formed.
bool form_group(const run_state& st, std::size_t g, marker_work& w) {
  const run_switches& sw = st.sw;
  const marker_data& r = w.m;
  marker_data& m = w.data(st, g);
  group_work& gw = w.groups[g];
  const trait_group& group = st.groups[g];
  row_text o;
  std::string& p = gw.prefix;
  p.clear();
  p.append(r.id1).push_back(' ');
  p.append(r.id2).push_back(' ');
  p.append(r.pos).push_back(' ');
  p.append(r.allele_a).push_back(' ');
  p.append(r.allele_b);
  for (double v : {m.s0, m.s1, m.s2}) {
    p.push_back(' ');
    append_number(p, v);
  }
  if (sw.test_beta || !(sw.method_mean || sw.method_interaction || sw.method_binary)) return false;
  const trait_prep& first = *st.traits[static_cast<std::size_t>(group.traits[0])];
  trait_work& t0 = w.traits[static_cast<std::size_t>(group.traits[0])];
  test_work c(m, gw, t0, w);
  const trait_view v = normal_view(sw, first);
  // A group that keeps only the dosage has it centred already (group_dosage).
  if (!group.dosage_only)
    dosage_values(sw, v, c, o);
  else if (sw.method_mean && v.adj)
    adjust_dosage(*v.adj, gw.adj, m.d.data());
  return true;
}

// The dosage the mean tests of group g take.
const double* mean_test_dosage(const run_state& st, std::size_t g, marker_work& w) {
  const trait_prep& first = *st.traits[static_cast<std::size_t>(st.groups[g].traits[0])];
  return dosage_adjusted(st.sw, first) ? w.groups[g].adj.d.data() : w.data(st, g).d.data();
}

// Every mean test's sum y'd, each group's from one pass over its dosage;
// groups of few columns (one trait each, say) four at a time.
void form_sums(const run_state& st, marker_work& w) {
  const run_switches& sw = st.sw;
  std::size_t waiting[4];
  int count = 0, width = 0;
  for (std::size_t g = 0; g < st.groups.size(); ++g) {
    const trait_group& group = st.groups[g];
    if (group.columns == 0 || !w.groups[g].dosage_done) continue;
    if (group.columns >= 4) {
      dosage_sums(group.y.data(), group.n, group.columns, mean_test_dosage(st, g, w), w.groups[g].sums.data());
      continue;
    }
    if (count > 0 && group.columns != width) {
      for (int k = 0; k < count; ++k) {
        const std::size_t h = waiting[k];
        dosage_sums(st.groups[h].y.data(), st.groups[h].n, width, mean_test_dosage(st, h, w), w.groups[h].sums.data());
      }
      count = 0;
    }
    width = group.columns;
    waiting[count++] = g;
    if (count < 4) continue;
    const double* Y[4];
    const double* d[4];
    double* S[4];
    int n[4];
    for (int k = 0; k < 4; ++k) {
      const std::size_t h = waiting[k];
      Y[k] = st.groups[h].y.data();
      n[k] = st.groups[h].n;
      d[k] = mean_test_dosage(st, h, w);
      S[k] = w.groups[h].sums.data();
    }
    dosage_sums_of_four(width, Y, n, d, S);
    count = 0;
  }
  for (int k = 0; k < count; ++k) {
    const std::size_t h = waiting[k];
    dosage_sums(st.groups[h].y.data(), st.groups[h].n, width, mean_test_dosage(st, h, w), w.groups[h].sums.data());
  }
  for (std::size_t g = 0; g < st.groups.size(); ++g) {
    if (st.groups[g].columns == 0 || !w.groups[g].dosage_done) continue;
    std::size_t col = 0;
    for (int k : st.groups[g].traits) {
      trait_work& t = w.traits[static_cast<std::size_t>(k)];
      t.summed = true;
      if (sw.normal) t.s_normal = w.groups[g].sums[col++];
      if (sw.qqnormal) t.s_qq = w.groups[g].sums[col++];
    }
  }
}

}  // namespace

void form_row(const run_state& st, marker_work& w) {
  for (std::size_t g = 0; g < st.groups.size(); ++g) w.groups[g].dosage_done = form_group(st, g, w);
  form_sums(st, w);
  for (std::size_t g = 0; g < st.groups.size(); ++g) {
    marker_data& m = w.data(st, g);
    for (int k : st.groups[g].traits) {
      const std::size_t t = static_cast<std::size_t>(k);
      test_work c(m, w.groups[g], w.traits[t], w);
      form_trait_row(st, *st.traits[t], c, w.groups[g].dosage_done);
    }
  }
}

namespace {

// The tests of the ordered lane of one trait's row.
int finish_trait_row(run_state& st, trait_prep& tp, test_work& c) {
  trait_work& t = c.t;
  std::string& out = t.spliced;
  out.clear();
  const std::string& row = t.row.str();
  std::size_t from = 0;
  row_text& part = t.part;
  int s = status_ok;
  for (const trait_work::hole& h : t.holes) {
    out.append(row, from, h.at - from);
    from = h.at;
    part.clear();
    const test_entry& e = table[h.entry];
    const row_views views(st.sw, tp, t);
    if (e.ordered)
      s = e.ordered(st.sw, tp, views[e.view], c, part);
    else
      e.any(st.sw, views[e.view], c, part);
    out.append(part.str());
    if (s != status_ok) break;
  }
  out.append(row, from, std::string::npos);
  return s;
}

}  // namespace

int finish_row(run_state& st, marker_work& w) {
  // The tests of the ordered lane print their messages themselves: they run
  // in marker order.
  std::string* errors = w.mixw.errors;
  w.mixw.errors = nullptr;
  // With several traits each draws from its own stream, which lives in its
  // trait between markers.
  const bool several = st.several_traits();
  int s = status_ok;
  for (std::size_t t = 0; t < st.traits.size() && s == status_ok; ++t) {
    if (w.traits[t].holes.empty()) continue;
    const std::size_t g = static_cast<std::size_t>(st.group_of[t]);
    trait_prep& tp = *st.traits[t];
    test_work c(w.data(st, g), w.groups[g], w.traits[t], w);
    if (several) set_seed(tp.seed[0], tp.seed[1]);
    s = finish_trait_row(st, tp, c);
    if (several) get_seed(&tp.seed[0], &tp.seed[1]);
  }
  w.mixw.errors = errors;
  return s;
}

const std::string& finished_row(const marker_work& w, std::size_t trait) {
  const trait_work& t = w.traits[trait];
  return t.holes.empty() ? t.row.str() : t.spliced;
}

int magic_values(run_state& st, marker_work& w, row_text& o) {
  test_work c(w.m, w.groups[0], w.traits[0], w);
  return magic_values(st.sw, st, normal_view(st.sw, st), c, o);
}

void perm_verbose_values(const run_state& st, marker_work& w, row_text& o) {
  test_work c(w.m, w.groups[0], w.traits[0], w);
  perm_verbose_values(st.sw, normal_view(st.sw, st), c, o);
}

int besag_clifford_values(run_state& st, marker_work& w, row_text& o) {
  test_work c(w.m, w.groups[0], w.traits[0], w);
  return besag_clifford_values(st.sw, st, normal_view(st.sw, st), c, o);
}
