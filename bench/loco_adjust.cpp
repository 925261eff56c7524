// Per-chromosome adjusted phenotype files for the scans that stand for
// leave-one-chromosome-out predictions (tests/e2e/loco_adjust.h):
//   loco_adjust PHENO TRAIT COVARIATES PRED OUT_PREFIX
// COVARIATES is a comma-separated list of column names ("-" for none);
// writes OUT_PREFIX<c>.txt for every chromosome of the prediction file PRED.
#include <cstdio>
#include <sstream>

#include "e2e/loco_adjust.h"

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: %s PHENO TRAIT COVARIATES PRED OUT_PREFIX\n", argv[0]);
    return 2;
  }
  loco_adjust::request rq;
  rq.pheno = argv[1];
  rq.trait = argv[2];
  if (std::string(argv[3]) != "-") {
    std::stringstream in(argv[3]);
    std::string w;
    while (std::getline(in, w, ',')) rq.covariates.push_back(w);
  }
  rq.predictions = argv[4];
  rq.out_prefix = argv[5];
  loco_adjust::outcome res;
  if (!loco_adjust::write_adjusted(rq, res)) {
    std::fprintf(stderr, "loco_adjust: %s\n", res.error.c_str());
    return 1;
  }
  std::printf("adjusted: %zu chromosomes, %d individuals, %d left out for want of a prediction\n",
              res.chromosomes.size(), res.analysed, res.left_out);
  return 0;
}
