// placeholder until this capability is built
#include "methods.h"
#include "phases.h"

// These bodies do no work: the int functions return 0 and nothing is written through any pointer
// or reference, so a caller's output variables keep their earlier values.
int choose_interaction_covariate(run_state&) { return 0; }
void write_interaction_block(run_state&, marker_data&) {}
int method_interaction(const dvec&, const dvec&, const double*, const double*, const double*, int, double, int, double*, double*, double*) { return 0; }
int method_robust(const dvec&, const dvec&, const double*, const double*, const double*, int, double, int, double*, double*, double*, double*, double*, double*, double*) { return 0; }
