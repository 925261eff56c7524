// A --range: the markers of one chromosome between two positions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct geno_range {
  // The end of a range that has none (CHR, CHR:FROM-): beyond any position.
  static constexpr std::int64_t open_end = std::int64_t(1) << 60;
  std::string chrom;
  std::int64_t from = 0, to = open_end;  // inclusive
};

enum class range_text { ok, malformed, reversed };

// Reads "CHR" (the whole chromosome), "CHR:FROM-TO", "CHR:FROM-" (FROM to
// the end) or "CHR:-TO" (the start to TO), FROM and TO whole numbers. The
// chromosome is everything before the last ':'. `reversed` for FROM > TO;
// `malformed` for any other text ("CHR:POS" too, which tools read
// differently: as the one position, or from POS to the end).
range_text parse_range(const std::string& text, geno_range& r);

// Whether a marker with chromosome text chrom and position text pos lies in
// one of the ranges. Chromosome names compare by chrom_key (chrom_name.h);
// a position that is not a whole number lies in no range.
bool in_ranges(const std::vector<geno_range>& ranges, std::string_view chrom, std::string_view pos);
