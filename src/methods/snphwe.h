// Exact test of Hardy-Weinberg equilibrium for a biallelic marker.
#pragma once

#include <vector>

// p-value of the observed heterozygote count given the allele counts: the sum
// of the probabilities of all heterozygote counts that are not more probable
// than the observed one (at most 1). A negative count is a fatal error that
// ends the process with status 1. Must not be called with three zero counts.
// work: scratch space kept by the caller (a temporary when null).
double SNPHWE(int nHet, int nHom1, int nHom2, std::vector<double>* work = nullptr);
