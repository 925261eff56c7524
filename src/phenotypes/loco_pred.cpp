// Readers of leave-one-chromosome-out predictions (list file and prediction
// files). Lines are read whole through the gzip-aware stream buffer, which
// tells a compressed file cut short or damaged from a clean end; values are
// converted with from_chars on the line buffer.
#include "loco_pred.h"

#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <unordered_map>

#include "chrom_name.h"
#include "gzstream.h"

namespace {

// Only space and tab separate fields. Any other character, such as a CR in the middle of a line,
// stays part of the field it stands in.
bool blank(char c) { return c == ' ' || c == '\t'; }

bool fail(loco_error* err, loco_error::kind_t kind, const std::string& file, std::int64_t line,
          std::string words) {
  if (err) {
    err->kind = kind;
    err->file = file;
    err->line = line;
    err->words = std::move(words);
  }
  return false;
}

std::string shown(const char* p, const char* e) {
  // A token quoted in a message: long ones are cut, so that a line of a
  // million fields with no blanks does not become the message.
  constexpr std::size_t most = 40;
  const std::size_t n = static_cast<std::size_t>(e - p);
  return n <= most ? std::string(p, n) : std::string(p, most) + "...";
}

// Whole lines of a plain or gzip file. next() returns 1 with the line (without
// its end, and without a CR before it) in `text`, 0 at a clean end, -1 after
// filling the error: a file that cannot be opened, compressed data that are
// damaged or stop short, or a last line with no end of line (a cut file).
class line_reader {
 public:
  std::string text;
  std::int64_t number = 0;

  bool open(const std::string& file, loco_error* err) {
    file_ = file;
    struct stat sb;
    // A directory can often be opened for reading on POSIX systems and fails only at the first
    // read, so it is turned away here with a clear message.
    if (::stat(file.c_str(), &sb) == 0 && S_ISDIR(sb.st_mode))
      return fail(err, loco_error::cannot_open, file, 0, std::strerror(EISDIR));
    // Cleared first, so that a code left by some earlier call is not reported as the reason. If
    // the failed open sets none, EIO stands in.
    errno = 0;
    if (!buf_.open(file.c_str(), std::ios::in))
      return fail(err, loco_error::cannot_open, file, 0,
                  std::strerror(errno != 0 ? errno : EIO));
    return true;
  }

  int next(loco_error* err) {
    text.clear();
    for (;;) {
      // The buffer is refilled only once it is used up. A line may span several refills, its
      // pieces gathering in text until the end of line turns up.
      if (buf_.next() == buf_.end() && !buf_.refill()) {
        // Tested before the two cases below: damaged data would otherwise pass for a missing end
        // of line or, right after a complete line, for a clean end. The line being read is not
        // counted yet, hence number + 1.
        if (buf_.failed()) {
          fail(err, loco_error::malformed, file_, number + 1, buf_.failure());
          return -1;
        }
        if (!text.empty()) {
          fail(err, loco_error::malformed, file_, number + 1,
               "the last line has no end of line (file cut short)");
          return -1;
        }
        return 0;
      }
      const char* p = buf_.next();
      const char* e = buf_.end();
      const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(e - p)));
      if (nl) {
        text.append(p, nl);
        buf_.skip_to(nl + 1);
        ++number;
        // Looks at text and not at the buffer, because the CR may have arrived with the piece
        // before a refill.
        if (!text.empty() && text.back() == '\r') text.pop_back();
        return 1;
      }
      text.append(p, e);
      buf_.skip_to(e);
    }
  }

  // The next line that holds a field (blank lines are passed over).
  int next_nonblank(loco_error* err) {
    // Blank lines still count in number, so messages give the line's place in the file. After a
    // return of 1 the line has at least one field, which is why callers take the first field
    // without checking the result.
    for (;;) {
      const int r = next(err);
      if (r <= 0) return r;
      for (char c : text)
        if (!blank(c)) return 1;
    }
  }

 private:
  std::string file_;
  gzstreambuf buf_;
};

