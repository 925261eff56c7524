// Loci list numbering, the assembly of a locus from the kept records, and the
// rows written for one locus.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <unistd.h>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "locus_scan.h"

namespace {

// ---------------------------------------------------------------- loci list

struct list_case {
  const char* name;
  // The list is one stream of words split at white space. A word that starts with lower-case
  // "locus" opens a locus, and the other words are markers of the locus open at that point.
  const char* text;
  const char* entries;  // "marker:locus:number" in list order
  // Smaller than the number of entries when a marker is listed again: "locusA rs1 rs1\n\tlocusB
  // rs1" gives three entries but one marker.
  size_t markers;       // distinct marker names
};

// Numbers start at 1 and go up when an entry's locus name differs from that of the entry before
// it. In "locusA rs1 locusB rs2 locusA rs3" the entry before rs3 belongs to locusB, so rs3 gets 3
// and not 1. Markers ahead of the first locus word go to locus0, which takes number 1.
const list_case list_cases[] = {
    {"before_any_locus_word", "rs1 rs2 locusA rs3 rs4",
     "rs1:locus0:1 rs2:locus0:1 rs3:locusA:2 rs4:locusA:2", 4},
    {"name_coming_back_is_new_locus", "locusA rs1 locusB rs2 locusA rs3",
     "rs1:locusA:1 rs2:locusB:2 rs3:locusA:3", 3},
    {"locus_word_after_locus_word", "locusA locusB rs1", "rs1:locusB:1", 1},
    // Loci are runs of entries: an empty locus in between does not split a run.
    {"empty_locus_inside_run", "locusA rs1 locusB locusA rs2", "rs1:locusA:1 rs2:locusA:1", 2},
    {"prefix_is_case_sensitive", "locus rs1 Locus1 locu locus7x rs2",
     "rs1:locus:1 Locus1:locus:1 locu:locus:1 rs2:locus7x:2", 4},
    {"repeats_kept_as_entries", "locusA rs1 rs1\n\tlocusB rs1", "rs1:locusA:1 rs1:locusA:1 rs1:locusB:2",
     1},
    {"empty_list", "  \n", "", 0},
    {"only_locus_words", "locusA locusB", "", 0},
};

class LociList : public ::testing::TestWithParam<list_case> {};

TEST_P(LociList, NumbersLociByRuns) {
  const list_case& c = GetParam();
  std::istringstream in(c.text);
  std::vector<loci_entry> entries;
  std::unordered_set<std::string> markers;
  ASSERT_TRUE(parse_loci_list(in, entries, markers));
  std::string got;
  // Joining the entries into one string checks order, names and numbers in a single comparison. A
  // list without markers gives the empty string.
  for (const auto& e : entries)
    got += (got.empty() ? "" : " ") + e.marker + ":" + e.locus + ":" + std::to_string(e.number);
  EXPECT_EQ(got, c.entries);
  EXPECT_EQ(markers.size(), c.markers);
}

// GoogleTest builds test names from this text, so the name of a case must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Words, LociList, ::testing::ValuesIn(list_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- locus assembly

marker_data record(const std::string& id2, std::vector<double> triples) {
  marker_data m;
  m.id1 = "c" + id2;
  m.id2 = id2;
  m.pos = "100";
  m.allele_a = "A";
  m.allele_b = "G";
  // Each individual takes three consecutive values, which go to p0, p1 and p2; the arrays must be
  // sized before the loop writes to them.
  const size_t n = triples.size() / 3;
  m.resize(static_cast<int>(n));
  for (size_t i = 0; i < n; ++i) {
    m.p0[i] = triples[3 * i];
    m.p1[i] = triples[3 * i + 1];
    m.p2[i] = triples[3 * i + 2];
  }
  return m;
}

std::vector<loci_entry> entries_of(const char* text) {
  std::istringstream in(text);
  std::vector<loci_entry> e;
  std::unordered_set<std::string> m;
  parse_loci_list(in, e, m);
  return e;
}

struct stored_case {
  const char* name;
  std::vector<double> triples;
  // Sums of p0, p1 and p2 over the individuals, with no scaling: in "as_read" tab is 0.2 + 1 =
  // 1.2.
  double taa, tab, tbb;
  std::vector<double> dosage;
};

// A dosage is p1 + 2 * p2, not divided by the sum of the triple: 0.2, 0.2, 0.2 gives 0.6. In
// "no_information" individuals 2 and 4 have sums 0 and -0.5, so both get (0.6 + 1.5) / 2 = 1.05,
// while the -1 still enters taa: 0.2 - 1 = -0.8. With no informed individual there is no mean to
// take, and the dosage falls back to 1.
const stored_case stored_cases[] = {
    // Triples that do not sum to one are taken as they stand.
    {"as_read", {0.2, 0.2, 0.2, 0.5, 1, 0.5}, 0.7, 1.2, 0.7, {0.6, 2.0}},
    // No information (sum 0, or below): the mean dosage of the others; the
    // sums keep the values as read.
    {"no_information", {0.2, 0.2, 0.2, 0, 0, 0, 0, 0.5, 0.5, -1, 0.5, 0}, -0.8, 1.2, 0.7,
     {0.6, 1.05, 1.5, 1.05}},
    {"nobody_informed", {0, 0, 0, 0, 0, 0}, 0, 0, 0, {1.0, 1.0}},
};

TEST(LocusStore, DosagesAndSums) {
  for (const stored_case& c : stored_cases) {
    SCOPED_TRACE(c.name);
    record_store s;
    const int n = static_cast<int>(c.triples.size() / 3);
    reset_store(s, n, 1);
    store_record(s, record("rs1", c.triples));
    ASSERT_EQ(s.records.size(), 1u);
    const stored_record& r = s.records[0];
    EXPECT_EQ(r.id1, "crs1");
    EXPECT_NEAR(r.taa, c.taa, 1e-15);
    EXPECT_NEAR(r.tab, c.tab, 1e-15);
    EXPECT_NEAR(r.tbb, c.tbb, 1e-15);
    ASSERT_EQ(r.dosage.size(), c.dosage.size());
    for (size_t i = 0; i < c.dosage.size(); ++i) EXPECT_NEAR(r.dosage[i], c.dosage[i], 1e-15);
    // A lower bound only: the record itself plus one double of dosage per individual.
    EXPECT_GE(store_bytes(s), n * sizeof(double) + sizeof(stored_record));
  }
}

struct assembly_case {
  const char* name;
  const char* list;          // loci list text; the first locus is assembled
  std::vector<const char*> store;  // id2 of the stored records, in store order
  // The order follows the loci list, so these indices need not ascend.
  std::vector<size_t> kept;  // expected store indices
  // One name for each listed and stored pairing beyond the first. With rs1 listed twice and stored
  // twice there are four pairings: one is kept and three are reported.
  std::vector<std::string> repeats;
};

const assembly_case assembly_cases[] = {
    {"list_order_not_store_order", "locusA rs2 rs1", {"rs1", "rs2"}, {1, 0}, {}},
    {"listed_twice", "locusA rs1 rs2 rs1", {"rs1", "rs2"}, {0, 1}, {"rs1"}},
    {"stored_twice_first_kept", "locusA rs1", {"rs9", "rs1", "rs1"}, {1}, {"rs1"}},
    {"listed_and_stored_twice", "locusA rs1 rs1", {"rs1", "rs1"}, {0}, {"rs1", "rs1", "rs1"}},
    {"missing_marker_absent", "locusA rs1 rs7 rs2", {"rs2", "rs1"}, {1, 0}, {}},
    {"nothing_stored", "locusA rs1", {}, {}, {}},
};

class LocusAssembly : public ::testing::TestWithParam<assembly_case> {};

TEST_P(LocusAssembly, KeepsOneRecordPerMarker) {
  const assembly_case& c = GetParam();
  record_store s;
  reset_store(s, 2, 4);
  double v = 0;
  for (const char* id : c.store) {
    // The first record gets dosages 0.1 and 0.2, the second 0.2 and 0.4. Each triple has a
    // positive sum, so no dosage is replaced by a mean.
    v += 0.1;
    store_record(s, record(id, {0, v, 0, 0, 0, v}));  // dosages v and 2v tell records apart
  }
  auto entries = entries_of(c.list);
  // Ends up one past the last entry of locus number 1, so that 0 and last form a half-open range
  // for collect_locus.
  size_t last = 0;
  while (last < entries.size() && entries[last].number == 1) ++last;

  locus_work w;
  // Leftovers of a supposed earlier locus, with a length and values that no case expects, so that
  // a missing reset shows in the last check.
  w.beta.assign(3, 9.0);
  std::vector<std::string> repeats;
  collect_locus(s, entries, 0, last, w, repeats);
  EXPECT_EQ(w.kept, c.kept);
  EXPECT_EQ(repeats, c.repeats);
  EXPECT_EQ(w.name, "locusA");
  // X is stored by column, one column of two individuals per kept marker: marker j starts at 2 *
  // j.
  ASSERT_EQ(w.X.size(), 2 * c.kept.size());
  for (size_t j = 0; j < c.kept.size(); ++j) {
    EXPECT_EQ(w.X[2 * j], s.records[c.kept[j]].dosage[0]);
    EXPECT_EQ(w.X[2 * j + 1], s.records[c.kept[j]].dosage[1]);
  }
  EXPECT_EQ(w.beta, dvec(c.kept.size(), 0.0));  // results cleared for the new locus
}

// GoogleTest finds this overload through the namespace of the type and prints the case name in
// messages instead of the raw bytes of the struct.
void PrintTo(const assembly_case& c, std::ostream* os) { *os << c.name; }

INSTANTIATE_TEST_SUITE_P(Store, LocusAssembly, ::testing::ValuesIn(assembly_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- rows

const double nan = std::numeric_limits<double>::quiet_NaN();

struct row_case {
  const char* name;
  // When false, the two explained-variance fields become NA along with beta, se and p, even if the
  // numbers in the work area look usable.
  bool fit_ok;
  double beta, se, p;
  const char* version;
  const char* row;         // after the eight fixed fields
  const char* diagnostic;  // standard output
};

// A p of 0 or an se of 0 turns all three statistics into NA, while the explained variances stay.
// The diagnostic line appears for a NaN p with finite beta and se, but not when se is NaN too. Its
// 0.5 equals the two-sided t probability for beta / se = 1 at one degree of freedom.
const row_case row_cases[] = {
    {"values", true, 0.5, 0.25, 0.0455, "", " 0.5 0.25 0.0455 0.3 0.1 locusA", ""},
    {"version_word", true, -1.5, 0.25, 1e-9, "qqnormal",
     " -1.5 0.25 1e-09 0.3 0.1 locusA qqnormal", ""},
    {"left_out_marker", true, 0, 0, 0, "", " NA NA NA 0.3 0.1 locusA", ""},
    {"zero_p", true, 2, 0.1, 0, "", " NA NA NA 0.3 0.1 locusA", ""},
    {"zero_se", true, 2, 0, 0.5, "normal", " NA NA NA 0.3 0.1 locusA normal", ""},
    // N = 4 and one marker in the locus: the diagnostic uses df = N - 2 - k = 1.
    {"nan_p", true, 1, 1, nan, "", " NA NA NA 0.3 0.1 locusA", "1 1 nan 0.5 1\n"},
    {"nan_se", true, 1, nan, nan, "", " NA NA NA 0.3 0.1 locusA", ""},
    {"failed_fit", false, 0.5, 0.25, 0.0455, "normal", " NA NA NA NA NA locusA normal", ""},
};

class LocusRows : public ::testing::TestWithParam<row_case> {};

TEST_P(LocusRows, NaRules) {
  const row_case& c = GetParam();
  record_store s;
  reset_store(s, 4, 1);
  // The column sums of these four triples are 1.5, 1.5 and 1, which are the last three of the
  // fixed fields expected below.
  store_record(s, record("rs1", {1, 0, 0, 0.5, 0.5, 0, 0, 1, 0, 0, 0, 1}));
  locus_work w;
  w.name = "locusA";
  // Index into s.records; beta, se and p run parallel to kept, one value per kept marker.
  w.kept = {0};
  w.beta = {c.beta};
  w.se = {c.se};
  w.p = {c.p};
  w.explVar = 0.3;
  w.explVarAdj = 0.1;

  // The process id and the case name keep test processes running at the same time from sharing a
  // file.
  auto path = std::filesystem::temp_directory_path() /
              ("korvaline-rows-" + std::to_string(::getpid()) + "-" + c.name);
  text_out out;
  ASSERT_EQ(out.open(path.string(), true, true), text_out::open_result::ok);
  ASSERT_TRUE(out.start());
  testing::internal::CaptureStdout();
  EXPECT_TRUE(write_locus_rows(out, s, w, c.fit_ok, c.version));
  std::string diag = testing::internal::GetCapturedStdout();
  // Closing comes before reading back, so that buffered output has reached the file.
  ASSERT_TRUE(out.close());
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  std::filesystem::remove(path);
  EXPECT_EQ(line, std::string("crs1 rs1 100 A G 1.5 1.5 1") + c.row);
  EXPECT_EQ(diag, c.diagnostic);
}

void PrintTo(const row_case& c, std::ostream* os) { *os << c.name; }

INSTANTIATE_TEST_SUITE_P(Blocks, LocusRows, ::testing::ValuesIn(row_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// On Linux /dev/full opens normally but refuses writes with "no space left on device". Since close
// is not called here, the failure has to show in the result of write_locus_rows itself.
TEST(LocusRowsWrite, FailureIsReported) {
  record_store s;
  reset_store(s, 1, 1);
  store_record(s, record("rs1", {1, 0, 0}));
  locus_work w;
  w.name = "locusA";
  w.kept = {0};
  w.beta = w.se = w.p = {1};
  text_out out;
  ASSERT_EQ(out.open("/dev/full", true, true), text_out::open_result::ok);
  ASSERT_TRUE(out.start());
  EXPECT_FALSE(write_locus_rows(out, s, w, true, ""));
}

}  // namespace
