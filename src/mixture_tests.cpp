// placeholder until this capability is built
#include "mixture.h"
#include "state.h"

// Grows the scratch vectors to K components, with three density slots for each, and never shrinks
// them, so one workspace can serve different K. The tests compute nothing: the mean test returns
// false, the two score functions return 1 with their outputs unwritten, and the block writers emit
// nothing.
void mixture_work::reserve_for(int K) {
  if ((int)prec.size() < K) prec.resize(K);
  if ((int)ivar.size() < K) ivar.resize(K);
  if ((int)dens.size() < 3 * K) dens.resize(3 * K);
}
bool method_mean_mix(const std::vector<double>&, const std::vector<double>&, int, int,
                     const std::vector<double>&, const std::vector<double>&,
                     const std::vector<double>&, double, int*, double*, double*, double*,
                     mixture_work*) { return false; }
int precompute_score_mix(std::vector<double>&, std::vector<double>&, const std::vector<double>&,
                         int, const std::vector<double>&, const std::vector<double>&,
                         const std::vector<double>&, int) { return 1; }
int method_score_mix(const std::vector<double>&, const std::vector<double>&, int,
                     const std::vector<double>&, const std::vector<double>&, double*, double*,
                     double*) { return 1; }
void write_mixture_mean_block(run_state&, marker_data&) {}
void write_mixture_score_block(run_state&, marker_data&) {}
void write_mixture_ml_block(run_state&, marker_data&) {}
