// VCF and BCF genotype files (.vcf, .vcf.gz, .bcf; told apart by content)
// read through htslib.
//
// Each biallelic record becomes one marker: id1 = CHROM, id2 = ID (or
// CHROM:POS:REF:ALT when ID is "."), pos = POS, alleles REF and ALT. The
// triple of a sample comes from GP or from DS (the field chosen, or GP when
// the header declares it and DS otherwise):
//   GP   p0,p1,p2 as given (each must be a probability in [0, 1]);
//   DS   d <= 1: (1-d, d, 0); d > 1: (0, 2-d, d-1);
//   haploid calls coded homozygous: GP p0,p1 -> (p0, 0, p1); DS d -> (1-d, 0, d);
//   field missing but GT called: the certain triple of the call;
//   field and GT both missing: 0 0 0.
// Records with more than one ALT allele are passed over and counted.
//
// A file that is cut short or damaged ends in `failed`, never in `end`: a
// bgzipped file must carry its BGZF end-of-file marker, the last line of a
// text file must end with a newline, and each text line must have the columns
// the header names; the records before the fault are delivered.
//
// One object reads one file on one thread (parsing VCF text changes the
// header); htslib (BCF) or the reader's own block pool (bgzipped text) may
// decompress on threads of their own. open() turns
// htslib's own logging off: every failure comes back through error().
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "chrom_name.h"
#include "geno_source.h"
#include "vcf_text_parse.h"

// htslib types, declared here so that the header needs none of htslib.
struct htsFile;
struct bgzf_block_pool;
struct bcf_hdr_t;
struct bcf1_t;
struct hts_idx_t;
struct tbx_t;
struct kstring_t;

// A closed interval of positions on one chromosome, 1-based as in VCF.
using genome_range = geno_range;

class vcf_source final : public geno_source, public line_source {
 public:
  enum class field { automatic, gp, ds };

  // threads: htslib decompression threads for bgzipped files (0: none).
  explicit vcf_source(field choice = field::automatic, int threads = 0);
  ~vcf_source() override;
  vcf_source(const vcf_source&) = delete;
  vcf_source& operator=(const vcf_source&) = delete;

  bool open(const std::string& path) override;
  geno_format format() const override { return geno_format::vcf; }
  const std::vector<std::string>& sample_ids() const override { return ids_; }
  std::int64_t sample_count() const override { return static_cast<std::int64_t>(ids_.size()); }
  // Only the mapped samples are parsed (bcf_hdr_set_samples).
  void set_mapping(const std::vector<int>& dest) override;
  result next(marker_data& m) override;
  std::int64_t skipped() const override { return skipped_; }
  const std::string& error() const override { return error_; }
  error_class error_kind() const override { return kind_; }
  std::string describe() const override;
  bool names_chromosome() const override { return true; }

  // The field the triples come from, once open: "GP", "DS", or "GT" when the
  // header declares neither of the two (every sample then a certain call or
  // missing).
  const char* field_used() const { return use_gp_ ? "GP" : use_ds_ ? "DS" : "GT"; }
  // "BCF" or "VCF" (text, plain or compressed), once open.
  const char* kind() const { return bcf_ ? "BCF" : "VCF"; }

  // Restricts the markers to those whose POS lies in one of the ranges. Set
  // after open() and before the first next(). With an index beside the file
  // (.csi for BCF; .tbi or .csi for bgzipped VCF) only those regions are
  // read, otherwise every record is read and filtered; either way the
  // markers come in file order, each once. False with error() set when an
  // index is there but cannot be used.
  bool set_ranges(const std::vector<genome_range>& ranges) override;
  bool filters_ranges() const override { return true; }
  bool reads_index() const { return !queries_.empty() || index_empty_; }
  // Records whose position lies in the ranges (all records without ranges),
  // those with more than two alleles included.
  std::int64_t in_range() const override { return in_range_; }
  // With ranges: the chromosomes its index lists, or, read without an index,
  // those of the records read so far.
  std::vector<std::string> chromosomes() const override;

