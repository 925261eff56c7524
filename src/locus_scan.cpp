// placeholder until this capability is built
#include "phases.h"

int read_loci_list(run_state&) { return 0; }
int run_locus_scan(run_state&) { return 0; }
