// One marker as every genotype source delivers it, and the per-individual
// vectors the scan derives from it. Sized once per run; the scan overwrites
// them for every marker and never reallocates them inside its loop.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One marker record and its derived per-individual vectors (length N).
struct marker_data {
  std::string id1, id2, pos, allele_a, allele_b;
  std::vector<double> p0, p1, p2;   // as read, then normalised and repaired
  std::vector<int> calls;           // 0, 1, 2 or -1 (not called)
  std::vector<double> cum;          // p0 + p1 after normalisation
  std::vector<double> d;            // centred dosage (raw dosage for the copy file)
  double sxx = 0;
  double s0 = 0, s1 = 0, s2 = 0;    // sums of p0, p1, p2 over the individuals
  int ninfo = 0;                    // individuals whose triple did not sum to 0 or less
  std::int64_t record = 0;          // record number within the current file
  bool chromosome_known = false;    // id1 is the marker's chromosome (set by the scan)

  // The record's names and place, as another copy of the marker needs them.
  void copy_identity(const marker_data& from) {
    id1 = from.id1; id2 = from.id2; pos = from.pos;
    allele_a = from.allele_a; allele_b = from.allele_b;
    record = from.record;
    chromosome_known = from.chromosome_known;
  }

  void resize(int n) {
    p0.assign(n, 0); p1.assign(n, 0); p2.assign(n, 0);
    calls.assign(n, -1); cum.assign(n, 0); d.assign(n, 0);
  }
};
