// Per-marker summaries written after the expected genotype counts.
#pragma once

#include <vector>

// Frequency of allele B folded to the minor allele: f = (S2 + S1 / 2) / n,
// written as f when below one half, else 1 - f (not-a-number stays so).
double minor_allele_frequency(double S1, double S2, int n);

// Frequency of allele B, (S1 + 2 S2) / (2 n). The individuals without
// information carry the mean triple of the others, so over everyone it is
// the frequency among those with information.
double allele_b_frequency(double S1, double S2, int n);

// Variance of the expected dosages over the expected genotype variance:
// (B/n - m^2) / (A/n - m^2), A = sum(p1 + 4 p2), B = sum((p1 + 2 p2)^2),
// m = (S1 + 2 S2) / n.
double rsq_hat(const std::vector<double>& p1, const std::vector<double>& p2, double S1, double S2,
               int n);

// Uncertainty summary: for each genotype with sum T and sum of squares Q of its
// probabilities, (T - Q) T / (Q - T^2 / n); the three terms (AB, AA, BB, in
// that order) summed and divided by n. S0, S1, S2 are the sums of p0, p1, p2:
// the AA sum is taken as summed, never as n - S1 - S2, whose rounding error
// would make the term of a genotype nobody has -n instead of 0/0.
double compute_alphaHat(const std::vector<double>& p0, const std::vector<double>& p1,
                        const std::vector<double>& p2, double S0, double S1, double S2, int n);

// Numbers of individuals called AA (0), AB (1) and BB (2).
void count_calls(const std::vector<int>& calls, int n, int* nAA, int* nAB, int* nBB);
