// The per-marker work area. During the scan the run state is read-only (its
// configuration, prepared phenotypes, mixture fit, binary prefit and
// permutation store); everything that changes from one marker to the next
// lives here: the marker's vectors, the --test-beta phenotype, the refitted
// mixture, every test's scratch space and the text of the marker's row. Each
// worker of the scan fills one area at a time; a scan owns a fixed number of
// them, sized once for the run.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "binary_fits.h"
#include "error.h"
#include "mixture.h"
#include "output.h"
#include "state.h"
#include "method_work.h"

class line_source;

// The values of a results row (or a copy line) as text, formatted as the
// results file shows them; the row is handed to the file once it is complete.
class row_text : public row_fields<row_text> {
 public:
  void clear() { s_.clear(); }
  const std::string& str() const { return s_; }
  std::string& str() { return s_; }
  std::string& line() { return s_; }

 private:
  std::string s_;
};

// What the tests of one trait change for a marker: the --test-beta
// phenotype, the refitted mixture, the normal mean test's outcome and the
// text of the trait's row.
struct trait_work {
  // --test-beta: the synthetic phenotype that replaces the normal phenotype in
  // every test of the marker (synthetic_view), its sum of squares and its y'My.
  std::vector<double> y_syn;
  double syy_syn = 0, ss_syn = 0;
  mixture_params mix;         // refitted mixture (--test-beta with --mixture)

  // The normal mean test's outcome, for the sequential permutation p-value.
  bool mean_ok = false;
  double mean_p = 0;

  // The mean tests' sums y'd of the normal and qqnormal versions, when the
  // group computed them for all its traits in one pass over the dosage.
  bool summed = false;
  double s_normal = 0, s_qq = 0;

  row_text row;               // the results row, without its line end
  // Places in `row` where the values of tests run later, in marker order,
  // are inserted (tests that draw random numbers): offset and table entry.
  struct hole {
    std::size_t at;
    int entry;
  };
  std::vector<hole> holes;
  row_text part;              // values of one test of the ordered lane
  std::string spliced;        // the row with the later values inserted
};

// The marker as the traits of one group see it: restricted to the group's
// individuals and normalised over them (a group of every individual the scan
// reads uses the area's marker itself), with the scratch that depends on the
// group's individuals.
struct group_work {
  marker_data m;
  dosage_scratch adj;         // the covariate-adjusted dosage (one basis per group)
  logistic_work logit;        // the design of the group's individuals with the SNP column
  firth_work firth;           // --firth
  spa_work spa;               // --spa
  std::string prefix;         // the row's eight fixed fields, formed once for the group
  std::vector<double> sums;   // y'd of each column of the group's trait matrix
  bool dosage_done = false;   // the marker's centred dosage is formed for the group's traits
  // --sumstats without an rSqHat column in the results: the marker's rSqHat.
  double sumstats_rsq = 0;
};

struct marker_work {
  marker_data m;              // as read, for every individual the scan reads
  std::vector<char> without;  // its individuals whose triple as read has no information
  std::vector<double> dosage; // and their dosages, for the groups below
  // The groups that keep only the marker's sums and dosage: their
  // individuals' places and their markers.
  std::vector<const std::vector<int>*> lean_at;
  std::vector<marker_data*> lean;
  bool skip = false;          // not in the --only list: no row
  bool progress_due = false;  // the record's progress checkpoint is printed before its row
  int member = -1;            // gzip member the record's data end in
  std::int64_t markers = -1;  // markers of the file, for the progress line
  std::int64_t passed = 0;    // markers the source passed over unread so far
  bool outside = false;       // outside --range: only its checkpoint
  int status = 0;             // non-zero: this marker ends the run (message in errors)
  error_record failure;       // an error that ends the run at this marker, reported by the writer
  // A record handed over as its text line: the worker parses `line` (see
  // line_source::next_line) into m first.
  const line_source* from_line = nullptr;
  std::int64_t file = 0;      // which file of the scan from_line reads
  std::string line;

  // One per group of traits and one per trait of the run (one each until
  // setup).
  std::vector<group_work> groups = std::vector<group_work>(1);
  std::vector<trait_work> traits = std::vector<trait_work>(1);

  // The tests' scratch, shared by the traits (they run one after another).
  mixture_work mixw;
  interaction_work inter;
  poe_work poe;
  std::vector<double> hwe;

  row_text copy;              // the copy line, without its line end
  std::string errors;         // error blocks of the marker, for standard error

  // Sizes every vector for the run (before the scan).
  void setup(const run_state& st);
  // The marker of group g's tests.
  marker_data& data(const run_state& st, std::size_t g) { return st.groups[g].whole ? m : groups[g].m; }
};