  // The fast path. BCF: the reading thread reads each record (bcf_read,
  // nothing unpacked) and hands over its bytes; each worker unpacks and
  // decodes it in a record of its own (the header is only read). VCF text
  // (without --range): the reading thread finds each line (BGZF blocks
  // inflated on the block pool's threads) and a worker parses the line's GP, DS and
  // GT with the reader's own parser, which takes only the forms whose
  // meaning to htslib is plain (anything else is read again by next(),
  // which then reads the rest of the file). A record with more than two
  // alleles is looked at by the reading thread, as next() does. The rows
  // and every failure are those of next().
  line_source* lines() override;
  void inflate_blocks(int workers) override;
  // The threads that inflate a bgzipped text file read through ahead of the
  // reading (0: none, htslib inflates as it reads), set after open() and
  // before the first record (open() chooses one when the process may run
  // on more than one CPU).
  void set_block_pool(int threads) {
    if (records_ == 0 && buf_len_ == 0 && !pool_) pool_threads_ = threads;
  }
  line_read next_line(std::string& bytes, int* member) override;
  bool parse_line(const std::string& bytes, marker_data& m, parse_scratch* scratch) const override;
  std::string_view record_chromosome(const std::string& bytes) const override;
  std::unique_ptr<parse_scratch> make_scratch() const override;
  bool reopen_after(std::int64_t records, marker_data& scratch) override;

 private:
  struct query {
    int group;                 // index into range_sets_
    int tid;                   // the index's number of the chromosome
    std::int64_t from, to;     // one merged interval
    std::uint64_t first_offset;  // where its records start (virtual offset)
  };

  // One record being decoded: htslib's record (null for a text line parsed
  // here), the GT buffer reused from record to record, and where a failure's
  // words go (nowhere on a worker: next() finds them again).
  struct decoding {
    bcf1_t* rec = nullptr;
    std::int32_t* gt = nullptr;
    int gt_n = 0;
    std::string* error = nullptr;
    std::int64_t record = 0;  // for the messages
    char num[32];
    __attribute__((cold)) bool fail(const std::string& why) {
      if (error) *error = why;
      return false;
    }
  };
  struct scratch;

  // Cold: the messages are built only on the way out.
  __attribute__((cold)) bool fail(const std::string& why);
  result fail_record(const std::string& why);
  std::string where(const decoding& c) const;
  int read_record();  // 1 record, 0 clean end, -1 failed (error_ set)
  int read_one();
  int parse_text_here();
  // One line into view_ (in the read buffer, valid until the next call) and,
  // with `copy`, into line_ for htslib.
  int read_text_line(bool copy = true);
  int copy_view();
  int group_of(int rid);
  bool in_ranges(int rid, std::int64_t pos1);
  const char* tbx_seqnames_at(int tid) const;
  const char* ids_of(int k) const;
  bool decode(decoding& c, marker_data& m) const;
  // The steps of decode.
  struct gt_call {
    int ploidy = 0;     // 0 when absent
    int alt_count = 0;  // ALT alleles of a called genotype
    bool called = true;
  };
  void set_text_fields(const bcf1_t* rec, marker_data& m, char* num) const;
  bool field_values(decoding& c, int n, const std::uint8_t** raw, int* fw) const;
  int load_gt(decoding& c, int n) const;
  template <class LoadGt>
  bool decode_samples(decoding& c, marker_data& m, int n, const std::uint8_t* raw, int width, int n_allele,
                      LoadGt&& load_gt) const;
  bool sample_call(decoding& c, const std::int32_t* gt, int k, int gw, int n_allele, gt_call* g) const;
  bool triple_from_gp(decoding& x, int k, std::size_t d, const float* v, int c, const gt_call& g, int n_allele,
                      marker_data& m) const;
  bool triple_from_ds(decoding& e, int k, std::size_t d, const float* v, int c, const gt_call& g,
                      marker_data& m) const;
  // The fast path's parts.
  bool parse_bcf(const std::string& bytes, marker_data& m, scratch& s) const;
  bool parse_text(const char* p, std::size_t len, marker_data& m, scratch& s) const;
  bool needs_htslib();
  // Whether the reading thread takes the text line in line_ itself (more
  // than two alleles, a chromosome the header does not name yet): 1 passed
  // over, 0 to hand over, -1 trouble.
  int settle_text_line();
  // Opens the file again with `threads` decompression threads, as set up
  // before, and passes over its first `records` records.
  bool reopen(int threads, std::int64_t records);
  void tag_tables();
  std::string header_failure();
  // The error of a failure while reading through the index: the index is
  // blamed when it does not fit the file (older than the file, or giving a
  // place that is no record); `fresh` is true when no record was read since
  // the index's place was gone to.
  std::string index_failure(const query& q, bool fresh) const;
  void close_all();

