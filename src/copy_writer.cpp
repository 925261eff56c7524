// placeholder until this capability is built
#include "phases.h"

int open_copy(run_state&) { return 0; }
