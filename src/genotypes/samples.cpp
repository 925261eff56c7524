// Sample files and identifier lists.
#include "samples.h"

#include <cctype>
#include <fstream>
#include <unordered_set>

#include "bounded_read.h"
#include "input_file.h"

namespace {

// Clears f first, so one vector can serve every line; a line that is empty or all white space
// leaves it empty, which read_sample_file takes as blank.
void split(const std::string& line, std::vector<std::string>& f) {
  f.clear();
  std::size_t i = 0;
  const std::size_t n = line.size();
  while (i < n) {
    while (i < n && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    if (i == n) break;
    const std::size_t s = i;
    while (i < n && !std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    f.emplace_back(line, s, i - s);
  }
}

// The cast to unsigned char matters: std::tolower is undefined for negative values, which a plain
// char may hold.
std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

// A failed open leaves out untouched; a later failure leaves the keys gathered so far, so use out
// only after true.
bool read_sample_file(const std::string& path, sample_keys& out, error_record* err) {
  const std::string prefix = "sample file [ " + path + " ] ";
  auto fail = [&](error_class c, std::string words, std::int64_t line = 0) {
    *err = error_record::make(c, std::move(words)).about(path, line);
    return false;
  };
  std::ifstream in;
  if (!open_input_file(path, "sample file", "sample file", in, err)) return false;
  out = sample_keys();
  out.present = true;
  out.origin = "sample file [ " + path + " ]";
  std::string line;
  std::vector<std::string> names, types, f;
  long long number = 0;
  read_result r;
  while ((r = read_line(in, line)) == read_result::ok) {
    // Blank lines count too, so that messages give the line's place in the file.
    ++number;
    split(line, f);
    if (f.empty()) continue;
    if (names.empty()) {
      names = f;
      continue;
    }
    if (types.empty()) {
      types = f;
      if (types.size() != names.size())
        return fail(error_class::malformed, prefix + "has " + std::to_string(names.size()) +
                                                " column names but " + std::to_string(types.size()) +
                                                " type codes",
                    number);
      // Types "0 0 0" under "ID_1 ID_2 missing" give a pair; under "ID missing sex" they give one
      // identifier. The size check above makes types[1] valid here.
      out.pair = names.size() >= 2 && lower(names[1]) != "missing" && types[1] == "0";
      continue;
    }
    const std::size_t need = out.pair ? 2 : 1;
    if (f.size() < need)
      return fail(error_class::malformed,
                  prefix + "line " + std::to_string(number) + " has no identifier" + (out.pair ? "s" : ""), number);
    // split leaves no tab inside a field, so the joined key cannot be ambiguous.
    out.keys.push_back(out.pair ? f[0] + '\t' + f[1] : f[0]);
  }
  // The line that was too long never reached the counter, hence number + 1.
  if (r == read_result::too_long)
    return fail(error_class::malformed,
                prefix + "line " + std::to_string(number + 1) + " is longer than " +
                    std::to_string(max_line_bytes) + " bytes",
                number + 1);
  if (r != read_result::end) return fail(error_class::malformed, "could not read sample file [ " + path + " ]");
  // Also catches an empty file. Two header lines with no individuals after them succeed with no
  // keys.
  if (types.empty()) return fail(error_class::malformed, prefix + "lacks its two header lines (column names, type codes)");
  return true;
}

bool read_sample_file(const std::string& path, sample_keys& out, std::string* err) {
  error_record e;
  if (read_sample_file(path, out, &e)) return true;
  *err = e.framed().front();
  return false;
}

bool keys_from_ids(const std::vector<std::string>& ids, char delim, sample_keys& out,
                   std::string* bad) {
  out.present = !ids.empty();
  out.pair = delim != 0;
  out.keys.clear();
  out.keys.reserve(ids.size());
  for (const std::string& id : ids) {
    if (!delim) {
      out.keys.push_back(id);
      continue;
    }
    const std::size_t at = id.find(delim);
    if (at == std::string::npos) {
      *bad = id;
      return false;
    }
    // With '_', "a_b_c" becomes "a<tab>b_c".
    out.keys.push_back(id.substr(0, at) + '\t' + id.substr(at + 1));
  }
  return true;
}

std::string show_key(const std::string& key) {
  std::string s = key;
  const std::size_t t = s.find('\t');
  if (t != std::string::npos) s[t] = ' ';
  return s;
}

// The pointer is to the later of the two equal entries inside keys, and lasts only while that
// vector is unchanged.
const std::string* first_duplicate(const std::vector<std::string>& keys) {
  std::unordered_set<std::string> seen;
  seen.reserve(keys.size());
  for (const std::string& k : keys)
    if (k != blank_line_key && !seen.insert(k).second) return &k;
  return nullptr;
}

// A line break cannot occur in a field made by split, so no key built from such fields equals
// this.
const char* const blank_line_key = "\n";

bool plain_identifier(const std::string& id) {
  if (id.empty()) return false;
  // Unsigned, so that bytes from 0x80 up, as in UTF-8 names, do not compare as below the blank.
  for (unsigned char c : id)
    if (c <= ' ' || c == 0x7f) return false;
  return true;
}

// For fields "F1 I1" the key is "F1<tab>I1" with pair, else "I1"; a missing second field counts as
// empty.
std::string line_key(const std::vector<std::string>& f, bool pair) {
  if (f.empty()) return blank_line_key;
  const std::string none;
  const std::string& a = f.size() > 0 ? f[0] : none;
  const std::string& b = f.size() > 1 ? f[1] : none;
  return pair ? a + '\t' + b : b;
}
