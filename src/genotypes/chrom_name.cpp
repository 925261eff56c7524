/*
 * Reduces chromosome names to one comparable key, turns that key into a number and collects
 * distinct names for messages. The numbering works on the key rather than on the raw name, so an
 * alias accepted by the key is numbered the same way.
 */
#include "chrom_name.h"

namespace {

bool is_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// Folds only `a`, and only ASCII letters, so `b` must already be in upper case.
bool same_letters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const char x = a[i] >= 'a' && a[i] <= 'z' ? static_cast<char>(a[i] - 'a' + 'A') : a[i];
    if (x != b[i]) return false;
  }
  return true;
}

std::string_view without_prefix(std::string_view s) {
  // The length test keeps a bare "chr" as a name of its own instead of leaving an empty one.
  if (s.size() > 3 && (s[0] == 'c' || s[0] == 'C') && (s[1] == 'h' || s[1] == 'H') &&
      (s[2] == 'r' || s[2] == 'R'))
    s.remove_prefix(3);
  return s;
}

}  // namespace

std::string_view chrom_key(std::string_view name) {
  std::string_view s = without_prefix(name);
  if (is_digits(s)) {
    while (s.size() > 1 && s[0] == '0') s.remove_prefix(1);
    // Leading zeros are gone by now, so "chr023" also ends up as "X", while "000" has kept its
    // last digit and stays "0".
    if (s == "23" || s == "25") return "X";
    if (s == "24") return "Y";
    if (s == "26") return "MT";
    return s;
  }
  if (same_letters(s, "X") || same_letters(s, "XY") || same_letters(s, "PAR1") || same_letters(s, "PAR2")) return "X";
  if (same_letters(s, "Y")) return "Y";
  if (same_letters(s, "M") || same_letters(s, "MT")) return "MT";
  return s;
}

int chrom_number(std::string_view name) {
  const std::string_view k = chrom_key(name);
  if (k == "X") return 23;
  if (k == "Y") return 24;
  if (k == "MT") return 26;
  // Longer digit strings stop here, before the arithmetic; "0" and "27" pass and get 0 from the
  // range test below.
  if (!is_digits(k) || k.size() > 2) return 0;
  const int v = k.size() == 1 ? k[0] - '0' : (k[0] - '0') * 10 + (k[1] - '0');
  return v >= 1 && v <= 22 ? v : 0;
}

void chrom_list::note(std::string_view name) {
  last_.assign(name.data(), name.size());
  if (seen_.insert(last_).second) names_.push_back(last_);
}

std::string chrom_list::shown(std::size_t most) const {
  std::string s = "[";
  for (std::size_t i = 0; i < names_.size() && i < most; ++i) s += " " + names_[i];
  s += " ]";
  if (names_.size() > most) s += ", and " + std::to_string(names_.size() - most) + " more";
  return s;
}
