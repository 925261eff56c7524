// Multi-marker scan over named loci: the loci list, the store of the listed
// markers' records kept over all genotype files, the assembly of each locus
// and its result rows.
#pragma once

#include <cstddef>
#include <istream>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "methods.h"
#include "output.h"
#include "state.h"

// Reads the words of a loci list in order. A word beginning with "locus" names
// the locus of the marker names that follow it ("locus0" before the first
// such word); every other word is a marker, appended to entries with its locus
// name and added to markers. Loci are numbered by runs: an entry gets the
// number of the entry before it, plus one when its locus name differs, so a
// name that comes back after another locus starts a new locus. Returns false
// when the stream failed before its end, or a word is longer than
// max_word_bytes.
bool parse_loci_list(std::istream& in, std::vector<loci_entry>& entries,
                     std::unordered_set<std::string>& markers);

// One kept record: its text fields, the sums of p0, p1 and p2 as read over the
// analysed individuals and its dosages p1 + 2 p2 as read (no normalisation),
// except that an individual whose probabilities sum to zero or less gets the
// mean dosage of the others (1 when nobody has any).
struct stored_record {
  std::string id1, id2, pos, allele_a, allele_b;
  double taa = 0, tab = 0, tbb = 0;
  std::vector<double> dosage;  // N values
};

struct record_store {
  int n = 0;
  std::vector<stored_record> records;                                  // in reading order
  std::unordered_map<std::string, std::vector<std::size_t>> by_id2;    // store indices per id2
};

// Empties the store and makes room for `expected` records of n individuals.
void reset_store(record_store& s, int n, std::size_t expected);
// Appends the record held in m (fields and the first s.n probabilities).
void store_record(record_store& s, const marker_data& m);
// Heap and object bytes held by the store.
std::size_t store_bytes(const record_store& s);

// Working data of one locus, reused from locus to locus.
struct locus_work {
  std::string name;
  std::vector<std::size_t> kept;  // store indices, one per marker name, in kept order
  dvec X;                         // kept.size() blocks of N dosages
  dvec beta, se, p;
  dvec log10p;                    // -log10 p, filled when --log10p is in force
  double explVar = 0, explVarAdj = 0;

  // The fit's results emptied for a locus of k kept markers.
  void clear_fit(std::size_t k) {
    beta.assign(k, 0.0);
    se.assign(k, 0.0);
    p.assign(k, 0.0);
    log10p.assign(k, 0.0);
    explVar = 0;
    explVarAdj = 0;
  }
};

// Gathers the kept markers of the locus made of entries[first, last): for each
// entry in list order, every stored record with that id2 in store order, the
// first one per marker name kept. The id2 of every record dropped as a repeat
// is appended to repeats. Clears the results to 0.
void collect_locus(const record_store& s, const std::vector<loci_entry>& entries,
                   std::size_t first, std::size_t last, locus_work& w,
                   std::vector<std::string>& repeats);

// Writes the rows of one locus and phenotype version: with fit_ok false five
// "NA" after the eight fields; otherwise, per marker, "NA NA NA" when beta, se
// or p is 0 or p is not a number, else beta, se, p, and then explVar,
// explVarAdj; the locus name last, then `version` when it is not empty. When
// beta and se are numbers but p is not, a diagnostic line goes to standard
// output first. Returns false when a row could not be written. With log10p
// the p column shows w.log10p, and a p that underflowed to 0 is written
// (only a zero estimate or standard error, or a p that is not a number, gives
// "NA NA NA").
bool write_locus_rows(text_out& out, const record_store& s, const locus_work& w, bool fit_ok,
                      const std::string& version, bool log10p = false);
// The row of the j-th kept marker of those write_locus_rows writes.
bool write_locus_row(text_out& out, const record_store& s, const locus_work& w, bool fit_ok, std::size_t j,
                     const std::string& version, bool log10p = false);
