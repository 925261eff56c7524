// placeholder until this capability is built
#include "phases.h"

int open_results(run_state&) { return 0; }
