// placeholder until this capability is built
#include "methods.h"

bool method_multiSNP(const dvec&, const dvec&, int, int, double, dvec&, dvec&, dvec&, double&, double&) { return false; }
