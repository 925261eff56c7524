// placeholder until this capability is built
#include "mixture.h"
#include "state.h"

void write_mixture_mean_block(run_state&, marker_data&) {}
void write_mixture_score_block(run_state&, marker_data&) {}
void write_mixture_ml_block(run_state&, marker_data&) {}
