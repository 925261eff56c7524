// Inputs that ran with status 0 on the wrong data or on none: a sample file
// that disagrees with a BGEN file's identifiers, chromosome names and
// --range forms, a phenotype file laid out FID IID trait..., a case/control
// trait with a missing-value code among its values. Each case: the files, the arguments, the exit
// status, the exact message block (on standard output for a run that
// succeeds, the whole of standard error for one that fails) and the rows of
// the results file (-1: no results file).
#include <string>
#include <vector>

#include "cli_fixture.h"

namespace {

using strings = std::vector<std::string>;

// The tables below fill this struct by position, so the order of the fields is part of every case:
// a new field belongs at the end with a default, as absent has, or the existing rows would shift.
// A row that leaves out its last value gets an empty absent and skips that check.
struct input_case {
  const char* name;
  strings files;      // name, content pairs written into the work directory
  strings args;       // "@x" stands for the fixture sources/x; --out res --no-progress added
  int status;
  std::string block;  // "" for none
  long rows;          // -1: no results file
  // Searched for on standard output whatever the exit status. Unlike args and block, its text is
  // used as written, with no "@x" expansion.
  std::string absent = "";  // a text standard output must not hold
};

// Both the arguments and the expected messages get their paths from here, so a message that quotes
// a file name is compared with the very path the program was given.
std::string src(const std::string& name) { return cli::fixture("sources/" + name); }

// Each case gets a work directory of its own, so no file of one case, res included, can be seen by
// the next. The checks are EXPECT, not ASSERT: a failing case is reported by its name and the
// remaining ones still run.
void run_cases(const std::vector<input_case>& cases) {
  for (const input_case& c : cases) {
    cli::work_dir dir;
    // Names stand at even places and contents at odd ones. Testing i + 1 rather than subtracting
    // from the size keeps an empty list from wrapping the unsigned count, and a last name without
    // content is not written.
    for (std::size_t i = 0; i + 1 < c.files.size(); i += 2) dir.write(c.files[i], c.files[i + 1]);
    strings args = {"--out", "res", "--no-progress"};
    std::string block = c.block;
    // Only a leading "@" with something after it is replaced: "@full.pheno" becomes the path of
    // sources/full.pheno, while a lone "@" passes through unchanged.
    for (const std::string& a : c.args) args.push_back(a.size() > 1 && a[0] == '@' ? src(a.substr(1)) : a);
    // A placeholder in a block runs to the next space, not to a bracket or line end, which is why
    // the messages write "[ @all_gp.bcf ]" with a space before the bracket. In "# [ @all_gp.bcf ]
    // : 6" at is 4 and e is 15, so the ten characters after the "@" name the fixture. The search
    // then starts again from the front, for blocks that name several files.
    for (std::size_t at; (at = block.find("@")) != std::string::npos;) {
      const std::size_t e = block.find(' ', at);
      block.replace(at, e - at, src(block.substr(at + 1, e - at - 1)));
    }
    const cli::result r = cli::run_in(dir, args);
    EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.err;
    // An empty block means no check only when the run should succeed. For a run that should fail
    // it would demand that standard error be empty.
    if (c.status != 0) {
      EXPECT_EQ(r.err, block) << c.name;
    } else if (!block.empty()) {
      EXPECT_NE(r.out.find(block), std::string::npos) << c.name << "\n" << r.out;
    }
    if (!c.absent.empty()) {
      EXPECT_EQ(r.out.find(c.absent), std::string::npos) << c.name << "\n" << r.out;
    }
    // Rows of 0 and -1 are different claims: 0 wants a results file with its header line alone, -1
    // wants the run to have stopped without leaving one.
    if (c.rows < 0) {
      EXPECT_FALSE(cli::fs::exists(dir.path() / "res")) << c.name;
    } else {
      // One line is the header. The size is made signed before the subtraction, so a results file
      // without lines counts as -1 and fails the case instead of wrapping to a huge number.
      EXPECT_EQ(static_cast<long>(cli::lines(dir.read("res")).size()) - 1, c.rows) << c.name;
    }
  }
}

// Four individuals; three markers at 100, 200 and 300 on the chromosome
// given.
const std::string four = "FID IID missing y\na a 0 1.2\nb b 0 0.3\nc c 0 2.2\nd d 0 -0.5\n";
// Each marker has twelve probabilities, three for each of the individuals a, b, c and d in four,
// in that order. In rs1 they read 1 0 0, 0 1 0, 0 0 1, 0 1 0, that is 0, 1, 2 and 1 copies of the
// second allele. A phenotype file with another number of individuals needs genotype lines of its
// own.
std::string gen_on(const std::string& chrom) {
  std::string g;
  // The leading space of each literal parts the chromosome from the identifier: "chr22" gives
  // "chr22 rs1 100 A G ...".
  for (const char* l : {" rs1 100 A G 1 0 0 0 1 0 0 0 1 0 1 0\n", " rs2 200 A G 0 1 0 1 0 0 0 1 0 0 0 1\n",
                        " rs3 300 C T 0 0 1 0 1 0 1 0 0 0 1 0\n"})
    g += chrom + l;
  return g;
}

}  // namespace

