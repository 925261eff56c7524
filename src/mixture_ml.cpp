// placeholder until this capability is built
#include "mixture.h"

// Reports failure without writing any output pointer, so a caller must test the result before
// reading beta, se or p.
bool method_newton_mix(const std::vector<double>&, const std::vector<double>&,
                       const std::vector<double>&, const std::vector<double>&, int, int,
                       const std::vector<double>&, const std::vector<double>&,
                       const std::vector<double>&, double, int*, double*, double*, double*,
                       mixture_work*) { return false; }
