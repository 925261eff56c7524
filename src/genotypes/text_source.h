// The text genotype file (.gen, plain or gzip) as a genotype source: the
// scan's record reader behind the common interface, with the scan's own
// messages when a file fails.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "geno_scan.h"
#include "geno_source.h"

class text_source : public geno_source {
 public:
  bool open(const std::string& path) override;
  geno_format format() const override { return geno_format::text; }
  const std::vector<std::string>& sample_ids() const override { return no_ids_; }
  std::int64_t sample_count() const override { return count_; }
  void set_mapping(const std::vector<int>& dest) override;
  // The number of triples per record comes from a sample file (said so by
  // the message of a line with another count).
  void counted_by_sample_file(bool on) { counted_by_sample_file_ = on; }
  result next(marker_data& m) override;
  const std::string& error() const override { return error_; }
  int report_failure(const std::string& name, const std::string& removed) const override;
  void settle_failure(int mark_member, bool rows_since_mark) override;
  int member() const override { return member_; }
  int damaged_member() const override { return damaged_; }
  std::int64_t failed_record() const override {
    return failure_ == failure::probability ? record_ : 0;
  }

  // Whole lines, for a scan that parses records on other threads. A file
  // that can be opened again (a regular file) can be read that way: when a
  // line cannot be taken whole, or does not parse, the file is opened again
  // and read with next() from that record on, so that every failure is the
  // one next() finds.
  bool splits_lines() const { return regular_; }
  // Before the first next_line: a BGZF file inflates its blocks on this
  // many threads (see gzstreambuf::set_block_threads); a block that is not
  // clean ends the lines with trouble, so that next() reads it.
  void inflate_blocks(int threads) { reader_.buffer().set_block_threads(threads); }
  enum class line_read {
    line,     // the next record's line in `bytes`, its gzip member in *member
    stop,     // the data end or fail before a record: next() takes it from here
    trouble   // the data fail within the line, or it is longer than line_limit
  };
  // `bytes` gets the line without its line end, then '\n' and line_padding
  // NUL bytes (the fast converters read ahead).
  line_read next_line(std::string& bytes, int* member);
  static constexpr std::size_t line_limit = std::size_t(64) << 20;
  static constexpr std::size_t line_padding = 64;
  // The five text fields and the triples of a line from next_line into m,
  // as next() would read them; false when next() would not deliver the
  // record as it is (or might not: then next() decides). Safe to call on
  // several threads at once.
  bool parse_line(const std::string& bytes, marker_data& m) const;
  // Opens the file again and passes over its first `records` records; false
  // when they cannot be read again.
  bool reopen_after(std::int64_t records, marker_data& scratch);

 private:
  enum class failure { none, open, termination, probability, field_count };
  result wrong_count(const std::string& id2);

  geno_reader reader_;
  std::vector<std::string> no_ids_;
  std::int64_t count_ = -1;
  // In file order the analysed individuals keep the phenotype file's order:
  // the triples go straight to their places by the flags. Otherwise they are
  // read into the scratch triples and put in place from there.
  bool in_order_ = true;
  bool counted_by_sample_file_ = false;
  std::vector<char> flags_;
  std::vector<int> dest_;
  std::vector<int> line_dest_;  // dest for parse_line, in either order
  std::string path_;
  bool regular_ = false;
  marker_data scratch_;
  std::int64_t records_ = 0;
  failure failure_ = failure::none;
  std::int64_t record_ = 0;
  std::int64_t line_ = 0, fields_ = 0;
  int member_ = -1, damaged_ = -1;
  bool open_after_failure_ = false;  // the reader waits for settle_failure
  std::string id2_, why_, error_;
};
