// placeholder until this capability is built
#include "methods.h"

double fuzzy_median(const dvec&, const dvec&) { return 0; }
int method_poe(const dvec&, const dvec&, const dvec&, const dvec&, double, double*, double*, double*, double*, double*, double*) { return 0; }
