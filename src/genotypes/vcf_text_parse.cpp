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

bool is_digit(char c) { return static_cast<unsigned char>(c - '0') < 10; }

// 10^0 .. 10^15, exact in a double.
constexpr double exact_pow10[16] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};

// The doubles nearest 10^-n.
constexpr double inverse_pow10[9] = {1e0, 1e-1, 1e-2, 1e-3, 1e-4, 1e-5, 1e-6, 1e-7, 1e-8};
constexpr std::uint32_t exact_pow10_int[9] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};

// The byte ends a value of the field: a comma, the end of the subfield or of
// the column, or the end of the line.
inline bool ends_value(const char* e, const char* end) {
  return e == end || *e == ',' || *e == ':' || *e == '\t';
}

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

// One GT subfield: alleles separated by '/' or '|', each '.' or a number,
// written from r.alleles[*na] on; *ploidy their number.
bool read_gt(std::string_view t, vcf_text_record& r, std::size_t* na, std::uint8_t* ploidy) {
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
    if (*na == r.alleles.size()) r.alleles.resize(2 * *na + 8);
    r.alleles[(*na)++] = v;
    ++p;
    if (i == t.size()) break;
    if ((t[i] != '/' && t[i] != '|') || p == 64) return false;
    ++i;
  }
  *ploidy = static_cast<std::uint8_t>(p);
  return true;
}

// d0.ddd (n digits after the point, 1 to 8, their values in the low bytes
// of x) as htslib stores it.
inline float short_fraction(unsigned d0, std::uint64_t x, unsigned n) {
  // The n digits to the top bytes (zeros before them), then pairs, fours
  // and eights of digits combined: the digits' value.
  x <<= 8 * (8 - n);
  x = ((x & 0x0F0F0F0F0F0F0F0Full) * 2561) >> 8;
  x = ((x & 0x00FF00FF00FF00FFull) * 6553601) >> 16;
  x = ((x & 0x0000FFFF0000FFFFull) * 42949672960001ull) >> 32;
  // The value is q = w / 10^n (n <= 7). htslib keeps strtod's double, the
  // correctly rounded q, as a float: that is q rounded to float at once
  // (q lies at least q 2^-48 from any point halfway between two floats,
  // as its distance to one is a whole multiple of 1 / (10^n 2^(24-E)) for
  // q in [2^E, 2^(E+1)), and cannot be one: a decimal of seven places with
  // 25 significant bits would exceed 2^16). w times the double nearest
  // 10^-n, rounded, lies within 2^-52 q of q: on the same side of every
  // such point, so it rounds to the same float.
  const std::uint64_t w = d0 * std::uint64_t{exact_pow10_int[n]} + x;
  return static_cast<float>(static_cast<double>(w) * inverse_pow10[n]);
}

// The sample "a/b:x,y,z" ("a|b", one-digit alleles or '.', at most four
// values of the short forms) at q, read in one pass into the buffers at
// alleles and values; the byte after it (the tab or the end of the line)
// and *count its values, or nullptr when the sample is of any other form
// (the general reading then takes it, from q). What it gives is what the
// general reading gives for the same sample.
inline const char* quick_sample(const char* q, const char* end, std::int32_t* alleles, float* values,
                                std::uint32_t* count) {
  if (end - q < 3) return nullptr;
  const char c0 = q[0], c1 = q[1], c2 = q[2];
  if ((c1 != '/' && c1 != '|') || !(is_digit(c0) || c0 == '.') || !(is_digit(c2) || c2 == '.')) return nullptr;
  q += 3;
  std::uint32_t c = 0;
  if (q != end && *q == ':') {
    do {
      const char* e = short_decimal(q + 1, end, &values[c]);
      if (e == nullptr) return nullptr;
      q = e;
      ++c;
    } while (c < 4 && q != end && *q == ',');
  }
  if (q != end && *q != '\t') return nullptr;
  alleles[0] = c0 == '.' ? 0 : (c0 - '0' + 1) << 1;
  alleles[1] = c2 == '.' ? 0 : (c2 - '0' + 1) << 1;
  *count = c;
  return q;
}
}  // namespace

const char* short_decimal(const char* v, const char* end, float* f) {
  const unsigned d0 = static_cast<unsigned>(static_cast<unsigned char>(v[0])) - '0';
  if (d0 > 9) return nullptr;
  if (v[1] != '.') {
    if (!ends_value(v + 1, end)) return nullptr;
    *f = static_cast<float>(d0);
    return v + 1;
  }
  // The eight bytes after the point, digit values in the low bytes up to
  // the first byte that is not a digit (whose top bit the test below sets;
  // the borrows and carries of the bytes after it do not matter).
  std::uint64_t x;
  std::memcpy(&x, v + 2, 8);
  x -= 0x3030303030303030ull;
  const std::uint64_t stop = ((x + 0x7676767676767676ull) | x) & 0x8080808080808080ull;
  if (stop == 0) return nullptr;  // eight digits or more
  const unsigned n = static_cast<unsigned>(__builtin_ctzll(stop)) >> 3;
  const char* e = v + 2 + n;
  if (n == 0 || e > end || !ends_value(e, end)) return nullptr;
  *f = short_fraction(d0, x, n);
  return e;
}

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

