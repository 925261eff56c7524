// Banner and command line: the argument scan (one table drives both the scan and
// --help), the combination check, warnings and the one adjustment, the
// compatibility check, the announcements and the seeding of the generator.
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "console.h"
#include "error.h"
#include "geno_range.h"
#include "loco_pred.h"
#include "exit_status.h"
#include "phases.h"
#include "rmath.h"

#ifndef KORVALINE_SOURCE_DATE
// The build can define the date on the compiler's command line; without it the banner prints
// "unknown".
#define KORVALINE_SOURCE_DATE "unknown"
#endif

namespace {

const char* const program_name = "KORVALINE";
const char* const program_version = "0.97";

// text_list: one value or more, every following argument up to the next
// one that starts with "--" (so that a shell glob can name many files).
enum class arg_kind { none, text, text_list, integer, real, two_integers, thread_count };

// The value(s) of one option as read from the command line.
struct option_value {
  std::string text;
  // Integer and thread_count options use i[0] alone; two_integers fills both.
  int i[2] = {0, 0};
  double d = 0;
};

// What the program does instead of a run. requested_stop looks for it ahead of the scan, and
// scan_arguments acts on it after the option's apply.
enum class stop_action { none, help, version };

// One row of the table. Rows are filled by position, so a row that needs default_of or refused
// must also spell out the members before it, as nullptr and stop_action::none. The function
// pointers accept only lambdas that capture nothing; what they need comes through their arguments.
struct option_def {
  const char* name;      // without the leading "--"
  arg_kind kind;
  // Only print_usage reads this text. The scan goes by kind alone, so the two have to agree: a
  // two_integers option shows two words, such as "I1 I2".
  const char* value;     // how --help shows the value
  const char* help;      // one line for --help
  // Starts with the option's name, because the scan puts "command line argument --" in front of
  // it. It is nullptr for options without a value, so their apply has to return true: on false the
  // scan would append this pointer to a string.
  const char* bad_value; // message when the value is missing or not acceptable
  // Stores the value; false when it is out of range (bad_value is then reported).
  bool (*apply)(run_state&, const option_value&);
  // Set for --sim-seed alone, which is echoed as "--seed S1 S2".
  const char* echo_name = nullptr;  // the echo line uses this name when set
  stop_action stop = stop_action::none;
  // What the run does without the option, for --help ("default X", shown in
  // parentheses), read from a run state that no option has touched; nullptr:
  // none shown.
  std::string (*default_of)(const run_state&) = nullptr;
  // A value of the option's form that is refused with a message of its own
  // (non-empty) rather than bad_value; nullptr: none is.
  std::string (*refused)(const option_value&) = nullptr;
};

// First half of the message for a bad value: with the row of --geno it reads "command line
// argument --geno requires genotype filename".
const std::string req = "command line argument --";

// The options in the order in which an argument is compared with them.
const std::vector<option_def>& option_table() {
  // Built on the first call and never changed, so the pointers that find_option returns into it
  // stay valid for the whole run. Names are compared in full and no two are equal, which leaves
  // the order to matter only for the listing of --help.
  static const std::vector<option_def> table = {
      {"geno", arg_kind::text_list, "FILE...",
       "genotype files (.gen plain or gzip, BGEN, VCF/BCF), scanned in order",
       "geno requires genotype filename",
       [](run_state& s, const option_value& v) { s.cfg.geno_files.push_back(v.text); return true; }},
      {"sample", arg_kind::text, "FILE", "Oxford sample file: identifiers of the .gen/BGEN individuals",
       "sample requires sample filename",
       [](run_state& s, const option_value& v) { s.cfg.sample_file = v.text; return !v.text.empty(); }},
      {"sample-override", arg_kind::none, "",
       "use the --sample identifiers even where a BGEN file's own differ", nullptr,
       [](run_state& s, const option_value&) { s.cfg.sample_override = true; return true; }},
      {"vcf-field", arg_kind::text, "GP|DS", "VCF/BCF field read",
       "vcf-field requires GP or DS",
       [](run_state& s, const option_value& v) {
         // The comparison is exact, so "gp" is refused.
         if (v.text != "GP" && v.text != "DS") return false;
         s.cfg.vcf_field = v.text; return true; },
       nullptr, stop_action::none,
       [](const run_state& s) -> std::string {
         // An empty field name means that the choice is left to what the file declares, and the
         // help text says so in words.
         return "default " + (s.cfg.vcf_field.empty() ? std::string("GP when declared, else DS") : s.cfg.vcf_field);
       }},
      {"id-delim", arg_kind::text, "C", "split a VCF/BGEN identifier at its first C into FID and IID",
       "id-delim requires one character",
       [](run_state& s, const option_value& v) {
         // size() counts bytes, so a character that takes several bytes in UTF-8 is refused like a
         // longer text.
         if (v.text.size() != 1 || v.text[0] == '\0') return false;
         s.cfg.id_delim = v.text[0]; return true; }},
      {"range", arg_kind::text, "CHR[:FROM-TO]",
       "scan only the markers in this range (CHR, CHR:FROM-TO, CHR:FROM-, CHR:-TO); repeat for more",
       "range requires CHR, CHR:FROM-TO, CHR:FROM- or CHR:-TO",
       [](run_state& s, const option_value& v) {
         // Parsed into a local first, so that a range that fails leaves the list as it was. Each
         // use of the option adds one range.
         geno_range r;
         if (parse_range(v.text, r) != range_text::ok) return false;
         s.cfg.ranges.push_back(r); return true; },
       nullptr, stop_action::none, nullptr,
       [](const option_value& v) -> std::string {
         // Parses the text a second time only to tell a reversed range from other errors:
         // "1:200-100" gets this message, while a text that is no range at all returns "" here and
         // falls through to bad_value.
         geno_range r;
         if (parse_range(v.text, r) != range_text::reversed) return std::string();
         return "--range [ " + v.text + " ] runs backwards: its start is after its end";
       }},
      {"pred", arg_kind::text, "FILE",
       "leave-one-chromosome-out predictions: FILE lists each trait's prediction file (docs/loco.md)",
       "pred requires the list file of the prediction files",
       [](run_state& s, const option_value& v) { s.cfg.pred_list = v.text; return !v.text.empty(); }},
      {"pred-skip-missing-chr", arg_kind::none, "",
       "with --pred, pass over (and count) the markers of a chromosome without predictions", nullptr,
       [](run_state& s, const option_value&) { s.cfg.pred_skip_missing_chr = true; return true; }},
      {"chr", arg_kind::text, "CHR", "the chromosome of every marker of the .gen files (for --pred and --sumstats)",
       "chr requires a chromosome name",
       [](run_state& s, const option_value& v) { s.cfg.chr = v.text; return !v.text.empty(); }},
      {"only", arg_kind::text, "FILE", "analyse only the markers whose rsid is listed in FILE",
       "only requires inclusion list filename",
       [](run_state& s, const option_value& v) { s.sw.only = true; s.sw.only_file = v.text; return true; }},
      {"loci", arg_kind::text, "FILE", "marker-to-locus list for the multi-marker scan",
       "loci requires inclusion list filename",
       [](run_state& s, const option_value& v) { s.sw.loci = true; s.sw.loci_file = v.text; return true; }},
      {"pheno", arg_kind::text, "FILE", "phenotype file (required); data lines have the header's field count",
       "pheno requires phenotype filename",
       [](run_state& s, const option_value& v) { s.cfg.pheno_file = v.text; return true; }},
      {"npheno", arg_kind::text, "NAME|NUM", "phenotype column, by name or data-column number",
       "npheno requires value",
       [](run_state& s, const option_value& v) { s.cfg.npheno = v.text; s.cfg.npheno_set = true; return true; },
       nullptr, stop_action::none, [](const run_state& s) { return "default " + s.cfg.npheno; }},
      {"npheno-list", arg_kind::text, "SEL,SEL...",
       "several traits in one pass, each selected as by --npheno; one results file each",
       "npheno-list requires column names or numbers separated by commas",
       [](run_state& s, const option_value& v) {
         // Collected in a local list and moved into the settings at the end, so a refused text
         // stores nothing. A second --npheno-list replaces the first one instead of adding to it.
         std::vector<std::string> list;
         std::size_t from = 0;
         for (;;) {
           const std::size_t comma = v.text.find(',', from);
           // The piece from `from` up to the next comma or the end: "1,bmi" gives "1" with from =
           // 0, then "bmi" with from = 2.
           const std::string sel = v.text.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
           // An empty selector refuses the whole list. This covers "", ",a", "a,,b" and "a,":
           // after the last comma, from equals the length and substr returns an empty string.
           if (sel.empty()) return false;
           list.push_back(sel);
           if (comma == std::string::npos) break;
           from = comma + 1;
         }
         s.cfg.npheno_list = std::move(list);
         return true; }},
      {"npheno-all", arg_kind::none, "", "every data column that is not a covariate is a trait", nullptr,
       [](run_state& s, const option_value&) { s.cfg.npheno_all = true; return true; }},
      {"pheno-id-cols", arg_kind::integer, "N",
       "reserved columns that lead the phenotype file: 2 for FID IID trait... (PLINK 2, REGENIE)",
       "pheno-id-cols requires an integer of 2 or more",
       [](run_state& s, const option_value& v) {
         // The first two columns are taken by identifiers, so a smaller number could not describe
         // the file.
         if (v.i[0] < 2) return false;
         s.cfg.pheno_id_cols = v.i[0]; return true; },
       nullptr, stop_action::none,
       [](const run_state& s) { return "default " + std::to_string(s.cfg.pheno_id_cols); }},
      {"ooops-line", arg_kind::none, "", "the phenotype file has a second header line to skip", nullptr,
       [](run_state& s, const option_value&) { s.cfg.ooops_line = true; return true; }},
      {"missing-code", arg_kind::text, "CODE", "phenotype or covariate field CODE means missing (besides NA)",
       "missing-code requires numerical value",
       [](run_state& s, const option_value& v) {
         // The code is kept as text, just as it was typed; nothing here checks that it is a
         // number.
         s.cfg.missing_code_set = true; s.cfg.missing_code = v.text; return true; }},
      {"snptest", arg_kind::none, "", "same as --ooops-line --missing-code -9", nullptr,
       [](run_state& s, const option_value&) {
         // Sets the same fields as the two options it stands for, so when --missing-code is also
         // given, the later of the two on the command line decides the code.
         s.cfg.ooops_line = true; s.cfg.missing_code_set = true; s.cfg.missing_code = "-9"; return true; }},
      {"exclude", arg_kind::text, "FILE", "leave out the individuals whose FID or IID is listed in FILE",
       "exclude requires exclusion list filename",
       [](run_state& s, const option_value& v) {
         s.cfg.exclude_set = true; s.cfg.exclude_file = v.text; return true; }},
      {"ignore-ties", arg_kind::none, "", "do not warn about identical phenotype values", nullptr,
       [](run_state& s, const option_value&) { s.cfg.ignore_ties = true; return true; }},
      {"out", arg_kind::text, "FILE", "results file (required)",
       "out requires output filename",
       [](run_state& s, const option_value& v) { s.cfg.out_file = v.text; return true; }},
      {"sumstats", arg_kind::text, "FILE",
       "summary statistics of one test in the GWAS-SSF layout (tab-separated; .gz: BGZF and a tabix index)",
       "sumstats requires output filename",
       [](run_state& s, const option_value& v) {
         // The switch follows the file name, so that an empty name both leaves the output off and
         // reports the error.
         s.sw.sumstats = !v.text.empty(); s.sw.sumstats_file = v.text; return s.sw.sumstats; }},
      {"sumstats-test", arg_kind::text, "NAME", "the test --sumstats writes, as the results file names it",
       "sumstats-test requires a test name such as normal.mean",
       [](run_state& s, const option_value& v) { s.sw.sumstats_test = v.text; return !v.text.empty(); },
       nullptr, stop_action::none,
       [](const run_state&) -> std::string { return "default: the first test of the run"; }},
      {"log", arg_kind::text, "FILE", "copy every console line (both streams, in order) to FILE",
       "log requires log filename",
       [](run_state& s, const option_value& v) { s.cfg.log_file = v.text; return !v.text.empty(); }},
      {"copy", arg_kind::text, "FILE", "copy the genotype data of the analysed individuals to FILE",
       "copy requires copyfile filename",
       [](run_state& s, const option_value& v) { s.sw.copy = true; s.sw.copy_file = v.text; return true; }},
      {"copy-calls", arg_kind::none, "", "the copy holds called genotypes", nullptr,
       [](run_state& s, const option_value&) { s.sw.copy_calls = true; return true; }},
      {"copy-dose", arg_kind::none, "", "the copy holds expected dosages", nullptr,
       [](run_state& s, const option_value&) { s.sw.copy_dose = true; return true; }},
      {"no-progress", arg_kind::none, "", "do not show progress lines during the scan", nullptr,
       [](run_state& s, const option_value&) { s.cfg.progress = false; return true; }},
      {"no-normal", arg_kind::none, "", "skip the tests on the residual (normal) phenotype", nullptr,
       [](run_state& s, const option_value&) { s.sw.normal = false; return true; }},
      {"mixture", arg_kind::integer, "K", "also test with a K-component normal mixture for the residuals",
       "mixture requires integer >1 value",
       [](run_state& s, const option_value& v) {
         if (v.i[0] < 1) return false;
         s.sw.mixture = true; s.sw.mixture_components = v.i[0]; return true; }},
      {"mix-hint", arg_kind::text, "FILE", "start the mixture fit from the parameters in FILE",
       "mix-hint requires filename",
       [](run_state& s, const option_value& v) {
         s.cfg.mix_hint_set = true; s.cfg.mix_hint_file = v.text; return true; }},
      {"mix-centered", arg_kind::none, "", "fit the mixture with its mean held at zero", nullptr,
       [](run_state& s, const option_value&) { s.sw.mix_centered = true; return true; }},
      {"qqnormal", arg_kind::none, "", "also test the quantile-normalised residual phenotype", nullptr,
       [](run_state& s, const option_value&) { s.cfg.qqnormal = true; s.sw.qqnormal = true; return true; }},
      {"compute-MAF", arg_kind::none, "", "write the minor allele frequency of each marker", nullptr,
       [](run_state& s, const option_value&) { s.sw.compute_maf = true; return true; }},
      {"compute-rSqHat", arg_kind::none, "", "write the imputation-quality ratio of each marker", nullptr,
       [](run_state& s, const option_value&) { s.sw.compute_rsqhat = true; return true; }},
      {"compute-alphaHat", arg_kind::none, "", "write the genotype-uncertainty summary of each marker", nullptr,
       [](run_state& s, const option_value&) { s.sw.compute_alphahat = true; return true; }},
      {"compute-counts", arg_kind::none, "",
       "write the count of individuals with genotype information and their B allele frequency",
       nullptr,
       [](run_state& s, const option_value&) { s.sw.compute_counts = true; return true; }},
      {"test-HW", arg_kind::none, "", "write the Hardy-Weinberg exact test p-value of each marker", nullptr,
       [](run_state& s, const option_value&) { s.sw.test_hw = true; return true; }},
      {"method-call", arg_kind::none, "", "test on best-guess (called) genotypes", nullptr,
       [](run_state& s, const option_value&) { s.sw.method_call = true; return true; }},
      {"method-mean", arg_kind::none, "", "test on expected dosages (least squares)", nullptr,
       [](run_state& s, const option_value&) { s.sw.method_mean = true; return true; }},
      {"method-score", arg_kind::none, "", "score test that accounts for genotype uncertainty", nullptr,
       [](run_state& s, const option_value&) { s.sw.method_score = true; return true; }},
      {"method-ML", arg_kind::none, "", "maximum-likelihood (EM) likelihood-ratio test", nullptr,
       [](run_state& s, const option_value&) { s.sw.method_ml = true; return true; }},
      {"method-MCMC", arg_kind::none, "", "Gibbs-sampling test (needs --sim-num)", nullptr,
       [](run_state& s, const option_value&) { s.sw.method_mcmc = true; return true; }},
      {"method-multiSNP", arg_kind::none, "", "joint regression of the markers of each locus (needs --loci)", nullptr,
       [](run_state& s, const option_value&) { s.sw.method_multisnp = true; return true; }},
      {"adjust-dosage", arg_kind::none, "",
       "mean test: regress the covariates out of the dosage too (joint model)", nullptr,
       [](run_state& s, const option_value&) { s.sw.adjust_dosage = true; return true; }},
      {"log10p", arg_kind::none, "", "write every p-value column as -log10 p (columns named .log10p)",
       nullptr,
       [](run_state& s, const option_value&) { s.sw.log10p = true; return true; }},
      {"call-thresh", arg_kind::real, "X", "calling threshold for best-guess genotypes",
       "call-thresh requires numerical value",
       [](run_state& s, const option_value& v) { s.sw.call_thresh = v.d; return true; },
       nullptr, stop_action::none, [](const run_state& s) { return "default " + console::num(s.sw.call_thresh); }},
      {"test-beta", arg_kind::real, "X", "simulate phenotypes with marker effect X and test them",
       "test-beta requires numerical value",
       [](run_state& s, const option_value& v) { s.sw.test_beta = true; s.sw.test_beta_value = v.d; return true; }},
      {"perm-Besag-Clifford", arg_kind::two_integers, "I1 I2",
       "sequential permutation p-values: stop after I1 hits or I2 permutations",
       "perm-Besag-Clifford requires integers 0 < I1 <= I2",
       [](run_state& s, const option_value& v) {
         if (v.i[0] < 1 || v.i[1] <= v.i[0]) return false;
         s.sw.besag_clifford = true; s.sw.bc_hits = v.i[0]; s.sw.bc_max = v.i[1]; return true; }},
      {"perm-verbose", arg_kind::integer, "N", "permutation p-values from N permutations per marker",
       "perm-verbose requires integer value",
       [](run_state& s, const option_value& v) {
         if (v.i[0] < 1) return false;
         s.sw.perm_verbose = true; s.sw.perm_count = v.i[0]; return true; }},
      {"threads", arg_kind::thread_count, "N",
       "threads of the single-marker scan, 1 to 1024",
       "threads requires an integer from 1 to 1024",
       [](run_state& s, const option_value& v) { s.sw.threads = v.i[0]; return true; },
       nullptr, stop_action::none,
       [](const run_state& s) -> std::string {
         // 0 stands for the CPUs the process may run on.
         return s.sw.threads == 0 ? std::string("default: the CPUs this process may run on; 1: one thread")
                                  : "default " + std::to_string(s.sw.threads);
       }},
      {"sim-num", arg_kind::integer, "N", "number of simulations per marker of the MCMC test",
       "sim-num requires integer value",
       [](run_state& s, const option_value& v) {
         // Values below 1 are refused here, so a sim_num below 1 in combination_check means that
         // the option was not given.
         if (v.i[0] < 1) return false;
         s.sw.sim_num = v.i[0]; return true; }},
      {"sim-seed", arg_kind::two_integers, "S1 S2", "seeds of the random number generator",
       "sim-seed requires two integer values",
       [](run_state& s, const option_value& v) {
         // Both seeds must be positive, which also makes their later conversion to unsigned int
         // keep the value.
         if (v.i[0] < 1 || v.i[1] < 1) return false;
         s.sw.sim_seed[0] = v.i[0]; s.sw.sim_seed[1] = v.i[1]; return true; },
       "seed", stop_action::none,
       [](const run_state& s) {
         return "default " + std::to_string(s.sw.sim_seed[0]) + " " + std::to_string(s.sw.sim_seed[1]);
       }},
      {"method-binary", arg_kind::real, "X", "logistic test of the trait split into phenotype >= X and below",
       "method-binary requires numerical value",
       [](run_state& s, const option_value& v) {
         // The threshold has a switch of its own because any number, 0 included, is a possible
         // threshold and none could stand for "not asked for".
         s.sw.method_binary = true; s.sw.binary_threshold = v.d; return true; }},
      {"firth", arg_kind::none, "",
       "binary test: Firth fit where the logistic p < --firth-threshold or the fit fails", nullptr,
       [](run_state& s, const option_value&) { s.sw.firth = true; return true; }},
      {"firth-threshold", arg_kind::real, "P", "logistic p below which --firth applies; 1: every marker",
       "firth-threshold requires numerical value 0 < P <= 1",
       [](run_state& s, const option_value& v) {
         // Written as a negated condition so that a NaN, for which every comparison is false,
         // would be refused as well.
         if (!(v.d > 0 && v.d <= 1)) return false;
         // The _set flag records that the option was typed, even with the default value, so that
         // combination_check can refuse it when --firth is absent.
         s.sw.firth_threshold = v.d; s.sw.firth_threshold_set = true; return true; },
       nullptr, stop_action::none,
       [](const run_state& s) { return "default " + console::num(s.sw.firth_threshold); }},
      {"spa", arg_kind::none, "",
       "binary test: saddle-point p where the logistic p < --spa-threshold or the fit fails", nullptr,
       [](run_state& s, const option_value&) { s.sw.spa = true; return true; }},
      {"spa-threshold", arg_kind::real, "P", "logistic p below which --spa applies; 1: every marker",
       "spa-threshold requires numerical value 0 < P <= 1",
       [](run_state& s, const option_value& v) {
         if (!(v.d > 0 && v.d <= 1)) return false;
         // As with --firth-threshold, the flag lets combination_check tell a typed threshold from
         // the default.
         s.sw.spa_threshold = v.d; s.sw.spa_threshold_set = true; return true; },
       nullptr, stop_action::none,
       [](const run_state& s) { return "default " + console::num(s.sw.spa_threshold); }},
      {"method-interaction", arg_kind::none, "", "marker-by-covariate interaction test (needs --ncovar)", nullptr,
       [](run_state& s, const option_value&) { s.sw.method_interaction = true; return true; }},
      {"method-robust", arg_kind::none, "", "robust variance for the interaction test", nullptr,
       [](run_state& s, const option_value&) { s.sw.method_robust = true; return true; }},
      {"ncovar", arg_kind::text, "NAME|NUM", "covariate column, by name or data-column number; repeat for more",
       "ncovar requires value",
       [](run_state& s, const option_value& v) { s.cfg.ncovar.push_back(v.text); return true; }},
      {"method-poe", arg_kind::none, "", "parent-of-origin variance test", nullptr,
       [](run_state& s, const option_value&) { s.sw.method_poe = true; return true; }},
      {"help", arg_kind::none, "", "show this summary and stop", nullptr,
       [](run_state&, const option_value&) { return true; }, nullptr, stop_action::help},
      {"version", arg_kind::none, "", "show the program version and stop", nullptr,
       [](run_state&, const option_value&) { return true; }, nullptr, stop_action::version},
  };
  return table;
}

const char* const usage_line = "# usage: korvaline --pheno FILE --out FILE [--geno FILE ...] [options]";

// One line per option; the defaults come from a run state no option has set,
// so that the summary cannot disagree with what a run does.
void print_usage() {
  console::line(usage_line);
  console::line("#");
  // A separate, untouched state: the settings of the actual command line must not show up as
  // defaults.
  const run_state fresh{};
  for (const auto& o : option_table()) {
    std::string left = std::string("--") + o.name;
    if (o.kind != arg_kind::none) left += std::string(" ") + o.value;
    // Pads the left column to 28 characters so that the descriptions line up. A longer entry is
    // not cut; its description just starts further to the right.
    if (left.size() < 28) left.resize(28, ' ');
    std::string line = "#   " + left + " " + o.help;
    if (o.default_of) line += " (" + o.default_of(fresh) + ")";
    console::line(line);
  }
  console::line("#");
}

const option_def* find_option(const std::string& arg) {
  // Fewer than three characters cannot hold "--" and a name, so a lone "--" is not an option.
  if (arg.size() < 3 || arg.compare(0, 2, "--") != 0) return nullptr;
  // Everything after the dashes has to match a name, upper and lower case included:
  // "--out=res.txt" looks for an option called "out=res.txt" and finds none.
  const std::string name = arg.substr(2);
  for (const auto& o : option_table())
    if (name == o.name) return &o;
  return nullptr;
}

// --help or --version where the scan would meet it as an option (not as the
// value of another), looked for before anything is printed; none when an
// argument the scan would refuse comes first.
stop_action requested_stop(int argc, char** argv) {
  for (int a = 1; a < argc; ++a) {
    const option_def* def = find_option(argv[a]);
    // The scan stops with an error at an unknown argument, so a --help after it must not hide that
    // error.
    if (!def) return stop_action::none;
    if (def->stop != stop_action::none) return def->stop;
    // The number of words to step over has to match what scan_arguments consumes for the same
    // kind. If they differed, a value could be taken for an option here, or an option for a value.
    int values = 0;
    switch (def->kind) {
      case arg_kind::none: break;
      case arg_kind::text:
      case arg_kind::text_list:
      case arg_kind::integer:
      case arg_kind::real:
      case arg_kind::thread_count: values = 1; break;
      case arg_kind::two_integers: values = 2; break;
    }
    // Too few words are left for the values of this option; the scan will report that.
    if (a + values >= argc) return stop_action::none;
    // Values are passed over unread, so in "--log --help" the second word is the log's file name
    // and does not ask for help.
    a += values;
    // A list takes every following argument up to the next option.
    if (def->kind == arg_kind::text_list)
      while (a + 1 < argc && std::string(argv[a + 1]).compare(0, 2, "--") != 0) ++a;
  }
  return stop_action::none;
}

// The command line's errors are headed "fatal error:".
error_record option_error(std::string words) {
  // Every error made here gets the same class and heading, whether it is reported at once through
  // fail or collected by combination_check.
  return error_record::make(error_class::inconsistent, std::move(words), "fatal error:");
}
void fail(const std::string& words) { report(option_error(words)); }

// Reads one number the way the formatted stream extraction does: leading
// numeric text is used, anything unreadable or out of range fails.
template <typename T>
bool read_number(const std::string& text, T& v) {
  // Extraction stops at the first character that does not fit the type: as an int, "12abc" and
  // "12.7" both give 12, while "abc" and a number too large for an int fail.
  std::istringstream ss(text);
  return static_cast<bool>(ss >> v);
}

// Why `text` is not a thread count ("" when it is one: *v set).
std::string thread_count_fault(const std::string& text, int* v) {
  // Steps over one sign. For an empty text, text[0] is the terminating null character, which is
  // neither sign, so the test is valid before the check for an empty text below.
  std::size_t i = text[0] == '-' || text[0] == '+' ? 1 : 0;
  const std::size_t digits = i;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
  // i == digits means that no digit followed the sign, and i short of the end means that something
  // else came after the digits. So "", "+", "2.5" and "8x" all end here.
  if (text.empty() || i == digits || i != text.size()) return "[ " + text + " ] is not a whole number";
  if (text[0] == '-') return "[ " + text + " ] is below 1";
  // Checked before the conversion so that a very long row of digits cannot overflow: at most six
  // digits reach strtol, and these fit a long.
  if (i - digits > 6) return "[ " + text + " ] is above " + std::to_string(max_scan_threads);
  // The text is known to be digits with at most a leading plus, so strtol reads all of it and its
  // end pointer is not needed.
  const long n = std::strtol(text.c_str(), nullptr, 10);
  if (n < 1) return "[ " + text + " ] is below 1";
  if (n > max_scan_threads) return "[ " + text + " ] is above " + std::to_string(max_scan_threads);
  *v = static_cast<int>(n);
  return std::string();
}

// The scan; returns status_ok, status_fatal or status_stop_ok.
int scan_arguments(int argc, char** argv, run_state& st) {
  // Options are applied from left to right as they are read: a repeated single-valued option
  // overwrites the earlier value, while list-like ones such as --range and --ncovar add to it.
  // Options that depend on each other are judged later, in combination_check, so their order on
  // the command line does not matter.
  for (int a = 1; a < argc; ++a) {
    const std::string arg = argv[a];
    const option_def* def = find_option(arg);
    if (!def) {
      fail("command line argument [ " + arg + " ] not recognised");
      return status_fatal;
    }

    // Fresh for each argument, so no value carries over from the option before.
    option_value v;
    std::string echo;
    bool ok = true;
    switch (def->kind) {
      case arg_kind::none:
        break;
      case arg_kind::text:
        // Any word is accepted as the value, even one that starts with "--"; only its absence is
        // an error here.
        if (a + 1 >= argc) { ok = false; break; }
        v.text = argv[++a];
        echo = " " + v.text;
        break;
      case arg_kind::text_list:
        if (a + 1 >= argc) { ok = false; break; }
        // Every value but the last is applied and echoed here, as if the
        // option were repeated; the last one goes on like any other value.
        while (a + 2 < argc && std::string(argv[a + 2]).compare(0, 2, "--") != 0) {
          v.text = argv[++a];
          // The result is not looked at here. The one list option in the table, --geno, accepts
          // every value.
          def->apply(st, v);
          console::line(std::string("#           --") + def->name + " " + v.text);
        }
        v.text = argv[++a];
        echo = " " + v.text;
        break;
      case arg_kind::integer:
        // ++a is evaluated only when a word is there, because || stops at the first true operand.
        // The echo shows the number as it was read: "3x" is echoed as 3.
        if (a + 1 >= argc || !read_number(argv[++a], v.i[0])) { ok = false; break; }
        echo = " " + std::to_string(v.i[0]);
        break;
      case arg_kind::thread_count: {
        // The whole word, a plain integer in range: "2.5" or "8x" are no
        // thread count, and a thousand threads on one scan are a typing error.
        if (a + 1 >= argc) { ok = false; break; }
        // The reason is added to the general message, and the function returns at once because the
        // common error path below has no place for it.
        const std::string why = thread_count_fault(argv[++a], &v.i[0]);
        if (!why.empty()) {
          fail(req + def->bad_value + ": " + why);
          return status_fatal;
        }
        echo = " " + std::to_string(v.i[0]);
        break;
      }
      case arg_kind::real:
        if (a + 1 >= argc || !read_number(argv[++a], v.d)) { ok = false; break; }
        echo = " " + console::num(v.d);
        break;
      case arg_kind::two_integers:
        // Both words are read by offset and a moves only when both are good, unlike the
        // single-value cases, which step first.
        if (a + 2 >= argc || !read_number(argv[a + 1], v.i[0]) || !read_number(argv[a + 2], v.i[1])) {
          ok = false;
          break;
        }
        a += 2;
        echo = " " + std::to_string(v.i[0]) + " " + std::to_string(v.i[1]);
        break;
    }
    // Asked before apply, so a refused value is not stored, and only when a value was read. An
    // empty reason means no special message; apply then still decides whether the value is good.
    if (ok && def->refused) {
      const std::string why = def->refused(v);
      if (!why.empty()) {
        fail(why);
        return status_fatal;
      }
    }
    // apply is skipped when the value was missing or unreadable; both kinds of failure then share
    // the message below.
    if (ok) ok = def->apply(st, v);
    if (!ok) {
      fail(req + def->bad_value);
      return status_fatal;
    }

    // Reached after apply and before the echo. The separate status tells the caller to end without
    // a run and without an error.
    if (def->stop == stop_action::help) {
      print_usage();
      return status_stop_ok;
    }
    if (def->stop == stop_action::version) {
      console::line(std::string(program_name) + " version " + program_version);
      return status_stop_ok;
    }
    // The echo comes after the value was accepted, so the list on the console shows what was
    // stored; a refused option appears only in its error message.
    console::line(std::string("#           --") + (def->echo_name ? def->echo_name : def->name) + echo);
  }
  return status_ok;
}

bool any_method_or_action(const run_switches& sw) {
  // --method-interaction is not listed: warnings_and_adjustment turns on method_mean for it before
  // asking this function, so such a run still counts as having a method.
  return sw.copy || sw.method_call || sw.method_mean || sw.method_score || sw.method_ml ||
         sw.method_mcmc || sw.method_poe || sw.method_multisnp || sw.method_binary;
}

// Checks the options as a whole; every failed rule is listed before the run ends.
bool combination_check(const run_state& st) {
  const io_spec& c = st.cfg;
  const run_switches& sw = st.sw;
  // Errors are gathered and reported together, so that a user sees all conflicting options in one
  // go. The rules only read the settings; changes are left to warnings_and_adjustment.
  std::vector<error_record> errors;
  if (c.pheno_file.empty())
    errors.push_back(option_error("must set phenotype filename using --pheno command line argument"));
  if (c.out_file.empty())
    errors.push_back(option_error("must set output filename using --out command line argument"));
  if (c.npheno_set && !c.npheno_list.empty())
    errors.push_back(option_error("cannot use both --npheno and --npheno-list"));
  if (c.npheno_set && c.npheno_all)
    errors.push_back(option_error("cannot use both --npheno and --npheno-all"));
  if (!c.npheno_list.empty() && c.npheno_all)
    errors.push_back(option_error("cannot use both --npheno-list and --npheno-all"));
  if (sw.method_mcmc && sw.sim_num < 1)
    errors.push_back(option_error("must set number of simulations using --sim-num command line argument"));
  if (sw.perm_verbose && sw.besag_clifford)
    errors.push_back(option_error("cannot use both --perm-verbose and --perm-Besag-Clifford"));
  if ((sw.perm_verbose || sw.besag_clifford) && sw.test_beta)
    errors.push_back(option_error("cannot use any --perm-XXX with --test-beta"));
  if (sw.method_mcmc && sw.mixture)
    errors.push_back(option_error("cannot use any --method-MCMC with --mixture (sorry!)"));
  // Without the residual phenotype, the mixture or the quantile-normalised version has to supply
  // something to test.
  if (!sw.normal && !sw.mixture && !sw.qqnormal)
    errors.push_back(option_error("cannot use --no-normal without using either --mixture or --qqnormal"));
  if (sw.method_interaction && c.ncovar.empty())
    errors.push_back(option_error(
        "must use --ncovar to set interaction covariate name when using --method-interaction"));
  if (sw.method_interaction && sw.method_binary)
    errors.push_back(option_error("cannot use --method-interaction and --method-binary simultaneously"));
  if (sw.method_robust && !sw.method_interaction)
    errors.push_back(option_error("cannot use --method-robust when NOT using --method-interaction"));
  if (c.pred_skip_missing_chr && c.pred_list.empty())
    errors.push_back(option_error("cannot use --pred-skip-missing-chr when NOT using --pred"));
  if (!c.pred_list.empty() && sw.method_multisnp)
    errors.push_back(option_error("cannot use --pred with --method-multiSNP"));
  // The chromosome name is checked only together with --pred, where it has to match a set of
  // predictions; in other runs --chr may be any text that is not empty.
  if (!c.pred_list.empty() && !c.chr.empty() && loco_chromosome(c.chr.data(), c.chr.size()) == 0)
    errors.push_back(option_error("--chr [ " + c.chr + " ] is not one of 1-22 and X (23), as --pred needs"));
  if (sw.firth && sw.spa) errors.push_back(option_error("cannot use both --firth and --spa"));
  if (sw.firth && !sw.method_binary)
    errors.push_back(option_error("cannot use --firth when NOT using --method-binary"));
  if (sw.spa && !sw.method_binary)
    errors.push_back(option_error("cannot use --spa when NOT using --method-binary"));
  // Uses the _set flag and not the value, since a typed threshold may equal the default.
  if (sw.firth_threshold_set && !sw.firth)
    errors.push_back(option_error("cannot use --firth-threshold when NOT using --firth"));
  if (sw.spa_threshold_set && !sw.spa)
    errors.push_back(option_error("cannot use --spa-threshold when NOT using --spa"));
  if (!sw.sumstats_test.empty() && !sw.sumstats)
    errors.push_back(option_error("cannot use --sumstats-test without --sumstats"));
  if (sw.sumstats && sw.method_multisnp)
    errors.push_back(option_error("cannot use --sumstats with --method-multiSNP: it writes the rows of single-marker tests"));
  if (errors.empty()) return true;
  report(errors);
  return false;
}

// --adjust-dosage changes the dosage of the mean test alone (with its
// permutation and --test-beta forms): every other test asked for is named,
// so that two betas of one marker are not read as the same model.
void warn_adjust_dosage(const run_switches& sw) {
  if (!sw.adjust_dosage) return;
  std::string others;
  // Set when a named test fits the covariates together with the marker; one more line then says
  // that the option is not needed for it.
  bool joint = false;
  // Each switch is paired with the words that name it in the warning. The mixture counts only when
  // the mean test runs too, because only its mean test could be mistaken for one that uses the
  // adjusted dosage.
  const std::pair<bool, const char*> tests[] = {
      {sw.method_call, "--method-call"},
      {sw.method_mean && sw.mixture, "--mixture (its mean test)"},
      {sw.method_score, "--method-score"},
      {sw.method_ml, "--method-ML"},
      {sw.method_mcmc, "--method-MCMC"},
      {sw.method_interaction, "--method-interaction"},
      {sw.method_binary, "--method-binary"},
      {sw.method_poe, "--method-poe"},
      {sw.method_multisnp, "--method-multiSNP"},
  };
  for (const auto& [on, name] : tests) {
    if (!on) continue;
    others += std::string(others.empty() ? "" : " ") + name;
    joint = joint || std::string(name) == "--method-interaction" || std::string(name) == "--method-binary";
  }
  // The option does its work on the mean test and no other test was asked for: nothing to warn
  // about. Without the mean test the warning is given even when the list is empty, with other
  // words.
  if (sw.method_mean && others.empty()) return;
  std::vector<std::string> lines = {
      others.empty() ? std::string("! warning : --adjust-dosage changes nothing without --method-mean")
                     : "! warning : --adjust-dosage does not apply to [ " + others + " ]",
      "!         : it regresses the covariates out of the dosage of the mean test alone",
      "!         : (normal and qqnormal versions, --perm-XXX, --test-beta)"};
  if (joint) lines.push_back("!         : --method-interaction and --method-binary fit the covariates with the marker anyway");
  console::warning(lines);
}

void warnings_and_adjustment(run_state& st) {
  run_switches& sw = st.sw;
  if (st.cfg.geno_files.empty())
    console::warning({"! warning : no genotype filename(s) provided",
                      "!         : use --geno command line argument",
                      "!         :  otherwise, no association analysis will be computed"});
  // This has to come before the two checks below that read method_mean: otherwise
  // --method-interaction alone would be reported as a run without a method, and --adjust-dosage as
  // having no effect.
  if (sw.method_interaction && !sw.method_mean) {
    console::warning({"! warning: using --method-mean because you used --method-interaction"});
    sw.method_mean = true;
  }
  if (!any_method_or_action(sw))
    console::warning({"! warning : no analysis method or action was specified",
                      "!         : use --method-XXX, see documentation for choices of XXX",
                      "!         :  otherwise, only basic summary statistics will be computed"});
  if (sw.method_call && sw.mixture)
    console::warning({"! warning: --method-call does not work with --mixture (sorry!)"});
  // Last, because it reads method_mean, which the interaction rule above may just have turned on.
  warn_adjust_dosage(sw);
}

bool compatibility_check(const run_switches& sw) {
  // Unlike combination_check, this stops at the first conflict. --method-mean is missing from the
  // list because it may be combined, and --method-poe is in it, so a run that asks for both is
  // refused here and does not reach the next test.
  if (sw.method_multisnp && (sw.copy || sw.method_call || sw.method_score || sw.method_ml ||
                             sw.method_mcmc || sw.method_binary || sw.mixture || sw.method_poe)) {
    fail("--method-multiSNP can only be combined with --method-mean OR --qqnormal (sorry!)");
    return false;
  }
  // The same rule for the parent-of-origin test, with --method-mean again left out of the list.
  if (sw.method_poe && (sw.copy || sw.method_call || sw.method_score || sw.method_ml ||
                        sw.method_mcmc || sw.method_binary || sw.method_multisnp || sw.mixture)) {
    fail("--method-poe can only be combined with --method-mean  OR --qqnormal (sorry!)");
    return false;
  }
  return true;
}

void announcements(const run_state& st) {
  const run_switches& sw = st.sw;
  console::line("#");
  // Counts the names given on the command line; no file has been opened for this number.
  console::line("# expecting to process [ " + std::to_string(st.cfg.geno_files.size()) +
                " ] genotype files");
  if (sw.method_call) {
    console::line("# running analysis using calling method (best guess genotypes)");
    console::line("#    using calling threshold [ " + console::num(sw.call_thresh) + " ]");
  }
  if (sw.method_mean) console::line("# running analysis using mean method (expected genotype dosages)");
  if (sw.method_score) console::line("# running analysis using score method (quadratic approximation)");
  if (sw.method_ml) console::line("# running analysis using MLE/LRT method");
  if (sw.method_mcmc) {
    console::line("# running analysis using Markov chain Monte Carlo simulations");
    console::line("#    using [ " + std::to_string(sw.sim_num) + " ] simulations per SNP");
  }
  if (sw.method_multisnp) console::line("# running multi-SNP analysis using mean method");
  if (sw.method_interaction) console::line("# running interaction analysis using mean method");
  if (sw.method_robust) console::line("# using robust method to estimate variance-covariance matrix");
  if (sw.method_binary) console::line("# running binary analysis using logistic mean method");
  // A threshold of 1 sends every marker to the fallback.
  auto where = [](double threshold) {
    // With a threshold of 1 the words "where p < 1" would be misleading, so the text says "every
    // marker"; 0.05, for example, gives the condition with its number.
    return threshold >= 1 ? std::string(" on every marker")
                          : " where the logistic p < [ " + console::num(threshold) +
                                " ] or the logistic fit fails";
  };
  if (sw.firth) console::line("#    with Firth regression" + where(sw.firth_threshold));
  if (sw.spa) console::line("#    with the saddle-point approximation" + where(sw.spa_threshold));
  if (sw.method_poe) console::line("# running parent-of-origin test using mean method");
  // The line is limited to runs with a method that draws random numbers, although the generator is
  // seeded in all of them.
  if (sw.method_mcmc || sw.besag_clifford || sw.perm_verbose || sw.mixture)
    console::line("# seeded random number generator using [ " + std::to_string(sw.sim_seed[0]) + " " +
                  std::to_string(sw.sim_seed[1]) + " ]");
}

}  // namespace

