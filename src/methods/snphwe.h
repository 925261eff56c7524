// Exact test of Hardy-Weinberg equilibrium for a biallelic marker.
#pragma once

#include <vector>

#include "error.h"

// p-value of the observed heterozygote count given the allele counts: the sum
// of the probabilities of all heterozygote counts that are not more probable
// than the observed one (at most 1). Must not be called with three zero
// counts. work: scratch space kept by the caller (a temporary when null).
// A negative count is an internal error: the result is not a number and
// *err (when given) holds the record, which the caller reports (the test may
// run on a worker thread, which must not end the process).
double SNPHWE(int nHet, int nHom1, int nHom2, std::vector<double>* work = nullptr, error_record* err = nullptr);