// Chromosome names must match with or without chr, in either case, and with X equal to 23, whether
// the file is text, indexed or read without an index. Both ends of a range count: 22:100-200 keeps
// the markers at 100 and 200 and drops the one at 300.
TEST(Inputs, ChromosomeNamesAndRanges) {
  const strings mean = {"--pheno", "p", "--geno", "g", "--method-mean"};
  auto with = [&](strings more) {
    strings a = mean;
    a.insert(a.end(), more.begin(), more.end());
    return a;
  };
  // "--geno" has to stay last, because on() appends the genotype file right behind it and the
  // case's own options after that.
  const strings sources = {"--pheno", "@full.pheno", "--id-delim", "_", "--method-mean", "--geno"};
  auto on = [&](const std::string& file, strings more) {
    strings a = sources;
    a.push_back(file);
    a.insert(a.end(), more.begin(), more.end());
    return a;
  };
  // Shared by the indexed BCF and the file read without an index, so both ways of reading must
  // give the same text. The closing "!" line directly after the chromosomes also rules out a count
  // of markers read, which the text file's warning does have.
  const std::string none_in_bcf =
      "!\n! warning : no marker of the genotype files lies in the --range ranges: none was scanned\n"
      "!         : chromosomes of the ranges: [ chr5 ]\n"
      "!         : chromosomes of the genotype files: [ 1 2 ]\n!\n";
  // Several ranges add up: chrX:1-100 takes the marker at 100 and X:300-300 the one at 300, giving
  // 2 rows. A single position is written as a range with equal ends, since 22:300 is refused. A
  // range that matches nothing is a warning with status 0 and a results file without rows. The two
  // malformed ranges name no input files, so their message must come before any complaint about
  // those.
  const std::vector<input_case> cases = {
      {"a file of 22 and a range on chr22", {"p", four, "g", gen_on("22")}, with({"--range", "chr22:150-300"}), 0,
       "# [ g ] : 2 markers in the --range ranges\n", 2},
      {"a file of chr22 and a range on 22", {"p", four, "g", gen_on("chr22")}, with({"--range", "22:100-200"}), 0,
       "# [ g ] : 2 markers in the --range ranges\n", 2},
      {"Chr22 against CHR22, the whole chromosome", {"p", four, "g", gen_on("Chr22")}, with({"--range", "CHR22"}), 0,
       "# [ g ] : 3 markers in the --range ranges\n", 3},
      {"from a position on", {"p", four, "g", gen_on("22")}, with({"--range", "22:200-"}), 0, "", 2},
      {"up to a position", {"p", four, "g", gen_on("22")}, with({"--range", "22:-100"}), 0, "", 1},
      {"X, 23 and chrX", {"p", four, "g", gen_on("23")}, with({"--range", "chrX:1-100", "--range", "X:300-300"}), 0,
       "", 2},
      {"a text file with nothing in range names its chromosomes", {"p", four, "g", gen_on("chr22")},
       with({"--range", "21"}), 0,
       "!\n! warning : no marker of the genotype files lies in the --range ranges: none was scanned\n"
       "!         : chromosomes of the ranges: [ 21 ]\n"
       "!         : chromosomes of the genotype files: [ chr22 ]\n"
       "!         : [ 3 ] markers read, none of them in range\n!\n",
       0},
      {"a range written chr1 through the index of a BCF of 1", {}, on("@all_gp.bcf", {"--range", "chr1:1500-2000"}), 0,
       "# [ @all_gp.bcf ] : 6 markers in the --range ranges\n", 6},
      {"a range written 1 through the index of a BCF of chr1", {}, on("@all_gp_chr.bcf", {"--range", "1:1500-2000"}), 0,
       "# [ @all_gp_chr.bcf ] : 6 markers in the --range ranges\n", 6},
      {"a whole chromosome through the .tbi of a VCF of chr2", {}, on("@all_gp_chr.vcf.gz", {"--range", "2"}), 0,
       "# [ @all_gp_chr.vcf.gz ] : 15 markers in the --range ranges\n", 15},
      {"a BGEN of 1 and 2, ranges on chr2", {}, on("@all_v12_8.bgen", {"--range", "chr2:4000-", "--range", "CHR2:-1000"}),
       0, "# [ @all_v12_8.bgen ] : 10 markers in the --range ranges\n", 10},
      {"an indexed BCF with nothing in range is not empty", {}, on("@all_gp.bcf", {"--range", "chr5"}), 0,
       none_in_bcf, 0, "was empty"},
      {"the same BCF read without its index", {}, on("@all_gp_noindex.vcf.gz", {"--range", "chr5"}), 0, none_in_bcf, 0,
       "was empty"},
      {"a reversed range", {}, {"--range", "22:300-100"}, 1,
       "!\n! fatal error: --range [ 22:300-100 ] runs backwards: its start is after its end\n!\n", -1},
      {"one position alone is no range", {}, {"--range", "22:300"}, 1,
       "!\n! fatal error: command line argument --range requires CHR, CHR:FROM-TO, CHR:FROM- or CHR:-TO\n!\n", -1},
  };
  run_cases(cases);
}

