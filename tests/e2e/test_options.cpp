// Command line: banner, echo lines, every argument error, the combination and
// compatibility checks, warnings, the adjustment, announcements, --help and
// --version, and the seeding of the generator.
#include <string>
#include <vector>

#include "e2e/cli_fixture.h"
#include "exit_status.h"
#include "phases.h"
#include "rmath.h"

namespace {

using lines_t = std::vector<std::string>;

// The count equals the number of entries in the expected list of the Banner test below, from the
// empty first line to the "#" that closes the argument heading. body() cuts off this many lines,
// so a banner that gains or loses a line needs both places changed together.
constexpr size_t banner_lines = 14;

// The option is passed without its dashes and with its value in the form the program prints, which
// may differ from what was typed: "0.950" is echoed as "call-thresh 0.95", "1e-3" as
// "firth-threshold 0.001", and --sim-seed 7 8 as "seed 7 8".
std::string echo(const std::string& option) { return "#           --" + option; }

// Frames one message with a "!" line above and below. Combination errors reported together share a
// single "!" between neighbours, so rows with more than one of them spell out the whole list
// instead of joining blocks.
lines_t block(const std::string& message) { return {"!", message, "!"}; }

// Expected on standard output, not standard error, in rows that pass the checks without --geno. It
// brings its own opening and closing "!", so when the next warning follows directly, two "!" lines
// stand in a row.
const lines_t no_geno_warning = {"!", "! warning : no genotype filename(s) provided",
                                 "!         : use --geno command line argument",
                                 "!         :  otherwise, no association analysis will be computed", "!"};
// Follows the genotype warning when neither an analysis method nor an action was asked for. A row
// with --method-call or --method-multiSNP leaves it out of its expected lines, while --mixture,
// --threads or a permutation option alone does not silence it.
const lines_t no_method_warning = {"!", "! warning : no analysis method or action was specified",
                                   "!         : use --method-XXX, see documentation for choices of XXX",
                                   "!         :  otherwise, only basic summary statistics will be computed",
                                   "!"};

// Joins lists of lines in the order given and adds nothing between them. It lets a row combine its
// own echo lines with the shared warnings and tail, which a plain brace list of strings cannot do.
lines_t cat(std::initializer_list<lines_t> parts) {
  lines_t all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// Standard output after the banner; all of it when it has none (--help,
// --version, no arguments).
lines_t body(const cli::result& r) {
  lines_t l = cli::lines(r.out);
  // An empty line followed by 60 hashes marks a banner. Anything else is returned whole. The size
  // test comes first because l[0] and l[1] may only be read when two lines exist.
  if (l.size() < 2 || l[0] != "" || l[1] != std::string(60, '#')) return l;
  // With fewer than 14 lines, begin() + banner_lines would point past the end. The marker text
  // matches no expected output, so a banner that breaks off shows up as a failed comparison and
  // not as an empty body.
  if (l.size() < banner_lines) return {"<cut banner>"};
  // A run that printed the banner and nothing more gives an empty list here, which is what rows
  // with {} as their output expect, such as a bad first option.
  return lines_t(l.begin() + banner_lines, l.end());
}

// Parses a command line (args[0] is the program name) in this process, its
// standard output swallowed. Returns the status.
int parse_quietly(std::vector<std::string> args, run_state& st) {
  // The pointers lead into the strings of args, which is taken by value so that the parser gets
  // writable text and the caller's list stays as it was. They hold until this function returns,
  // provided args is not changed in between.
  std::vector<char*> argv;
  // The loop variable has to be a reference: with a copy, data() would point into a string that
  // dies at the end of each pass.
  for (auto& a : args) argv.push_back(a.data());
  ::testing::internal::CaptureStdout();
  // The status is kept in a variable because the capture must be ended before returning.
  // GoogleTest allows one capture of standard output at a time, so leaving it open would break the
  // next call of this helper.
  const int status = parse_command_line(static_cast<int>(argv.size()), argv.data(), st);
  ::testing::internal::GetCapturedStdout();
  return status;
}

// Runs that pass every check name a phenotype file that does not exist, so the
// run stops at the first phenotype line whatever later phases do.
const char* const absent = "absent.pheno";
// Common part of the --threads messages. The range and format rows append the reason, for example
// ": [ 0 ] is below 1" or ": [ 8x ] is not a whole number". With no value at all the message ends
// here.
const std::string threads_req = "threads requires an integer from 1 to 1024";
// Last line on standard output of a run that got through the argument checks. Its presence shows
// that the options were accepted; an argument error stops the run before this line.
const lines_t absent_tail = {"# reading phenotype file [ absent.pheno ]"};
// Standard error that goes with absent_tail. The second line ends in the system's own text for a
// file that does not exist, so the file must really be missing from the working directory.
const lines_t absent_err = {"!", "! fatal error : cannot open phenotype file",
                             "!               [ absent.pheno ] No such file or directory", "!"};

// One command line with everything it should produce. The rows are written as positional brace
// lists, so reordering or inserting a field shifts the meaning of the whole table.
struct row {
  // Becomes part of the GoogleTest test name, so it must be unique in the table and consist of
  // letters, digits and underscores.
  const char* name;
  // Holds only what follows the program name, unlike the list given to parse_quietly, whose first
  // entry is that name.
  lines_t args;
  lines_t out;  // standard output after the banner
  // Compared with the whole of standard error. Nothing is stripped, since the banner goes to
  // standard output.
  lines_t err;
  int status;
};
// GoogleTest finds this overload through the namespace of row and uses it to show the parameter.
// Without it, a failure would print the raw bytes of the struct instead of the row's name.
void PrintTo(const row& r, std::ostream* os) { *os << r.name; }

// Ends in the two dashes, so what is appended begins with the bare option name: req + "mixture
// requires integer >1 value" gives the full line for --mixture 0.
const std::string req = "! fatal error: command line argument --";
// Shows the argument exactly as typed, dashes included, which is why the rows for "-x", "ab" and
// "--" print different text in the brackets.
std::string not_recognised(const std::string& a) {
  return "! fatal error: command line argument [ " + a + " ] not recognised";
}

// An error in a single option stops at once, leaving the echoes of the options before it: --pheno
// p.txt --bogus --out o echoes only pheno. Errors between options come after all echoes and are
// listed together. Announcements follow a fixed order, not that of the command line:
// --method-score before --method-mean still announces mean first. The seed line appears only with
// an option that uses random numbers, such as --mixture or --perm-verbose. The table is built from
// the strings above, so it must stay below them to be initialised after them.
const std::vector<row> rows = {
    {"no_arguments", {},
     {"# usage: korvaline --pheno FILE --out FILE [--geno FILE ...] [options]", "# korvaline --help lists the options"},
     {}, 1},
    {"single_dash", {"-x"}, {}, block(not_recognised("-x")), 1},
    {"no_dashes", {"ab"}, {}, block(not_recognised("ab")), 1},
    {"bare_dashes", {"--"}, {}, block(not_recognised("--")), 1},
    {"unknown_name", {"--x"}, {}, block(not_recognised("--x")), 1},
    {"case_matters", {"--Pheno", "p"}, {}, block(not_recognised("--Pheno")), 1},
    {"bad_option_after_pheno", {"--pheno", "p.txt", "--bogus", "--out", "o"}, {echo("pheno p.txt")},
     block(not_recognised("--bogus")), 1},
    {"repeated_pheno_without_value", {"--pheno", "a", "--pheno"}, {echo("pheno a")},
     block(req + "pheno requires phenotype filename"), 1},
    {"value_taken_whatever_it_looks_like", {"--pheno", "--out", "--out", "o.txt"},
     cat({{echo("pheno --out"), echo("out o.txt")}, no_geno_warning, no_method_warning,
          {"#", "# expecting to process [ 0 ] genotype files", "# reading phenotype file [ --out ]"}}),
     {"!", "! fatal error : cannot open phenotype file", "!               [ --out ] No such file or directory", "!"}, 1},
    {"mixture_one_accepted", {"--pheno", absent, "--out", "o", "--mixture", "1"},
     cat({{echo("pheno absent.pheno"), echo("out o"), echo("mixture 1")}, no_geno_warning,
          no_method_warning,
          {"#", "# expecting to process [ 0 ] genotype files",
           "# seeded random number generator using [ 1 1 ]"},
          absent_tail}),
     absent_err, 1},
    {"mixture_zero", {"--mixture", "0"}, {}, block(req + "mixture requires integer >1 value"), 1},
    {"mixture_negative", {"--mixture", "-2"}, {}, block(req + "mixture requires integer >1 value"), 1},
    {"mixture_word", {"--mixture", "two"}, {}, block(req + "mixture requires integer >1 value"), 1},
    {"integer_out_of_range", {"--sim-num", "99999999999"}, {}, block(req + "sim-num requires integer value"), 1},
    // A thread count is a whole word, an integer from 1 to 1024.
    {"threads_zero", {"--threads", "0"}, {}, block(req + threads_req + ": [ 0 ] is below 1"), 1},
    {"threads_negative", {"--threads", "-1"}, {}, block(req + threads_req + ": [ -1 ] is below 1"), 1},
    {"threads_fraction", {"--threads", "2.5"}, {}, block(req + threads_req + ": [ 2.5 ] is not a whole number"), 1},
    {"threads_trailing", {"--threads", "8x"}, {}, block(req + threads_req + ": [ 8x ] is not a whole number"), 1},
    {"threads_word", {"--threads", "x"}, {}, block(req + threads_req + ": [ x ] is not a whole number"), 1},
    {"threads_too_many", {"--threads", "1025"}, {}, block(req + threads_req + ": [ 1025 ] is above 1024"), 1},
    {"threads_huge", {"--threads", "99999999999"}, {}, block(req + threads_req + ": [ 99999999999 ] is above 1024"), 1},
    {"threads_most", {"--pheno", absent, "--out", "o", "--threads", "1024"},
     cat({{echo("pheno absent.pheno"), echo("out o"), echo("threads 1024")}, no_geno_warning, no_method_warning,
          {"#", "# expecting to process [ 0 ] genotype files"}, absent_tail}),
     absent_err, 1},
    {"besag_clifford_equal", {"--perm-Besag-Clifford", "10", "10"}, {},
     block(req + "perm-Besag-Clifford requires integers 0 < I1 <= I2"), 1},
    {"besag_clifford_zero_hits", {"--perm-Besag-Clifford", "0", "10"}, {},
     block(req + "perm-Besag-Clifford requires integers 0 < I1 <= I2"), 1},
    {"besag_clifford_one_value", {"--perm-Besag-Clifford", "10"}, {},
     block(req + "perm-Besag-Clifford requires integers 0 < I1 <= I2"), 1},
    {"besag_clifford_accepted", {"--pheno", absent, "--out", "o", "--perm-Besag-Clifford", "10", "11"},
     cat({{echo("pheno absent.pheno"), echo("out o"), echo("perm-Besag-Clifford 10 11")}, no_geno_warning,
          no_method_warning,
          {"#", "# expecting to process [ 0 ] genotype files",
           "# seeded random number generator using [ 1 1 ]"},
          absent_tail}),
     absent_err, 1},
    {"call_thresh_echo_and_no_range_check",
     {"--pheno", absent, "--out", "o", "--call-thresh", "0.950", "--method-call", "--call-thresh", "-1"},
     cat({{echo("pheno absent.pheno"), echo("out o"), echo("call-thresh 0.95"), echo("method-call"),
           echo("call-thresh -1")},
          no_geno_warning,
          {"#", "# expecting to process [ 0 ] genotype files",
           "# running analysis using calling method (best guess genotypes)",
           "#    using calling threshold [ -1 ]"},
          absent_tail}),
     absent_err, 1},
    {"call_thresh_not_a_number", {"--call-thresh", "high"}, {},
     block(req + "call-thresh requires numerical value"), 1},
    {"seed_echo_without_announcement", {"--pheno", absent, "--out", "o", "--sim-seed", "7", "8"},
     cat({{echo("pheno absent.pheno"), echo("out o"), echo("seed 7 8")}, no_geno_warning, no_method_warning,
          {"#", "# expecting to process [ 0 ] genotype files"}, absent_tail}),
     absent_err, 1},
    {"seed_announced_with_permutations",
     {"--pheno", absent, "--out", "o", "--sim-seed", "7", "8", "--perm-verbose", "5", "--method-mean"},
     cat({{echo("pheno absent.pheno"), echo("out o"), echo("seed 7 8"), echo("perm-verbose 5"),
           echo("method-mean")},
          no_geno_warning,
          {"#", "# expecting to process [ 0 ] genotype files",
           "# running analysis using mean method (expected genotype dosages)",
           "# seeded random number generator using [ 7 8 ]"},
          absent_tail}),
     absent_err, 1},
    {"seed_below_one", {"--sim-seed", "0", "3"}, {}, block(req + "sim-seed requires two integer values"), 1},
    {"seed_one_value", {"--sim-seed", "3"}, {}, block(req + "sim-seed requires two integer values"), 1},
    {"interaction_switches_mean_on",
     {"--pheno", absent, "--out", "o", "--geno", "g.gen", "--method-interaction", "--ncovar", "age"},
     {echo("pheno absent.pheno"), echo("out o"), echo("geno g.gen"), echo("method-interaction"),
      echo("ncovar age"), "!", "! warning: using --method-mean because you used --method-interaction", "!",
      "#", "# expecting to process [ 1 ] genotype files",
      "# running analysis using mean method (expected genotype dosages)",
      "# running interaction analysis using mean method", "# reading phenotype file [ absent.pheno ]"},
     absent_err, 1},
    {"all_announcements_in_order",
     {"--geno", "a", "--geno", "b", "--pheno", absent, "--out", "o", "--method-robust", "--method-MCMC",
      "--sim-num", "25", "--method-ML", "--method-score", "--method-mean", "--call-thresh", "0.8",
      "--method-call", "--method-interaction", "--ncovar", "2"},
     {echo("geno a"), echo("geno b"), echo("pheno absent.pheno"), echo("out o"), echo("method-robust"),
      echo("method-MCMC"), echo("sim-num 25"), echo("method-ML"), echo("method-score"), echo("method-mean"),
      echo("call-thresh 0.8"), echo("method-call"), echo("method-interaction"), echo("ncovar 2"), "#",
      "# expecting to process [ 2 ] genotype files",
      "# running analysis using calling method (best guess genotypes)", "#    using calling threshold [ 0.8 ]",
      "# running analysis using mean method (expected genotype dosages)",
      "# running analysis using score method (quadratic approximation)",
      "# running analysis using MLE/LRT method",
      "# running analysis using Markov chain Monte Carlo simulations", "#    using [ 25 ] simulations per SNP",
      "# running interaction analysis using mean method",
      "# using robust method to estimate variance-covariance matrix",
      "# seeded random number generator using [ 1 1 ]", "# reading phenotype file [ absent.pheno ]"},
     absent_err, 1},
    {"binary_announcement",
     {"--geno", "a", "--pheno", absent, "--out", "o", "--method-binary", "27.5"},
     {echo("geno a"), echo("pheno absent.pheno"), echo("out o"), echo("method-binary 27.5"), "#",
      "# expecting to process [ 1 ] genotype files", "# running binary analysis using logistic mean method",
      "# reading phenotype file [ absent.pheno ]"},
     absent_err, 1},
    // The fallbacks of the binary test: announced under its line, with the
    // threshold, or "on every marker" for a threshold of 1.
    {"firth_announcement",
     {"--geno", "a", "--pheno", absent, "--out", "o", "--method-binary", "1", "--firth"},
     {echo("geno a"), echo("pheno absent.pheno"), echo("out o"), echo("method-binary 1"), echo("firth"), "#",
      "# expecting to process [ 1 ] genotype files", "# running binary analysis using logistic mean method",
      "#    with Firth regression where the logistic p < [ 0.05 ] or the logistic fit fails",
      "# reading phenotype file [ absent.pheno ]"},
     absent_err, 1},
    {"spa_announcement_every_marker",
     {"--geno", "a", "--pheno", absent, "--out", "o", "--spa-threshold", "1", "--method-binary", "1", "--spa"},
     {echo("geno a"), echo("pheno absent.pheno"), echo("out o"), echo("spa-threshold 1"), echo("method-binary 1"),
      echo("spa"), "#", "# expecting to process [ 1 ] genotype files",
      "# running binary analysis using logistic mean method",
      "#    with the saddle-point approximation on every marker", "# reading phenotype file [ absent.pheno ]"},
     absent_err, 1},
    {"firth_threshold_announced",
     {"--geno", "a", "--pheno", absent, "--out", "o", "--method-binary", "1", "--firth", "--firth-threshold",
      "1e-3"},
     {echo("geno a"), echo("pheno absent.pheno"), echo("out o"), echo("method-binary 1"), echo("firth"),
      echo("firth-threshold 0.001"), "#", "# expecting to process [ 1 ] genotype files",
      "# running binary analysis using logistic mean method",
      "#    with Firth regression where the logistic p < [ 0.001 ] or the logistic fit fails",
      "# reading phenotype file [ absent.pheno ]"},
     absent_err, 1},
    {"fallback_combination_errors",
     {"--pheno", "p", "--out", "o", "--firth", "--spa", "--firth-threshold", "0.5", "--spa-threshold", "0.5"},
     {echo("pheno p"), echo("out o"), echo("firth"), echo("spa"), echo("firth-threshold 0.5"),
      echo("spa-threshold 0.5")},
     {"!", "! fatal error: cannot use both --firth and --spa", "!",
      "! fatal error: cannot use --firth when NOT using --method-binary", "!",
      "! fatal error: cannot use --spa when NOT using --method-binary", "!"},
     1},
    {"fallback_thresholds_alone",
     {"--pheno", "p", "--out", "o", "--method-binary", "1", "--firth-threshold", "0.5", "--spa-threshold", "1"},
     {echo("pheno p"), echo("out o"), echo("method-binary 1"), echo("firth-threshold 0.5"),
      echo("spa-threshold 1")},
     {"!", "! fatal error: cannot use --firth-threshold when NOT using --firth", "!",
      "! fatal error: cannot use --spa-threshold when NOT using --spa", "!"},
     1},
    {"firth_threshold_zero", {"--firth-threshold", "0"}, {},
     block(req + "firth-threshold requires numerical value 0 < P <= 1"), 1},
    {"firth_threshold_above_one", {"--firth-threshold", "1.01"}, {},
     block(req + "firth-threshold requires numerical value 0 < P <= 1"), 1},
    {"spa_threshold_negative", {"--spa-threshold", "-0.05"}, {},
     block(req + "spa-threshold requires numerical value 0 < P <= 1"), 1},
    {"spa_threshold_not_a_number", {"--spa-threshold", "nan"}, {},
     block(req + "spa-threshold requires numerical value 0 < P <= 1"), 1},
    {"multisnp_announcement", {"--pheno", absent, "--out", "o", "--method-multiSNP", "--qqnormal"},
     cat({{echo("pheno absent.pheno"), echo("out o"), echo("method-multiSNP"), echo("qqnormal")}, no_geno_warning,
          {"#", "# expecting to process [ 0 ] genotype files", "# running multi-SNP analysis using mean method"},
          absent_tail}),
     absent_err, 1},
    {"call_with_mixture_warning", {"--geno", "g", "--pheno", absent, "--out", "o", "--method-call", "--mixture", "2"},
     {echo("geno g"), echo("pheno absent.pheno"), echo("out o"), echo("method-call"), echo("mixture 2"), "!",
      "! warning: --method-call does not work with --mixture (sorry!)", "!", "#",
      "# expecting to process [ 1 ] genotype files",
      "# running analysis using calling method (best guess genotypes)", "#    using calling threshold [ 0.9 ]",
      "# seeded random number generator using [ 1 1 ]", "# reading phenotype file [ absent.pheno ]"},
     absent_err, 1},
    {"poe_with_call_incompatible", {"--geno", "g", "--pheno", "p", "--out", "o", "--method-poe", "--method-call"},
     {echo("geno g"), echo("pheno p"), echo("out o"), echo("method-poe"), echo("method-call")},
     block("! fatal error: --method-poe can only be combined with --method-mean  OR --qqnormal (sorry!)"), 1},
    {"poe_with_allowed_options",
     {"--geno", "g", "--pheno", absent, "--out", "o", "--method-poe", "--method-mean", "--qqnormal",
      "--method-interaction", "--ncovar", "age"},
     {echo("geno g"), echo("pheno absent.pheno"), echo("out o"), echo("method-poe"), echo("method-mean"),
      echo("qqnormal"), echo("method-interaction"), echo("ncovar age"), "#",
      "# expecting to process [ 1 ] genotype files",
      "# running analysis using mean method (expected genotype dosages)",
      "# running interaction analysis using mean method", "# running parent-of-origin test using mean method",
      "# reading phenotype file [ absent.pheno ]"},
     absent_err, 1},
    {"multisnp_checked_before_poe", {"--geno", "g", "--pheno", "p", "--out", "o", "--method-poe", "--method-multiSNP"},
     {echo("geno g"), echo("pheno p"), echo("out o"), echo("method-poe"), echo("method-multiSNP")},
     block("! fatal error: --method-multiSNP can only be combined with --method-mean OR --qqnormal (sorry!)"), 1},
    {"combination_errors_listed_together",
     {"--method-MCMC", "--perm-verbose", "3", "--perm-Besag-Clifford", "1", "2", "--test-beta", "0.1", "--mixture",
      "2", "--method-interaction", "--method-binary", "1"},
     {echo("method-MCMC"), echo("perm-verbose 3"), echo("perm-Besag-Clifford 1 2"), echo("test-beta 0.1"),
      echo("mixture 2"), echo("method-interaction"), echo("method-binary 1")},
     {"!", "! fatal error: must set phenotype filename using --pheno command line argument", "!",
      "! fatal error: must set output filename using --out command line argument", "!",
      "! fatal error: must set number of simulations using --sim-num command line argument", "!",
      "! fatal error: cannot use both --perm-verbose and --perm-Besag-Clifford", "!",
      "! fatal error: cannot use any --perm-XXX with --test-beta", "!",
      "! fatal error: cannot use any --method-MCMC with --mixture (sorry!)", "!",
      "! fatal error: must use --ncovar to set interaction covariate name when using --method-interaction", "!",
      "! fatal error: cannot use --method-interaction and --method-binary simultaneously", "!"},
     1},
    {"no_normal_and_robust_alone", {"--pheno", "p", "--out", "o", "--no-normal", "--method-robust"},
     {echo("pheno p"), echo("out o"), echo("no-normal"), echo("method-robust")},
     {"!", "! fatal error: cannot use --no-normal without using either --mixture or --qqnormal", "!",
      "! fatal error: cannot use --method-robust when NOT using --method-interaction", "!"},
     1},
    // --version and --help print no banner and no echo lines, wherever they
    // stand as options; as the value of another option they are that value.
    {"version", {"--version"}, {"KORVALINE version 0.97"}, {}, 0},
    {"version_after_options", {"--pheno", "p", "--geno", "a", "b", "--version", "--bogus"}, {"KORVALINE version 0.97"},
     {}, 0},
    {"version_after_threads", {"--threads", "4", "--version"}, {"KORVALINE version 0.97"}, {}, 0},
    {"version_as_a_value", {"--pheno", "--version", "--bogus"}, {echo("pheno --version")},
     block(not_recognised("--bogus")), 1},
    {"error_before_version", {"--bogus", "--version"}, {}, block(not_recognised("--bogus")), 1},
};

// Carries the row parameter and no state of its own. The plain TEST cases below share the suite
// name but do not derive from this class; the parameterised ones are registered under the prefix
// "Rows/", which keeps the two groups apart.
class CommandLine : public ::testing::TestWithParam<row> {};

// Runs the program once per row and compares three results. EXPECT is used throughout, so one
// failing row reports its output, its errors and its status together.
TEST_P(CommandLine, OutputsAndStatus) {
  const row& r = GetParam();
  // Declared inside the test body, so each row works in its own directory and cannot find a file
  // that another row's run left behind.
  cli::work_dir dir;
  cli::result res = cli::run_in(dir, r.args);
  // Goes through body() so that a change in the banner text fails in the Banner test alone and not
  // in every row.
  EXPECT_EQ(body(res), r.out);
  EXPECT_EQ(cli::lines(res.err), r.err);
  EXPECT_EQ(res.status, r.status);
}

// The last argument names each case after its row, giving for example
// Rows/CommandLine.OutputsAndStatus/mixture_zero. The default would be a running number, which
// shifts whenever a row is inserted.
INSTANTIATE_TEST_SUITE_P(Rows, CommandLine, ::testing::ValuesIn(rows),
                         [](const ::testing::TestParamInfo<row>& i) { return std::string(i.param.name); });

// Each option that takes a value, given as the last argument.
TEST(CommandLine, MissingValueMessages) {
  // Pairs the bare option name with the text that follows the common prefix. Options that need two
  // values, such as sim-seed, have the same message here as in the table rows where only one value
  // is given.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"geno", "geno requires genotype filename"},
      {"only", "only requires inclusion list filename"},
      {"loci", "loci requires inclusion list filename"},
      {"pheno", "pheno requires phenotype filename"},
      {"npheno", "npheno requires value"},
      {"npheno-list", "npheno-list requires column names or numbers separated by commas"},
      {"missing-code", "missing-code requires numerical value"},
      {"exclude", "exclude requires exclusion list filename"},
      {"out", "out requires output filename"},
      {"copy", "copy requires copyfile filename"},
      {"mixture", "mixture requires integer >1 value"},
      {"mix-hint", "mix-hint requires filename"},
      {"call-thresh", "call-thresh requires numerical value"},
      {"test-beta", "test-beta requires numerical value"},
      {"perm-Besag-Clifford", "perm-Besag-Clifford requires integers 0 < I1 <= I2"},
      {"perm-verbose", "perm-verbose requires integer value"},
      {"threads", "threads requires an integer from 1 to 1024"},
      {"sim-num", "sim-num requires integer value"},
      {"sim-seed", "sim-seed requires two integer values"},
      {"method-binary", "method-binary requires numerical value"},
      {"firth-threshold", "firth-threshold requires numerical value 0 < P <= 1"},
      {"spa-threshold", "spa-threshold requires numerical value 0 < P <= 1"},
      {"ncovar", "ncovar requires value"},
  };
  cli::work_dir dir;
  for (const auto& [option, message] : cases) {
    // The option under test has to come last. Anything placed after it would be taken as its
    // value, as the row with --pheno --out --out o.txt shows. The leading --out gives one accepted
    // option whose echo must appear before the error.
    cli::result res = cli::run_in(dir, {"--out", "o", "--" + option});
    // Just the one echo is expected: the option without a value is not echoed, and the run prints
    // no warnings or announcements after the error.
    EXPECT_EQ(body(res), lines_t{echo("out o")}) << option;
    // The option is streamed into the message because all cases share this one test, and the line
    // number alone would not tell which of them failed.
    EXPECT_EQ(cli::lines(res.err), block(req + message)) << option;
    EXPECT_EQ(res.status, 1) << option;
  }
}

// A run prints the banner before it looks at its arguments.
TEST(CommandLine, Banner) {
  cli::work_dir dir;
  // An unknown first option ends the run as early as possible. The full comparison below therefore
  // also shows that such a run prints nothing on standard output after the banner.
  cli::result res = cli::run_in(dir, {"--bogus"});
  // DATE and TIME are the placeholders that masking leaves where the real values stood. The
  // program line contains the path in KORVALINE_BIN, so it follows the build under test.
  const lines_t expected = {"",
                            std::string(60, '#'),
                            "#",
                            "# KORVALINE version 0.97",
                            "# written by the KORVALINE developers",
                            "# report problems at the project's issue tracker",
                            "# source code last modified on DATE",
                            "# compiled at TIME on DATE",
                            "#",
                            std::string(60, '#'),
                            "#",
                            std::string("# program ") + KORVALINE_BIN + " running",
                            "# with following command line arguments:",
                            "#"};
  // Date and time change from build to build, so the text can only be compared after masking. The
  // two checks further down look at the unmasked lines to cover what the masking hides.
  EXPECT_EQ(cli::lines(cli::mask_banner(res.out)), expected);
  // The masked lines carry a date such as "Mar  7 2012" and a time hh:mm:ss.
  const lines_t raw = cli::lines(res.out);
  // An ASSERT, because the next lines read raw[6] and raw[7]; a shorter output must end the test
  // here.
  ASSERT_GE(raw.size(), 8u);
  // Compares lengths only. A date always takes 11 characters because a one-digit day is padded
  // with a blank, so any build date gives the 42 characters of this sample line.
  EXPECT_EQ(raw[6].size(), std::string("# source code last modified on Mar  7 2012").size()) << raw[6];
  // Same check for the line with the time: 8 characters for hh:mm:ss and 11 for the date make 37
  // in total.
  EXPECT_EQ(raw[7].size(), std::string("# compiled at 12:34:56 on Mar  7 2012").size()) << raw[7];
}

// --help lists every option of the scan, one line each, without the banner,
// and stops with status 0.
TEST(CommandLine, HelpListsEveryOption) {
  // The order counts as well as the content, because the list is compared as a sequence. A new
  // option has to be entered at the place where --help prints it, with its value names written the
  // same way.
  const lines_t options = {
      "geno FILE...", "sample FILE", "sample-override", "vcf-field GP|DS", "id-delim C", "range CHR[:FROM-TO]", "pred FILE",
      "pred-skip-missing-chr", "chr CHR", "only FILE",
      "loci FILE", "pheno FILE", "npheno NAME|NUM", "npheno-list SEL,SEL...", "npheno-all", "pheno-id-cols N", "ooops-line",
      "missing-code CODE", "snptest", "exclude FILE", "ignore-ties", "out FILE", "sumstats FILE",
      "sumstats-test NAME", "log FILE", "copy FILE", "copy-calls",
      "copy-dose", "no-progress", "no-normal", "mixture K", "mix-hint FILE", "mix-centered", "qqnormal",
      "compute-MAF", "compute-rSqHat", "compute-alphaHat", "compute-counts", "test-HW", "method-call",
      "method-mean", "method-score", "method-ML", "method-MCMC", "method-multiSNP", "adjust-dosage",
      "log10p", "call-thresh X", "test-beta X",
      "perm-Besag-Clifford I1 I2", "perm-verbose N", "threads N", "sim-num N", "sim-seed S1 S2", "method-binary X",
      "firth", "firth-threshold P", "spa", "spa-threshold P",
      "method-interaction", "method-robust", "ncovar NAME|NUM", "method-poe", "help", "version"};
  cli::work_dir dir;
  // --help stands between an accepted option and an unknown one. The run must neither echo --out
  // nor complain about --bogus, which the empty standard error confirms.
  cli::result res = cli::run_in(dir, {"--out", "o", "--help", "--bogus"});
  EXPECT_EQ(res.status, 0);
  EXPECT_EQ(res.err, "");
  const lines_t b = cli::lines(res.out);
  // Guards the access to b[0] below; an empty output would otherwise be read out of bounds.
  ASSERT_GE(b.size(), 3u);
  // rfind with start position 0 can match only at the beginning, so this is a prefix test. The
  // remainder of the usage line may change without failing here.
  EXPECT_EQ(b[0].rfind("# usage: korvaline --pheno FILE --out FILE", 0), 0u) << b[0];
  lines_t listed;
  for (const auto& l : b) {
    // Keeps only lines that introduce an option. The usage line and other text do not start with
    // this prefix and are passed over. The prefix is six characters long, which is the offset cut
    // off below.
    if (l.rfind("#   --", 0) != 0) continue;
    // "#   --name VALUE   what it does": the option and value end at the run of blanks.
    std::string s = l.substr(6);
    // A single blank belongs to the option's values, two in a row end them. "sim-seed S1 S2
    // text" is therefore cut after S2 and not after the name.
    size_t gap = s.find("  ");
    // Must be an ASSERT: without a gap the position is npos, and the whole line would be stored as
    // an option.
    ASSERT_NE(gap, std::string::npos) << l;
    EXPECT_GT(s.find_first_not_of(' ', gap), gap) << "no description: " << l;
    listed.push_back(s.substr(0, gap));
  }
  // One comparison catches a missing, an extra, a misspelt and a misplaced option, and GoogleTest
  // prints both lists.
  EXPECT_EQ(listed, options);
}

// The generator is seeded in every run: with the defaults 1 1, or the --sim-seed values.
TEST(CommandLine, SeedsTheGeneratorEveryRun) {
  // The extra arguments are added to a minimal command line; s1 and s2 are the seeds that the
  // parser should then have used.
  struct seed_case {
    lines_t extra;
    unsigned s1, s2;
  };
  const std::vector<seed_case> cases = {{{}, 1, 1}, {{"--sim-seed", "7", "8"}, 7, 8}};
  for (const auto& c : cases) {
    // Seeds the generator directly and takes the first number as the reference value for this pair
    // of seeds.
    set_seed(c.s1, c.s2);
    const double expected = unif_rand();
    // Puts the generator in an unrelated state, so the match at the end has to come from seeding
    // done by parse_command_line and not from what the reference draw left behind.
    set_seed(12345, 678);  // anything else
    // The parser is called directly, so the program name has to be the first entry. Neither --geno
    // nor a method is given; that leads to warnings, which are swallowed, and not to an error.
    std::vector<std::string> args = {"korvaline", "--pheno", "p", "--out", "o"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    // A fresh state per case, so that seeds set by one command line cannot carry over to the next.
    run_state st;
    // Parsing in this process is what makes the check possible: the test can draw from the same
    // generator that the parser has just seeded.
    int status = parse_quietly(args, st);
    EXPECT_EQ(status, status_ok);
    // Exact equality is right here, since equal seeds give the same first number bit for bit. It
    // also shows that parsing draws no number of its own after seeding, which would move the
    // sequence on by one.
    EXPECT_EQ(unif_rand(), expected);
  }
}

// Options land in the right fields; later values overwrite, --geno and --ncovar append.
TEST(CommandLine, FillsTheConfiguration) {
  // Some of the order and the choice matters. --missing-code comes before --snptest to show which
  // wins, and --no-normal is accepted only because --qqnormal or --mixture is present; alone it is
  // a fatal combination error.
  std::vector<std::string> args = {"korvaline", "--pheno", "p1", "--pheno", "p2", "--out", "o", "--geno", "g1",
                                   "--geno", "g2", "--ncovar", "age", "--ncovar", "3", "--missing-code", "NA9",
                                   "--snptest", "--qqnormal", "--no-progress", "--exclude", "x.txt",
                                   "--ignore-ties", "--mix-hint", "h", "--no-normal", "--mixture", "3",
                                   "--call-thresh", "0.75", "--test-beta", "0.5", "--only", "s.txt"};
  run_state st;
  int status = parse_quietly(args, st);
  // Stops the test when the line is rejected, as the fields would then show a half-finished parse
  // and bury the real cause under further failures.
  ASSERT_EQ(status, status_ok);
  // --pheno was given as p1 and then p2; the second value replaces the first without an error.
  EXPECT_EQ(st.cfg.pheno_file, "p2");
  EXPECT_EQ(st.cfg.out_file, "o");
  // Both values are kept, in command line order. The same holds for --ncovar below, where a name
  // and a column number are stored alike as text.
  EXPECT_EQ(st.cfg.geno_files, (std::list<std::string>{"g1", "g2"}));
  EXPECT_EQ(st.cfg.ncovar, (std::list<std::string>{"age", "3"}));
  // No --ooops-line stands on this command line, yet the flag must be set, so it has to come from
  // the other options.
  EXPECT_TRUE(st.cfg.ooops_line);
  EXPECT_TRUE(st.cfg.missing_code_set);
  EXPECT_EQ(st.cfg.missing_code, "-9");  // --snptest after --missing-code wins
  EXPECT_TRUE(st.cfg.qqnormal);
  // The setting is held in both cfg and sw. Both copies are checked, since one could be dropped
  // without the other noticing.
  EXPECT_TRUE(st.sw.qqnormal);
  // The option is a negation, so it clears a flag instead of setting one; --no-normal does the
  // same to sw.normal further down.
  EXPECT_FALSE(st.cfg.progress);
  EXPECT_TRUE(st.cfg.exclude_set);
  EXPECT_EQ(st.cfg.exclude_file, "x.txt");
  EXPECT_TRUE(st.cfg.ignore_ties);
  EXPECT_TRUE(st.cfg.mix_hint_set);
  EXPECT_EQ(st.cfg.mix_hint_file, "h");
  EXPECT_FALSE(st.sw.normal);
  EXPECT_TRUE(st.sw.mixture);
  EXPECT_EQ(st.sw.mixture_components, 3);
  // 0.75 and the 0.5 below are sums of powers of two and have exact binary values, so comparing
  // with EXPECT_EQ is sound. A value such as 0.1 would depend on how the text is converted.
  EXPECT_EQ(st.sw.call_thresh, 0.75);
  EXPECT_TRUE(st.sw.test_beta);
  EXPECT_EQ(st.sw.test_beta_value, 0.5);
  EXPECT_TRUE(st.sw.only);
  EXPECT_EQ(st.sw.only_file, "s.txt");
}

}  // namespace
