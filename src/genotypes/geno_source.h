// A genotype file of any format, read one marker at a time.
//
// Every format (text .gen, BGEN, VCF/BCF) delivers the same thing: the five
// text fields of a marker and one probability triple per analysed individual.
// Which file individual goes where is set once per file with set_mapping; an
// individual that is missing in the file arrives as the 0 0 0 triple, so the
// scan's missing-genotype rule applies whatever the format.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "geno_range.h"
#include "state.h"

enum class geno_format { text, bgen, vcf };


class geno_source {
 public:
  enum result { record = 1, end = 0, failed = -1 };

  virtual ~geno_source() = default;

  // Opens the file and reads whatever header the format has. False when it
  // cannot be read as this format; error() then says why.
  virtual bool open(const std::string& path) = 0;
  virtual geno_format format() const = 0;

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

  // Text read from gzip members: the member in which the data of the last
  // record delivered end, and after a failure the member found damaged; -1
  // when there is none, or the file is not of that kind. The scan cuts the
  // outputs back to before the rows of a damaged member.
  virtual int member() const { return -1; }
  virtual int damaged_member() const { return -1; }

  // After next() returned `failed`, before report_failure: whether rows were
  // written since the record that opened gzip member `mark_member`. Only
  // then is it worth reading that member on to its checksum, so that damage
  // found there is reported as damage (and those rows are taken back); a
  // file that fails at its first record fails at once.
  virtual void settle_failure(int /*mark_member*/, bool /*rows_since_mark*/) {}

  // After next() returned `failed`: writes the framed fatal error about the
  // file `name` and returns the exit status; a non-empty `removed` (what
  // became of the rows of a damaged member) is one more line. By default
  // the file name and error(); the text source keeps the scan's own
  // messages.
  virtual int report_failure(const std::string& name, const std::string& removed) const;
  // After a failed next(): the number of the record whose text fields were
  // read before the failure (the scan makes that record's progress
  // checkpoint first), 0 when none was.
  virtual std::int64_t failed_record() const { return 0; }

  // Why open() or next() failed: one line naming the marker number where
  // there is one. The caller adds the file name and the framing.
  virtual const std::string& error() const = 0;
};
