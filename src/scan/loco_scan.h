// --pred in the scan: the chromosome of each marker, and the traits prepared
// again whenever the markers move to another chromosome.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "chrom_name.h"

struct marker_data;
struct run_state;

// --chr is for .gen files (whose records do not always name their
// chromosome): refused when a genotype file of another format is read.
int check_chr_option(const run_state& st);

// What the scan keeps of --pred between markers.
struct loco_scan_state {
  int chromosome = -1;         // of the traits' current preparation; -1 before the first marker
  std::int64_t skipped = 0;    // markers passed over (--pred-skip-missing-chr)
  chrom_list skipped_chromosomes;
};

// Before marker m is prepared: its chromosome (--chr, else its record's
// first field); a chromosome without predictions is a fatal error, or with
// --pred-skip-missing-chr sets *skip and is counted; a chromosome other than
// that of the current preparation first calls drain(ctx) (every marker
// before written, none in flight), then prepares the traits for it. Returns
// an exit status.
int loco_marker(run_state& st, loco_scan_state& ls, const marker_data& m, bool* skip, int (*drain)(void*),
                void* ctx);

// For a reading that finds a record's bytes before they are decoded: the
// chromosome the record names (line_source::record_chromosome; --chr
// replaces it), 0 for none.
int loco_line_chromosome(const run_state& st, std::string_view name);
// Whether every trait has predictions for chromosome c.
bool loco_has(const run_state& st, int c);
// The traits prepared for chromosome c (with none of its markers in
// flight), unless they already are. Returns an exit status.
int loco_prepare(run_state& st, loco_scan_state& ls, int c);

// The console line of the markers passed over, when there were any.
void report_loco_skipped(const loco_scan_state& ls);
