// placeholder until this capability is built
#include "mixture.h"
#include "state.h"

// method_mix_null returns false with its outputs unwritten; setup_mixture returns 0 and leaves the
// run state unchanged.
bool method_mix_null(const std::vector<double>&, int, int, const std::vector<double>&,
                     const std::vector<double>&, const std::vector<double>&, int*, double*, double*,
                     bool) { return false; }
int setup_mixture(run_state&) { return 0; }
