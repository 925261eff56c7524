// placeholder until this capability is built
#include "methods.h"

int method_score(double, const dvec&, const dvec&, const dvec&, double, double, double*, double*, double*) { return 0; }
