// placeholder until this capability is built
#include "phases.h"

bool prepare_phenotypes(run_state&) { return true; }
