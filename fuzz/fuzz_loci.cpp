// Loci list reader: the entries, their locus numbers and the marker set
// against an independent reading of the same words.
#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "fuzz_common.h"
#include "locus_scan.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::istringstream in(text);
  std::vector<loci_entry> entries;
  std::unordered_set<std::string> markers;
  FUZZ_CHECK(parse_loci_list(in, entries, markers));

  // The words, split here by hand.
  std::vector<std::string> words;
  for (size_t i = 0; i < text.size();) {
    while (i < text.size() && fuzz::is_space(text[i])) ++i;
    size_t b = i;
    while (i < text.size() && !fuzz::is_space(text[i])) ++i;
    if (i > b) words.push_back(text.substr(b, i - b));
  }
  // Entries that come before the first locus word are expected under this name.
  std::string locus = "locus0";
  size_t k = 0;
  int number = 0;
  std::string last_locus;
  for (const std::string& w : words) {
    // rfind from position 0 can match only at the start, so this is a prefix test. A locus word
    // sets the name for what follows and has no entry of its own.
    if (w.rfind("locus", 0) == 0) {
      locus = w;
      continue;
    }
    FUZZ_CHECK(k < entries.size());
    const loci_entry& e = entries[k];
    FUZZ_CHECK(e.marker == w && e.locus == locus);
    // The number rises when an entry's locus differs from the previous entry's, not at each locus
    // word. "locusA m1 locusB m2 locusA m3" gives 1, 2, 3, while "locusA locusB m1 locusB m2"
    // gives 1, 1.
    number = k == 0 ? 1 : number + (locus != last_locus ? 1 : 0);
    FUZZ_CHECK(e.number == number);
    FUZZ_CHECK(markers.count(w) == 1);
    last_locus = locus;
    ++k;
  }
  FUZZ_CHECK(k == entries.size());
  std::unordered_set<std::string> expected(words.begin(), words.end());
  size_t listed = 0;
  for (const std::string& w : expected) listed += w.rfind("locus", 0) != 0;
  FUZZ_CHECK(markers.size() == listed);
  return 0;
}
