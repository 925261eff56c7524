// The VCF reader's own parser of one text record line, for the scan's
// workers: the fixed columns, and each parsed sample's GT and the values of
// one FORMAT field (GP or DS), laid out as htslib lays out a record (floats
// per sample padded with the vector-end value, "." as the missing value; GT
// alleles as htslib encodes them), so that one decoding serves every route.
//
// It takes only lines whose meaning to htslib is plain, and says no to any
// other: a tag the header does not declare, a number that is not a plain
// decimal, a FORMAT with GT elsewhere than first, a sample with more
// subfields than FORMAT has keys, an empty subfield, more than two alleles.
// A line it says no to is read by htslib on one thread, which then gives the
// record or the failure it always gave. It reads no htslib state: it may run
// on many threads while another thread reads the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

enum class vcf_tag : std::uint8_t { flag, integer, real, text, genotype };

// The tags of a header, as they were when the file was opened.
struct vcf_text_tags {
  std::vector<std::pair<std::string, vcf_tag>> info, format;
  std::vector<std::string> filters;
  const vcf_tag* info_type(std::string_view key) const;
  const vcf_tag* format_type(std::string_view key) const;
  bool filter(std::string_view id) const;
  void sort();
};

struct vcf_text_record {
  // The fixed columns (views into the line).
  std::string_view chrom, id, ref, alt;
  std::int64_t pos = 0;
  int n_allele = 0;
  // The parsed samples: the field's values (fw floats each, little-endian
  // bytes) and GT (gw values each; gw 0 when FORMAT has no GT).
  int n = 0;
  std::vector<std::uint8_t> raw;
  int fw = 0;
  std::vector<std::int32_t> gt;
  int gw = 0;

  // Scratch, kept from line to line.
  std::vector<float> values;           // the field's values, sample after sample
  std::vector<std::uint32_t> counts;   // how many each sample has
  std::vector<std::int32_t> alleles;   // GT values, sample after sample
  std::vector<std::uint8_t> ploidy;    // how many each sample has
  std::string format;                  // the FORMAT text of the last line
  std::vector<vcf_tag> keys;           // its keys' types
  int field_key = -1, gt_key = -1;     // where the field and GT stand in it
};

// The tabs of a VCF text line and whether any column is empty (a tab at
// either end, or two tabs side by side): VCF writes "." for a missing value.
struct vcf_columns {
  std::size_t tabs = 0;
  bool empty = false;
};
vcf_columns count_vcf_columns(const char* p, std::size_t len);

// Parses the line [p, p + len) (no line end; NUL bytes and the column count
// already checked by the caller) with `columns` sample columns, of which those
// whose parsed[j] is true are parsed (in file order), taking the values of
// FORMAT key `field` ("" for none). False when the line is not of the plain
// forms.
bool parse_vcf_text_line(const char* p, std::size_t len, const vcf_text_tags& tags, std::string_view field,
                         const std::vector<bool>& parsed, vcf_text_record& r);

// A value of the short forms d and d.d to d.ddddddd (one digit before the
// point, one to seven after it) at v, followed by a comma, ':', a tab or the
// end of the line at `end`: the float htslib stores for it (strtod's double,
// rounded to float) in *f and the byte after it; nullptr for any other text.
// Reads up to ten bytes from v whatever the line holds: at least 16 bytes
// must be readable after `end`.
const char* short_decimal(const char* v, const char* end, float* f);

// A plain decimal as strtod reads it, whole, then rounded to float as htslib
// stores it: [-]digits[.digits][(e|E)[+-]digits], at least one digit before
// the exponent. False for anything else.
bool parse_vcf_float(std::string_view text, bool negative_ok, float* v);
