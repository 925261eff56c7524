// A genotype file of any format, read one marker at a time.
//
// Every format (text .gen, BGEN, VCF/BCF) delivers the same thing: the five
// text fields of a marker and one probability triple per analysed individual.
// Which file individual goes where is set once per file with set_mapping; an
// individual that is missing in the file arrives as the 0 0 0 triple, so the
// scan's missing-genotype rule applies whatever the format.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"
#include "geno_range.h"
#include "marker_data.h"

enum class geno_format { text, bgen, vcf };

// A worker's own buffers for line_source::parse_line (a block inflated, a
// library's record): made by the source, kept by one worker from record to
// record of the file, so that the steady state allocates nothing.
class parse_scratch {
 public:
  virtual ~parse_scratch() = default;
};

// The fast path of a file that can be read again: the reading thread only
// finds each record's bytes (a text line, a BGEN block, a VCF line, a BCF
// record), and workers decode them.
class line_source {
 public:
  enum class line_read {
    line,     // the next record's line in `bytes`, its gzip member in *member
    stop,     // the data end or fail before a record: next() takes it from here
    trouble   // the data fail within the line, or it is longer than line_limit
  };
  static constexpr std::size_t line_limit = std::size_t(64) << 20;
  static constexpr std::size_t line_padding = 64;

  // Before the first next_line, with the number of workers that decode the
  // records: compressed blocks inflate on threads of their own, as many as
  // the format needs beside that many workers; a block that is not clean
  // ends the lines with trouble.
  virtual void inflate_blocks(int workers) = 0;
  // `bytes` gets the line without its line end, then '\n' and line_padding
  // NUL bytes (the fast converters read ahead).
  virtual line_read next_line(std::string& bytes, int* member) = 0;
  // The five text fields and the triples of a line from next_line into m,
  // as next() would read them; false when next() would not deliver the
  // record as it is (or might not: then next() decides). Safe to call on
  // several threads at once, each with its own scratch (from make_scratch,
  // which may give none).
  virtual bool parse_line(const std::string& bytes, marker_data& m, parse_scratch* scratch) const = 0;
  virtual std::unique_ptr<parse_scratch> make_scratch() const { return nullptr; }
  // The chromosome name parse_line would put in id1, read from the bytes
  // without decoding the rest (a scan that must know it before a worker
  // takes the record: the predictions of --pred); empty when the bytes hold
  // none where the format has it (parse_line then fails, or next() decides).
  // The view points into `bytes`, or into the source's header (BCF).
  virtual std::string_view record_chromosome(const std::string& bytes) const = 0;
  // Opens the file again and passes over its first `records` records; false
  // when they cannot be read again.
  virtual bool reopen_after(std::int64_t records, marker_data& scratch) = 0;

 protected:
  ~line_source() = default;
};

// Text read from gzip members: which member the records come from, so that
// the scan can take back the rows of a member found damaged at its checksum.
class member_trail {
 public:
  // The member in which the data of the last record delivered end, and
  // after a failure the member found damaged (-1: none).
  virtual int member() const = 0;
  virtual int damaged_member() const = 0;
  // After next() returned `failed`, before failure(): whether rows were
  // written since the record that opened gzip member `mark_member`. Only
  // then is it worth reading that member on to its checksum, so that damage
  // found there is reported as damage (and those rows are taken back); a
  // file that fails at its first record fails at once.
  virtual void settle_failure(int mark_member, bool rows_since_mark) = 0;
  // After a failed next(): the number of the record whose text fields were
  // read before the failure (the scan makes that record's progress
  // checkpoint first), 0 when none was.
  virtual std::int64_t failed_record() const = 0;

 protected:
  ~member_trail() = default;
};


class geno_source {
 public:
  enum result { record = 1, end = 0, failed = -1 };

  virtual ~geno_source() = default;

