// --range: parsing and the position test of the formats that do not filter
// by themselves.
#include "geno_range.h"

#include <charconv>

#include "chrom_name.h"

namespace {

// from_chars takes no leading space or plus sign but does take a minus, hence the sign test; the
// end pointer test refuses trailing text such as "12kb".
bool whole_number(std::string_view t, std::int64_t* v) {
  if (t.empty()) return false;
  const char* e = t.data() + t.size();
  auto r = std::from_chars(t.data(), e, *v);
  return r.ec == std::errc() && r.ptr == e && *v >= 0;
}

}  // namespace

range_text parse_range(const std::string& text, geno_range& r) {
  if (text.empty()) return range_text::malformed;
  // The last colon splits, so "HLA:01:5-9" gives chromosome "HLA:01", from 5, to 9.
  const std::size_t colon = text.rfind(':');
  if (colon == std::string::npos) {
    r.chrom = text;
    r.from = 0;
    r.to = geno_range::open_end;
    return range_text::ok;
  }
  if (colon == 0) return range_text::malformed;
  const std::string_view rest(text.data() + colon + 1, text.size() - colon - 1);
  const std::size_t dash = rest.find('-');
  if (dash == std::string_view::npos) return range_text::malformed;
  const std::string_view a = rest.substr(0, dash), b = rest.substr(dash + 1);
  if (a.empty() && b.empty()) return range_text::malformed;
  std::int64_t from = 0, to = geno_range::open_end;
  // A given end must stay below open_end, so r.to equal to it means that no end was given.
  if (!a.empty() && !(whole_number(a, &from) && from < geno_range::open_end)) return range_text::malformed;
  if (!b.empty() && !(whole_number(b, &to) && to < geno_range::open_end)) return range_text::malformed;
  if (from > to) return range_text::reversed;
  // r is written only after the checks pass, so a refused text leaves it unchanged.
  r.chrom = text.substr(0, colon);
  r.from = from;
  r.to = to;
  return range_text::ok;
}

bool in_ranges(const std::vector<geno_range>& ranges, std::string_view chrom, std::string_view pos) {
  std::int64_t p;
  if (!whole_number(pos, &p)) return false;
  const std::string_view c = chrom_key(chrom);
  // Ranges may overlap, as the first match decides; an empty list holds no marker.
  for (const geno_range& r : ranges)
    if (p >= r.from && p <= r.to && chrom_key(r.chrom) == c) return true;
  return false;
}
