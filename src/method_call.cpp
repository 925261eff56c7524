// placeholder until this capability is built
#include "methods.h"

int method_call(const dvec&, const ivec&, int, double, double, int* ncalled_out, double*, double*, double*) {
  *ncalled_out = 0;
  return 0;
}
