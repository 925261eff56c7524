// Summary statistics of one test in the GWAS-SSF layout (--sumstats FILE):
// the columns the field's tools read directly (meta-analysis, fine-mapping,
// the GWAS Catalog), tab-separated, one row per results row, written beside
// the results file under the same rules (locked, emptied only once the run
// has started, cut back with it, compressed as BGZF when the name ends in
// ".gz"). A compressed file whose rows are sorted by position within each
// chromosome, each chromosome's rows together, gets a tabix index once it
// is complete.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>

struct run_state;
struct marker_data;

// The test whose values the file holds and where they are in a results row,
// chosen before the scan; and what the order check has seen.
struct sumstats_state {
  std::string test;        // the results file's column group ("normal.mean")
  // Fields of a results row counted from the first after the five text
  // fields (meanAA is 0).
  int beta = -1, se = -1, p = -1;
  int info = -1;           // the test's own info, else rSqHat; -1: rSqHat computed for the file
  bool info_computed() const { return info < 0; }

  // The order check of a compressed file (for its index).
  bool check_order = false;
  std::int64_t rows = 0;
  std::string chrom;       // chromosome of the last row
  std::int64_t last_pos = -1;
  std::unordered_set<std::string> ended;  // chromosomes whose rows came before another's
  std::string unsorted;    // why the rows cannot be indexed ("" while they can)

  std::string scratch;     // chromosome and variant text of the row being formed
};

// The header line of the file, without its newline.
std::string sumstats_header(bool log10p);

// The chromosome as the file writes it: chrom_key (chrom_name.h), the rule
// by which the program compares chromosome names: a "chr" prefix (any case)
// and the leading zeros of a number removed, 23, XY, PAR1, PAR2 (and 25)
// written X, 24 Y, 26 and M written MT. Empty for a name that is empty.
void sumstats_chromosome(std::string_view name, std::string& out);

// The tests of a run whose values a summary statistics file can hold: the
// column groups with beta, se and p (or log10p) columns, in results-file
// order, as one line of names separated by blanks.
std::string sumstats_tests(const std::string& results_header);

// Appends the row of a marker to the summary statistics file of a trait
// from its results row `row` (without its line end) and, when the results
// file has no rSqHat, the marker's rSqHat; m is the marker as the trait's
// tests saw it. False after a write failure.
bool write_sumstats_row(run_state& st, std::size_t trait, const marker_data& m, const std::string& row,
                        double rsq);

// After the trait's file is closed at the end of a complete run: its tabix
// index, or the warning that says why it has none. Returns the exit status.
int finish_sumstats(run_state& st, std::size_t trait);
