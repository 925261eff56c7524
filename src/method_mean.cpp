// placeholder until this capability is built
#include "methods.h"

void precompute_mean(const dvec&, const dvec&, int, double, double, double*, double* Sxx_out) { *Sxx_out = 0; }
int method_mean(const dvec&, const dvec&, int, double, double, double, double, double*, double*, double*) { return 0; }
