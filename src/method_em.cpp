// placeholder until this capability is built
#include "methods.h"

int method_em(const dvec&, const dvec&, const dvec&, const dvec&, int, double, int*, double*, double*, double*) { return 0; }
