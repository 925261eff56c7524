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
  marker_data scratch_;
  std::int64_t records_ = 0;
  failure failure_ = failure::none;
  std::int64_t record_ = 0;
  std::int64_t line_ = 0, fields_ = 0;
  int member_ = -1, damaged_ = -1;
  bool open_after_failure_ = false;  // the reader waits for settle_failure
  std::string id2_, why_, error_;
};
