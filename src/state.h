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

#include "chrom_name.h"
#include "config.h"
#include "geno_inputs.h"
#include "marker_data.h"
#include "output.h"
#include "sumstats_writer.h"
#include "trait.h"

struct loci_entry {
  std::string marker;
  std::string locus;
  int number = 0;
};

struct scan_totals {
  std::int64_t total_records = 0;
  // With --range: markers inside the ranges over all files, and the
  // chromosomes the files hold, to name them when no marker was inside.
  std::int64_t in_range = 0;
  chrom_list chromosomes;
  double file_elapsed = 0;          // processor seconds spent on the current file
  double elapsed = 0;               // accumulated processor seconds
  long last_clock = 0;              // clock() reading at the last checkpoint
};

// Where the outputs stood before the first record whose data end in the
// current gzip member of the file being read: should that member turn out to
// be damaged, the outputs are cut back to this point.
struct member_mark {
  int member = -1;                  // -1: no record of the file read yet
  text_out::point results, copy, sumstats;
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
  text_out sumstats;
  sumstats_state ss;
  member_mark member_start;
  scan_totals totals;
  std::list<geno_input> inputs;  // one per --geno, in order; the scan pops from the front
  id_matching matching;
};
