// placeholder until this capability is built
#include "mixture.h"

// Every fitting entry point returns false at once and leaves its output vectors untouched, so a
// caller such as setup_mixture sees a failed fit.
bool do_fit(const std::vector<double>&, int, std::vector<double>&, std::vector<double>&,
            std::vector<double>&, int, bool, bool*, double*, int*, int) { return false; }
bool fit_mixture(const std::vector<double>&, int, double, int, bool, std::vector<double>&,
                 std::vector<double>&, std::vector<double>&, const io_spec&, bool) { return false; }
bool refit_mixture(const std::vector<double>&, int, double, int, bool, std::vector<double>&,
                   std::vector<double>&, std::vector<double>&, bool) { return false; }
