// Which format a genotype file is, and the source that reads it.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "geno_source.h"

// What the first bytes of a file say, one field per question.
struct geno_detection {
  geno_format format = geno_format::text;
  bool regular = false;  // a regular file (not a pipe, a directory or a missing file)
  bool gzip = false;     // gzip or BGZF compressed
};

// The format of a file by its first bytes: BGEN by its header, VCF/BCF by
// "##fileformat=VCF" or "BCF\2" (plain or after BGZF/gzip decompression);
// everything else, and every file that is not a regular file (a pipe, a
// missing file), is text.
geno_detection detect_geno_format(const std::string& path);
inline geno_format sniff_geno_format(const std::string& path) { return detect_geno_format(path).format; }

// The format whose start the bytes b[0..n) (decompressed) are: "BGEN", "VCF"
// or "BCF", by the rules of detect_geno_format; nullptr for anything else.
// Data read through a pipe are text whatever they are, and a message that
// fails on them names what they were.
const char* binary_format_at_start(const unsigned char* b, std::size_t n);

// A source for the format; `vcf_field` is --vcf-field ("GP", "DS", or empty
// for GP when declared, else DS). nullptr when this build cannot read the
// format (*why then says so).
std::unique_ptr<geno_source> make_geno_source(geno_format f, const std::string& vcf_field, std::string* why);
