// placeholder until this capability is built
#include "mixture.h"
#include "state.h"

int setup_mixture(run_state&) { return 0; }