  field choice_;
  int threads_;
  std::string path_;
  htsFile* fp_ = nullptr;
  bcf_hdr_t* hdr_ = nullptr;
  bcf1_t* rec_ = nullptr;
  bool bcf_ = false;
  bool bgzf_ = false;
  bool eof_marker_missing_ = false;
  bool use_gp_ = false, use_ds_ = false;
  bool started_ = false;
  bool done_ = false;
  std::vector<std::string> ids_;
  std::string error_;
  error_class kind_ = error_class::malformed;
  std::string mapping_error_;
  std::int64_t records_ = 0;  // records read from the file so far
  std::int64_t skipped_ = 0, in_range_ = 0;

  // Samples as parsed (after bcf_hdr_set_samples) -> analysed position.
  std::vector<int> sub_dest_;

  // Ranges: merged, per chromosome name; rid -> index into range_sets_ (-1
  // none, -2 not looked up yet), extended when a new contig appears.
  std::vector<std::vector<std::pair<std::int64_t, std::int64_t>>> range_sets_;
  std::unordered_map<std::string, int> range_chrom_;
  std::vector<int> rid_set_;
  bool have_ranges_ = false;
  chrom_list index_chroms_, seen_chroms_;  // for chromosomes()
  int seen_rid_ = -1;
  // Index reading: the queries in file order and the one being read.
  hts_idx_t* idx_ = nullptr;
  tbx_t* tbx_ = nullptr;
  std::vector<query> queries_;
  bool index_empty_ = false;  // indexed, and no range holds any record
  std::size_t query_at_ = 0;
  bool in_query_ = false, seen_group_ = false;
  bool pending_ = false;  // rec_ ended the last interval, not yet looked at again
  int pending_group_ = -1;
  std::string index_path_;          // the index file read
  std::int64_t read_since_seek_ = 0;  // records read since the last place the index gave

  // The BGZF blocks of a text file read through, inflated ahead on threads
  // of the reader's own (pool_threads_ of them, 0: none) from the block after
  // the header on; at the first block that is not a clean BGZF block the
  // reading goes on through htslib from that block, which reads it as it
  // would have read it on its own.
  bool start_pool();
  std::int64_t pool_read(char* to, std::size_t room);
  void stop_pool();
  std::unique_ptr<bgzf_block_pool> pool_;
  int pool_fd_ = -1;
  int pool_threads_ = 0;
  bool pool_checked_ = false;     // the pool was started or found not to fit
  const char* pool_data_ = nullptr;  // the rest of the block taken last
  std::size_t pool_left_ = 0, pool_skip_ = 0;

  // Text lines read by this class (so that a last line without its newline
  // is seen) and handed to htslib's parser.
  std::vector<char> buf_;
  std::size_t buf_pos_ = 0, buf_len_ = 0;
  bool buf_eof_ = false;
  kstring_t* line_ = nullptr;
  const char* view_ = nullptr;
  std::size_t view_len_ = 0;

  // The header's number of the field read (-1: GT alone), and next()'s own
  // decoding.
  int field_id_ = -1;
  decoding own_;

  // The fast path: the mapping and ranges as set (for reopen_after), the
  // decompression threads, the header's tags as they were at open (the text
  // parser's view: a tag htslib would have to add is not taken), the file
  // columns the samples' values are read from.
  std::vector<int> mapping_;
  std::vector<genome_range> ranges_;
  bool mapped_ = false;
  bool line_end_ = false;  // next_line met the end: next() takes it from there
  std::unique_ptr<vcf_text_tags> tags_;
  std::vector<bool> parsed_columns_;  // the file's samples htslib parses
  bool text_lines_ = false;           // the text parser may read this file's lines
  std::string last_chrom_;
  std::unique_ptr<scratch> seq_;  // next()'s own parser buffers
};
