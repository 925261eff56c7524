// The text genotype file (.gen, plain or gzip) as a genotype source: the
// record reader behind the common interface, with the text file's own
// messages when a file fails.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "geno_source.h"
#include "text_reader.h"

class text_source final : public geno_source, public line_source, public member_trail {
 public:
  bool open(const std::string& path) override;
  geno_format format() const override { return geno_format::text; }
  bool takes_sample_file() const override { return true; }
  void counted_by_sample_file() override { counted_by_sample_file_ = true; }
  bool opened_by_scan() const override { return true; }
  // A file of six text fields names the chromosome of its markers (id1);
  // its layout is known once its first record is read, or from look_ahead.
  bool names_chromosome() const override {
    return id1_is_chromosome_ || reader_.text_fields() == 6 || text_fields_ == 6 || looked_ == 6;
  }
  void take_id1_as_chromosome() override { id1_is_chromosome_ = true; }
  void look_ahead(const std::string& path) override;
  const std::vector<std::string>& sample_ids() const override { return no_ids_; }
  std::int64_t sample_count() const override { return count_; }
  void set_mapping(const std::vector<int>& dest) override;
  result next(marker_data& m) override;
  const std::string& error() const override { return error_; }
  error_class error_kind() const override;
  error_record failure(const std::string& name, const std::string& removed) const override;

  // Gzip members: the member of the last record and the damage found.
  member_trail* members() override { return this; }
  void settle_failure(int mark_member, bool rows_since_mark) override;
  int member() const override { return member_; }
  int damaged_member() const override { return damaged_; }
  std::int64_t failed_record() const override {
    return failure_ == fault::probability ? record_ : 0;
  }

  // Whole lines, for a scan that parses records on other threads. A file
  // that can be opened again (a regular file) can be read that way: when a
  // line cannot be taken whole, or does not parse, the file is opened again
  // and read with next() from that record on, so that every failure is the
  // one next() finds.
  line_source* lines() override { return regular_ ? this : nullptr; }
  // A BGZF file inflates its blocks on threads of its own (see
  // gzstreambuf::set_block_threads): the inflating takes about a quarter of
  // the parsing, and more threads than that only take cores from the workers.
  void inflate_blocks(int workers) override {
    reader_.buffer().set_block_threads(std::max(2, (workers + 2) / 4));
  }
  line_read next_line(std::string& bytes, int* member) override;
  bool parse_line(const std::string& bytes, marker_data& m, parse_scratch* scratch) const override;
  // The first field, id1 in either layout.
  std::string_view record_chromosome(const std::string& bytes) const override;
  bool reopen_after(std::int64_t records, marker_data& scratch) override;

 private:
  enum class fault { none, open, termination, probability, field_count };
  result wrong_count(const std::string& id2);
  error_record text_failure(const std::string& name, const std::string& removed) const;
  int line_layout(const std::string& bytes) const;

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
  fault failure_ = fault::none;
  std::int64_t record_ = 0;
  std::int64_t line_ = 0, fields_ = 0;
  int member_ = -1, damaged_ = -1;
  bool open_after_failure_ = false;  // the reader waits for settle_failure
  int text_fields_ = 5;              // layout of the lines handed out by next_line
  int looked_ = 0;                   // layout seen by look_ahead, 0 when not looked
  bool id1_is_chromosome_ = false;   // take_id1_as_chromosome was called
  std::string id2_, why_, error_;
  // The first bytes of a file that is not a regular file (taken before its
  // first record is read): a BGEN, VCF or BCF file given through a pipe
  // fails as text, and its message says what the data were.
  std::string head_;
  bool head_taken_ = false;
};
