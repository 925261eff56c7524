// BGEN genotype files: Layout 1 (v1.1) and Layout 2 (v1.2, v1.3), blocks
// stored uncompressed, zlib- or zstd-compressed, 1 to 32 bits per stored
// probability.
//
// What reaches the scan, per individual:
// - diploid unphased: P(11), P(12) as stored and P(22) = the remainder;
// - diploid phased: the two haplotypes taken as independent, with a and b the
//   chances that haplotype 1 and 2 carry the first allele: P(11) = a b,
//   P(12) = a (1 - b) + b (1 - a), P(22) = (1 - a)(1 - b);
// - haploid: homozygous, (p, 0, 1 - p);
// - ploidy 0 or the missing flag: 0 0 0;
// - Layout 1: the three stored values / 32768, as stored.
// Markers with more than two alleles are passed over without decompressing
// their data and counted (skipped()).
//
// Every structural fault is a failure whose message names the marker number
// (1-based, in file order, skipped markers included). Every length read from
// the file is checked against the rest of the file (an uncompressed size
// against what its compressed bytes can hold) before anything is allocated
// for it; the buffers grow to the largest block and stay, so the steady
// state allocates nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <zlib.h>

#include "geno_source.h"

struct ZSTD_DCtx_s;

class bgen_source : public geno_source {
 public:
  enum compression { none = 0, zlib = 1, zstd = 2 };

  bgen_source();
  ~bgen_source() override;
  bgen_source(const bgen_source&) = delete;
  bgen_source& operator=(const bgen_source&) = delete;

  bool open(const std::string& path) override;
  geno_format format() const override { return geno_format::bgen; }
  const std::vector<std::string>& sample_ids() const override { return ids_; }
  std::int64_t sample_count() const override { return n_; }
  std::int64_t marker_count() const override { return m_; }
  void set_mapping(const std::vector<int>& dest) override;
  result next(marker_data& m) override;
  std::int64_t skipped() const override { return skipped_; }
  const std::string& error() const override { return error_; }
  error_class error_kind() const override { return kind_; }
  std::string describe() const override;
  bool takes_sample_file() const override { return true; }
  bool names_chromosome() const override { return true; }

  void close();

  // Whether the first bytes of a file (n of them, 20 are enough) are those
  // of a BGEN file: the magic number "bgen", or four zero bytes in its place
  // with a header length that fits the offset (text never holds zero bytes).
  static bool looks_like_bgen(const unsigned char* first, std::size_t n);

  // What the header says, for reports and tests.
  int layout() const { return layout_; }
  compression block_compression() const { return comp_; }
  // Bytes of the file consumed so far and its size, for progress figures.
  std::uint64_t position() const { return consumed_; }
  std::uint64_t file_size() const { return size_; }

  // zlib blocks are inflated by ISA-L when the build has it; false makes
  // zlib itself do it (both must give the same verdicts and values).
  void use_fast_inflate(bool on) { fast_inflate_ = on; }

 private:
  // Input: the file through one large buffer. take(n) makes n bytes
  // available at the returned pointer (valid until the next take or skip) and
  // consumes them; nullptr when the file ends first (error_ set by the caller)
  // or a read fails (read_error_ set).
  const unsigned char* take(std::uint64_t n);
  bool skip(std::uint64_t n);
  std::uint64_t remaining() const { return size_ - consumed_; }

  bool fail(const std::string& what);
  bool fail_marker(const std::string& what);
  bool cut_short();

  bool read_header();
  bool read_sample_ids(std::uint64_t limit);
  // One marker block; *deliver false when it was skipped (alleles > 2).
  bool read_block(marker_data& m, bool* deliver);
  bool read_text(std::string* out, std::uint64_t len);
  bool read_probabilities(marker_data& m);
  bool decode_layout1(const unsigned char* data, marker_data& m);
  bool decode_layout2(const unsigned char* data, std::uint64_t d_len, marker_data& m);
  struct layout2_head {
    bool diploid = false;     // every individual of ploidy 2
    bool phased = false;
    unsigned bits = 0;        // bits per stored value
    unsigned char flags = 0;  // the top (missing) bits of all ploidy bytes
  };
  bool read_layout2_head(const unsigned char* data, std::uint64_t d_len, layout2_head* h);
  bool decode_diploid(const unsigned char* data, unsigned bits, unsigned char flags, marker_data& m);
  bool decode_generic(const unsigned char* data, unsigned bits, bool phased, marker_data& m);
  bool inflate_block(const unsigned char* src, std::uint64_t src_len, std::uint64_t d_len);
  bool overflow(const unsigned char* vals, unsigned bits, std::uint64_t n);
  bool overflow_at(std::uint64_t j);
  void identity_mapping();
  void reserve_dec(std::uint64_t d);

  int fd_ = -1;
  std::uint64_t size_ = 0;      // file size
  std::uint64_t consumed_ = 0;  // bytes of the file taken so far
  std::unique_ptr<unsigned char[]> in_;
  std::uint64_t in_cap_ = 0;
  void grow_input(std::uint64_t n);
  std::size_t in_beg_ = 0, in_end_ = 0;
  bool read_error_ = false;
  int read_errno_ = 0;

  std::int64_t n_ = 0, m_ = 0;
  int layout_ = 0;
  compression comp_ = none;
  std::vector<std::string> ids_;

  std::vector<int> dest_;                 // file individual -> position, -1 unmapped
  std::vector<std::uint32_t> mapped_src_; // mapped individuals in file order
  std::vector<std::uint32_t> mapped_dst_; // and their positions
  std::size_t needed_slots_ = 0;          // largest position + 1
  bool mapping_set_ = false;              // else all individuals in file order
  bool identity_ = false;                 // file individual j at position j, all of them

  // Uncompressed probability data (+ padding); grown, never zero-filled, so
  // a size claimed by a damaged block costs no memory until data arrive.
  std::unique_ptr<unsigned char[]> dec_;
  std::uint64_t dec_cap_ = 0;
  double tab8_[256];                      // x / 255

  std::int64_t marker_ = 0;  // markers begun, skipped ones included
  std::int64_t skipped_ = 0;
  bool finished_ = false;
  bool broken_ = false;
  std::string error_;
  error_class kind_ = error_class::malformed;
  std::string snpid_, rsid_;  // scratch for the identifying strings
  char pos_text_[16];

  bool fast_inflate_ = true;
  bool avx_ = false;  // the processor has AVX: clear the vector state after decompressing
  void* isal_state_ = nullptr;  // struct inflate_state, when built with ISA-L
  ZSTD_DCtx_s* zstd_ = nullptr;
  z_stream zs_;
  bool zlib_ready_ = false;
};
