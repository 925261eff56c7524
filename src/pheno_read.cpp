// placeholder until this capability is built
#include "phases.h"

int read_phenotypes(run_state&) { return 0; }
