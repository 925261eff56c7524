// The genotype files of a run before the scan: one geno_input per --geno,
// its source, its individuals' identifiers, and where each individual goes.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "samples.h"

class geno_source;
struct run_state;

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
  // Unmatched lines whose FID and IID joined by '_' are a genotype key (files
  // that write FID_IID as one identifier), looked for until a line matches.
  std::int64_t joined = 0;
};

// Phase before the phenotype file: one geno_input per --geno; the sample file
// read; BGEN and VCF/BCF files opened and their identifiers taken; the
// identifiers checked (duplicates, the same individuals in every file, all
// files with identifiers or none). Returns an exit status.
int open_genotype_files(run_state& st);

// Phase after the phenotype file: the mapping of every file's individuals to
// the analysed individuals (by identifier, or by position), handed to the
// sources. Returns an exit status.
int map_genotype_individuals(run_state& st);
