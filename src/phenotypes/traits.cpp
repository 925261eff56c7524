// The traits of a run: their results files, the groups of traits that
// analyse the same individuals, and the preparation of each trait (summaries
// and residuals, mixture fit, permutations, binary prefit), which is the one
// place a trait is prepared, in the order a run of that trait alone prepares
// it.
#include <cctype>
#include <string>

#include "console.h"
#include "error.h"
#include "exit_status.h"
#include "live_outputs.h"
#include "mixture.h"
#include "phases.h"
#include "pheno.h"
#include "rmath.h"
#include "state.h"

std::string trait_results_name(const std::string& out, const std::string& trait) {
  // The extension is that of the file's own name, not of a folder on its
  // path: from its last dot, with a ".gz" behind it taken along ("out.txt.gz"
  // -> "out.T.txt.gz"). A dot that opens the name starts no extension.
  const std::size_t slash = out.rfind('/');
  const std::size_t base = slash == std::string::npos ? 0 : slash + 1;
  std::size_t end = out.size();
  if (end >= base + 4 && out.compare(end - 3, 3, ".gz") == 0) end -= 3;
  std::size_t at = end;
  if (end > base) {
    const std::size_t dot = out.rfind('.', end - 1);
    if (dot != std::string::npos && dot > base) at = dot;
  }
  return out.substr(0, at) + "." + trait + out.substr(at);
}

namespace {

// A character that cannot go in a file name: the path separator, or a
// control character.
bool bad_in_file_name(char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  return c == '/' || u < 0x20 || u == 0x7f;
}

// One results file per trait: --out itself for one trait, else the trait's
// column name put before the extension of --out. No two traits may write
// the same file.
int name_results_files(run_state& st) {
  const std::size_t T = st.traits.size();
  st.results_names.assign(T, st.cfg.out_file);
  st.sumstats_names.assign(T, st.sw.sumstats_file);
  if (T == 1) return status_ok;
  // The table of live outputs (what a stop signal cuts back) needs a slot for
  // every file written: each trait's results and summary statistics files and
  // the copy. Refused here, before any trait is prepared.
  const std::size_t per_trait = st.sw.sumstats ? 2 : 1;
  const std::size_t most = (static_cast<std::size_t>(live_outputs::max_outputs) - 1) / per_trait;
  if (T > most)
    return report(error_record::make(error_class::inconsistent, std::to_string(T) + " traits in one run")
                      .add("a run writes the results files of at most " + std::to_string(most) + " traits" +
                           (st.sw.sumstats ? " with --sumstats" : "")));
  for (std::size_t t = 0; t < T; ++t) {
    const std::string& name = st.traits[t]->name;
    for (char c : name) {
      if (!bad_in_file_name(c)) continue;
      return report(error_record::make(error_class::inconsistent, "trait [ " + name + " ] cannot name a results file")
                        .add(c == '/' ? "its column name holds [ / ], which cannot go in a file name"
                                      : "its column name holds a control character, which cannot go in a file name"));
    }
    st.results_names[t] = trait_results_name(st.cfg.out_file, name);
    if (st.sw.sumstats) st.sumstats_names[t] = trait_results_name(st.sw.sumstats_file, name);
    for (std::size_t u = 0; u < t; ++u) {
      if (st.results_names[u] != st.results_names[t]) continue;
      return report(error_record::make(error_class::inconsistent, "traits [ " + st.traits[u]->selector + " ] and [ " +
                                                                      st.traits[t]->selector +
                                                                      " ] would write the same results file [ " +
                                                                      st.results_names[t] + " ]")
                        .add("both columns are named [ " + name + " ]"));
    }
  }
  // The log, opened before the traits were known, may be none of their files.
  return check_log_file(st);
}

// True when the tests of the run read, of a marker, only its sums (the
// expected counts, the minor allele frequency, the counts) and its centred
// dosage: the mean, mixture mean, interaction, binary and permutation tests.
bool dosage_tests_only(const run_state& st) {
  const run_switches& sw = st.sw;
  return !(sw.compute_rsqhat || sw.compute_alphahat || sw.test_hw || sw.test_beta || sw.method_call ||
           sw.method_score || sw.method_ml || sw.method_mcmc || sw.method_poe || sw.method_multisnp ||
           (sw.sumstats && st.ss.info_computed()));
}

// Traits with the same analysed individuals form one group, in the order of
// their first trait.
void form_groups(run_state& st) {
  st.groups.clear();
  st.group_of.clear();
  for (std::size_t t = 0; t < st.traits.size(); ++t) {
    const std::vector<char>& inc = st.traits[t]->ph.include;
    trait_group* g = nullptr;
    for (trait_group& h : st.groups)
      if (st.traits[static_cast<std::size_t>(h.traits[0])]->ph.include == inc) g = &h;
    if (g == nullptr) {
      st.groups.emplace_back();
      g = &st.groups.back();
      g->n = st.traits[t]->ph.n;
      g->whole = g->n == st.n_scan;
      g->dosage_only = !g->whole && dosage_tests_only(st);
      if (!g->whole) {
        int at = 0;
        for (std::size_t line = 0; line < inc.size(); ++line) {
          if (inc[line]) g->at.push_back(at);
          if (st.scan_include[line]) ++at;
        }
      }
    }
    g->traits.push_back(static_cast<int>(t));
    st.group_of.push_back(static_cast<int>(g - st.groups.data()));
  }
}

// The trait matrix of each group (several traits, mean tests on the
// prepared phenotypes): row i holds individual i's normal and qqnormal
// phenotypes (those in force) of every trait of the group, in order.
void form_trait_matrices(run_state& st) {
  const run_switches& sw = st.sw;
  if (!st.several_traits() || sw.test_beta || !sw.method_mean || !(sw.normal || sw.qqnormal)) return;
  const int versions = (sw.normal ? 1 : 0) + (sw.qqnormal ? 1 : 0);
  for (trait_group& g : st.groups) {
    const std::size_t C = g.traits.size() * static_cast<std::size_t>(versions);
    const std::size_t n = static_cast<std::size_t>(g.n);
    g.columns = static_cast<int>(C);
    g.y.assign(n * C, 0.0);
    std::size_t c = 0;
    for (int k : g.traits) {
      const trait_prep& t = *st.traits[static_cast<std::size_t>(k)];
      if (sw.normal) {
        for (std::size_t i = 0; i < n; ++i) g.y[i * C + c] = t.perm.store[0][i];
        ++c;
      }
      if (sw.qqnormal) {
        for (std::size_t i = 0; i < n; ++i) g.y[i * C + c] = t.ph.qq[i];
        ++c;
      }
    }
  }
}

// With --pred, the phenotype of chromosome c's markers: for the tests of a
// quantitative trait the trait less its chromosome-c prediction (prepared,
// residuals on the covariates included, as the trait of a phenotype file
// holding those values would be); for the binary test the trait as read,
// with the prediction as the offset of its logistic fits.
void loco_phenotype(const run_switches& sw, trait_prep& t, int c) {
  const double* p = t.loco.pred.of(c);
  const std::size_t n = t.loco.y.size();
  for (std::size_t i = 0; i < n; ++i) t.ph.y[i] = t.loco.y[i] - p[i];
  if (sw.method_binary) {
    t.ph.raw = t.loco.y;
    t.bin.offset.assign(p, p + n);
  } else {
    t.ph.raw = t.ph.y;
  }
  t.loco.chromosome = c;
}

// One trait's preparation; with several traits, first its counts, as a run
// of it alone prints them (not again when a chromosome of --pred prepares it
// anew). Its draws (mixture starts, pre-generated permutations) come from its
// own stream, started from --sim-seed; with --pred, every preparation starts
// that stream again, as a run of the chromosome alone would.
int prepare_trait(run_state& st, trait_prep& t, std::size_t k, bool again = false) {
  const bool several = st.several_traits();
  if (several && !again) {
    console::line("#");
    console::line("# trait [ " + t.name + " ] (" + std::to_string(k + 1) + " of " +
                  std::to_string(st.traits.size()) + "), results file [ " + st.results_names[k] + " ]");
    report_trait_counts(st, t);
    if (t.ph.n == 0)
      return report(error_record::make(error_class::inconsistent, "zero non-missing phenotypes", "fatal error:"));
  }
  if (several || again)
    set_seed(static_cast<unsigned int>(st.sw.sim_seed[0]), static_cast<unsigned int>(st.sw.sim_seed[1]));
  int s;
  if ((s = prepare_phenotypes(st.cfg, t)) != status_ok) return s;
  if (st.sw.mixture && (s = setup_mixture(st.cfg, st.sw, t)) != status_ok) return s;
  if ((s = pregenerate_permutations(st.sw, t)) != status_ok) return s;
  if (st.sw.method_binary && (s = setup_binary(st.sw, st.cfg, t)) != status_ok) return s;
  if (several) get_seed(&t.seed[0], &t.seed[1]);
  return status_ok;
}

}  // namespace

