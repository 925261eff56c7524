/*
 * Builds views that only point into a prepared trait, which must therefore outlive them.
 */
#include "trait.h"

#include "config.h"

trait_view normal_view(const run_switches& sw, const trait_prep& t) {
  trait_view v;
  v.trait = &t;
  v.version = "normal";
  // Slot 0 must already exist; growing the store later can leave this pointer dangling.
  v.y = &t.perm.store[0];
  v.syy = t.perm.syy;
  v.n = t.ph.n;
  v.perm = &t.perm;
  if (sw.mixture) v.mix = &t.mix;
  if (dosage_adjusted(sw, t)) {
    v.adj = &t.adj;
    v.ss = t.adj.slot_ss[0];
  }
  return v;
}

trait_view qqnormal_view(const run_switches& sw, const trait_prep& t) {
  trait_view v;
  v.trait = &t;
  v.version = "qqnormal";
  v.y = &t.ph.qq;
  v.syy = t.ph.syy_qq;
  v.n = t.ph.n;
  if (dosage_adjusted(sw, t)) {
    v.adj = &t.adj;
    v.ss = t.adj.ss_qq;
  }
  return v;
}

trait_view synthetic_view(const trait_view& normal, const std::vector<double>& y, double syy,
                          double ss, const mixture_params* refit) {
  // The copy keeps n and adj, so y needs n values and ss the same covariate basis.
  trait_view v = normal;
  v.y = &y;
  v.syy = syy;
  v.ss = ss;
  // The inherited store permutes the trait's phenotype, not this y.
  v.perm = nullptr;
  v.mix = refit;
  return v;
}
