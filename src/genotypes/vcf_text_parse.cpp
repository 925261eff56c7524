#include "vcf_text_parse.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "prob_parse.h"

namespace {

// htslib's values for a missing float and for the padding after a shorter
// vector, and its GT codes: allele a is (a + 1) << 1 (the low bit tells
// phasing, which the decoding does not read), missing 0, padding INT32_MIN + 1.
constexpr std::uint32_t float_missing = 0x7F800001u;
constexpr std::uint32_t float_vector_end = 0x7F800002u;
constexpr std::int32_t int32_vector_end = INT32_MIN + 1;

float bits_float(std::uint32_t u) {
  float f;
  std::memcpy(&f, &u, 4);
  return f;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

template <class T>
const vcf_tag* find_tag(const std::vector<std::pair<std::string, T>>& v, std::string_view key) {
  auto it = std::lower_bound(v.begin(), v.end(), key,
                             [](const std::pair<std::string, T>& a, std::string_view k) { return a.first < k; });
  return it != v.end() && it->first == key ? &it->second : nullptr;
}

// An integer as htslib stores it in 32 bits: [-]digits, at most 9 of them.
bool plain_int(std::string_view t) {
  std::size_t i = !t.empty() && t[0] == '-';
  const std::size_t d = t.size() - i;
  if (d == 0 || d > 9) return false;
  for (; i < t.size(); ++i)
    if (!is_digit(t[i])) return false;
  return true;
}

// A list of values of one type, comma-separated, "." for a missing one.
bool plain_values(std::string_view t, vcf_tag type) {
  if (t.empty()) return false;
  if (type == vcf_tag::text) return t.find_first_of("\t;=") == std::string_view::npos;
  for (;;) {
    const std::size_t c = t.find(',');
    const std::string_view v = t.substr(0, c);
    if (v != ".") {
      float f;
      if (type == vcf_tag::integer ? !plain_int(v) : !parse_vcf_float(v, true, &f)) return false;
    }
    if (c == std::string_view::npos) return true;
    t.remove_prefix(c + 1);
  }
}

bool plain_info(std::string_view t, const vcf_text_tags& tags) {
  if (t == ".") return true;
  std::string_view seen[32];
  int n_seen = 0;
  for (;;) {
    const std::size_t semi = t.find(';');
    const std::string_view entry = t.substr(0, semi);
    const std::size_t eq = entry.find('=');
    const std::string_view key = entry.substr(0, eq);
    const vcf_tag* type = key.empty() ? nullptr : tags.info_type(key);
    if (!type || n_seen == 32) return false;
    for (int i = 0; i < n_seen; ++i)
      if (seen[i] == key) return false;
    seen[n_seen++] = key;
    if (*type == vcf_tag::flag) {
      if (eq != std::string_view::npos) return false;
    } else if (eq == std::string_view::npos || !plain_values(entry.substr(eq + 1), *type)) {
      return false;
    }
    if (semi == std::string_view::npos) return true;
    t.remove_prefix(semi + 1);
  }
}

bool plain_filter(std::string_view t, const vcf_text_tags& tags) {
  if (t == ".") return true;
  for (;;) {
    const std::size_t semi = t.find(';');
    const std::string_view id = t.substr(0, semi);
    if (id.empty() || !tags.filter(id)) return false;
    if (semi == std::string_view::npos) return true;
    t.remove_prefix(semi + 1);
  }
}

// FORMAT's keys and their types, remembered for the lines that repeat it.
bool read_format(std::string_view t, const vcf_text_tags& tags, std::string_view field, vcf_text_record& r) {
  if (r.format == t && !r.keys.empty()) return true;
  r.format.assign(t.data(), t.size());
  r.keys.clear();
  r.field_key = r.gt_key = -1;
  std::string_view rest = t;
  for (int k = 0;; ++k) {
    const std::size_t colon = rest.find(':');
    const std::string_view key = rest.substr(0, colon);
    const vcf_tag* type = key.empty() ? nullptr : tags.format_type(key);
    if (!type || k == 64) return (r.keys.clear(), false);
    if (key == "GT") {
      if (k != 0) return (r.keys.clear(), false);
      r.gt_key = 0;
    } else if (*type == vcf_tag::genotype) {
      return (r.keys.clear(), false);
    }
    if (!field.empty() && key == field) r.field_key = k;
    r.keys.push_back(key == "GT" ? vcf_tag::genotype : *type);
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  // A key twice: htslib's reading of it is not this parser's to guess.
  std::vector<std::string_view> names;
  rest = t;
  for (;;) {
    const std::size_t colon = rest.find(':');
    names.push_back(rest.substr(0, colon));
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  std::sort(names.begin(), names.end());
  if (std::adjacent_find(names.begin(), names.end()) != names.end()) return (r.keys.clear(), false);
  return true;
}

// One GT subfield: alleles separated by '/' or '|', each '.' or a number.
bool read_gt(std::string_view t, vcf_text_record& r) {
  int p = 0;
  std::size_t i = 0;
  for (;;) {
    if (i == t.size()) return false;
    std::int32_t v;
    if (t[i] == '.') {
      v = 0;
      ++i;
    } else {
      std::size_t j = i;
      std::int64_t a = 0;
      while (j < t.size() && is_digit(t[j]) && j - i < 6) a = 10 * a + (t[j++] - '0');
      if (j == i || (j < t.size() && is_digit(t[j]))) return false;
      v = static_cast<std::int32_t>((a + 1) << 1);
      i = j;
    }
    r.alleles.push_back(v);
    ++p;
    if (i == t.size()) break;
    if ((t[i] != '/' && t[i] != '|') || p == 64) return false;
    ++i;
  }
  r.ploidy.push_back(static_cast<std::uint8_t>(p));
  return true;
}

}  // namespace

const vcf_tag* vcf_text_tags::info_type(std::string_view key) const { return find_tag(info, key); }
const vcf_tag* vcf_text_tags::format_type(std::string_view key) const { return find_tag(format, key); }
bool vcf_text_tags::filter(std::string_view id) const { return std::binary_search(filters.begin(), filters.end(), id); }
void vcf_text_tags::sort() {
  std::sort(info.begin(), info.end());
  std::sort(format.begin(), format.end());
  std::sort(filters.begin(), filters.end());
}

bool parse_vcf_float(std::string_view t, bool negative_ok, float* v) {
  std::size_t i = 0;
  if (negative_ok && !t.empty() && t[0] == '-') i = 1;
  const std::size_t start = i;
  std::size_t digits = 0;
  while (i < t.size() && is_digit(t[i])) ++i, ++digits;
  if (i < t.size() && t[i] == '.') {
    ++i;
    while (i < t.size() && is_digit(t[i])) ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    const std::size_t e = i;
    while (i < t.size() && is_digit(t[i])) ++i;
    if (i == e) return false;
  }
  if (i != t.size() || t.size() > 64) return false;
  // strtod's double (correctly rounded), then the float htslib keeps.
  double d;
  const char* q = t.data() + start;
  const char* end = t.data() + t.size();
  const auto res = std::from_chars(q, end, d);
  if (res.ec != std::errc() || res.ptr != end) return false;
  if (start == 1) d = -d;
  *v = static_cast<float>(d);
  return true;
}

bool parse_vcf_text_line(const char* p, std::size_t len, const vcf_text_tags& tags, std::string_view field,
                         const std::vector<bool>& parsed, vcf_text_record& r) {
  const char* const end = p + len;
  // The next tab-separated column (the caller counted them).
  auto column = [&]() {
    const char* t = static_cast<const char*>(std::memchr(p, '\t', static_cast<std::size_t>(end - p)));
    if (!t) t = end;
    const std::string_view c(p, static_cast<std::size_t>(t - p));
    p = t < end ? t + 1 : end;
    return c;
  };
  r.chrom = column();
  const std::string_view pos = column();
  r.id = column();
  r.ref = column();
  r.alt = column();
  column();  // QUAL: htslib takes any text there
  const std::string_view filter = column();
  const std::string_view info = column();
  const std::string_view format = column();
  if (pos.empty() || pos.size() > 10) return false;
  std::int64_t x = 0;
  for (char c : pos) {
    if (!is_digit(c)) return false;
    x = 10 * x + (c - '0');
  }
  if (x < 1 || x > 0x7fffffff) return false;
  r.pos = x;
  if (r.ref.find(',') != std::string_view::npos || r.alt.find(',') != std::string_view::npos) return false;
  r.n_allele = r.alt == "." ? 1 : 2;
  if (!plain_filter(filter, tags) || !plain_info(info, tags)) return false;
  if (!read_format(format, tags, field, r)) return false;

  const int nkeys = static_cast<int>(r.keys.size());
  r.values.clear();
  r.counts.clear();
  r.alleles.clear();
  r.ploidy.clear();
  r.n = 0;
  for (std::size_t j = 0; j < parsed.size(); ++j) {
    const std::string_view col = column();
    if (!parsed[j]) continue;
    ++r.n;
    std::string_view rest = col;
    std::uint32_t count = 0;
    bool had_gt = false;
    for (int k = 0;; ++k) {
      if (k == nkeys) return false;
      const std::size_t colon = rest.find(':');
      const std::string_view sub = rest.substr(0, colon);
      if (sub.empty()) return false;
      if (k == r.gt_key) {
        if (!read_gt(sub, r)) return false;
        had_gt = true;
      } else if (k == r.field_key) {
        std::string_view v = sub;
        for (;;) {
          const std::size_t comma = v.find(',');
          const std::string_view one = v.substr(0, comma);
          float f;
          if (one == ".")
            f = bits_float(float_missing);
          else if (!parse_vcf_float(one, true, &f))
            return false;
          r.values.push_back(f);
          ++count;
          if (comma == std::string_view::npos) break;
          v.remove_prefix(comma + 1);
        }
      } else if (!plain_values(sub, r.keys[static_cast<std::size_t>(k)])) {
        return false;
      }
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
    if (r.gt_key >= 0 && !had_gt) return false;
    r.counts.push_back(count);
  }
  // The layout of htslib's record: every sample as wide as the widest.
  r.fw = 0;
  for (std::uint32_t c : r.counts) r.fw = std::max(r.fw, static_cast<int>(c));
  r.raw.resize(static_cast<std::size_t>(r.n) * static_cast<std::size_t>(r.fw) * 4);
  const float pad_value = bits_float(float_vector_end);
  std::size_t at = 0;
  for (int k = 0; k < r.n; ++k) {
    std::uint8_t* out = r.raw.data() + static_cast<std::size_t>(k) * static_cast<std::size_t>(r.fw) * 4;
    const std::uint32_t c = r.counts[static_cast<std::size_t>(k)];
    std::memcpy(out, r.values.data() + at, 4 * static_cast<std::size_t>(c));
    for (int i = static_cast<int>(c); i < r.fw; ++i) std::memcpy(out + 4 * i, &pad_value, 4);
    at += c;
  }
  r.gw = 0;
  if (r.gt_key >= 0) {
    for (std::uint8_t c : r.ploidy) r.gw = std::max(r.gw, static_cast<int>(c));
    r.gt.resize(static_cast<std::size_t>(r.n) * static_cast<std::size_t>(r.gw));
    at = 0;
    for (int k = 0; k < r.n; ++k) {
      std::int32_t* out = r.gt.data() + static_cast<std::size_t>(k) * static_cast<std::size_t>(r.gw);
      const int c = r.ploidy[static_cast<std::size_t>(k)];
      for (int i = 0; i < r.gw; ++i) out[i] = i < c ? r.alleles[at + static_cast<std::size_t>(i)] : int32_vector_end;
      at += static_cast<std::size_t>(c);
    }
  }
  return true;
}
