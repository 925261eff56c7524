// Phenotype file reader: exclusion list, column selection by name or number,
// missing values, inclusion flags; then the hand-over of the values into the
// arrays of the run.
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unordered_set>
#include <vector>

#include "error.h"
#include "input_file.h"
#include "loco_pred.h"
#include "bounded_read.h"
#include "console.h"
#include "exit_status.h"
#include "phases.h"
#include "pheno.h"
#include "samples.h"
#include "state.h"

namespace {

// Splits a line at runs of white space. Every white-space character separates,
// carriage return included, so files with Windows line ends read like the others.
void split_fields(const std::string& line, std::vector<std::string>& fields) {
  fields.clear();
  size_t i = 0;
  const size_t n = line.size();
  while (i < n) {
    while (i < n && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    // Trailing white space, such as the carriage return of a Windows line end, stops here instead
    // of adding an empty field. A blank line therefore leaves the vector empty, which the data
    // loop relies on to recognise it.
    if (i == n) break;
    size_t start = i;
    while (i < n && !std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    fields.emplace_back(line, start, i - start);
  }
}

// A complete, finite decimal number: optional sign, digits with an optional
// decimal point (at least one digit), optional exponent. Nothing else may follow.
bool parse_decimal(const std::string& s, double& v) {
  // The syntax is checked by hand because strtod alone would also accept nan, inf, hexadecimal
  // numbers and a number with text behind it. For example, "-.5", "5." and "1e-3" pass, while ".",
  // "1e" and "1,5" fail.
  size_t i = 0;
  const size_t n = s.size();
  if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
  size_t digits = 0;
  while (i < n && std::isdigit(static_cast<unsigned char>(s[i]))) { ++i; ++digits; }
  if (i < n && s[i] == '.') {
    ++i;
    while (i < n && std::isdigit(static_cast<unsigned char>(s[i]))) { ++i; ++digits; }
  }
  if (digits == 0) return false;
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
    size_t exp_digits = 0;
    while (i < n && std::isdigit(static_cast<unsigned char>(s[i]))) { ++i; ++exp_digits; }
    if (exp_digits == 0) return false;
  }
  if (i != n) return false;
  // A well-formed number can still be too large: "1e999" passes the syntax check, becomes infinity
  // here and is refused. The output is written even then, so callers must look at the result
  // before using it.
  v = std::strtod(s.c_str(), nullptr);
  return std::isfinite(v);
}

// The header's columns as a message lists them: the first 20, then how many
// more. A header of one field holding commas or semicolons (a CSV file) is
// one column, which the line says.
std::string header_columns(const std::vector<std::string>& header) {
  constexpr size_t shown = 20;
  std::string l = "the header has " + std::to_string(header.size()) + (header.size() == 1 ? " column:" : " columns:");
  for (size_t k = 0; k < header.size() && k < shown; ++k) l += " " + header[k];
  if (header.size() > shown) l += " ... (" + std::to_string(header.size() - shown) + " more)";
  if (header.size() == 1 && header[0].find_first_of(",;") != std::string::npos)
    l += " (fields are separated by white space, not by commas or semicolons)";
  return l;
}

// "three" for 3: the reserved columns as the messages count them.
std::string count_words(int k) {
  static const char* const words[] = {"zero", "one", "two", "three", "four", "five", "six"};
  return k >= 0 && k <= 6 ? words[k] : std::to_string(k);
}

// The names of a third column that is reserved in its own right (the sex
// column of a sample-style file, or one named missing), in any case.
bool reserved_column_name(std::string name) {
  for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return name == "missing" || name == "sex" || name == "gender";
}

// Finds the column of one selector: first by name (reserved columns included),
// else as a data-column number, data column d being file column d + `reserved`.
// Returns the 1-based file column, or 0 after the fatal message.
size_t resolve_column(const std::vector<std::string>& header, const std::string& sel, const char* option,
                      const char* label, int reserved) {
  const std::string opt = std::string("option : --") + option + " ";
  const size_t lead = static_cast<size_t>(reserved);
  for (size_t k = 0; k < header.size(); ++k) {
    if (header[k] != sel) continue;
    const size_t col = k + 1;
    if (col <= lead) {
      console::warning({"! warning : " + opt + sel, "! matches a reserved column in the phenotype file"});
      console::line(std::string(label) + sel + " ] found in reserved column " + std::to_string(col));
    } else {
      console::line(std::string(label) + sel + " ] found in data column " + std::to_string(col - lead));
    }
    return col;
  }

  unsigned int d = 0;
  std::istringstream ss(sel);
  bool read_ok = static_cast<bool>(ss >> d);
  // The number of data columns is taken without sign, as the reading always did:
  // with fewer header fields than reserved columns every number passes this
  // test and the column test below reports the problem.
  unsigned int data_columns = static_cast<unsigned int>(header.size()) - static_cast<unsigned int>(reserved);
  if (!read_ok || d == 0 || d > data_columns) {
    error_record e = error_record::make(error_class::inconsistent, opt + sel)
                         .bare("does not match any column in phenotype file")
                         .bare(header_columns(header));
    // A number one past the data columns of three reserved ones is there
    // with two: the FID IID trait... layout read with the default, when the
    // third column is not named as a reserved one.
    if (read_ok && reserved == 3 && header.size() >= 3 && d == data_columns + 1 &&
        !reserved_column_name(header[2]))
      e.bare("for a file laid out FID IID trait... (PLINK 2, REGENIE) use --pheno-id-cols 2");
    report(e);
    return 0;
  }
  console::line(std::string("# assuming option --") + option + " " + sel + " refers to a column number after first " +
                count_words(reserved) + " reserved columns");
  const unsigned long long col = static_cast<unsigned long long>(d) + lead;
  if (header.size() < col) {
    report(error_record::make(error_class::inconsistent, opt + sel).bare("not enough columns in phenotype file (in header)"));
    return 0;
  }
  console::line(std::string(label) + header[col - 1] + " ] because in data column " + std::to_string(d));
  return static_cast<size_t>(col);
}

bool read_exclusion_list(const std::string& name, std::unordered_set<std::string>& ids) {
  std::ifstream in;
  error_record e;
  if (!open_input_file(name, "exclusion list", "exclusion list file (--exclude option)", in, &e)) {
    report(e);
    return false;
  }
  console::line("# reading exclusion list [ " + name + " ]");
  // Read word by word: a list may hold all its identifiers on one line.
  std::string word;
  read_result r;
  while ((r = read_word(in, word)) == read_result::ok) ids.insert(word);
  if (r == read_result::too_long) {
    report(error_record::make(error_class::malformed, "exclusion list [ " + name + " ] has a word longer than " +
                                                          std::to_string(max_word_bytes) + " bytes")
               .about(name));
    return false;
  }
  if (r == read_result::failed) {
    report(error_record::make(error_class::malformed, "could not read exclusion list [ " + name + " ]").about(name));
    return false;
  }
  console::line("# read " + std::to_string(ids.size()) + " individuals for exclusion");
  return true;
}

bool is_missing(const io_spec& cfg, const std::string& field) {
  // The comparison is on the text, not on the number: with missing code -9 the field "-9.0" is an
  // ordinary value. NA in capitals counts as missing whatever code is set.
  return field == "NA" || (cfg.missing_code_set && field == cfg.missing_code);
}

}  // namespace

namespace {

// The columns of the phenotype file the run reads: the header's names, the
// traits' columns and the covariates' (1-based), and the selectors as given.
struct pheno_columns {
  std::vector<std::string> header;
  const char* trait_option = "npheno";  // the option that named the traits
  std::vector<size_t> pcol;
  std::vector<size_t> ccol;
  std::vector<std::string> csel;
};

// What the data lines held, for the summary lines.
struct pheno_counts {
  long long lines = 0, excluded = 0, covar_complete = 0, matched = 0;
  bool type_line = false;  // a value "P": a second header line read as data
};

// The values of one data line that is neither excluded nor left out: the
// covariates, kept when all are present, and each trait's phenotype, kept
// when it is present too.
struct line_values {
  const io_spec& cfg;
  const pheno_columns& col;
  pheno_counts& n;
  const long long& line_number;
  std::vector<double> cvalue;
  std::vector<char> cpresent;
  std::vector<double> pvalue;   // each trait's phenotype on the line
  std::vector<char> ppresent;