// A BGEN file that stores identifiers and a sample file that lists the same
// people in another order: refused before any output, unless told.
TEST(Inputs, SampleFileAgainstTheBgenIdentifiers) {
  strings l = cli::lines(cli::read_file(src("all.sample")));
  // The two header lines, column names and column types, keep their place; only the individuals
  // below them are reordered.
  std::string shuffled = l[0] + "\n" + l[1] + "\n";
  for (std::size_t i = l.size() - 1; i >= 2; --i) shuffled += l[i] + "\n";
  // "--sample" ends the list so that the first argument a case adds is its value.
  const strings run = {"--pheno", "@full.pheno", "--geno", "@all_v12_8.bgen", "--method-mean", "--sample"};
  auto with = [&](strings more) {
    strings a = run;
    a.insert(a.end(), more.begin(), more.end());
    return a;
  };
  // The same disagreement is fatal without --sample-override and a warning with it, and then the
  // 40 rows are written. Sample file and genotype file agree in the last two cases: without the
  // option nothing may mention it, with it one plain "#" line says that it changed nothing.
  const std::vector<input_case> cases = {
      {"the same people in another order", {"s", shuffled}, with({"s"}), 1,
       "!\n! fatal error : sample file [ s ] and the identifiers in genotype file [ @all_v12_8.bgen ] disagree\n"
       "!               individual 1 is [ f2 i2 ] in the sample file, [ f17_i17 ] in the genotype file\n"
       "!               the sample file must list the genotype file's individuals in its order\n"
       "!               (--sample-override takes the sample file's identifiers all the same)\n!\n",
       -1},
      {"taken all the same when told", {"s", shuffled}, with({"s", "--sample-override"}), 0,
       "!\n! warning : sample file [ s ] and the identifiers in genotype file [ @all_v12_8.bgen ] differ\n"
       "!         : individual 1 is [ f2 i2 ] in the sample file, [ f17_i17 ] in the genotype file\n"
       "!         : the sample file's identifiers are used (--sample-override)\n!\n",
       40},
      {"the true sample file", {}, with({"@all.sample"}), 0, "", 40, "sample-override"},
      {"the true sample file when told", {}, with({"@all.sample", "--sample-override"}), 0,
       "# genotype file [ @all_v12_8.bgen ] : the identifiers of sample file [ @all.sample ] are used "
       "(--sample-override), the same as the file's own\n",
       40},
  };
  run_cases(cases);
}

