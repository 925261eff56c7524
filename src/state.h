// Everything the entry point owns for one run, and the per-marker working data.
// Allocated once before the scan; the per-marker vectors are overwritten for
// every marker and never reallocated inside the scan loop.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "config.h"
#include "output.h"
#include "trait.h"

struct loci_entry {
  std::string marker;
  std::string locus;
  int number = 0;
};

struct scan_totals {
  std::int64_t total_records = 0;
  double file_elapsed = 0;          // processor seconds spent on the current file
  double elapsed = 0;               // accumulated processor seconds
  long last_clock = 0;              // clock() reading at the last checkpoint
};

class geno_source;

// Identifiers of the individuals of one genotype file, in file order, as
// matching keys: "ID_1<tab>ID_2" when there are two identifiers (matched with
// the phenotype file's first two columns), the identifier alone when there
// is one (matched with the second column).
struct sample_keys {
  bool present = false;
  bool pair = false;
  std::vector<std::string> keys;
  std::string origin;  // where they come from, for messages
};

// One genotype file of the run: its source (opened before the phenotype file
// is read, except a text file, which is opened by the scan), its identifiers
// and where its individuals go.
struct geno_input {
  std::string name;
  std::shared_ptr<geno_source> source;
  bool opened = false;
  bool filters_ranges = false;  // the source itself delivers only markers in --range
  sample_keys ids;
  std::vector<int> dest;
};

// Matching of the genotype individuals to the phenotype file's lines.
struct id_matching {
  bool on = false;   // the genotype files carry identifiers
  bool pair = false;
  std::unordered_set<std::string> geno_keys;  // the genotype individuals' keys
  std::vector<std::string> line_keys;         // key of every phenotype data line
  std::int64_t left_out = 0;                  // phenotype lines without a genotype individual
  std::vector<std::string> geno_examples;     // the first few genotype keys, for messages
};

// Where the outputs stood before the first record whose data end in the
// current gzip member of the file being read: should that member turn out to
// be damaged, the outputs are cut back to this point.
struct member_mark {
  int member = -1;                  // -1: no record of the file read yet
  text_out::point results, copy;
  std::int64_t record = 0;          // the record, and its id2
  std::string id2;
};

// The run state is the preparation of the run's trait (its ph, perm, mix, bin
// and adj), together with everything the run holds once.
struct run_state : trait_prep {
  io_spec cfg;
  run_switches sw;
  int interaction_covariate = 0;    // index of the covariate tested for interaction
  std::unordered_set<std::string> only_set;
  std::vector<loci_entry> loci;
  std::unordered_set<std::string> loci_markers;
  text_out results;
  text_out copy;
  member_mark member_start;
  scan_totals totals;
  std::list<geno_input> inputs;  // one per --geno, in order; the scan pops from the front
  id_matching matching;
};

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

  void resize(int n) {
    p0.assign(n, 0); p1.assign(n, 0); p2.assign(n, 0);
    calls.assign(n, -1); cum.assign(n, 0); d.assign(n, 0);
  }
};
