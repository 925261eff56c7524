// placeholder until this capability is built
#include "mixture.h"

bool read_mix_hint(const io_spec&, int, std::vector<double>&, std::vector<double>&,
                   std::vector<double>&) { return false; }