  // Opens the file and reads whatever header the format has. False when it
  // cannot be read as this format; error() then says why.
  virtual bool open(const std::string& path) = 0;
  virtual geno_format format() const = 0;
  // What the file is, for the console line after it is opened ("" for
  // nothing to say).
  virtual std::string describe() const { return std::string(); }
  // Whether an Oxford sample file names this file's individuals (text and
  // BGEN files; VCF and BCF files name their own).
  virtual bool takes_sample_file() const { return false; }
  // The individuals are those of the sample file, which also counts the
  // triples of each record (said so in the message of a record with
  // another count).
  virtual void counted_by_sample_file() {}
  // Whether id1 of every marker is its chromosome (BGEN, VCF/BCF, the
  // six-field .gen; the five-field .gen has none: its id1 is an identifier).
  virtual bool names_chromosome() const { return false; }
  // The run takes id1 of every marker as its chromosome (--pred takes the
  // first field of a five-field .gen line so): names_chromosome() is true
  // from then on.
  virtual void take_id1_as_chromosome() {}
  // A source the scan opens may look at the start of a regular file `path`
  // beforehand (after set_mapping), so that names_chromosome() answers
  // before the scan (a .gen file: which layout it has).
  virtual void look_ahead(const std::string& /*path*/) {}
  // Whether the file is opened by the scan rather than before the phenotype
  // file is read (a text file, whose individuals are counted by its first
  // record or given by the sample file).
  virtual bool opened_by_scan() const { return false; }

  // The file's individuals in file order: their identifiers (one string each),
  // empty when the format carries none; their number, -1 when the format does
  // not say before the first record (text).
  virtual const std::vector<std::string>& sample_ids() const = 0;
  virtual std::int64_t sample_count() const = 0;
  // Number of markers the header announces, -1 when unknown.
  virtual std::int64_t marker_count() const { return -1; }

  // dest[j] = position in m.p0/p1/p2 of file individual j, or -1 when that
  // individual is not analysed. Set before the first next(); dest.size() is
  // sample_count(), or, for a text file (whose count is -1), the number of
  // triples every record holds.
  virtual void set_mapping(const std::vector<int>& dest) = 0;

  // Reads the next marker into m: id1, id2, pos, allele_a, allele_b and the
  // triples at the mapped positions (m.p0/p1/p2 are already sized). `record`
  // on success, `end` after the last marker of a complete file, `failed` with
  // error() set (the file is damaged or cut short); no row may be written from
  // a record that failed.
  virtual result next(marker_data& m) = 0;

  // Markers passed over without being delivered (more than two alleles), for
  // the end-of-file report.
  virtual std::int64_t skipped() const { return 0; }

  // Restricts the markers delivered to those inside the ranges, when the
  // format can (filters_ranges()); otherwise the scan filters on id1 and pos.
  // Called after open() and before the first next(). False with error() set
  // when the ranges cannot be applied.
  virtual bool set_ranges(const std::vector<geno_range>& /*ranges*/) { return true; }
  virtual bool filters_ranges() const { return false; }
  // Markers inside the ranges so far, when the source filters; -1 otherwise.
  virtual std::int64_t in_range() const { return -1; }
  // When the source filters: the names of the chromosomes the file holds
  // markers of, as far as it knows them (to tell a file with nothing in the
  // ranges from an empty one, and to name them); empty when it knows none.
  virtual std::vector<std::string> chromosomes() const { return {}; }

  // The fast text path, when the file can be read that way (nullptr: not).
  virtual line_source* lines() { return nullptr; }
  // Text read from gzip members (nullptr: not such a file).
  virtual member_trail* members() { return nullptr; }

  // After open() or next() failed: the record of the failure of the file
  // `name`; a non-empty `removed` (what became of the rows of a damaged
  // member) is one more line. By default "cannot read genotype file" and
  // error().
  virtual error_record failure(const std::string& name, const std::string& removed) const;
  // The class of the failure error() tells.
  virtual error_class error_kind() const { return error_class::malformed; }

  // Why open() or next() failed: one line naming the marker number where
  // there is one. failure() adds the file name.
  virtual const std::string& error() const = 0;
};
