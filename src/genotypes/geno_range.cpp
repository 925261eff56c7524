// --range: parsing and the position test of the formats that do not filter
// by themselves.
#include "geno_range.h"

#include <charconv>

namespace {

// The number must use up the whole text, so "12a", "+5" and a value too large for 64 bits all
// fail; *v may be changed even then.
bool whole_number(std::string_view t, std::int64_t* v) {
  if (t.empty()) return false;
  const char* e = t.data() + t.size();
  auto r = std::from_chars(t.data(), e, *v);
  return r.ec == std::errc() && r.ptr == e && *v >= 0;
}

// Keeps the last digit, so "00" becomes "0"; one non-digit after the zeros, as in "0X", returns
// the name untouched.
std::string_view without_leading_zeros(std::string_view c) {
  std::size_t i = 0;
  while (i + 1 < c.size() && c[i] == '0') ++i;
  for (std::size_t k = i; k < c.size(); ++k)
    if (c[k] < '0' || c[k] > '9') return c;
  return c.substr(i);
}

}  // namespace

bool parse_range(const std::string& text, geno_range& r) {
  // Splitting at the last colon lets the name hold colons: "A:1:5-9" gives "A:1", 5 and 9.
  const std::size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) return false;
  const std::string_view rest(text.data() + colon + 1, text.size() - colon - 1);
  const std::size_t dash = rest.find('-');
  if (dash == std::string_view::npos) return false;
  // A failure from here on can leave r.from or r.to overwritten, while r.chrom changes only on
  // success.
  if (!whole_number(rest.substr(0, dash), &r.from) || !whole_number(rest.substr(dash + 1), &r.to))
    return false;
  if (r.from > r.to) return false;
  r.chrom = text.substr(0, colon);
  return true;
}

bool in_ranges(const std::vector<geno_range>& ranges, std::string_view chrom, std::string_view pos) {
  std::int64_t p;
  if (!whole_number(pos, &p)) return false;
  const std::string_view c = without_leading_zeros(chrom);
  for (const geno_range& r : ranges)
    if (p >= r.from && p <= r.to && without_leading_zeros(r.chrom) == c) return true;
  return false;
}
