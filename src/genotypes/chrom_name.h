// The one rule by which chromosome names compare, whatever the file or the
// option that wrote them.
//
// A "chr" prefix, in any case, is not part of the name ("chr22", "Chr22",
// "CHR22" and "22" are one chromosome), nor are leading zeros of a number
// ("01" is "1"). The X chromosome goes by X, 23, and, for its
// pseudo-autosomal parts, XY, 25, PAR1 and PAR2 (PLINK's numeric codes are
// 23 X, 24 Y, 25 XY, 26 MT); Y by Y and 24; the mitochondrial chromosome by
// MT, M and 26; these letter names in any case. Other names compare as
// written after the prefix.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

// The name as it compares, which is also how the summary statistics file
// writes it: "1" to "22", "X", "Y", "MT", or any other name without its
// prefix ("chrUn_gl000220" gives "Un_gl000220"). A view into `name` or into
// a literal: nothing is allocated, so it may be called for every marker.
std::string_view chrom_key(std::string_view name);

inline bool same_chrom(std::string_view a, std::string_view b) { return chrom_key(a) == chrom_key(b); }

// The chromosome's number: 1 to 22, 23 for X, 24 for Y, 26 for MT; 0 for any
// other name.
int chrom_number(std::string_view name);

// Distinct chromosome names in the order first seen, as written, for
// messages. Adding the name added last again costs one comparison, so that
// a sorted file costs one look-up per chromosome.
class chrom_list {
 public:
  void add(std::string_view name) {
    if (!names_.empty() && last_ == name) return;
    note(name);
  }
  const std::vector<std::string>& names() const { return names_; }
  bool empty() const { return names_.empty(); }
  // "[ 1 2 X ]", at most `most` names, then ", and N more".
  std::string shown(std::size_t most = 20) const;

 private:
  void note(std::string_view name);
  std::vector<std::string> names_;
  std::unordered_set<std::string> seen_;
  std::string last_;
};