vcf_columns count_vcf_columns(const char* p, std::size_t len) {
  const unsigned char* t = reinterpret_cast<const unsigned char*>(p);
  std::size_t tabs = 0;
  unsigned empty = len == 0 || t[0] == '\t' || t[len - 1] == '\t';
  for (std::size_t i = 0; i + 1 < len; ++i) {
    const unsigned tab = t[i] == '\t';
    tabs += tab;
    empty |= tab & (t[i + 1] == '\t');
  }
  if (len > 0) tabs += t[len - 1] == '\t';
  return {tabs, empty != 0};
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
  bool all_parsed = true;
  for (std::size_t j = 0; j < parsed.size() && all_parsed; ++j) all_parsed = parsed[j];
  if (!all_parsed) {
    // Columns passed over unread are checked here: none empty, the header's
    // number of them. (Read columns are checked as they are read.)
    const vcf_columns cols = count_vcf_columns(p, len);
    if (cols.empty || cols.tabs != 8 + parsed.size()) return false;
  }
  r.chrom = column();
  const std::string_view pos = column();
  r.id = column();
  r.ref = column();
  r.alt = column();
  const std::string_view qual = column();  // htslib takes any text there
  const std::string_view filter = column();
  const std::string_view info = column();
  const std::string_view format = column();
  if (r.chrom.empty() || r.id.empty() || r.ref.empty() || r.alt.empty() || qual.empty() || p >= end) return false;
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
  // The buffers only grow: values and calls are written by index.
  std::size_t nv = 0, na = 0;
  const std::size_t columns = parsed.size();
  if (r.counts.size() < columns) r.counts.resize(columns);
  if (r.ploidy.size() < columns) r.ploidy.resize(columns);
  if (r.values.size() < 3 * columns + 8) r.values.resize(3 * columns + 8);
  if (r.alleles.size() < 2 * columns + 8) r.alleles.resize(2 * columns + 8);
  // Locals the compiler keeps in registers (stores of calls through int
  // pointers could otherwise alias the record's int members).
  const int gt_key = r.gt_key, field_key = r.field_key;
  int nsamples = 0;
  std::int32_t* alleles = r.alleles.data();
  std::size_t alleles_cap = r.alleles.size();
  float* values = r.values.data();
  std::size_t values_cap = r.values.size();
  std::uint8_t* ploidy = r.ploidy.data();
  std::uint32_t* counts = r.counts.data();
  // The samples, pointer by pointer: a subfield ends at ':', a column at a
  // tab, the line at `end` (followed in memory by a byte that is neither).
  // FORMAT GT:GP or GT:DS: most samples in one pass.
  const bool quick = gt_key == 0 && field_key == 1 && nkeys == 2;
  const char* q = p;
  for (std::size_t j = 0; j < columns; ++j) {
    if (!all_parsed && !parsed[j]) {
      const char* t = static_cast<const char*>(std::memchr(q, '\t', static_cast<std::size_t>(end - q)));
      q = t ? t + 1 : end;
      continue;
    }
    const std::size_t sample = static_cast<std::size_t>(nsamples++);
    std::uint32_t count = 0;
    bool had_gt = false, taken = false;
    if (quick && na + 2 <= alleles_cap && nv + 4 <= values_cap) {
      if (const char* e = quick_sample(q, end, alleles + na, values + nv, &count)) {
        na += 2;
        nv += count;
        ploidy[sample] = 2;
        had_gt = taken = true;
        q = e;
      }
    }
    for (int k = 0; !taken; ++k) {
      if (k == nkeys) return false;
      const char* sub = q;
      if (k == gt_key) {
        // The common calls "a/b" and "a|b" with one-digit alleles first.
        const bool three = end - q >= 3;
        const char c0 = q[0], c1 = three ? q[1] : 0, c2 = three ? q[2] : 0;
        if (three && (c1 == '/' || c1 == '|') && (is_digit(c0) || c0 == '.') && (is_digit(c2) || c2 == '.') &&
            (q + 3 == end || q[3] == ':' || q[3] == '\t')) {
          if (na + 2 > alleles_cap) {
            r.alleles.resize(2 * na + 8);
            alleles = r.alleles.data();
            alleles_cap = r.alleles.size();
          }
          alleles[na++] = c0 == '.' ? 0 : (c0 - '0' + 1) << 1;
          alleles[na++] = c2 == '.' ? 0 : (c2 - '0' + 1) << 1;
          ploidy[sample] = 2;
          q += 3;
        } else {
          while (q < end && *q != ':' && *q != '\t') ++q;
          if (!read_gt(std::string_view(sub, static_cast<std::size_t>(q - sub)), r, &na, &ploidy[sample])) return false;
          alleles = r.alleles.data();
          alleles_cap = r.alleles.size();
        }
        had_gt = true;
      } else if (k == field_key) {
        for (;;) {
          const char* v = q;
          float f;
          double d;
          // The common form first: digits, a point, at most 15 more digits,
          // no exponent; w / 10^k is then one correctly rounded division,
          // the double strtod gives.
          std::uint64_t w = 0;
          const char* e = v;
          while (is_digit(*e)) w = 10 * w + static_cast<unsigned>(*e++ - '0');
          int intdigits = static_cast<int>(e - v), frac = 0;
          if (*e == '.') {
            const char* fs = ++e;
            while (is_digit(*e)) w = 10 * w + static_cast<unsigned>(*e++ - '0');
            frac = static_cast<int>(e - fs);
          }
          const bool plain = intdigits + frac > 0 && intdigits + frac <= 15 && e <= end &&
                             (e == end || *e == ',' || *e == ':' || *e == '\t');
          if (plain) {
            f = static_cast<float>(frac ? static_cast<double>(w) / exact_pow10[frac] : static_cast<double>(w));
            q = e;
          } else if (*v == '.' && (v + 1 == end || v[1] == ',' || v[1] == ':' || v[1] == '\t')) {
            f = bits_float(float_missing);
            q = v + 1;
          } else if (*v != '+' && (e = parse_prob_prefix(v, &d)) != nullptr && e <= end &&
                     (e == end || *e == ',' || *e == ':' || *e == '\t')) {
            f = static_cast<float>(d);
            q = e;
          } else {
            while (q < end && *q != ',' && *q != ':' && *q != '\t') ++q;
            if (!parse_vcf_float(std::string_view(v, static_cast<std::size_t>(q - v)), true, &f)) return false;
          }
          if (nv == values_cap) {
            r.values.resize(2 * nv + 8);
            values = r.values.data();
            values_cap = r.values.size();
          }
          values[nv++] = f;
          ++count;
          if (q == end || *q != ',') break;
          ++q;
        }
      } else {
        while (q < end && *q != ':' && *q != '\t') ++q;
        if (!plain_values(std::string_view(sub, static_cast<std::size_t>(q - sub)), r.keys[static_cast<std::size_t>(k)]))
          return false;
      }
      if (q == sub) return false;  // an empty subfield
      if (q == end || *q == '\t') break;
      if (*q != ':') return false;
      ++q;
    }
    // The tab before the next column; none after the last.
    if (j + 1 < columns) {
      if (q == end) return false;
      ++q;
    } else if (q != end) {
      return false;
    }
    if (gt_key >= 0 && !had_gt) return false;
    counts[sample] = count;
  }
  // The layout of htslib's record: every sample as wide as the widest.
  r.n = nsamples;
  const std::size_t n = static_cast<std::size_t>(nsamples);
  std::uint32_t widest = 0;
  for (std::size_t k = 0; k < n; ++k) widest = std::max(widest, r.counts[k]);
  r.fw = static_cast<int>(widest);
  const std::size_t fw = widest;
  if (r.raw.size() < n * fw * 4) r.raw.resize(n * fw * 4);
  if (nv == n * fw) {
    if (nv > 0) std::memcpy(r.raw.data(), r.values.data(), 4 * nv);  // every sample as wide
  } else if (fw == 3) {
    // Probabilities, some samples without: three values each, padded.
    const float* in = r.values.data();
    std::uint8_t* out = r.raw.data();
    const std::uint32_t pad = float_vector_end;
    for (std::size_t k = 0; k < n; ++k, out += 12) {
      const std::uint32_t c = r.counts[k];
      for (std::uint32_t i = 0; i < 3; ++i)
        std::memcpy(out + 4 * i, i < c ? static_cast<const void*>(in + i) : static_cast<const void*>(&pad), 4);
      in += c;
    }
  } else {
    const float pad_value = bits_float(float_vector_end);
    std::size_t at = 0;
    for (std::size_t k = 0; k < n; ++k) {
      std::uint8_t* out = r.raw.data() + k * fw * 4;
      const std::uint32_t c = r.counts[k];
      std::memcpy(out, r.values.data() + at, 4 * static_cast<std::size_t>(c));
      for (std::size_t i = c; i < fw; ++i) std::memcpy(out + 4 * i, &pad_value, 4);
      at += c;
    }
  }
  r.gw = 0;
  if (r.gt_key >= 0) {
    int gw = 0;
    for (std::size_t k = 0; k < n; ++k) gw = std::max(gw, static_cast<int>(r.ploidy[k]));
    r.gw = gw;
    const std::size_t w = static_cast<std::size_t>(gw);
    if (r.gt.size() < n * w) r.gt.resize(n * w);
    if (na == n * w) {
      if (na > 0) std::memcpy(r.gt.data(), r.alleles.data(), 4 * na);
    } else {
      std::size_t at = 0;
      for (std::size_t k = 0; k < n; ++k) {
        std::int32_t* out = r.gt.data() + k * w;
        const std::size_t c = r.ploidy[k];
        for (std::size_t i = 0; i < w; ++i) out[i] = i < c ? r.alleles[at + i] : int32_vector_end;
        at += c;
      }
    }
  }
  return true;
}