// FID IID trait1 trait2, as PLINK 2 and REGENIE write it: with the default
// three reserved columns trait1 is passed over (loudly); --pheno-id-cols 2
// reads it as data column 1.
TEST(Inputs, PhenotypeFileLayouts) {
  // The third column varies and is numeric on each of its four lines, which gives the "4 of 4
  // lines" of the warning.
  const std::string plink = "FID IID trait1 trait2\na a 1.5 2\nb b 2.5 3\nc c 0.1 1\nd d 7 0\n";
  const std::string g = gen_on("22");
  const strings run = {"--pheno", "p", "--geno", "g", "--method-mean"};
  auto with = [&](strings more) {
    strings a = run;
    a.insert(a.end(), more.begin(), more.end());
    return a;
  };
  // Part of the wording of the reserved-column warning, used as the absent text of cases that must
  // stay quiet. If the program rewords that warning, change this too, or those cases pass without
  // testing anything.
  const std::string warned = "third column";
  // Data column n is file column n plus the reserved ones: --npheno 1 means column 4, trait2, by
  // default but column 3, trait1, with --pheno-id-cols 2, and --npheno 2 by default would be
  // column 5 of 4 and fails. The quiet cases each hold one reason not to warn: zeros, a column
  // named Sex, one constant value, mostly NA, a type line, or trait1 chosen by name. The type line
  // counts as an individual there, so three people need four genotype triples.
  const std::vector<input_case> cases = {
      {"FID IID trait1 trait2 read with three reserved columns", {"p", plink, "g", g}, run, 0,
       "# analysing phenotype [ trait2 ] because in data column 1\n!\n"
       "! warning : the third column [ trait1 ] of the phenotype file holds numbers on 4 of 4 lines,\n"
       "!         : but the first three columns are reserved (FID, IID and one not analysed):\n"
       "!         : data column 1 is [ trait2 ]\n"
       "!         : for a file laid out FID IID trait... (PLINK 2, REGENIE) use --pheno-id-cols 2\n!\n",
       3},
      {"the same with --pheno-id-cols 2", {"p", plink, "g", g}, with({"--pheno-id-cols", "2"}), 0,
       "# assuming option --npheno 1 refers to a column number after first two reserved columns\n"
       "# analysing phenotype [ trait1 ] because in data column 1\n",
       3, warned},
      {"its second trait by number", {"p", plink, "g", g}, with({"--pheno-id-cols", "2", "--npheno", "2"}), 0,
       "# analysing phenotype [ trait2 ] because in data column 2\n", 3, warned},
      {"a covariate by number", {"p", plink, "g", g}, with({"--pheno-id-cols", "2", "--npheno", "trait2", "--ncovar", "1"}),
       0, "# using covariate [ trait1 ] because in data column 1\n", 3, warned},
      {"a reserved column of zeros named missing", {"p", four, "g", g}, run, 0, "", 3, warned},
      {"a reserved column named sex", {"p", "FID IID Sex y\na a 1 1.2\nb b 2 0.3\nc c 2 2.2\nd d 1 -0.5\n", "g", g}, run, 0,
       "", 3, warned},
      {"a reserved column that is the same on every line",
       {"p", "FID IID pop y\na a 1 1.2\nb b 1 0.3\nc c 1 2.2\nd d 1 -0.5\n", "g", g}, run, 0, "", 3, warned},
      {"a reserved column mostly NA", {"p", "FID IID age y\na a NA 1.2\nb b 40 0.3\nc c NA 2.2\nd d NA -0.5\n", "g", g},
       run, 0, "", 3, warned},
      {"a type line read as data", {"p", "ID_1 ID_2 age y\n0 0 0 P\na a 30 1.2\nb b 40 0.3\nc c 50 2.2\n", "g",
       "22 rs1 100 A G 1 0 0 0 1 0 0 0 1 0 1 0\n"}, run, 0, "", 1, warned},
      {"the selected third column", {"p", plink, "g", g}, with({"--npheno", "trait1"}), 0,
       "# analysing phenotype [ trait1 ] found in reserved column 3\n", 3, warned},
      {"FID IID trait read with three reserved columns", {"p", "FID IID y\na a 1.2\nb b 0.3\nc c 2.2\nd d -0.5\n", "g", g},
       run, 1,
       "!\n! fatal error : option : --npheno 1\n! does not match any column in phenotype file\n"
       "! the header has 3 columns: FID IID y\n"
       "! for a file laid out FID IID trait... (PLINK 2, REGENIE) use --pheno-id-cols 2\n!\n",
       -1},
      {"the second trait of FID IID trait1 trait2 by number", {"p", plink, "g", g}, with({"--npheno", "2"}), 1,
       "!\n! fatal error : option : --npheno 2\n! does not match any column in phenotype file\n"
       "! the header has 4 columns: FID IID trait1 trait2\n"
       "! for a file laid out FID IID trait... (PLINK 2, REGENIE) use --pheno-id-cols 2\n!\n",
       -1},
      {"fewer than two reserved columns", {}, with({"--pheno-id-cols", "1"}), 1,
       "!\n! fatal error: command line argument --pheno-id-cols requires an integer of 2 or more\n!\n", -1},
  };
  run_cases(cases);
}

