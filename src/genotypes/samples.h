// Identifiers of genotype individuals: Oxford sample files, identifiers split
// at a delimiter, and the checks of identifier lists.
#pragma once

#include <string>
#include <vector>

#include "error.h"

// Identifiers of the individuals of one genotype file, in file order, as
// matching keys: "ID_1<tab>ID_2" when there are two identifiers (matched with
// the phenotype file's first two columns), the identifier alone when there
// is one (matched with the second column).
struct sample_keys {
  bool present = false;
  bool pair = false;
  std::vector<std::string> keys;
  std::string origin;  // where they come from, for messages
};

// Reads an Oxford sample file: a line of column names, a line of type codes,
// then one line per genotype individual whose first two columns are its
// identifiers (a pair), or whose first column is (files whose second column
// is "missing" or not of type 0 hold one identifier). Blank lines are passed
// over. False with *err set when the file cannot be read or is not of that
// form.
bool read_sample_file(const std::string& path, sample_keys& out, error_record* err);
// The same with the error as the line it is printed as.
bool read_sample_file(const std::string& path, sample_keys& out, std::string* err);

// Keys of identifiers read from a genotype file: each identifier alone, or,
// with a delimiter, split at its first occurrence into a pair. False with
// *bad set to an identifier without the delimiter.
bool keys_from_ids(const std::vector<std::string>& ids, char delim, sample_keys& out,
                   std::string* bad);

// A key as shown in messages: the pair separated by a blank.
std::string show_key(const std::string& key);

// The key of a blank phenotype line.
extern const char* const blank_line_key;

// The first key that appears twice, or nullptr; blank lines do not count.
const std::string* first_duplicate(const std::vector<std::string>& keys);

// An identifier that a text file could hold as one field: not empty, no
// white space or control characters.
bool plain_identifier(const std::string& id);

// The key of a phenotype data line with fields f (blank_line_key for a blank
// line, which no genotype individual matches).
std::string line_key(const std::vector<std::string>& f, bool pair);
