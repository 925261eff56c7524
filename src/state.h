// Everything the entry point owns for one run, and the per-marker working data.
// Allocated once before the scan; the per-marker vectors are overwritten for
// every marker and never reallocated inside the scan loop.
#pragma once

#include <cstdint>
#include <deque>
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
  // The results and summary statistics files of traits[1..].
  struct trait_points {
    text_out::point results, sumstats;
  };
  std::vector<trait_points> more;
  std::int64_t record = 0;          // the record, and its id2
  std::string id2;
};

// Traits that analyse the same individuals: they share the marker's vectors,
// restricted to those individuals and normalised over them once.
struct trait_group {
  std::vector<int> traits;  // the group's traits, in run order
  bool whole = true;        // its individuals are all those the scan reads
  std::vector<int> at;      // otherwise each individual's place among those the scan reads
  int n = 0;                // its individuals
  // A group on fewer individuals whose tests read only the marker's sums and
  // centred dosage: it keeps those alone (group_dosage), not the marker's
  // probabilities.
  bool dosage_only = false;
  // The trait matrix of the mean tests: for each individual (row by row) the
  // normal and the qqnormal phenotype of every trait of the group (the
  // versions in force), so that one pass over a dosage gives every sum y'd.
  // Empty (columns 0) unless several traits run the mean test on phenotypes
  // prepared before the scan.
  std::vector<double> y;
  int columns = 0;
};

// The run state is the preparation of the run's first trait (its ph, perm,
// mix, bin and adj), together with everything the run holds once: with
// several traits, the others are prepared in more_traits, each with its own
// results file (and summary statistics file) in more_outputs.
struct run_state : trait_prep {
  run_state() : traits{this}, groups(1), group_of{0} { groups[0].traits = {0}; }
  run_state(const run_state&) = delete;
  run_state& operator=(const run_state&) = delete;

  io_spec cfg;
  run_switches sw;
  std::vector<trait_prep*> traits;     // every trait, in run order; traits[0] is this
  std::deque<trait_prep> more_traits;
  std::vector<trait_group> groups;
  std::vector<int> group_of;           // the group of each trait
  // The individuals the scan reads: those some trait analyses. With one
  // trait they are its own.
  std::vector<char> scan_include;      // one flag per data line of the phenotype file
  int n_scan = 0;
  long long covariates_found = 0;      // phenotype lines with every covariate
  std::vector<std::string> results_names;   // the results file of each trait
  std::vector<std::string> sumstats_names;  // and its summary statistics file (--sumstats)
  // The outputs of traits[1..]; those of the first trait are the run's own
  // results, sumstats and ss below.
  struct trait_outputs {
    text_out results;
    text_out sumstats;
    sumstats_state ss;
  };
  std::deque<trait_outputs> more_outputs;
  int interaction_covariate = 0;    // index of the covariate tested for interaction
  std::unordered_set<std::string> only_set;
  std::vector<loci_entry> loci;
  std::unordered_set<std::string> loci_markers;
  text_out results;                    // the results file of the first trait
  text_out copy;
  text_out sumstats;
  sumstats_state ss;
  member_mark member_start;
  scan_totals totals;
  std::list<geno_input> inputs;  // one per --geno, in order; the scan pops from the front
  id_matching matching;

  bool several_traits() const { return traits.size() > 1; }
  // The individuals the scan reads (with one trait, that trait's).
  int scan_n() const { return several_traits() ? n_scan : ph.n; }
  // The results file of trait t.
  text_out& results_of(std::size_t t) { return t == 0 ? results : more_outputs[t - 1].results; }
  text_out& sumstats_of(std::size_t t) { return t == 0 ? sumstats : more_outputs[t - 1].sumstats; }
  sumstats_state& ss_of(std::size_t t) { return t == 0 ? ss : more_outputs[t - 1].ss; }
};
