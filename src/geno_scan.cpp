// placeholder until this capability is built
#include "phases.h"

int read_inclusion_list(run_state&) { return 0; }
int run_single_scan(run_state&) { return 0; }