// A case/control trait: no tie warnings for its two values; the values on
// each side of the threshold; a common missing-value code among them named.
TEST(Inputs, BinaryTraitCodings) {
  // The values are passed as text so that a case can tell -9 from -9.0. The third column is zero
  // throughout, which keeps the reserved-column warning out of these runs.
  auto pheno = [](const char* a, const char* b, const char* c, const char* d) {
    return std::string("FID IID missing y\na a 0 ") + a + "\nb b 0 " + b + "\nc c 0 " + c + "\nd d 0 " + d + "\n";
  };
  const std::string g = gen_on("22");
  // t is the threshold and must directly follow --method-binary; further options come after it.
  auto run = [](const char* t, strings more = {}) {
    strings a = {"--pheno", "p", "--geno", "g", "--method-binary", t};
    a.insert(a.end(), more.begin(), more.end());
    return a;
  };
  // Builds the warning for value v held by k individuals, with side being "cases" or "controls".
  // The wording stays "individuals" even when k is 1.
  auto code = [](const char* v, int k, const char* side) {
    return std::string("!\n! warning : phenotype value ") + v + " (" + std::to_string(k) + " individuals, taken as " +
           side + ") is a common code for a missing value\n"
           "!         : if it means missing, declare it with --missing-code " + v + "\n!\n";
  };
  // Texts that must not appear: the first belongs to the tie warnings, the second to the
  // missing-code warning that code() spells out, so the two wordings have to change together.
  const std::string ties = "identical phenotype", codes = "common code";
  // A value equal to the threshold is a case: split at 1, the values 1, -9, 2, 2 give one control,
  // -9, and three cases. The code 9 is reported beside 0 and 1 alone, but not once 3 is also
  // present. In the last case 1 to 6 split at 3.5 leave three below, and "# prefitted" right after
  // that line shows that no list by value is printed for so many values. Its markers are written
  // out because six individuals need eighteen probabilities.
  const std::vector<input_case> cases = {
      {"0/1", {"p", pheno("0", "1", "1", "0"), "g", g}, run("0.5"), 0,
       "# for binary phenotype, 2 individuals have phenotype >= 0.5\n"
       "#                   and 2 individuals have phenotype < 0.5\n"
       "#                   by value: 0 (2, controls), 1 (2, cases)\n",
       3, ties},
      {"1/2 with -9 for missing, split at 1", {"p", pheno("1", "-9", "2", "2"), "g", g}, run("1"), 0,
       "#                   by value: -9 (1, controls), 1 (1, cases), 2 (2, cases)\n" + code("-9", 1, "controls"), 3,
       "phenotype value 2"},
      {"the same with -9 declared missing", {"p", pheno("1", "-9", "2", "2"), "g", g},
       run("1.5", {"--missing-code", "-9"}), 0,
       "# will analyse data for 3 individuals\n", 3, codes},
      {"-9 declared missing but written -9.0", {"p", pheno("1", "-9.0", "2", "2"), "g", g},
       run("1.5", {"--missing-code", "-9"}), 0,
       "!\n! warning : phenotype value -9 (1 individuals, taken as controls) is a common code for a missing value\n"
       "!         : --missing-code -9 does not match it: the code is compared as text, and the file writes this "
       "value otherwise (-9.0 for -9, say)\n"
       "!         : if it means missing, give --missing-code the value as the file writes it\n!\n",
       3},
      {"0/1 with -99", {"p", pheno("0", "1", "-99", "0"), "g", g}, run("0.5"), 0, code("-99", 1, "controls"), 3},
      {"0/1 with 9", {"p", pheno("9", "1", "0", "0"), "g", g}, run("0.5"), 0,
       "#                   by value: 0 (2, controls), 1 (1, cases), 9 (1, cases)\n" + code("9", 1, "cases"), 3},
      {"9 among other values is a value", {"p", pheno("9", "1", "3", "0"), "g", g}, run("2"), 0,
       "#                   by value: 0 (1, controls), 1 (1, controls), 3 (1, cases), 9 (1, cases)\n", 3, codes},
      {"a trait of many values split at a threshold",
       {"p", "FID IID missing y\na a 0 1\nb b 0 2\nc c 0 3\nd d 0 4\ne e 0 5\nf f 0 6\n", "g",
        "22 rs1 100 A G 1 0 0 0 1 0 0 0 1 0 1 0 1 0 0 0 1 0\n22 rs2 200 A G 0 1 0 1 0 0 0 1 0 0 0 1 0 1 0 0 0 1\n"},
       run("3.5"), 0, "#                   and 3 individuals have phenotype < 3.5\n# prefitted", 2, "by value"},
  };
  run_cases(cases);
}
