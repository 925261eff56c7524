// placeholder until this capability is built
#include "methods.h"

int method_mcmc(const dvec&, const dvec&, const dvec&, const dvec&, int, double, double, double, int, int, int*, double*, double*, double*) { return 0; }
