// Leave-one-chromosome-out (LOCO) predictions of a whole-genome regression:
// the list file that names one prediction file per trait, and the prediction
// files themselves, matched to the analysed individuals by their FID_IID key.
//
// List file: one line per trait, "TRAIT PATH"; a relative PATH is taken from
// the list file's folder. Prediction file (plain or gzip): line 1 is "FID_IID"
// and one identifier per individual (FID and IID joined by '_'); every further
// line is a chromosome (1-22, 23 for X) and one prediction per identifier of
// line 1, "NA" for none. Fields are separated by blanks or tabs; a line may
// end in CR LF; blank lines are passed over.
//
// The readers print nothing and never end the process: every failure comes
// back as a loco_error, whose fields (class, file, line, words) are those of
// the program's error records.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

struct loco_error {
  enum kind_t {
    none,
    cannot_open,   // missing or unreadable file (words: the system's reason)
    malformed,     // the file is not of the form above, or is cut short
    inconsistent,  // the file contradicts itself or the analysed individuals
  };
  kind_t kind = none;
  std::string file;
  std::int64_t line = 0;  // 1-based line of the file, 0 when the fault is not on one line
  std::string words;      // what is wrong, without the file and line
};

// "FILE, line L: WORDS" (", line L" left out when line is 0), for messages.
std::string loco_error_text(const loco_error& e);

// The chromosome a token names, as a prediction file or a marker record
// writes it, by the names' rule of chrom_name.h: 1 to 22, 23 for X (its
// pseudo-autosomal parts XY, 25, PAR1 and PAR2 folded in), 0 for anything
// else (Y, MT, 24, 0, text...).
int loco_chromosome(const char* token, std::size_t length);

// The name of chromosome c (1-23) in messages: its number, X for 23.
inline std::string loco_chromosome_name(int c) { return c == 23 ? std::string("X") : std::to_string(c); }

// The key of an individual in a prediction file: FID and IID joined by '_'.
std::string loco_key(const std::string& fid, const std::string& iid);

struct loco_list_entry {
  std::string trait;
  std::string path;       // the prediction file, resolved against the list's folder
  std::int64_t line = 0;  // its line in the list file
};

// Reads the list file into `out` (in file order). Errors: the file cannot be
// opened, is empty or cut, a line without exactly two fields, a trait named twice.
bool read_loco_list(const std::string& list_file, std::vector<loco_list_entry>& out,
                    loco_error* err);

// The entry of `trait`, or nullptr.
const loco_list_entry* find_loco_trait(const std::vector<loco_list_entry>& list,
                                       const std::string& trait);

constexpr int loco_max_chromosome = 23;

// One trait's predictions for the analysed individuals.
struct loco_predictions {
  std::string file;
  std::size_t n = 0;  // analysed individuals, in the order of the keys given
  // values[c] for chromosome c (1..23): n predictions, NaN where the file has
  // NA or lacks the individual; empty when the file has no line for c.
  std::array<std::vector<double>, loco_max_chromosome + 1> values;
  std::array<std::int64_t, loco_max_chromosome + 1> line{};  // line of chromosome c, 0 when absent
  std::int64_t file_individuals = 0;  // identifiers on line 1
  std::int64_t absent = 0;            // analysed individuals the file lacks
  std::int64_t ignored = 0;           // identifiers of the file that are not analysed
  std::vector<char> in_file;          // per analysed individual: 1 when the file has it

  bool has(int c) const { return c >= 1 && c <= loco_max_chromosome && !values[c].empty(); }
  // The chromosome's predictions, or nullptr when the file has no line for it.
  const double* of(int c) const { return has(c) ? values[c].data() : nullptr; }
  // The chromosomes of the file, ascending.
  std::vector<int> chromosomes() const;
};

// Reads one prediction file for the analysed individuals whose keys
// (loco_key of FID and IID) are given in analysis order. On failure `out` is
// left unspecified. Errors besides those of the form: an identifier twice on
// line 1, two lines for one chromosome, a chromosome outside 1-23, a value
// that is not a finite number, two analysed individuals with one key, and no
// analysed individual in the file at all.
bool read_loco_predictions(const std::string& file, const std::vector<std::string>& keys,
                           loco_predictions& out, loco_error* err);

// The analysed individuals that have a prediction on every chromosome of
// `chromosomes` that the file has (chromosomes it lacks are left to the
// caller): usable[i] is 1 for them and 0 for the others. Returns the number
// of individuals without, the ones absent from the file included.
std::int64_t loco_usable(const loco_predictions& p, const std::vector<int>& chromosomes,
                         std::vector<char>& usable);