int answer_without_run(int argc, char** argv) {
  // Decides before the banner whether there is anything to run. The first of --help and --version
  // on the command line wins.
  switch (requested_stop(argc, argv)) {
    case stop_action::help:
      print_usage();
      return status_ok;
    case stop_action::version:
      console::line(std::string(program_name) + " version " + program_version);
      return status_ok;
    case stop_action::none:
      break;
  }
  // -1 is no exit status: it tells the caller to go on with the normal start. Only an empty
  // command line gets past this point, and it ends with a short usage note and a failure status.
  if (argc > 1) return -1;
  console::line(usage_line);
  console::line("# korvaline --help lists the options");
  return status_fatal;
}

void print_banner(const char* argv0) {
  const std::string rule(60, '#');
  console::line("");
  console::line(rule);
  console::line("#");
  console::line(std::string("# ") + program_name + " version " + program_version);
  console::line("# written by the KORVALINE developers");
  console::line("# report problems at the project's issue tracker");
  console::line(std::string("# source code last modified on ") + KORVALINE_SOURCE_DATE);
  // __TIME__ and __DATE__ are fixed when this source file is compiled, so a build that recompiles
  // only other files still shows the older time.
  console::line(std::string("# compiled at ") + __TIME__ + " on " + __DATE__);
  console::line("#");
  console::line(rule);
  console::line("#");
  console::line(std::string("# program ") + argv0 + " running");
  console::line("# with following command line arguments:");
  console::line("#");
}

int parse_command_line(int argc, char** argv, run_state& st) {
  // The order of the steps below matters. The scan comes first because the name of the log file is
  // itself an option; messages from the scan are therefore printed before the log is opened.
  int s = scan_arguments(argc, argv, st);
  if (s != status_ok) return s;
  // From here on the log (when asked for) follows the console.
  if ((s = open_run_log(st)) != status_ok) return s;
  // Runs on the settings as the user gave them, before warnings_and_adjustment changes any, so
  // that an error speaks only of options that were typed.
  if (!combination_check(st)) return status_fatal;
  warnings_and_adjustment(st);
  if (!compatibility_check(st.sw)) return status_fatal;
  // Only after the adjustment and both checks, so that the test is chosen from the final set of
  // switches; a --method-interaction run has its mean test turned on by then.
  if (st.sw.sumstats && (s = choose_sumstats_test(st)) != status_ok) return s;
  // Printed last, once every check has passed, so that a refused command line does not announce
  // analyses that will not run.
  announcements(st);
  // Seeded in every run, so that the same arguments always draw the same numbers.
  set_seed(static_cast<unsigned int>(st.sw.sim_seed[0]), static_cast<unsigned int>(st.sw.sim_seed[1]));
  return status_ok;
}