int prepare_traits(run_state& st) {
  int s = name_results_files(st);
  if (s != status_ok) return s;
  form_groups(st);
  // With --pred the traits are prepared for the first chromosome of the scan
  // that every trait's file has (the scan prepares them again when its
  // markers are on another).
  int first = 0;
  if (!st.cfg.pred_list.empty()) {
    for (int c : loco_scan_chromosomes(st.cfg, st.traits[0]->loco.pred)) {
      bool all = true;
      for (const trait_prep* t : st.traits) all = all && t->loco.pred.has(c);
      if (all) {
        first = c;
        break;
      }
    }
    if (first > 0) {
      console::line("# chromosome " + loco_chromosome_name(first) + " (the first the scan may reach): preparing " +
                    (st.several_traits() ? "the traits less their" : "the trait less its") + " predictions for it");
      for (trait_prep* t : st.traits) loco_phenotype(st.sw, *t, first);
    }
  }
  for (std::size_t k = 0; k < st.traits.size(); ++k)
    if ((s = prepare_trait(st, *st.traits[k], k)) != status_ok) return s;
  form_trait_matrices(st);
  if (st.several_traits()) console::line("#");
  if (st.sw.method_interaction && (s = choose_interaction_covariate(st)) != status_ok) return s;
  return status_ok;
}

int prepare_traits_for_chromosome(run_state& st, int c) {
  console::line("# chromosome " + loco_chromosome_name(c) + ": preparing " +
                (st.several_traits() ? "the traits" : "the trait") + " less " +
                (st.several_traits() ? "their" : "its") + " predictions for it");
  int s;
  for (std::size_t k = 0; k < st.traits.size(); ++k) {
    trait_prep& t = *st.traits[k];
    loco_phenotype(st.sw, t, c);
    if (st.several_traits()) console::line("# trait [ " + t.name + " ]");
    if ((s = prepare_trait(st, t, k, true)) != status_ok) return s;
  }
  form_trait_matrices(st);
  return status_ok;
}
