// Phenotype file and preparation, end to end: column selection, exclusion list,
// missing codes, header lines, counts, warnings, every fatal error and status,
// the two input mends (any white space separates fields; value fields must be
// numbers), and the summaries of the prepared phenotype.
#include <list>
#include <string>
#include <vector>

#include "e2e/cli_fixture.h"
#include "pheno.h"

namespace {

using lines_t = std::vector<std::string>;

// '*' in an expected line matches any text (used for rounding-level numbers).
bool glob_match(const std::string& pat, const std::string& s) {
  // Positions p in the pattern and i in the text advance together. star remembers the last '*' met
  // (npos while there is none) and mark the place in the text where its match ends for now.
  // Retrying the last star alone is enough, because an earlier star that took more text could not
  // help the rest to match.
  size_t p = 0, i = 0, star = std::string::npos, mark = 0;
  while (i < s.size()) {
    // The star is tested before the literal comparison; otherwise a '*' in the text would use it
    // up as an ordinary character. It starts by matching nothing and grows only when a later
    // comparison fails.
    if (p < pat.size() && pat[p] == '*') { star = p++; mark = i; }
    else if (p < pat.size() && pat[p] == s[i]) { ++p; ++i; }
    else if (star != std::string::npos) { p = star + 1; i = ++mark; }
    else return false;
  }
  while (p < pat.size() && pat[p] == '*') ++p;
  // A literal left over means failure, so the pattern has to cover the whole line. The loop
  // likewise rejects extra text: "# read 3" does not match "# read 30".
  return p == pat.size();
}

// Lines after the announcement of the genotype file count: what the phenotype
// phases print.
lines_t tail(const std::string& out) {
  lines_t all = cli::lines(out);
  // rfind with position 0 can only find the text at the very start of a line, so this is a prefix
  // test. Copying from k + 1 leaves out the announcement itself, and with it the banner and echoed
  // arguments that come before.
  for (size_t k = 0; k < all.size(); ++k)
    if (all[k].rfind("# expecting to process [ ", 0) == 0) return lines_t(all.begin() + k + 1, all.end());
  // A run that stops before the announcement yields this one marker line. An empty list would be
  // mistaken for a correct result by the rows that expect no phenotype lines at all, such as
  // exclusion_list_missing.
  return {"<no announcement>"};
}

// Exact when the run fails; on success later phases may add lines, so the
// expected lines must open the output.
void expect_lines(const lines_t& got, const lines_t& want, bool prefix) {
  // The size test decides whether the loop below may index got: with too few lines same starts
  // false and nothing is read past the end. In prefix mode an empty want accepts any output.
  const bool size_ok = prefix ? got.size() >= want.size() : got.size() == want.size();
  bool same = size_ok;
  // The expected line must be the first argument, since stars are special only in the pattern. A
  // '*' printed by the program is plain text.
  for (size_t k = 0; same && k < want.size(); ++k) same = glob_match(want[k], got[k]);
  if (same) return;
  // Both lists are printed in full, because a single missing line shifts all later ones and the
  // first mismatch alone would say little.
  std::string g, w;
  for (const auto& l : got) g += "  " + l + "\n";
  for (const auto& l : want) w += "  " + l + "\n";
  // ADD_FAILURE records the failure without leaving the test, so the caller still goes on to
  // compare standard error and the exit status.
  ADD_FAILURE() << "expected" << (prefix ? " (opening lines)" : "") << ":\n" << w << "got:\n" << g;
}

// One input file of a run. The name may contain a directory: "p.pheno/keep" turns p.pheno itself
// into a directory, which is how the rows for directories given as files are set up.
struct file_spec {
  std::string name;
  std::string content;  // "@name": copy of tests/fixtures/pheno/name
};

// One program run with its input and expected results. Rows are filled by position, so a new or
// moved field means changing every row of the table. The expected status also sets how strictly
// out is compared: as opening lines for 0, as the complete list otherwise.
struct row {
  // Used as the last part of the GoogleTest name, so it must be unique in the table and made of
  // letters, digits and underscores only.
  const char* name;
  // An empty list creates no file, which is how the row for a missing phenotype file works.
  std::vector<file_spec> files;
  lines_t args;  // "--out results.txt" is added
  lines_t out;   // phenotype-phase lines of standard output
  // Compared for exact equality, so '*' has no special meaning here, and an empty list demands
  // that nothing is printed on standard error.
  lines_t err;
  // In the table, 1 goes with fatal errors in input or options and 100 with a residual phenotype
  // that could not be computed.
  int status;
};
// GoogleTest finds this overload through the namespace of row, so it has to stay beside the type.
// Failure messages then show the row's name in place of a dump of its bytes.
void PrintTo(const row& r, std::ostream* os) { *os << r.name; }

// Puts a line with a lone "!" before and after the message, the frame that fatal errors have on
// standard error: block({"a"}) gives "!", "a", "!". Warnings on standard output are written out in
// the rows instead.
lines_t block(std::initializer_list<std::string> l) {
  lines_t v = {"!"};
  v.insert(v.end(), l.begin(), l.end());
  v.push_back("!");
  return v;
}

// The file name is part of the text, so tests that use this constant must call their phenotype
// file p.pheno. Objects in one source file are initialised in the order they are defined, so this
// and the shared lists below must stay above the table that copies them.
const std::string reading = "# reading phenotype file [ p.pheno ]";
// Closes the ties warning. The opening "!" and the line for each repeated value depend on the data
// and stand in the row itself.
const lines_t ties_end = {"! warning : are you coding missing data using `special' values ?",
                          "!         : see documentation for --missing-code and --ignore-ties options", "!"};
const std::string not_number_hint =
    "!             : use --missing-code for a missing-value code, or --ooops-line if the file has a second header line";

// Joins lists of lines in the given order, so that a row can put its own lines around a shared
// block. A single line has to be wrapped as a list of its own, as in {reading}.
lines_t cat(std::initializer_list<lines_t> parts) {
  lines_t all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// Of 7 lines, one lacks the height and a different one lacks a covariate, which leaves 5
// individuals. The minima of -9 are ordinary values here, because no missing code is given. In the
// row that passes --missing-code -9 the age minimum rises to 34 while the weight minimum stays at
// -9, since the code is matched against the text of the field and not its value.
const lines_t basic_with_covariates = {
    "# analysing phenotype [ height ] found in data column 1",
    "# using covariate [ weight ] found in data column 2",
    "# using covariate [ age ] found in data column 3",
    "# read 7 data lines from phenotype file",
    "# found 6 non-missing phenotypes",
    "# found 6 non-missing covariates",
    "# will analyse data for 5 individuals",
    "# phenotype [ height ] has mean 1.68 s.d. 0.0761577 and range 1.58 to 1.8",
    "# covariate [ weight ] has mean 50.56 s.d. 30.9384 and range -9 to 80.2",
    "# covariate [ age ] has mean 35.2 s.d. 24.2107 and range -9 to 62",
    "# residual phenotype has mean * s.d. 0.0398886 and range -0.0586621 to 0.0615538"};

// Begins after the line that announces the exclusion list, and its first entry must remain the
// count of identifiers, because the long-line test replaces entry 0. The 3 excluded lines include
// the one without a height, so all 4 remaining lines have a phenotype.
const lines_t exclusion_result = {
    "# read 3 individuals for exclusion", reading,
    "# analysing phenotype [ height ] found in data column 1",
    "# read 7 data lines from phenotype file",
    "# 3 lines excluded because of matches in [ x.txt ]",
    "# found 4 non-missing phenotypes",
    "# will analyse data for 4 individuals",
    "# phenotype [ height ] has mean 1.72 s.d. 0.0659545 and range 1.62 to 1.8",
    "# residual phenotype has mean * s.d. 0.0659545 and range -0.1 to 0.08"};

const std::vector<row> rows = {
    {"by_name_with_covariates", {{"p.pheno", "@basic.pheno"}},
     {"--pheno", "p.pheno", "--npheno", "height", "--ncovar", "weight", "--ncovar", "age"},
     cat({{reading}, basic_with_covariates}), {}, 0},
    {"windows_line_ends_read_alike", {{"p.pheno", "@basic_crlf.pheno"}},
     {"--pheno", "p.pheno", "--npheno", "height", "--ncovar", "weight", "--ncovar", "age"},
     cat({{reading}, basic_with_covariates}), {}, 0},
    {"missing_code_is_compared_as_text", {{"p.pheno", "@basic.pheno"}},
     {"--pheno", "p.pheno", "--npheno", "height", "--ncovar", "weight", "--ncovar", "age", "--missing-code", "-9"},
     {reading, "# analysing phenotype [ height ] found in data column 1",
      "# using covariate [ weight ] found in data column 2", "# using covariate [ age ] found in data column 3",
      "# read 7 data lines from phenotype file", "# found 6 non-missing phenotypes",
      "# found 5 non-missing covariates", "# will analyse data for 4 individuals",
      "# phenotype [ height ] has mean 1.65 s.d. 0.0524404 and range 1.58 to 1.71",
      "# covariate [ weight ] has mean 43.15 s.d. 30.3635 and range -9 to 66.1",
      "# covariate [ age ] has mean 46.25 s.d. 11.0538 and range 34 to 62",
      "# residual phenotype has mean * s.d. 0.0413868 and range -0.0401653 to 0.0641897"},
     {}, 0},
    {"exclusion_by_either_identifier", {{"p.pheno", "@basic.pheno"}, {"x.txt", "@exclude.txt"}},
     {"--pheno", "p.pheno", "--npheno", "height", "--exclude", "x.txt"},
     cat({{"# reading exclusion list [ x.txt ]"}, exclusion_result}), {}, 0},
    {"exclusion_with_windows_line_ends", {{"p.pheno", "@basic_crlf.pheno"}, {"x.txt", "@exclude_crlf.txt"}},
     {"--pheno", "p.pheno", "--npheno", "height", "--exclude", "x.txt"},
     cat({{"# reading exclusion list [ x.txt ]"}, exclusion_result}), {}, 0},
    {"excluded_line_values_not_read", {{"p.pheno", "FID IID sex y\nA a 1 1\nB b 1 oops\nC c 1 3\n"}, {"x.txt", "b\n"}},
     {"--pheno", "p.pheno", "--exclude", "x.txt"},
     {"# reading exclusion list [ x.txt ]", "# read 1 individuals for exclusion", reading, "*",
      "# analysing phenotype [ y ] because in data column 1", "# read 3 data lines from phenotype file",
      "# 1 lines excluded because of matches in [ x.txt ]", "# found 2 non-missing phenotypes",
      "# will analyse data for 2 individuals"},
     {}, 0},
    {"default_selector_is_first_data_column", {{"p.pheno", "@basic.pheno"}}, {"--pheno", "p.pheno"},
     {reading, "# assuming option --npheno 1 refers to a column number after first three reserved columns",
      "# analysing phenotype [ height ] because in data column 1", "# read 7 data lines from phenotype file",
      "# found 6 non-missing phenotypes", "# will analyse data for 6 individuals",
      "# phenotype [ 1 ] has mean 1.69167 s.d. 0.0742556 and range 1.58 to 1.8",
      "# residual phenotype has mean * s.d. 0.0742556 and range -0.111667 to 0.108333"},
     {}, 0},
    {"number_selects_data_column", {{"p.pheno", "@basic.pheno"}}, {"--pheno", "p.pheno", "--npheno", "2"},
     {reading, "# assuming option --npheno 2 refers to a column number after first three reserved columns",
      "# analysing phenotype [ weight ] because in data column 2", "# read 7 data lines from phenotype file",
      "# found 6 non-missing phenotypes", "# will analyse data for 6 individuals"},
     {}, 0},
    {"name_that_is_a_number_wins", {{"p.pheno", "FID IID sex 2 a\n1 1 1 5 6\n2 2 1 7 8\n"}},
     {"--pheno", "p.pheno", "--npheno", "2"},
     {reading, "# analysing phenotype [ 2 ] found in data column 1", "# read 2 data lines from phenotype file",
      "# found 2 non-missing phenotypes", "# will analyse data for 2 individuals",
      "# phenotype [ 2 ] has mean 6 s.d. 1 and range 5 to 7"},
     {}, 0},
    {"number_zero", {{"p.pheno", "@basic.pheno"}}, {"--pheno", "p.pheno", "--npheno", "0"}, {reading},
     block({"! fatal error : option : --npheno 0", "! does not match any column in phenotype file", "! the header has 6 columns: FID IID sex height weight age"}), 1},
    {"number_past_last_column", {{"p.pheno", "@basic.pheno"}}, {"--pheno", "p.pheno", "--npheno", "4"}, {reading},
     block({"! fatal error : option : --npheno 4", "! does not match any column in phenotype file", "! the header has 6 columns: FID IID sex height weight age"}), 1},
    {"unknown_name", {{"p.pheno", "@basic.pheno"}}, {"--pheno", "p.pheno", "--npheno", "bmi"}, {reading},
     block({"! fatal error : option : --npheno bmi", "! does not match any column in phenotype file", "! the header has 6 columns: FID IID sex height weight age"}),
     1},
    {"empty_first_line", {{"p.pheno", "\n1 1 1 2\n"}}, {"--pheno", "p.pheno"},
     {reading, "# assuming option --npheno 1 refers to a column number after first three reserved columns"},
     block({"! fatal error : option : --npheno 1", "! not enough columns in phenotype file (in header)"}), 1},
    {"empty_file", {{"p.pheno", ""}}, {"--pheno", "p.pheno"}, {reading},
     block({"! fatal error : phenotype file did not have first header line"}), 1},
    {"reserved_column_used_with_warning", {{"p.pheno", "FID IID sex y\n1 1 1 2.5\n2 2 2 3.5\n3 3 2 1.0\n"}},
     {"--pheno", "p.pheno", "--npheno", "sex"},
     cat({{reading, "!", "! warning : option : --npheno sex", "! matches a reserved column in the phenotype file", "!",
           "# analysing phenotype [ sex ] found in reserved column 3", "# read 3 data lines from phenotype file",
           "# found 3 non-missing phenotypes", "# will analyse data for 3 individuals",
           "# phenotype [ sex ] has mean 1.66667 s.d. 0.471405 and range 1 to 2",
           "# residual phenotype has mean * s.d. 0.471405 and range -0.666667 to 0.333333"}}),
     {}, 0},
    {"reserved_column_as_covariate", {{"p.pheno", "FID IID sex y\n1 1 1 2.5\n2 2 2 3.5\n3 3 2 1.0\n"}},
     {"--pheno", "p.pheno", "--npheno", "y", "--ncovar", "FID", "--ignore-ties"},
     {reading, "# analysing phenotype [ y ] found in data column 1", "!", "! warning : option : --ncovar FID",
      "! matches a reserved column in the phenotype file", "!",
      "# using covariate [ FID ] found in reserved column 1", "# read 3 data lines from phenotype file",
      "# found 3 non-missing phenotypes", "# found 3 non-missing covariates", "# will analyse data for 3 individuals",
      "# phenotype [ y ] has mean 2.33333 s.d. 1.0274 and range 1 to 3.5",
      "# covariate [ FID ] has mean 2 s.d. 0.816497 and range 1 to 3"},
     {}, 0},
    {"snptest_format", {{"p.pheno", "@snptest.pheno"}}, {"--pheno", "p.pheno", "--npheno", "bmi", "--snptest"},
     {reading, "# analysing phenotype [ bmi ] found in data column 1", "# read 4 data lines from phenotype file",
      "# found 3 non-missing phenotypes", "# will analyse data for 3 individuals"},
     {}, 0},
    {"missing_code_after_snptest_wins", {{"p.pheno", "@snptest.pheno"}},
     {"--pheno", "p.pheno", "--npheno", "bmi", "--snptest", "--missing-code", "NA9"},
     {reading, "# analysing phenotype [ bmi ] found in data column 1", "# read 4 data lines from phenotype file",
      "# found 4 non-missing phenotypes", "# will analyse data for 4 individuals"},
     {}, 0},
    {"snptest_after_missing_code_wins", {{"p.pheno", "@snptest.pheno"}},
     {"--pheno", "p.pheno", "--npheno", "bmi", "--missing-code", "NA9", "--snptest"},
     {reading, "# analysing phenotype [ bmi ] found in data column 1", "# read 4 data lines from phenotype file",
      "# found 3 non-missing phenotypes", "# will analyse data for 3 individuals"},
     {}, 0},
    {"type_line_read_as_data", {{"p.pheno", "@snptest.pheno"}}, {"--pheno", "p.pheno", "--npheno", "bmi"},
     {reading, "# analysing phenotype [ bmi ] found in data column 1", "# read 5 data lines from phenotype file",
      "# found 5 non-missing phenotypes", "# will analyse data for 5 individuals", "!",
      "! warning : found `P' when expecting phenotype value",
      "!         : suspect SNPTEST format file, try --ooops-line option", "!",
      "# phenotype [ bmi ] has mean 13.04 s.d. 14.6747 and range -9 to 27.3",
      "# residual phenotype has mean * s.d. 14.6747 and range -22.04 to 14.26"},
     {}, 0},
    {"second_header_line_short", {{"p.pheno", "FID IID sex y\n0 0 0\n1 1 1 2\n"}},
     {"--pheno", "p.pheno", "--npheno", "y", "--ooops-line"},
     {reading, "# analysing phenotype [ y ] found in data column 1"},
     block({"! fatal error : phenotype file field number mismatch",
            "!             : phenotype file 1st line had 4 fields",
            "!             : phenotype file 2nd line had 3 fields"}),
     1},
    {"second_header_line_absent", {{"p.pheno", "FID IID sex y\n"}},
     {"--pheno", "p.pheno", "--npheno", "y", "--ooops-line"},
     {reading, "# analysing phenotype [ y ] found in data column 1"},
     block({"! fatal error : phenotype file did not have second header line"}), 1},
    {"two_covariates_one_column", {{"p.pheno", "FID IID sex y a\n1 1 1 2 3\n"}},
     {"--pheno", "p.pheno", "--npheno", "y", "--ncovar", "a", "--ncovar", "2"},
     {reading, "# analysing phenotype [ y ] found in data column 1", "# using covariate [ a ] found in data column 2",
      "# assuming option --ncovar 2 refers to a column number after first three reserved columns",
      "# using covariate [ a ] because in data column 2"},
     block({"! fatal error : options : --ncovar a --ncovar 2", "! both specify same column in phenotype file"}), 1},
    {"covariate_on_phenotype_column", {{"p.pheno", "FID IID sex y a\n1 1 1 2 3\n"}},
     {"--pheno", "p.pheno", "--npheno", "y", "--ncovar", "a", "--ncovar", "1"},
     {reading, "# analysing phenotype [ y ] found in data column 1", "# using covariate [ a ] found in data column 2",
      "# assuming option --ncovar 1 refers to a column number after first three reserved columns",
      "# using covariate [ y ] because in data column 1"},
     block({"! fatal error : options : --npheno y --ncovar 1", "! both specify same column in phenotype file"}), 1},
    {"covariate_unknown", {{"p.pheno", "FID IID sex y\n1 1 1 2\n"}},
     {"--pheno", "p.pheno", "--npheno", "y", "--ncovar", "zz"},
     {reading, "# analysing phenotype [ y ] found in data column 1"},
     block({"! fatal error : option : --ncovar zz", "! does not match any column in phenotype file",
            "! the header has 4 columns: FID IID sex y"}),
     1},
    {"covariate_beyond_short_header", {{"p.pheno", "a b\n1 2\n"}},
     {"--pheno", "p.pheno", "--npheno", "a", "--ncovar", "1"},
     {reading, "!", "! warning : option : --npheno a", "! matches a reserved column in the phenotype file", "!",
      "# analysing phenotype [ a ] found in reserved column 1",
      "# assuming option --ncovar 1 refers to a column number after first three reserved columns"},
     block({"! fatal error : option : --ncovar 1", "! not enough columns in phenotype file (in header)"}), 1},
    {"blank_lines_are_data_lines", {{"p.pheno", "FID IID sex y\n1 1 1 2\n\n \t\n3 3 1 4\n\n"}},
     {"--pheno", "p.pheno", "--npheno", "y"},
     {reading, "# analysing phenotype [ y ] found in data column 1", "# read 5 data lines from phenotype file",
      "# found 2 non-missing phenotypes", "# will analyse data for 2 individuals",
      "# phenotype [ y ] has mean 3 s.d. 1 and range 2 to 4"},
     {}, 0},
    {"short_line_is_an_error", {{"p.pheno", "FID IID sex y\n1 1 1 2\n\n2 2\n3 3 1 4\n"}},
     {"--pheno", "p.pheno", "--npheno", "y"},
     {reading, "# analysing phenotype [ y ] found in data column 1"},
     block({"! fatal error : phenotype file line 4 has 2 fields, the header line has 4",
            "!             : every white-space character separates fields, and an empty field is no field: "
            "write NA for a missing value"}),
     1},
    {"all_phenotypes_missing", {{"p.pheno", "FID IID sex y\n1 1 1 NA\n2 2 1 NA\n"}},
     {"--pheno", "p.pheno", "--npheno", "y"},
     {reading, "# analysing phenotype [ y ] found in data column 1", "# read 2 data lines from phenotype file",
      "# found 0 non-missing phenotypes", "# will analyse data for 0 individuals"},
     block({"! fatal error: zero non-missing phenotypes"}), 1},
    {"number_forms_accepted", {{"p.pheno", "FID IID sex y\n1 1 1 +4\n2 2 1 -.5\n3 3 1 1e1\n4 4 1 2.\n5 5 1 1E-2\n"}},
     {"--pheno", "p.pheno", "--npheno", "y"},
     {reading, "# analysing phenotype [ y ] found in data column 1", "# read 5 data lines from phenotype file",
      "# found 5 non-missing phenotypes", "# will analyse data for 5 individuals",
      "# phenotype [ y ] has mean 3.102 s.d. 3.79837 and range -0.5 to 10",
      "# residual phenotype has mean * s.d. 3.79837 and range -3.602 to 6.898"},
     {}, 0},
    {"not_a_number_counts_header_lines", {{"p.pheno", "FID IID sex y\n0 0 0 P\n1 1 1 2\n2 2 1 1.5x\n"}},
     {"--pheno", "p.pheno", "--npheno", "y", "--ooops-line"},
     {reading, "# analysing phenotype [ y ] found in data column 1"},
     block({"! fatal error : phenotype file line 4 column [ y ] value [ 1.5x ] is not a number", not_number_hint}),
     1},
    {"phenotype_file_missing", {}, {"--pheno", "p.pheno"}, {reading},
     block({"! fatal error : cannot open phenotype file", "!               [ p.pheno ] No such file or directory"}), 1},
    {"phenotype_file_is_directory", {{"p.pheno/keep", ""}}, {"--pheno", "p.pheno"}, {reading},
     block({"! fatal error : phenotype file [ p.pheno ] is a directory, not a file"}), 1},
    {"exclusion_list_missing", {{"p.pheno", "@basic.pheno"}}, {"--pheno", "p.pheno", "--exclude", "x.txt"}, {},
     block({"! fatal error : cannot open exclusion list file (--exclude option)",
            "!               [ x.txt ] No such file or directory"}),
     1},
    {"exclusion_list_is_directory", {{"p.pheno", "@basic.pheno"}, {"x.d/keep", ""}},
     {"--pheno", "p.pheno", "--exclude", "x.d"}, {},
     block({"! fatal error : exclusion list [ x.d ] is a directory, not a file"}), 1},
    // Preparation.
    {"quantile_normalisation_lines", {{"p.pheno", "FID IID sex y\n1 1 1 1\n2 2 1 2\n3 3 1 3\n4 4 1 4\n"}},
     {"--pheno", "p.pheno", "--qqnormal"},
     {reading, "*", "*", "# read 4 data lines from phenotype file", "# found 4 non-missing phenotypes",
      "# will analyse data for 4 individuals", "# phenotype [ 1 ] has mean 2.5 s.d. 1.11803 and range 1 to 4",
      "# residual phenotype has mean 0 s.d. 1.11803 and range -1.5 to 1.5",
      "# performed quantile-normalisation with scale 1.4826",
      "# quantile-normalised phenotype has mean * s.d. 1.14375 and range -1.55544 to 1.55544"},
     {}, 0},
    {"two_valued_trait_has_no_ties_warning",
     {{"p.pheno", "FID IID sex y\n1 1 1 0\n2 2 1 1\n3 3 1 0\n4 4 1 1\n5 5 1 1\n"}},
     {"--pheno", "p.pheno", "--npheno", "y"},
     {reading, "*", "*", "*", "*", "# phenotype [ y ] has mean 0.6 s.d. 0.489898 and range 0 to 1",
      "# residual phenotype has mean * s.d. 0.489898 and range -0.6 to 0.4"},
     {}, 0},
    {"three_valued_trait_ties", {{"p.pheno", "FID IID sex y\n1 1 1 0\n2 2 1 1\n3 3 1 0\n4 4 1 1\n5 5 1 -9\n"}},
     {"--pheno", "p.pheno", "--npheno", "y"},
     cat({{reading, "*", "*", "*", "*", "# phenotype [ y ] has mean -1.4 s.d. 3.82623 and range -9 to 1", "!",
           "! warning : 2 individuals have identical phenotype 0",
           "! warning : 2 individuals have identical phenotype 1"},
          ties_end, {"# residual phenotype has mean * s.d. 3.82623 and range -7.6 to 2.4"}}),
     {}, 0},
    {"ties_warning_switched_off", {{"p.pheno", "FID IID sex y\n1 1 1 0\n2 2 1 1\n3 3 1 0\n4 4 1 1\n5 5 1 1\n"}},
     {"--pheno", "p.pheno", "--npheno", "y", "--ignore-ties"},
     {reading, "*", "*", "*", "*", "# phenotype [ y ] has mean 0.6 s.d. 0.489898 and range 0 to 1",
      "# residual phenotype has mean * s.d. 0.489898 and range -0.6 to 0.4"},
     {}, 0},
    {"constant_covariate", {{"p.pheno", "FID IID sex y c\n1 1 1 1 5\n2 2 1 2 5\n3 3 1 4 5\n"}},
     {"--pheno", "p.pheno", "--npheno", "y", "--ncovar", "c"},
     {reading, "*", "*", "*", "*", "*", "*", "# phenotype [ y ] has mean 2.33333 s.d. 1.24722 and range 1 to 4",
      "# covariate [ c ] has mean 5 s.d. 0 and range 5 to 5"},
     block({"! error : could not compute residual phenotype", "!       : check for colinear covariates"}), 100},
    {"collinear_covariates",
     {{"p.pheno", "FID IID sex y c d\n1 1 1 1 0.5 1.1\n2 2 1 2 1.5 3.1\n3 3 1 4 2.5 5.1\n4 4 1 3 3.5 7.1\n"}},
     {"--pheno", "p.pheno", "--npheno", "y", "--ncovar", "c", "--ncovar", "d"},
     {reading, "*", "*", "*", "*", "*", "*", "*", "*", "*", "*"},
     block({"! error : could not compute residual phenotype", "!       : check for colinear covariates"}), 100},
};

// Holds no state and only ties the rows to the TEST_P below. Its tests are registered under
// Rows/PhenotypeRun, so the plain TEST cases further down that share the name form a separate
// suite and do not use this fixture.
class PhenotypeRun : public ::testing::TestWithParam<row> {};

// Builds the row's input files, runs the program on them and checks standard output, standard
// error and status. None of the three checks ends the test, so one run shows all the differences.
TEST_P(PhenotypeRun, OutputsAndStatus) {
  const row& r = GetParam();
  // Each row has its own directory, because nearly all of them use the name p.pheno and some need
  // that file to be absent or to be a directory.
  cli::work_dir dir;
  for (const auto& f : r.files) {
    // For a plain name the parent is the work directory, which exists already, and the call
    // changes nothing. It matters for names such as "x.d/keep".
    cli::fs::create_directories((dir.path() / f.name).parent_path());
    // Empty content means an empty file and goes to the write branch. For "@basic.pheno",
    // substr(1) drops the marker and pheno/basic.pheno is copied byte for byte, which keeps the
    // Windows line ends of the crlf fixtures. Literal content therefore cannot begin with '@'.
    if (!f.content.empty() && f.content[0] == '@')
      cli::fs::copy_file(cli::fixture("pheno/" + f.content.substr(1)), dir.path() / f.name);
    else
      dir.write(f.name, f.content);
  }
  // A copy, because the row is constant and shared with the table.
  lines_t args = r.args;
  args.insert(args.end(), {"--out", "results.txt"});
  cli::result res = cli::run_in(dir, args);
  // The mode follows the expected status, not the actual one. A run that should succeed but fails
  // is still compared by its opening lines, and the status check below reports the failure.
  expect_lines(tail(res.out), r.out, r.status == 0);
  EXPECT_EQ(cli::lines(res.err), r.err);
  EXPECT_EQ(res.status, r.status);
}

// The lambda makes the row's name the test's suffix, as in
// Rows/PhenotypeRun.OutputsAndStatus/empty_file, so a single row can be picked with a test filter.
INSTANTIATE_TEST_SUITE_P(Rows, PhenotypeRun, ::testing::ValuesIn(rows),
                         [](const ::testing::TestParamInfo<row>& i) { return std::string(i.param.name); });

// A value field that is neither missing nor a whole finite decimal number ends
// the run with the line, column and field named.
TEST(PhenotypeRun, FieldsThatAreNotNumbers) {
  // Several of these would pass a looser reader: strtod accepts nan, inf and 0x10, and stops
  // quietly after the 1.5 of "1.5x" or the 1 of "1,5" and "1e". The whole field has to be a
  // number.
  const std::vector<std::string> fields = {"1,5", "abc", "1.5x", "nan", "inf", "0x10", ".", "1e", "-", "--1"};
  cli::work_dir dir;
  for (const auto& f : fields) {
    dir.write("p.pheno", "FID IID sex y bmi\n1 1 1 2 21.5\n2 2 1 3 22\n3 3 1 4 " + f + "\n");
    cli::result res = cli::run_in(dir, {"--pheno", "p.pheno", "--npheno", "y", "--ncovar", "bmi", "--out", "r"});
    // The lines end with the choice of columns: the count of data lines is not printed when
    // reading breaks off. The parentheses around lines_t{...} are needed, because the preprocessor
    // would otherwise split the macro's arguments at the commas inside the braces.
    EXPECT_EQ(tail(res.out), (lines_t{reading, "# analysing phenotype [ y ] found in data column 1",
                                      "# using covariate [ bmi ] found in data column 2"}))
        << f;
    EXPECT_EQ(cli::lines(res.err),
              block({"! fatal error : phenotype file line 4 column [ bmi ] value [ " + f + " ] is not a number",
                     not_number_hint}))
        << f;
    EXPECT_EQ(res.status, 1) << f;
  }
}

// An exclusion list is read word by word: all its identifiers may stand on one
// line, however long (here one line past the 16 MiB limit of table lines).
TEST(PhenotypeRun, ExclusionListOnOneLongLine) {
  cli::work_dir dir;
  cli::fs::copy_file(cli::fixture("pheno/basic.pheno"), dir.path() / "p.pheno");
  std::string ids;
  // 999 letters and a space make 1000 bytes, so 17000 copies give 17,000,000 bytes, just over 16
  // MiB, which is 16,777,216.
  const std::string word = std::string(999, 'w') + " ";
  for (int k = 0; k < 17000; ++k) ids += word;
  // Stops the test if the word length or count is changed so that the line no longer passes the
  // limit; the rest would then prove nothing about long lines.
  ASSERT_GT(ids.size(), size_t(16) << 20);
  // The identifiers that match stand at the very end, so they take effect only if the line is read
  // to its last word. F5 is a family identifier, the other two are individual ones.
  dir.write("x.txt", ids + "I3 F5 I7\n");
  cli::result res = cli::run_in(dir, {"--pheno", "p.pheno", "--npheno", "height", "--exclude", "x.txt",
                                      "--out", "results.txt"});
  lines_t want = exclusion_result;
  // Repeated words count once: the 17000 equal fillers are one identifier, and I3, F5 and I7 bring
  // the total to 4. The filler matches no line, so the other expected lines stay as they are.
  want[0] = "# read 4 individuals for exclusion";
  expect_lines(tail(res.out), cat({{"# reading exclusion list [ x.txt ]"}, want}), true);
  EXPECT_EQ(res.err, "");
  EXPECT_EQ(res.status, 0);
}

// The inclusion flags, values and covariates handed to the scan.
TEST(PhenotypeRun, InclusionFlagsAndValues) {
  // Calls the reader directly in the test process, since the lists it fills are not visible in the
  // program's output.
  io_spec cfg;
  cfg.pheno_file = cli::fixture("pheno/basic.pheno");
  cfg.npheno = "height";
  // Deliberately not the column order of the file, where weight comes before age. The covariate
  // values must follow the order requested here.
  cfg.ncovar = {"age", "weight"};
  cfg.exclude_set = true;
  cfg.exclude_file = cli::fixture("pheno/exclude.txt");
  std::list<double> y, cov;
  std::list<bool> inc;
  // A start value that cannot be a count, so the check for 2 passes only if the function sets it.
  int nc = -1;
  ::testing::internal::CaptureStdout();
  // Standard output is captured around the call and thrown away, to keep the report readable; the
  // table above already tests its text.
  int n = read_phenotype_file(cfg, y, inc, nc, cov);
  ::testing::internal::GetCapturedStdout();
  // I3, I5 and I7 are excluded, I2 lacks its weight.
  EXPECT_EQ(n, 3);
  EXPECT_EQ(nc, 2);
  EXPECT_EQ(inc, (std::list<bool>{true, false, false, true, false, true, false}));
  // Exact equality is intended: the text of each field has to be converted to the same double as
  // the literal here.
  EXPECT_EQ(y, (std::list<double>{1.62, 1.80, 1.71}));
  // A flat list with all covariates of one individual before the next, age first: (34, 60.5), (-9,
  // 80.2), (38, -9). That makes 3 times 2 values. The -9 entries are kept as numbers, because no
  // missing code is set.
  EXPECT_EQ(cov, (std::list<double>{34, 60.5, -9, 80.2, 38, -9}));
}

// A run with only --pheno and --out on the bundled example: banner, echo lines,
// both warnings, the announcement, the reading and the summaries, status 0.
// Summary values recorded from R on the non-missing bmi values.
TEST(PhenotypeRun, ExampleWithPhenoAndOutOnly) {
  // The example is copied so that it can be given by its bare name. The program echoes its
  // arguments and the file name, and a full path would differ from one machine to another.
  cli::work_dir dir;
  cli::fs::copy_file(std::string(KORVALINE_EXAMPLE) + "/example.pheno", dir.path() / "example.pheno");
  cli::result res = cli::run_in(dir, {"--pheno", "example.pheno", "--out", "results.txt"});
  // DATE and TIME are literal words that the masked output must contain, while '*' accepts any
  // line. The figures fit together: 300 lines less 6 missing values leave 294, and the residual
  // range is the phenotype range less its mean, 19.835 - 26.805 = -6.97 and 33.941 - 26.805 =
  // 7.136.
  const lines_t expected = {
      "",
      std::string(60, '#'),
      "#",
      "# KORVALINE version 0.97",
      "*",
      "*",
      "# source code last modified on DATE",
      "# compiled at TIME on DATE",
      "#",
      std::string(60, '#'),
      "#",
      std::string("# program ") + KORVALINE_BIN + " running",
      "# with following command line arguments:",
      "#",
      "#           --pheno example.pheno",
      "#           --out results.txt",
      "!",
      "! warning : no genotype filename(s) provided",
      "!         : use --geno command line argument",
      "!         :  otherwise, no association analysis will be computed",
      "!",
      "!",
      "! warning : no analysis method or action was specified",
      "!         : use --method-XXX, see documentation for choices of XXX",
      "!         :  otherwise, only basic summary statistics will be computed",
      "!",
      "#",
      "# expecting to process [ 0 ] genotype files",
      "# reading phenotype file [ example.pheno ]",
      "# assuming option --npheno 1 refers to a column number after first three reserved columns",
      "# analysing phenotype [ bmi ] because in data column 1",
      "# read 300 data lines from phenotype file",
      "# found 294 non-missing phenotypes",
      "# will analyse data for 294 individuals",
      "# phenotype [ 1 ] has mean 26.805 s.d. 2.92613 and range 19.835 to 33.941",
      "!",
      "! warning : 2 individuals have identical phenotype 24.902",
      "! warning : 2 individuals have identical phenotype 25.952",
      "! warning : 2 individuals have identical phenotype 27.208",
      "! warning : 2 individuals have identical phenotype 28.835",
      "! warning : are you coding missing data using `special' values ?",
      "!         : see documentation for --missing-code and --ignore-ties options",
      "!",
      "# residual phenotype has mean * s.d. 2.92613 and range -6.97 to 7.136",
  };
  // Compares from the first line and not through tail, because the banner and the echoed arguments
  // are part of what is tested here. Further lines after the summaries are allowed.
  expect_lines(cli::lines(cli::mask_banner(res.out)), expected, true);
  // The warnings listed above belong to standard output, so standard error has to stay empty even
  // though the run gives several of them.
  EXPECT_EQ(res.err, "");
  EXPECT_EQ(res.status, 0);
}

}  // namespace
