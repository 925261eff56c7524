// Genotype files: format detection and the source of each format.
#include "geno_open.h"

#include <sys/stat.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>

#include "bgen_source.h"
#include "text_source.h"
#include "vcf_source.h"

namespace {

// The length is checked before each comparison, so a short or empty buffer gives false and is not
// read past `n`.
bool starts_vcf(const unsigned char* b, std::size_t n) {
  static const char vcf[] = "##fileformat=VCF";
  const std::size_t lv = sizeof vcf - 1;
  if (n >= lv && std::memcmp(b, vcf, lv) == 0) return true;
  return n >= 4 && std::memcmp(b, "BCF\2", 4) == 0;
}

// Up to `want` decompressed bytes from the start of a gzip (or BGZF) file.
std::size_t gz_start(const std::string& path, unsigned char* b, unsigned want) {
  gzFile f = gzopen(path.c_str(), "rb");
  if (!f) return 0;
  // gzread returns -1 on failure; that becomes 0 bytes, which the caller's signature test then
  // rejects like an empty file.
  const int n = gzread(f, b, want);
  gzclose(f);
  return n > 0 ? static_cast<std::size_t>(n) : 0;
}

}  // namespace

const char* binary_format_at_start(const unsigned char* b, std::size_t n) {
  // Both signatures passed the same test, so the first three bytes are enough to tell which one
  // matched.
  if (starts_vcf(b, n)) return n >= 3 && std::memcmp(b, "BCF", 3) == 0 ? "BCF" : "VCF";
  return bgen_source::looks_like_bgen(b, n) ? "BGEN" : nullptr;
}

geno_detection detect_geno_format(const std::string& path) {
  geno_detection d;
  struct stat sb;
  // Anything but a regular file returns with the defaults and is never opened, because bytes read
  // from a pipe to detect its format could not be read again by the real reader.
  if (::stat(path.c_str(), &sb) != 0 || !S_ISREG(sb.st_mode)) return d;
  d.regular = true;
  // Covers the longest signature tested, the 16 characters of the VCF line, and the 20 bytes the
  // BGEN test asks for.
  unsigned char b[24];
  std::size_t n = 0;
  if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
    n = std::fread(b, 1, sizeof b, f);
    std::fclose(f);
  }
  // Compressed content is tested for VCF and BCF only; with no match the result has `gzip` set and
  // `format` left at its default.
  if (n >= 2 && b[0] == 0x1f && b[1] == 0x8b) {
    d.gzip = true;
    unsigned char z[16];
    if (starts_vcf(z, gz_start(path, z, sizeof z))) d.format = geno_format::vcf;
  } else if (starts_vcf(b, n)) {
    d.format = geno_format::vcf;
  } else if (bgen_source::looks_like_bgen(b, n)) {
    d.format = geno_format::bgen;
  }
  return d;
}

// The source comes back unopened. `vcf_field` matters only for VCF, where anything but "GP" or
// "DS" selects the automatic choice, and `why` is written only when null is returned.
std::unique_ptr<geno_source> make_geno_source(geno_format f, const std::string& vcf_field, std::string* why) {
  switch (f) {
    case geno_format::text:
      return std::make_unique<text_source>();
    case geno_format::bgen:
      return std::make_unique<bgen_source>();
    case geno_format::vcf: {
      const vcf_source::field choice = vcf_field == "GP"   ? vcf_source::field::gp
                                       : vcf_field == "DS" ? vcf_source::field::ds
                                                           : vcf_source::field::automatic;
      return std::make_unique<vcf_source>(choice);
    }
  }
  *why = "its format is not known";
  return nullptr;
}

