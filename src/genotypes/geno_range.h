// A --range: the markers of one chromosome between two positions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct geno_range {
  std::string chrom;
  std::int64_t from = 0, to = 0;  // inclusive
};

// Reads "CHR:FROM-TO" (FROM <= TO, both whole numbers). False when the text
// is not of that form.
bool parse_range(const std::string& text, geno_range& r);

// Whether a marker with chromosome text chrom and position text pos lies in
// one of the ranges. Chromosome names compare as text, except that leading
// zeros of a number do not count ("01" is "1"); a position that is not a
// whole number lies in no range.
bool in_ranges(const std::vector<geno_range>& ranges, std::string_view chrom, std::string_view pos);
