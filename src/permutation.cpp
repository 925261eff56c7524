// placeholder until this capability is built
#include "methods.h"
#include "phases.h"

int pregenerate_permutations(run_state& st) {
  st.perm.store.assign(1, st.ph.resid);
  st.perm.syy = st.ph.rss;
  return 0;
}
int write_magic_block(run_state&, marker_data&) { return 0; }
void write_perm_columns(run_state&, marker_data&, bool, double) {}
void shuffle_index(std::vector<int>&) {}
void synthetic(double*, const dvec&, double*, const dvec&, const dvec&, int, const ivec&, double, double*, double*) {}