// Field tokeniser over one line.
struct fields {
  // Both pointers go into the caller's string. With a reader's text they hold only until its next
  // line is read.
  const char* p;
  const char* e;
  explicit fields(const std::string& s) : p(s.data()), e(s.data() + s.size()) {}
  // The next field as [b, q); false at the end of the line.
  bool next(const char*& b, const char*& q) {
    while (p < e && blank(*p)) ++p;
    if (p == e) return false;
    b = p;
    while (p < e && !blank(*p)) ++p;
    q = p;
    return true;
  }
  // Fields left on the line.
  std::int64_t count_rest() {
    // Uses up the rest of the line: no field can be taken from it afterwards.
    std::int64_t n = 0;
    const char *b = nullptr, *q = nullptr;
    while (next(b, q)) ++n;
    return n;
  }
};


// A prediction: a finite number written in full (an optional sign, no
// trailing text), or "NA" (NaN). False for anything else.
bool parse_value(const char* b, const char* q, double& v) {
  if (q - b == 2 && b[0] == 'N' && b[1] == 'A') {
    v = std::numeric_limits<double>::quiet_NaN();
    return true;
  }
  const char* s = b;
  // from_chars takes no leading plus, so one is stepped over. With "+-1" or "++1" it is left in
  // place, and the conversion then fails on it.
  if (*s == '+' && q - s > 1 && s[1] != '-' && s[1] != '+') ++s;
  const auto r = std::from_chars(s, q, v);
  // The pointer test refuses trailing text such as "1.5x", and the error code a value out of range
  // such as "1e999". from_chars also reads "inf" and "nan", which isfinite turns down, so that NA
  // is the one spelling of a missing value.
  return r.ec == std::errc() && r.ptr == q && std::isfinite(v);
}

std::string chromosome_text(int c) { return c == 23 ? "23 (X)" : std::to_string(c); }

}  // namespace

std::string loco_error_text(const loco_error& e) {
  std::string s = e.file;
  if (e.line > 0) s += ", line " + std::to_string(e.line);
  return s + ": " + e.words;
}

int loco_chromosome(const char* t, std::size_t n) {
  // A number above loco_max_chromosome becomes 0, the value read_loco_predictions refuses as not a
  // chromosome.
  const int c = chrom_number(std::string_view(t, n));
  return c <= loco_max_chromosome ? c : 0;
}

// Two different pairs can give the same key: "A_B" with "C" and "A" with "B_C" both make "A_B_C".
// read_loco_predictions therefore refuses analysed keys that repeat.
std::string loco_key(const std::string& fid, const std::string& iid) { return fid + "_" + iid; }

// On failure out may still hold the entries read before the faulty line, so it is to be used only
// after a return of true.
bool read_loco_list(const std::string& list_file, std::vector<loco_list_entry>& out,
                    loco_error* err) {
  out.clear();
  line_reader in;
  if (!in.open(list_file, err)) return false;
  const std::filesystem::path folder = std::filesystem::path(list_file).parent_path();
  std::unordered_map<std::string, std::int64_t> seen;
  for (;;) {
    const int r = in.next_nonblank(err);
    if (r < 0) return false;
    if (r == 0) break;
    fields f(in.text);
    const char *b = nullptr, *q = nullptr, *pb = nullptr, *pq = nullptr;
    f.next(b, q);
    if (!f.next(pb, pq))
      return fail(err, loco_error::malformed, list_file, in.number,
                  "1 field, expected 2 (trait and prediction file)");
    if (const std::int64_t more = f.count_rest(); more > 0)
      return fail(err, loco_error::malformed, list_file, in.number,
                  std::to_string(2 + more) + " fields, expected 2 (trait and prediction file)");
    loco_list_entry e;
    e.trait.assign(b, q);
    const std::filesystem::path p(std::string(pb, pq));
    // A relative path is taken from the folder of the list file, not from the working directory:
    // "p/t1.loco" listed in "/a/run.list" becomes "/a/p/t1.loco". A list named without a folder
    // leaves the path as written.
    e.path = p.is_absolute() || folder.empty() ? p.string() : (folder / p).string();
    e.line = in.number;
    // emplace keeps the entry already there, so after a duplicate ins.first still gives the line
    // of the first listing.
    const auto ins = seen.emplace(e.trait, e.line);
    if (!ins.second)
      return fail(err, loco_error::inconsistent, list_file, in.number,
                  "trait [ " + e.trait + " ] is already listed on line " +
                      std::to_string(ins.first->second));
    out.push_back(std::move(e));
  }
  if (out.empty()) return fail(err, loco_error::malformed, list_file, 0, "the file lists no trait");
  return true;
}

