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

#include "bgen_index.h"
#include "chrom_name.h"
#include "geno_source.h"

class bgen_source final : public geno_source, public line_source {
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
  std::int64_t marker_count() const override { return indexed_ ? static_cast<std::int64_t>(blocks_.size()) : m_; }
  void set_mapping(const std::vector<int>& dest) override;
  result next(marker_data& m) override;
  std::int64_t skipped() const override { return skipped_; }
  const std::string& error() const override { return error_; }
  error_class error_kind() const override { return kind_; }
  std::string describe() const override;
  bool takes_sample_file() const override { return true; }
  bool names_chromosome() const override { return true; }

  void close();

  // The fast path: the reading thread only finds each marker's block (by
  // its stored lengths) and hands it over whole; workers inflate and decode
  // it, each into buffers of its own. A block that does not decode, or a
  // file that ends or fails inside one, is read again by next() (see
  // reopen_after), so that every failure is the one next() finds.
  line_source* lines() override { return fd_ >= 0 ? this : nullptr; }
  void inflate_blocks(int) override {}
  line_read next_line(std::string& bytes, int* member) override;
  bool parse_line(const std::string& bytes, marker_data& m, parse_scratch* scratch) const override;
  std::unique_ptr<parse_scratch> make_scratch() const override;
  std::string_view record_chromosome(const std::string& bytes) const override;
  bool reopen_after(std::int64_t records, marker_data& scratch) override;

  // --range through the index FILE.bgi when there is one: only the blocks
  // of the markers in the ranges are read. An index that does not fit the
  // file is an error that names the index.
  bool set_ranges(const std::vector<geno_range>& ranges) override;
  bool filters_ranges() const override { return indexed_; }
  std::int64_t in_range() const override { return indexed_ ? delivered_ : -1; }
  // Through the index: the chromosomes it lists.
  std::vector<std::string> chromosomes() const override {
    return indexed_ ? index_chroms_.names() : std::vector<std::string>{};
  }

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

  // Makes n bytes (at most the rest of the file) available from the current
  // place without consuming them; nullptr as for take.
  const unsigned char* peek(std::uint64_t n);

  bool fail(const std::string& what);
  bool fail_marker(const std::string& what);
  bool cut_short();

  bool read_header();
  bool read_sample_ids(std::uint64_t limit);
  // One marker block; *deliver false when it was skipped (alleles > 2).
  bool read_block(marker_data& m, bool* deliver);
  bool read_text(std::string* out, std::uint64_t len);
  bool read_probabilities(marker_data& m);
  // The length of the block at the current place (identifying data and
  // probability data) and its allele count; false when the file ends first.
  bool locate_block(std::uint64_t* len, std::uint32_t* alleles);

  // Decoding from memory, shared by next(), the workers and the index:
  // const, with the buffers in a scratch and the reason of a failure in
  // *why (without the marker number).
  struct scratch;
  struct layout2_head {
    bool diploid = false;     // every individual of ploidy 2
    bool phased = false;
    unsigned bits = 0;        // bits per stored value
    unsigned char flags = 0;  // the top (missing) bits of all ploidy bytes
  };
  // A whole block in memory into m; *ident_fault true when the fault lies
  // in the identifying data or the lengths (not in the probabilities).
  bool decode_block(const unsigned char* p, std::uint64_t len, marker_data& m, scratch& s, std::string* why,
                    bool* ident_fault) const;
  bool decode_probabilities(const unsigned char* p, std::uint64_t len, marker_data& m, scratch& s,
                            std::string* why) const;
  bool decode_layout1(const unsigned char* data, marker_data& m) const;
  bool decode_layout2(const unsigned char* data, std::uint64_t d_len, marker_data& m, std::string* why) const;
  bool read_layout2_head(const unsigned char* data, std::uint64_t d_len, layout2_head* h, std::string* why) const;
  bool decode_diploid(const unsigned char* data, unsigned bits, unsigned char flags, marker_data& m,
                      std::string* why) const;
  bool decode_generic(const unsigned char* data, unsigned bits, bool phased, marker_data& m, std::string* why) const;
  bool inflate_block(scratch& s, const unsigned char* src, std::uint64_t src_len, std::uint64_t d_len,
                     std::string* why) const;
  bool overflow(const unsigned char* vals, unsigned bits, std::uint64_t n, std::string* why) const;
  bool overflow_at(std::uint64_t j, std::string* why) const;
  void identity_mapping();

  // The index: its rows in file order, those in the ranges.
  struct indexed_block {
    bgi_row row;
    std::int64_t marker;  // 1-based in the file
  };
  bool fail_index(const std::string& what);
  result next_indexed(marker_data& m);
  bool read_indexed(const indexed_block& b, std::string& bytes);
  // The whole block at the current place into bytes (after what they hold),
  // consumed: from the input buffer, the rest read straight from the file.
  bool take_into(std::string& bytes, std::uint64_t len);
  // Whether a block decoded from the index is the variant the index names.
  static bool is_indexed_variant(const indexed_block& b, const marker_data& m, const std::string& rsid);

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

  double tab8_[256];                      // x / 255
  std::unique_ptr<scratch> own_;          // the buffers of next()

  std::int64_t marker_ = 0;  // markers begun, skipped ones included
  std::int64_t skipped_ = 0;
  bool finished_ = false;
  bool broken_ = false;
  std::string error_;
  error_class kind_ = error_class::malformed;
  std::string snpid_, rsid_;  // scratch for the identifying strings
  char pos_text_[16];
  std::string path_;
  std::uint64_t first_block_ = 0;  // where the first marker block starts
  std::vector<int> mapping_;  // as set, for reopen_after

  // --range through the index.
  bool indexed_ = false;
  std::vector<indexed_block> blocks_;
  std::size_t block_at_ = 0;
  std::int64_t delivered_ = 0;
  std::string block_bytes_;
  std::string index_name_;
  chrom_list index_chroms_;  // every chromosome of the index, for chromosomes()

  bool fast_inflate_ = true;
  bool avx_ = false;  // the processor has AVX: clear the vector state after decompressing
};