  // Converts one value field; false after the fatal message.
  bool convert(const std::string& field, size_t c, double& v) {
    if (field == "P") {
      v = 0;
      n.type_line = true;
      return true;
    }
    if (parse_decimal(field, v)) return true;
    report(error_record::make(error_class::malformed, "phenotype file line " + std::to_string(line_number) +
                                                          " column [ " + col.header[c - 1] + " ] value [ " + field +
                                                          " ] is not a number")
               .note("use --missing-code for a missing-value code, or --ooops-line if the file has a second header line")
               .about(cfg.pheno_file, line_number));
    return false;
  }

  bool take(const std::vector<std::string>& fields, pheno_reading& r) {
    const int nc = static_cast<int>(col.ccol.size());
    const size_t T = col.pcol.size();
    // The phenotypes first, each converted as the line is read from left to
    // right within its traits: a bad value ends the reading at the first one.
    for (size_t t = 0; t < T; ++t) {
      ppresent[t] = 0;
      const size_t pc = col.pcol[t];
      if (fields.size() >= pc && !is_missing(cfg, fields[pc - 1])) {
        if (!convert(fields[pc - 1], pc, pvalue[t])) return false;
        ppresent[t] = 1;
        ++r.traits[t].found;
      }
    }
    bool covariates_complete = true;
    for (int j = 0; j < nc; ++j) {
      cpresent[j] = 0;
      if (fields.size() >= col.ccol[j] && !is_missing(cfg, fields[col.ccol[j] - 1])) {
        if (!convert(fields[col.ccol[j] - 1], col.ccol[j], cvalue[j])) return false;
        cpresent[j] = 1;
      }
      if (!cpresent[j]) covariates_complete = false;
    }
    if (covariates_complete) ++n.covar_complete;

    bool any = false;
    for (size_t t = 0; t < T; ++t) {
      trait_column& tc = r.traits[t];
      const bool analysed = ppresent[t] && covariates_complete;
      tc.include.push_back(analysed);
      if (analysed) tc.y.push_back(pvalue[t]);
      any = any || analysed;
    }
    if (any) {
      r.covariate_row.push_back(r.analysed);
      r.covariates.insert(r.covariates.end(), cvalue.begin(), cvalue.end());
      ++r.analysed;
    } else {
      r.covariate_row.push_back(-1);
    }
    return true;
  }

