// placeholder until this capability is built
#include "methods.h"
#include "phases.h"

int setup_binary(run_state&) { return 0; }
void write_binary_block(run_state&, marker_data&) {}
int method_logistic(const ivec&, const dvec&, int, double*, int, double*, bool, double*, double*, double*) { return 0; }