const loco_list_entry* find_loco_trait(const std::vector<loco_list_entry>& list,
                                       const std::string& trait) {
  // The pointer goes into the caller's vector and is lost when that vector is changed or
  // destroyed. Null means the trait is not listed.
  for (const loco_list_entry& e : list)
    if (e.trait == trait) return &e;
  return nullptr;
}

std::vector<int> loco_predictions::chromosomes() const {
  std::vector<int> c;
  for (int k = 1; k <= loco_max_chromosome; ++k)
    if (has(k)) c.push_back(k);
  return c;
}

// The header gives each file column its position in keys, and each later line is spread through
// that mapping into a vector in the order of keys, whatever order the file uses. On failure out
// may be partly filled.
bool read_loco_predictions(const std::string& file, const std::vector<std::string>& keys,
                           loco_predictions& out, loco_error* err) {
  // Starts from an empty object, so that no chromosome of an earlier file counts as already read.
  out = loco_predictions();
  out.file = file;
  out.n = keys.size();

  std::unordered_map<std::string, std::int64_t> analysed;
  analysed.reserve(keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i)
    if (!analysed.emplace(keys[i], static_cast<std::int64_t>(i)).second)
      return fail(err, loco_error::inconsistent, file, 0,
                  "two analysed individuals have the identifier [ " + keys[i] + " ]");

  line_reader in;
  if (!in.open(file, err)) return false;
  int r = in.next_nonblank(err);
  if (r < 0) return false;
  if (r == 0) return fail(err, loco_error::malformed, file, 0, "the file is empty");

  // Line 1: FID_IID and the identifiers. slot[j] is the analysed individual of
  // the file's j-th identifier, -1 for one that is not analysed.
  std::vector<std::int64_t> slot;
  // Kept apart because in.number moves on with each line, and blank lines before the header mean
  // it need not be 1.
  const std::int64_t header_line = in.number;
  {
    fields f(in.text);
    const char *b = nullptr, *q = nullptr;
    f.next(b, q);
    if (std::string(b, q) != "FID_IID")
      return fail(err, loco_error::malformed, file, header_line,
                  "the first field is [ " + shown(b, q) + " ], expected FID_IID");
    std::unordered_map<std::string, std::int64_t> column;
    std::vector<char>& found = out.in_file;
    found.assign(keys.size(), 0);
    while (f.next(b, q)) {
      std::string id(b, q);
      const std::int64_t j = static_cast<std::int64_t>(slot.size());
      // Identifiers that are not analysed are checked for repeats too. In the message j counts
      // from 0 and field 1 is FID_IID, so j = 0 is field 2.
      const auto ins = column.emplace(id, j);
      if (!ins.second)
        return fail(err, loco_error::inconsistent, file, header_line,
                    "identifier [ " + shown(b, q) + " ] appears twice (fields " +
                        std::to_string(ins.first->second + 2) + " and " + std::to_string(j + 2) + ")");
      const auto a = analysed.find(id);
      if (a == analysed.end()) {
        slot.push_back(-1);
        ++out.ignored;
      } else {
        slot.push_back(a->second);
        found[static_cast<std::size_t>(a->second)] = 1;
      }
    }
    if (slot.empty())
      return fail(err, loco_error::malformed, file, header_line, "the header line holds no identifier");
    out.file_individuals = static_cast<std::int64_t>(slot.size());
    // Counts the analysed individuals the header does not name. Some may be absent; only a file
    // that matches none of them is refused.
    for (char c : found) out.absent += !c;
    if (!keys.empty() && out.absent == static_cast<std::int64_t>(keys.size()))
      return fail(err, loco_error::inconsistent, file, header_line,
                  "no identifier matches an analysed individual (identifiers are FID_IID, such as [ " +
                      keys[0] + " ])");
  }
  // Fields expected on each line: the chromosome or FID_IID, then one per identifier.
  const std::int64_t width = 1 + out.file_individuals;
  const auto wrong_length = [&](std::int64_t n) {
    return fail(err, loco_error::malformed, file, in.number,
                std::to_string(n) + " fields where the header line (line " + std::to_string(header_line) +
                    ") has " + std::to_string(width));
  };

  for (;;) {
    r = in.next_nonblank(err);
    if (r < 0) return false;
    if (r == 0) break;
    fields f(in.text);
    const char *b = nullptr, *q = nullptr;
    f.next(b, q);
    const int c = loco_chromosome(b, static_cast<std::size_t>(q - b));
    if (c == 0)
      return fail(err, loco_error::malformed, file, in.number,
                  "chromosome [ " + shown(b, q) + " ] is not one of 1-22 and 23 (X)");
    if (out.has(c))
      return fail(err, loco_error::inconsistent, file, in.number,
                  "a second line for chromosome " + chromosome_text(c) + " (the first is line " +
                      std::to_string(out.line[c]) + ")");
    std::vector<double>& v = out.values[c];
    // Individuals the file does not name keep this NaN, the same value an NA field gives.
    v.assign(out.n, std::numeric_limits<double>::quiet_NaN());
    std::int64_t j = 0;
    while (f.next(b, q)) {
      // Also keeps j inside slot. The chromosome, all the values and the field just taken make
      // width + 1: with 3 identifiers, a line of 6 fields stops here with 1 left, and 4 + 1 + 1 =
      // 6 is reported.
      if (j == out.file_individuals) return wrong_length(width + 1 + f.count_rest());
      double x;
      if (!parse_value(b, q, x))
        return fail(err, loco_error::malformed, file, in.number,
                    "field " + std::to_string(j + 2) + " [ " + shown(b, q) +
                        " ] is neither a finite number nor NA");
      // Looked up only after the value was parsed, so a malformed field fails the file even in the
      // column of someone not analysed.
      const std::int64_t i = slot[static_cast<std::size_t>(j)];
      if (i >= 0) v[static_cast<std::size_t>(i)] = x;
      ++j;
    }
    // j counts values only; the 1 is the chromosome field.
    if (j < out.file_individuals) return wrong_length(j + 1);
    out.line[c] = in.number;
  }
  if (out.chromosomes().empty())
    return fail(err, loco_error::malformed, file, 0, "the file has no chromosome line");
  return true;
}

// An individual is usable when the file names them and none of the given chromosomes has NaN for
// them. Returns how many are not usable.
std::int64_t loco_usable(const loco_predictions& p, const std::vector<int>& chromosomes,
                         std::vector<char>& usable) {
  usable.assign(p.in_file.begin(), p.in_file.end());
  for (int c : chromosomes) {
    const double* v = p.of(c);
    // A chromosome without values here rules nobody out.
    if (!v) continue;
    for (std::size_t i = 0; i < p.n; ++i)
      if (std::isnan(v[i])) usable[i] = 0;
  }
  std::int64_t without = 0;
  for (char u : usable) without += !u;
  return without;
}