  void leave_out(pheno_reading& r) {
    for (trait_column& tc : r.traits) tc.include.push_back(false);
    r.covariate_row.push_back(-1);
  }
};

// With the default three reserved columns, a file laid out FID IID trait...
// (as PLINK 2 and REGENIE write it) has its first trait in the reserved
// third column: data column 1 is then the second trait, and the run would go
// on with it. The third column looks like a trait when it is not selected,
// its name is not one of a reserved column's (missing, sex), it is not
// declared missing on a type line, and most lines hold a number there that
// is not the same on every line.
struct third_column_probe {
  bool on = false;
  long long lines = 0, numbers = 0;
  bool first_line = true;
  bool varies = false;
  double first = 0;

  static bool type_code(const std::string& f) {
    return f == "0" || f == "D" || f == "C" || f == "P" || f == "B";
  }

  void start(const io_spec& cfg, const pheno_columns& c) {
    on = cfg.pheno_id_cols == 3 && c.header.size() > 3;
    for (size_t k : c.pcol) on = on && k != 3;
    for (size_t k : c.ccol) on = on && k != 3;
    if (!on) return;
    on = !reserved_column_name(c.header[2]);
  }
  void take(const std::vector<std::string>& f) {
    if (!on || f.size() < 3) return;
    if (first_line) {
      first_line = false;
      // A type line read as data (its third column declared "0", missing).
      bool types = true;
      for (const std::string& x : f) types = types && type_code(x);
      if (types) {
        on = false;
        return;
      }
    }
    ++lines;
    double v;
    if (!parse_decimal(f[2], v)) return;
    if (numbers == 0) first = v;
    varies = varies || v != first;
    ++numbers;
  }
  void warn(const pheno_columns& c) const {
    if (!on || !varies || 2 * numbers <= lines) return;
    console::warning({"! warning : the third column [ " + c.header[2] + " ] of the phenotype file holds numbers on " +
                          std::to_string(numbers) + " of " + std::to_string(lines) + " lines,",
                      "!         : but the first three columns are reserved (FID, IID and one not analysed):",
                      "!         : data column 1 is [ " + c.header[3] + " ]",
                      "!         : for a file laid out FID IID trait... (PLINK 2, REGENIE) use --pheno-id-cols 2"});
  }
};

// A line too long for any phenotype file (binary data, most likely), or a
// read error, ends the reading.
int unreadable(const io_spec& cfg, read_result r, long long line_number) {
  if (r == read_result::too_long)
    report(error_record::make(error_class::malformed, "phenotype file line " + std::to_string(line_number) +
                                                          " is longer than " + std::to_string(max_line_bytes) + " bytes")
               .about(cfg.pheno_file, line_number));
  else
    report(error_record::make(error_class::malformed, "could not read phenotype file [ " + cfg.pheno_file + " ]")
               .about(cfg.pheno_file));
  return 0;
}

bool open_phenotype_file(const io_spec& cfg, std::ifstream& in) {
  console::line("# reading phenotype file [ " + cfg.pheno_file + " ]");
  error_record e;
  if (open_input_file(cfg.pheno_file, "phenotype file", "phenotype file", in, &e)) return true;
  report(e);
  return false;
}

error_record same_column(const std::string& a, const std::string& b) {
  return error_record::make(error_class::inconsistent, "options : " + a + " " + b)
      .bare("both specify same column in phenotype file");
}

// The traits' columns: each selector of --npheno or --npheno-list resolved,
// or with --npheno-all every data column that no covariate selector names.
// False after the fatal message.
bool resolve_traits(const io_spec& cfg, pheno_columns& c, pheno_reading& r) {
  const std::string opt = std::string("--") + c.trait_option + " ";
  if (cfg.npheno_all) {
    const size_t lead = static_cast<size_t>(cfg.pheno_id_cols);
    for (size_t k = lead + 1; k <= c.header.size(); ++k) {
      bool covariate = false;
      for (size_t cc : c.ccol) covariate = covariate || cc == k;
      if (covariate) continue;
      console::line("# analysing phenotype [ " + c.header[k - 1] + " ] found in data column " +
                    std::to_string(k - lead));
      c.pcol.push_back(k);
      r.traits.emplace_back();
      r.traits.back().selector = c.header[k - 1];
    }
    if (c.pcol.empty()) {
      report(error_record::make(error_class::inconsistent, "option : --npheno-all")
                 .bare("the phenotype file has no data column that is not a covariate"));
      return false;
    }
  } else {
    for (const std::string& sel : trait_selectors(cfg)) {
      const size_t k = resolve_column(c.header, sel, c.trait_option, "# analysing phenotype [ ", cfg.pheno_id_cols);
      if (k == 0) return false;
      c.pcol.push_back(k);
      r.traits.emplace_back();
      r.traits.back().selector = sel;
    }
  }
  for (size_t t = 0; t < c.pcol.size(); ++t) {
    r.traits[t].name = c.header[c.pcol[t] - 1];
    for (size_t u = 0; u < t; ++u) {
      if (c.pcol[u] != c.pcol[t]) continue;
      report(same_column(opt + r.traits[u].selector, opt + r.traits[t].selector));
      return false;
    }
  }
  return true;
}

// The header line, the columns the options select (no two the same), and
// with --ooops-line the second header line; *line_number the last line read.
// False after the fatal message.
bool read_header(const io_spec& cfg, std::ifstream& in, pheno_columns& c, pheno_reading& rd,
                 long long* line_number) {
  std::string line;
  read_result r = read_line(in, line);
  if (r == read_result::end) {
    report(error_record::make(error_class::malformed, "phenotype file did not have first header line")
               .about(cfg.pheno_file, 1));
    return false;
  }
  if (r != read_result::ok) return unreadable(cfg, r, 1);
  *line_number = 1;
  split_fields(line, c.header);

  c.trait_option = cfg.npheno_all ? "npheno-all" : cfg.npheno_list.empty() ? "npheno" : "npheno-list";
  c.csel.assign(cfg.ncovar.begin(), cfg.ncovar.end());
  if (cfg.npheno_all) {
    // The covariates decide which columns are traits.
    for (const auto& sel : c.csel) {
      const size_t k = resolve_column(c.header, sel, "ncovar", "# using covariate [ ", cfg.pheno_id_cols);
      if (k == 0) return false;
      c.ccol.push_back(k);
    }
    if (!resolve_traits(cfg, c, rd)) return false;
  } else {
    if (!resolve_traits(cfg, c, rd)) return false;
    for (const auto& sel : c.csel) {
      const size_t k = resolve_column(c.header, sel, "ncovar", "# using covariate [ ", cfg.pheno_id_cols);
      if (k == 0) return false;
      c.ccol.push_back(k);
    }
  }
  const int nc = static_cast<int>(c.csel.size());
  const std::string topt = std::string("--") + c.trait_option + " ";
  for (int i = 0; i < nc; ++i) {
    for (size_t t = 0; t < c.pcol.size(); ++t) {
      if (c.ccol[i] == c.pcol[t]) {
        report(same_column(topt + rd.traits[t].selector, "--ncovar " + c.csel[i]));
        return false;
      }
    }
    for (int j = i + 1; j < nc; ++j) {
      if (c.ccol[i] == c.ccol[j]) {
        report(same_column("--ncovar " + c.csel[i], "--ncovar " + c.csel[j]));
        return false;
      }
    }
  }

  if (cfg.ooops_line) {
    r = read_line(in, line);
    if (r == read_result::end) {
      report(error_record::make(error_class::malformed, "phenotype file did not have second header line")
                 .about(cfg.pheno_file, 2));
      return false;
    }
    ++*line_number;
    if (r != read_result::ok) return unreadable(cfg, r, *line_number);
    std::vector<std::string> fields;
    split_fields(line, fields);
    if (fields.size() != c.header.size()) {
      report(error_record::make(error_class::malformed, "phenotype file field number mismatch")
                 .note("phenotype file 1st line had " + std::to_string(c.header.size()) + " fields")
                 .note("phenotype file 2nd line had " + std::to_string(fields.size()) + " fields")
                 .about(cfg.pheno_file, 2));
      return false;
    }
  }
  return true;
}

// Identifier matching after the data lines: no key twice, and at least one
// line for a genotype individual. False after the fatal message.
bool check_matched_lines(const id_matching& match, long long matched) {
  const char* columns = match.pair ? "first two columns" : "second column";
  if (const std::string* d = first_duplicate(match.line_keys)) {
    report(error_record::make(error_class::inconsistent,
                              "identifier [ " + show_key(*d) + " ] appears on two lines of the phenotype file")
               .add(std::string("(genotype individuals are matched with its ") + columns + ")"));
    return false;
  }
  if (matched == 0) {
    std::string g, p;
    for (const std::string& k : match.geno_examples) g += (g.empty() ? "" : ", ") + show_key(k);
    for (size_t i = 0; i < match.line_keys.size() && i < 3; ++i)
      p += (p.empty() ? "" : ", ") + show_key(match.line_keys[i]);
    error_record e =
        error_record::make(error_class::inconsistent, "no genotype individual has a line in the phenotype file")
            .add(std::string("(genotype individuals are matched with its ") + columns + ")")
            .add("first genotype individuals : " + g)
            .add("first phenotype file lines : " + p);
    if (match.joined > 0)
      e.add(std::to_string(match.joined) + (match.joined == 1 ? " phenotype line matches" : " phenotype lines match") +
            " with FID and IID joined by _ (the genotype identifiers are FID_IID): use --id-delim _");
    report(e);
    return false;
  }
  return true;
}

error_record zero_phenotypes() {
  return error_record::make(error_class::inconsistent, "zero non-missing phenotypes", "fatal error:");
}

void warn_type_line() {
  console::warning({"! warning : found `P' when expecting phenotype value",
                    "!         : suspect SNPTEST format file, try --ooops-line option"});
}

// The summary lines; 0 after a fatal message, else the individuals analysed
// (for any trait). With one trait they close the reading as they always
// did; with several, each trait's counts open its own block later
// (report_trait_counts).
int report_counts(const io_spec& cfg, const pheno_counts& n, const id_matching* match, int nc,
                  const pheno_reading& r) {
  console::line("# read " + std::to_string(n.lines) + " data lines from phenotype file");
  if (cfg.exclude_set)
    console::line("# " + std::to_string(n.excluded) + " lines excluded because of matches in [ " +
                  cfg.exclude_file + " ]");
  if (match)
    console::line("# " + std::to_string(match->left_out) +
                  " lines left out because no genotype individual has their identifiers");
  if (r.traits.size() == 1) {
    const trait_column& tc = r.traits[0];
    console::line("# found " + std::to_string(tc.found) + " non-missing phenotypes");
    if (nc > 0) {
      console::line("# found " + std::to_string(n.covar_complete) + " non-missing covariates");
      if (r.covariates.size() != static_cast<size_t>(nc) * tc.y.size()) {
        report(error_record::make(error_class::internal, "phenotype/interaction covariate miscount", "internal error:"));
        return 0;
      }
    }
    console::line("# will analyse data for " + std::to_string(tc.y.size()) + " individuals");
    if (n.type_line) warn_type_line();
    if (tc.y.empty()) {
      report(zero_phenotypes());
      return 0;
    }
    return r.analysed;
  }
  if (r.covariates.size() != static_cast<size_t>(nc) * static_cast<size_t>(r.analysed)) {
    report(error_record::make(error_class::internal, "phenotype/interaction covariate miscount", "internal error:"));
    return 0;
  }
  console::line("# " + std::to_string(r.traits.size()) + " traits: genotypes are read for the " +
                std::to_string(r.analysed) + " individuals analysed for any of them");
  if (n.type_line) warn_type_line();
  if (r.analysed == 0) {
    report(zero_phenotypes());
    return 0;
  }
  return r.analysed;
}

}  // namespace

std::vector<std::string> trait_selectors(const io_spec& cfg) {
  if (!cfg.npheno_list.empty()) return cfg.npheno_list;
  return {cfg.npheno};
}

int read_phenotype_columns(const io_spec& cfg, pheno_reading& r, id_matching* match) {
  if (match && !match->on) match = nullptr;
  const int nc = static_cast<int>(cfg.ncovar.size());
  r = pheno_reading();
  r.nc = nc;

  std::unordered_set<std::string> excluded_ids;
  if (cfg.exclude_set && !read_exclusion_list(cfg.exclude_file, excluded_ids)) return 0;
  std::ifstream in;
  if (!open_phenotype_file(cfg, in)) return 0;
  pheno_columns col;
  long long line_number = 0;
  if (!read_header(cfg, in, col, r, &line_number)) return 0;
  const std::vector<std::string>& header = col.header;

  pheno_counts n;
  const size_t T = col.pcol.size();
  line_values values{cfg, col, n, line_number, std::vector<double>(nc), std::vector<char>(nc),
                     std::vector<double>(T), std::vector<char>(T)};
  third_column_probe third;
  third.start(cfg, col);

  std::string line;
  std::vector<std::string> fields;
  read_result rr;
  while ((rr = read_line(in, line)) == read_result::ok) {
    ++line_number;
    ++n.lines;
    split_fields(line, fields);
    // A blank line is an individual without data; any other line holds one
    // value for every column, so that no value can slip into another column.
    if (!fields.empty() && fields.size() != header.size()) {
      report(error_record::make(error_class::malformed, "phenotype file line " + std::to_string(line_number) + " has " +
                                                            std::to_string(fields.size()) + " fields, the header line has " +
                                                            std::to_string(header.size()))
                 .note("every white-space character separates fields, and an empty field is no field: write NA for a "
                       "missing value")
                 .about(cfg.pheno_file, line_number));
      return 0;
    }
    third.take(fields);
    if (!cfg.pred_list.empty()) r.line_ids.push_back(fields.size() >= 2 ? loco_key(fields[0], fields[1]) : std::string());
    bool excluded = false;
    if (cfg.exclude_set) {
      for (size_t k = 0; k < 2 && k < fields.size(); ++k)
        if (excluded_ids.count(fields[k])) excluded = true;
    }
    bool unmatched = false;
    if (match) {
      match->line_keys.push_back(line_key(fields, match->pair));
      unmatched = match->geno_keys.count(match->line_keys.back()) == 0;
      if (!unmatched) ++n.matched;
      if (unmatched && n.matched == 0 && !match->pair && fields.size() >= 2 &&
          match->geno_keys.count(fields[0] + "_" + fields[1]) != 0)
        ++match->joined;
    }
    if (excluded) {
      values.leave_out(r);
      ++n.excluded;
      continue;
    }
    if (unmatched) {
      values.leave_out(r);
      ++match->left_out;
      continue;
    }

    if (!values.take(fields, r)) return 0;
  }
  if (rr != read_result::end) return unreadable(cfg, rr, line_number + 1);
  if (match && !check_matched_lines(*match, n.matched)) return 0;
  third.warn(col);
  r.covariates_found = n.covar_complete;
  return report_counts(cfg, n, match, nc, r);
}

int read_phenotype_file(const io_spec& cfg, std::list<double>& phenotypes, std::list<bool>& include,
                        int& ncovariates, std::list<double>& covariates, id_matching* match) {
  ncovariates = static_cast<int>(cfg.ncovar.size());
  pheno_reading r;
  const int n = read_phenotype_columns(cfg, r, match);
  if (n == 0 || r.traits.empty()) return n;
  const trait_column& tc = r.traits[0];
  phenotypes.insert(phenotypes.end(), tc.y.begin(), tc.y.end());
  include.insert(include.end(), tc.include.begin(), tc.include.end());
  covariates.insert(covariates.end(), r.covariates.begin(), r.covariates.end());
  return static_cast<int>(tc.y.size());
}

void report_trait_counts(const run_state& st, const trait_prep& t) {
  console::line("# found " + std::to_string(t.found) + " non-missing phenotypes");
  if (t.ph.nc > 0) console::line("# found " + std::to_string(st.covariates_found) + " non-missing covariates");
  console::line("# will analyse data for " + std::to_string(t.ph.n) + " individuals");
}

namespace {

// Moves one trait's values into its arrays: the phenotype of each of its
// individuals and, row by row, their covariates (X: covariates, intercept,
// two working columns).
void hand_over(const pheno_reading& r, const trait_column& tc, trait_prep& t) {
  phenotype_data& ph = t.ph;
  const int nc = r.nc;
  const size_t N = tc.y.size();
  const size_t L = static_cast<size_t>(nc) + 3;
  t.selector = tc.selector;
  t.name = tc.name;
  t.found = tc.found;
  ph.n = static_cast<int>(N);
  ph.nc = nc;
  ph.include.assign(tc.include.begin(), tc.include.end());
  ph.y = tc.y;
  ph.X.assign(N * L, 0.0);
  size_t i = 0;
  for (size_t line = 0; line < tc.include.size(); ++line) {
    if (!tc.include[line]) continue;
    const double* c = r.covariates.data() + static_cast<size_t>(r.covariate_row[line]) * nc;
    for (int j = 0; j < nc; ++j) ph.X[static_cast<size_t>(j) * N + i] = c[j];
    ph.X[static_cast<size_t>(nc) * N + i] = 1.0;  // intercept
    ++i;
  }
  ph.raw = ph.y;
  ph.XtX.assign(L * L, 0.0);
  ph.Xty.assign(L, 0.0);
}

// The hand-over of one trait through the lists of values, with the checks
// of the hand-over as the reading of one phenotype always had them.
int hand_over_lists(const io_spec& cfg, const pheno_reading& r, trait_prep& t) {
  const trait_column& tc = r.traits[0];
  std::list<double> phenotypes(tc.y.begin(), tc.y.end());
  std::list<double> covariates(r.covariates.begin(), r.covariates.end());
  const int n = static_cast<int>(tc.y.size());
  const int nc = r.nc;

  phenotype_data& ph = t.ph;
  t.selector = tc.selector;
  t.name = tc.name;
  t.found = tc.found;
  ph.n = n;
  ph.nc = nc;
  ph.include.assign(tc.include.begin(), tc.include.end());
  ph.covar_names.assign(cfg.ncovar.begin(), cfg.ncovar.end());

  const size_t N = static_cast<size_t>(n);
  const size_t L = static_cast<size_t>(nc) + 3;
  ph.y.assign(N, 0.0);
  ph.X.assign(N * L, 0.0);
  for (size_t i = 0; i < N; ++i) {
    if (phenotypes.empty()) {
      return report(error_record::make(error_class::internal, "could not pop phenotype off list, list is empty!",
                                       "internal error :"));
    }
    ph.y[i] = phenotypes.front();
    phenotypes.pop_front();
    for (int j = 0; j < nc; ++j) {
      if (covariates.empty()) {
        return report(error_record::make(error_class::internal, "could not pop covariate off list, list is empty!",
                                         "internal error :"));
      }
      ph.X[static_cast<size_t>(j) * N + i] = covariates.front();
      covariates.pop_front();
    }
    ph.X[static_cast<size_t>(nc) * N + i] = 1.0;  // intercept
  }
  if (!phenotypes.empty()) {
    return report(error_record::make(error_class::internal, "phenotypes popped off list but list not empty!",
                                     "internal error :"));
  }
  if (!covariates.empty()) {
    return report(error_record::make(error_class::internal, "covariates popped off list but list not empty!",
                                     "internal error :"));
  }
  ph.raw = ph.y;
  ph.XtX.assign(L * L, 0.0);
  ph.Xty.assign(L, 0.0);
  return status_ok;
}

}  // namespace

int read_phenotypes(run_state& st) {
  pheno_reading r;
  const int n = read_phenotype_columns(st.cfg, r, &st.matching);
  if (n == 0) return status_fatal;
  st.covariates_found = r.covariates_found;
  st.traits.assign(1, &st);
  st.more_traits.clear();
  if (r.traits.size() == 1) {
    const int s = hand_over_lists(st.cfg, r, st);
    if (s != status_ok) return s;
    st.scan_include = st.ph.include;
    st.n_scan = st.ph.n;
    return st.cfg.pred_list.empty() ? status_ok : attach_predictions(st, r.line_ids);
  }
  for (size_t t = 0; t < r.traits.size(); ++t) {
    trait_prep* tp = &st;
    if (t > 0) {
      st.more_traits.emplace_back();
      tp = &st.more_traits.back();
      st.traits.push_back(tp);
    }
    hand_over(r, r.traits[t], *tp);
    tp->ph.covar_names.assign(st.cfg.ncovar.begin(), st.cfg.ncovar.end());
  }
  // The genotype files are read for every individual some trait analyses.
  const size_t lines = r.covariate_row.size();
  st.scan_include.assign(lines, 0);
  for (size_t line = 0; line < lines; ++line) st.scan_include[line] = r.covariate_row[line] >= 0;
  st.n_scan = r.analysed;
  return st.cfg.pred_list.empty() ? status_ok : attach_predictions(st, r.line_ids);
}
