// Several traits in one pass over the genotypes: each trait's results file is
// byte for byte the results file of the run of that trait alone, for every
// test family and every genotype format, on one thread and on several; the
// start-up errors of the trait list; the names of the results files.
//
// The fixture (tests/fixtures/multitrait) holds three traits a, b and c, each
// missing for other individuals, and genotypes with missing triples, so that
// each trait's marker is repaired over its own individuals.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <random>

#include "e2e/cli_fixture.h"
#include "phases.h"

namespace {

namespace fs = std::filesystem;
using strings = std::vector<std::string>;

std::string fix(const std::string& name) { return cli::fixture("multitrait/" + name); }

strings operator+(strings a, const strings& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct family {
  const char* name;
  strings args;
};
void PrintTo(const family& f, std::ostream* os) { *os << f.name; }

const family families[] = {
    {"mean_and_summaries",
     {"--method-mean", "--ncovar", "cov1", "--qqnormal", "--compute-MAF", "--compute-rSqHat", "--compute-alphaHat",
      "--test-HW", "--compute-counts"}},
    // Tests that read only the marker's sums and dosage (each group keeps those alone).
    {"mean_from_the_dosage", {"--method-mean", "--qqnormal", "--compute-MAF", "--compute-counts", "--log10p"}},
    {"mixture_mean", {"--mixture", "2", "--method-mean", "--ncovar", "cov1"}},
    {"call", {"--method-call", "--qqnormal", "--call-thresh", "0.8"}},
    {"score", {"--method-score", "--qqnormal", "--ncovar", "cov1", "--log10p"}},
    {"ml", {"--method-ML", "--qqnormal"}},
    {"mcmc", {"--method-MCMC", "--sim-num", "40", "--sim-seed", "3", "5"}},
    {"permutations", {"--method-mean", "--perm-verbose", "3", "--ncovar", "cov1", "--adjust-dosage", "--qqnormal"}},
    {"besag_clifford", {"--method-mean", "--perm-Besag-Clifford", "2", "20", "--sim-seed", "2", "9"}},
    {"test_beta", {"--method-mean", "--method-score", "--method-ML", "--qqnormal", "--test-beta", "0.4"}},
    {"interaction", {"--method-interaction", "--ncovar", "cov1", "--ncovar", "cov2"}},
    {"robust", {"--method-interaction", "--method-robust", "--ncovar", "cov2"}},
    {"logistic", {"--method-binary", "1", "--ncovar", "cov1"}},
    {"logistic_firth", {"--method-binary", "1", "--ncovar", "cov1", "--firth", "--firth-threshold", "0.5"}},
    {"logistic_spa", {"--method-binary", "1", "--spa", "--spa-threshold", "0.5", "--log10p"}},
    {"parent_of_origin", {"--method-poe", "--qqnormal"}},
    {"mixture", {"--mixture", "2", "--method-mean", "--method-score", "--method-ML"}},
    {"mixture_test_beta", {"--mixture", "2", "--method-mean", "--test-beta", "0.5"}},
    {"multi_marker", {"--method-multiSNP", "--loci", fix("loci.txt"), "--qqnormal"}},
};

struct format {
  const char* name;
  strings args;
};

const format formats[] = {
    {"gen_with_sample", {"--geno", fix("geno.gen"), "--sample", fix("geno.sample")}},
    {"gzip", {"--geno", fix("geno.gen.gz")}},
    {"bgzf", {"--geno", fix("geno.bgz.gen.gz")}},
    {"bgen_v11", {"--geno", fix("geno_v11.bgen")}},
    {"bgen_v12_8bit", {"--geno", fix("geno_v12_8.bgen"), "--id-delim", "_"}},
    {"bgen_v13", {"--geno", fix("geno_v13.bgen"), "--id-delim", "_"}},
    {"vcf", {"--geno", fix("geno_gp.vcf.gz"), "--id-delim", "_"}},
    {"bcf", {"--geno", fix("geno_gp.bcf"), "--id-delim", "_"}},
};

const strings traits = {"a", "b", "c"};

class MultiTrait : public ::testing::TestWithParam<family> {};

// For each format: the three traits alone, then together on one thread and
// on seven; every file of the run together is the file of the run alone.
TEST_P(MultiTrait, EachFileIsTheRunOfItsTraitAlone) {
  const family& f = GetParam();
  cli::work_dir dir;
  const strings common = strings{"--pheno", fix("traits.pheno"), "--no-progress"} + f.args;
  for (const format& g : formats) {
    SCOPED_TRACE(g.name);
    for (const std::string& t : traits) {
      const cli::result r =
          cli::run_in(dir, common + g.args + strings{"--npheno", t, "--threads", "1", "--out", "alone." + t + ".txt"});
      ASSERT_EQ(r.status, 0) << t << "\n" << r.err;
    }
    for (const char* threads : {"1", "7"}) {
      SCOPED_TRACE(std::string("--threads ") + threads);
      for (const std::string& t : traits) fs::remove(dir.file("all." + t + ".txt"));
      const cli::result r =
          cli::run_in(dir, common + g.args + strings{"--npheno-list", "a,b,c", "--threads", threads, "--out", "all.txt"});
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_FALSE(fs::exists(dir.file("all.txt")));
      for (const std::string& t : traits) {
        const std::string alone = dir.read("alone." + t + ".txt"), together = dir.read("all." + t + ".txt");
        EXPECT_GT(cli::lines(alone).size(), 1u) << t;
        EXPECT_TRUE(alone == together) << "trait " << t << " differs";
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Families, MultiTrait, ::testing::ValuesIn(families),
                         [](const ::testing::TestParamInfo<family>& i) { return std::string(i.param.name); });

// The trait's name goes before the extension of --out: that of the file's
// own name (a ".gz" behind it kept with it), never a folder's.
TEST(TraitFiles, NameBeforeTheExtension) {
  const struct {
    const char* out;
    const char* want;
  } cases[] = {
      {"out.txt", "out.bmi.txt"},           {"out.txt.gz", "out.bmi.txt.gz"}, {"out", "out.bmi"},
      {"out.gz", "out.bmi.gz"},             {"res/out.txt", "res/out.bmi.txt"}, {"v1.2/out", "v1.2/out.bmi"},
      {"./run.1.tsv", "./run.1.bmi.tsv"},   {".hidden", ".hidden.bmi"},        {"a.b/.gz", "a.b/.gz.bmi"},
  };
  for (const auto& c : cases) EXPECT_EQ(trait_results_name(c.out, "bmi"), c.want) << c.out;
}

namespace {

std::string block(const strings& l) {
  std::string s = "!\n";
  for (const std::string& x : l) s += x + "\n";
  return s + "!\n";
}

// The files of the work folder whose names start with `stem`.
strings files_from(const cli::work_dir& dir, const std::string& stem) {
  strings f;
  for (const auto& e : fs::directory_iterator(dir.path()))
    if (e.path().filename().string().rfind(stem, 0) == 0) f.push_back(e.path().filename().string());
  return f;
}

}  // namespace

// A trait list that cannot run ends at start-up with its message and leaves
// no results file.
TEST(MultiTraitStart, ErrorsLeaveNoResultsFile) {
  cli::work_dir dir;
  // Two columns named x; a column whose name holds a slash.
  dir.write("dup.pheno", "FID IID missing x x a/b z\nf1 i1 0 1 2 3 4\nf2 i2 0 2 1 4 3\nf3 i3 0 3 3 1 1\n");
  const std::string p = fix("traits.pheno");
  const struct {
    const char* what;
    strings args;
    strings err;
  } cases[] = {
      {"selector that names no column", {"--pheno", p, "--npheno-list", "a,zz"},
       {"! fatal error : option : --npheno-list zz", "! does not match any column in phenotype file",
        "! the header has 8 columns: FID IID missing a b c cov1 cov2"}},
      {"data column beyond the header", {"--pheno", p, "--npheno-list", "b,9"},
       {"! fatal error : option : --npheno-list 9", "! does not match any column in phenotype file",
        "! the header has 8 columns: FID IID missing a b c cov1 cov2"}},
      {"covariate named as a trait", {"--pheno", p, "--npheno-list", "a,cov1", "--ncovar", "cov1"},
       {"! fatal error : options : --npheno-list cov1 --ncovar cov1", "! both specify same column in phenotype file"}},
      {"one column twice", {"--pheno", p, "--npheno-list", "a,1"},
       {"! fatal error : options : --npheno-list a --npheno-list 1", "! both specify same column in phenotype file"}},
      {"two traits of one name", {"--pheno", "dup.pheno", "--npheno-list", "1,2"},
       {"! fatal error : traits [ 1 ] and [ 2 ] would write the same results file [ out.x.txt ]",
        "!               both columns are named [ x ]"}},
      {"the same under --npheno-all", {"--pheno", "dup.pheno", "--npheno-all", "--ncovar", "a/b"},
       {"! fatal error : traits [ x ] and [ x ] would write the same results file [ out.x.txt ]",
        "!               both columns are named [ x ]"}},
      {"a name that cannot be a file name", {"--pheno", "dup.pheno", "--npheno-list", "z,a/b"},
       {"! fatal error : trait [ a/b ] cannot name a results file",
        "!               its column name holds [ / ], which cannot go in a file name"}},
      {"only covariates under --npheno-all",
       {"--pheno", p, "--npheno-all", "--ncovar", "a", "--ncovar", "b", "--ncovar", "c", "--ncovar", "cov1",
        "--ncovar", "cov2"},
       {"! fatal error : option : --npheno-all", "! the phenotype file has no data column that is not a covariate"}},
      {"an empty selector", {"--pheno", p, "--npheno-list", "a,,c"},
       {"! fatal error: command line argument --npheno-list requires column names or numbers separated by commas"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const cli::result r = cli::run_in(dir, c.args + strings{"--geno", fix("geno.gen.gz"), "--method-mean", "--out",
                                                            "out.txt"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, block(c.err));
    EXPECT_EQ(files_from(dir, "out"), strings{});
  }
  // --npheno with either form of the list, and the two forms together: every
  // rule broken is said in one block.
  const cli::result r = cli::run_in(dir, {"--pheno", p, "--npheno", "a", "--npheno-list", "b,c", "--npheno-all",
                                          "--out", "out.txt"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "!\n! fatal error: cannot use both --npheno and --npheno-list\n!\n"
                   "! fatal error: cannot use both --npheno and --npheno-all\n!\n"
                   "! fatal error: cannot use both --npheno-list and --npheno-all\n!\n");
  EXPECT_EQ(files_from(dir, "out"), strings{});
}

// More traits than a run can keep files for (a slot of the outputs' table
// per results and per summary statistics file, and one for the copy) end
// the run before any trait is prepared: no trait's block, no file.
TEST(MultiTraitStart, TooManyTraitsRefusedBeforeAnyIsPrepared) {
  cli::work_dir dir;
  const int n = 4;
  std::string pheno = "FID IID missing";
  for (int k = 1; k <= 4096; ++k) pheno += " m" + std::to_string(k);
  pheno += "\n";
  for (int i = 0; i < n; ++i) {
    pheno += "F" + std::to_string(i) + " I" + std::to_string(i) + " 0";
    for (int k = 1; k <= 4096; ++k) pheno += " " + std::to_string((i * 31 + k * 7) % 11);
    pheno += "\n";
  }
  dir.write("p.txt", pheno);
  dir.write("g.gen", cli::gen_records(1, 3, n));
  const auto first = [](int k) {
    std::string l = "m1";
    for (int t = 2; t <= k; ++t) l += ",m" + std::to_string(t);
    return l;
  };
  const struct {
    const char* what;
    strings args;
    const char* err;
  } cases[] = {
      {"every column", {"--npheno-all"}, "4096 traits in one run\n!               a run writes the results files of at "
                                          "most 4095 traits"},
      {"a summary statistics file each", {"--npheno-list", first(2048), "--sumstats", "out.tsv"},
       "2048 traits in one run\n!               a run writes the results files of at most 2047 traits with "
       "--sumstats"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const cli::result r =
        cli::run_in(dir, strings{"--pheno", "p.txt", "--geno", "g.gen", "--method-mean", "--out", "out.txt"} + c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, std::string("!\n! fatal error : ") + c.err + "\n!\n");
    EXPECT_EQ(r.out.find("# trait ["), std::string::npos);
    EXPECT_EQ(files_from(dir, "out"), strings{});
  }
}

// A trait's file that is another file of the run or one it reads, however
// named (a link, another spelling), is refused before any file is emptied;
// so is a --log that names a trait's file.
TEST(MultiTraitStart, TraitFilesThatAreOtherFiles) {
  cli::work_dir dir;
  const std::string earlier = "id1 id2 pos\nyesterday's scan\n";
  dir.write("p.txt", cli::read_file(fix("traits.pheno")));
  const strings run = {"--pheno", "p.txt", "--geno", fix("geno.gen.gz"), "--method-mean", "--npheno-list", "a,b,c",
                       "--out", "r.txt", "--no-progress"};
  const struct {
    const char* what;
    std::function<void()> make;
    strings args;
    const char* err;
    const char* not_kept;  // the file the case makes something else
  } cases[] = {
      {"the phenotype file through a symbolic link",
       [&] {
         fs::remove(dir.file("r.b.txt"));
         fs::create_symlink("p.txt", dir.file("r.b.txt"));
       },
       {}, "output file [ r.b.txt ] is also an input file", "r.b.txt"},
      {"another trait's results file through a hard link",
       [&] { fs::create_hard_link(dir.file("r.a.txt"), dir.file("s.c.tsv")); }, {"--sumstats", "s.tsv"},
       "output file [ s.c.tsv ] is also another output file", ""},
      {"the copy, spelled with its folder", [] {}, {"--copy", "./r.c.txt"},
       "output file [ ./r.c.txt ] is also another output file", ""},
      // The log is open from the start: it holds this run's console.
      {"the log", [] {}, {"--log", "r.c.txt"}, "log file [ r.c.txt ] is also an input or output file", "r.c.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const std::string& f : files_from(dir, "r.") + files_from(dir, "s.")) fs::remove(dir.file(f));
    for (const std::string& t : traits) dir.write("r." + t + ".txt", earlier);
    c.make();
    const cli::result r = cli::run_in(dir, run + c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, block({std::string("! fatal error : ") + c.err}));
    for (const std::string& t : traits)
      if ("r." + t + ".txt" != c.not_kept) {
        EXPECT_EQ(dir.read("r." + t + ".txt"), earlier) << t;
      }
    EXPECT_FALSE(fs::exists(dir.file("s.a.tsv")));
    EXPECT_EQ(cli::read_file(dir.file("p.txt")), cli::read_file(fix("traits.pheno")));
  }
}

namespace {

const strings mean_run = {"--pheno", fix("traits.pheno"), "--geno", fix("geno.gen.gz"), "--method-mean",
                          "--method-score", "--ncovar", "cov1", "--no-progress"};

// Standard output from the line after the echo lines (which differ in the
// option), without the speed line.
std::string after_echo(const std::string& out) {
  const size_t at = out.find("#\n# expecting to process");
  std::string s = at == std::string::npos ? out : out.substr(at);
  const size_t speed = s.find("# average speed");
  if (speed != std::string::npos) s.erase(speed, s.find('\n', speed) - speed);
  return s;
}

}  // namespace

// One trait in a list is the run of --npheno: the plain --out name and the
// same results and console; --npheno-all takes every data column that is no
// covariate, as the list of them does.
TEST(MultiTraitRun, OneTraitListAndEveryColumn) {
  cli::work_dir dir;
  const cli::result alone = cli::run_in(dir, mean_run + strings{"--npheno", "b", "--out", "alone.txt"});
  const cli::result listed = cli::run_in(dir, mean_run + strings{"--npheno-list", "b", "--out", "listed.txt"});
  ASSERT_EQ(alone.status, 0) << alone.err;
  ASSERT_EQ(listed.status, 0) << listed.err;
  EXPECT_EQ(files_from(dir, "listed"), strings{"listed.txt"});
  EXPECT_EQ(dir.read("listed.txt"), dir.read("alone.txt"));
  std::string want = after_echo(alone.out);
  for (const char* name : {"alone.txt"}) want.replace(want.find(name), std::string(name).size(), "listed.txt");
  EXPECT_EQ(after_echo(listed.out), want);

  const cli::result every =
      cli::run_in(dir, mean_run + strings{"--npheno-all", "--ncovar", "cov2", "--out", "every.txt"});
  const cli::result list =
      cli::run_in(dir, mean_run + strings{"--npheno-list", "a,b,c", "--ncovar", "cov2", "--out", "list.txt"});
  ASSERT_EQ(every.status, 0) << every.err;
  ASSERT_EQ(list.status, 0) << list.err;
  EXPECT_EQ(files_from(dir, "every").size(), 3u);
  for (const std::string& t : traits) EXPECT_EQ(dir.read("every." + t + ".txt"), dir.read("list." + t + ".txt")) << t;
}

// The copy file holds the individuals of every trait: those of a run whose
// one phenotype is present exactly where some trait is.
TEST(MultiTraitRun, CopyHoldsTheIndividualsOfEveryTrait) {
  cli::work_dir dir;
  std::string text;
  int line = 0;
  for (const std::string& l : cli::lines(cli::read_file(fix("traits.pheno")))) {
    const strings f = cli::split(l);
    const bool any = f[3] != "NA" || f[4] != "NA" || f[5] != "NA";
    text += l + " " + (line++ == 0 ? "u" : any ? std::to_string(line) : "NA") + "\n";
  }
  dir.write("u.pheno", text);
  for (const char* form : {"--copy-dose", "--copy-calls"}) {
    SCOPED_TRACE(form);
    const strings run = {"--pheno", "u.pheno", "--geno", fix("geno.gen.gz"), "--method-mean", form};
    const cli::result all = cli::run_in(dir, run + strings{"--npheno-list", "a,b,c", "--copy", "all.copy", "--out",
                                                           "all.txt"});
    const cli::result u = cli::run_in(dir, run + strings{"--npheno", "u", "--copy", "u.copy", "--out", "u.txt"});
    ASSERT_EQ(all.status, 0) << all.err;
    ASSERT_EQ(u.status, 0) << u.err;
    EXPECT_NE(all.out.find("# copying for 79 individuals"), std::string::npos);
    EXPECT_EQ(dir.read("all.copy"), dir.read("u.copy"));
  }
}


// Genotypes without a missing triple (the common case of imputed data),
// traits each missing for other individuals: the file of each is its run
// alone, with and without covariates adjusting the dosage.
TEST(MultiTraitRun, CompleteGenotypesTraitsOfTheirOwnIndividuals) {
  const int n = 60;
  cli::work_dir dir;
  std::string pheno = "FID IID missing y1 y2 y3 c\n";
  for (int i = 0; i < n; ++i)
    pheno += "F" + std::to_string(i) + " I" + std::to_string(i) + " 0 " +
             (i % 7 == 1 ? "NA" : std::to_string((i * 7919) % 1000 / 100.0)) + " " +
             (i % 5 == 2 ? "NA" : std::to_string(i % 9 * 0.7)) + " " + (i % 11 == 3 ? "NA" : std::to_string(i % 4)) +
             " " + std::to_string(i % 13 * 0.3) + "\n";
  dir.write("p.txt", pheno);
  dir.write("g.txt", cli::gen_records(1, 40, n));
  for (const strings& extra : {strings{}, strings{"--ncovar", "c", "--adjust-dosage", "--qqnormal"}}) {
    const strings run = strings{"--pheno", "p.txt", "--geno", "g.txt", "--method-mean", "--compute-MAF"} + extra;
    const cli::result all = cli::run_in(dir, run + strings{"--npheno-list", "y1,y2,y3", "--out", "all.txt"});
    ASSERT_EQ(all.status, 0) << all.err;
    for (const char* t : {"y1", "y2", "y3"}) {
      const cli::result one = cli::run_in(dir, run + strings{"--npheno", t, "--out", "one.txt"});
      ASSERT_EQ(one.status, 0) << one.err;
      EXPECT_EQ(dir.read(std::string("all.") + t + ".txt"), dir.read("one.txt")) << t;
    }
  }
}

// --sumstats with several traits: a summary statistics file per trait, named
// like its results file, each that of the run of the trait alone (a
// compressed one with its tabix index).
TEST(MultiTraitRun, SummaryStatisticsPerTrait) {
  cli::work_dir dir;
  const strings run = {"--pheno", fix("traits.pheno"), "--geno", fix("geno_v12_8.bgen"), "--id-delim", "_",
                       "--method-mean", "--method-score", "--ncovar", "cov1", "--no-progress"};
  for (const std::string suffix : {".tsv", ".tsv.gz"}) {
    SCOPED_TRACE(suffix);
    const cli::result all = cli::run_in(dir, run + strings{"--npheno-list", "a,b,c", "--out", "all.txt",
                                                           "--sumstats", "all" + suffix, "--sumstats-test",
                                                           "normal.score"});
    ASSERT_EQ(all.status, 0) << all.err;
    for (const std::string& t : traits) {
      const cli::result one = cli::run_in(dir, run + strings{"--npheno", t, "--out", "one.txt", "--sumstats",
                                                             "one" + suffix, "--sumstats-test", "normal.score"});
      ASSERT_EQ(one.status, 0) << one.err;
      EXPECT_EQ(cli::output_text(dir, "all." + t + suffix), cli::output_text(dir, "one" + suffix)) << t;
      EXPECT_GT(cli::lines(cli::output_text(dir, "one" + suffix)).size(), 1u);
      EXPECT_EQ(fs::exists(dir.file("all." + t + suffix + ".tbi")), suffix == ".tsv.gz") << t;
    }
  }
}

// --out ....gz: each trait's file is compressed and holds the plain text.
TEST(MultiTraitRun, CompressedFilesHoldThePlainText) {
  cli::work_dir dir;
  const cli::result plain = cli::run_in(dir, mean_run + strings{"--npheno-list", "a,b,c", "--out", "r.txt"});
  const cli::result gz = cli::run_in(dir, mean_run + strings{"--npheno-list", "a,b,c", "--out", "r.txt.gz"});
  ASSERT_EQ(plain.status, 0) << plain.err;
  ASSERT_EQ(gz.status, 0) << gz.err;
  for (const std::string& t : traits) {
    EXPECT_EQ(cli::output_text(dir, "r." + t + ".txt.gz"), dir.read("r." + t + ".txt")) << t;
    EXPECT_NE(dir.read("r." + t + ".txt.gz"), dir.read("r." + t + ".txt")) << t;
  }
}

// Another run writing one of the files stops this one before any file is
// emptied: the files of an earlier run stay as they were.
TEST(MultiTraitRun, ALockedFileStopsTheRunBeforeAnyIsEmptied) {
  cli::work_dir dir;
  const std::string earlier = "id1 id2 pos\nyesterday's scan\n";
  for (const std::string& t : traits) dir.write("r." + t + ".txt", earlier);
  const int fd = ::open(dir.file("r.b.txt").c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  const cli::result r = cli::run_in(dir, mean_run + strings{"--npheno-list", "a,b,c", "--out", "r.txt"});
  ::close(fd);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, block({"! fatal error : another run is writing output file [ r.b.txt ]"}));
  for (const std::string& t : traits) EXPECT_EQ(dir.read("r." + t + ".txt"), earlier) << t;
  EXPECT_EQ(files_from(dir, "r.").size(), 3u);
}

namespace {

// The example's individuals with three traits: bmi, and two more made from
// it and age, each missing for other lines.
std::string example_traits() {
  std::string text;
  int line = 0;
  for (const std::string& l : cli::lines(cli::read_file(std::string(KORVALINE_EXAMPLE) + "/example.pheno"))) {
    const strings f = cli::split(l);
    if (line++ == 0) {
      text += l + " t2 t3\n";
      continue;
    }
    double bmi = 0, age = 0;
    const bool both = cli::as_number(f[3], &bmi) && cli::as_number(f[4], &age);
    const std::string t2 = both && line % 13 != 0 ? std::to_string(bmi * 0.3 + age * 0.05 + (line % 7) * 0.1) : "NA";
    const std::string t3 = both && line % 17 != 3 ? std::to_string(age - bmi + (line % 5) * 0.2) : "NA";
    text += l + " " + t2 + " " + t3 + "\n";
  }
  return text;
}

}  // namespace

// Genotype files that end in a failure (tests/runs/make_failures.sh: fields
// missing, a value that is no number, a negative probability, the data cut
// short, damaged gzip members): the run of three traits ends as each run
// alone does, with the same message and status, and each trait's file holds
// the rows of its run alone (rows of a damaged member removed from each).
TEST(MultiTraitRun, FailingInputsEndEveryFileAsTheRunAlone) {
  cli::work_dir dir;
  const std::string root = std::string(KORVALINE_EXAMPLE) + "/..";
  ASSERT_EQ(std::system(("bash " + cli::shell_quote(root + "/tests/runs/make_failures.sh") + " " +
                         cli::shell_quote(dir.file("fix")) + " >/dev/null")
                            .c_str()),
            0);
  dir.write("p.txt", example_traits());
  const strings names = {"bmi", "t2", "t3"};
  for (const char* file : {"fields.gen", "fields.bgz", "unreadable.gen.gz", "negative.bgz", "cut.gen.gz",
                           "cut.bgz", "damaged.gen.gz", "damaged.bgz", "unreadable_damaged.bgz"}) {
    SCOPED_TRACE(file);
    ASSERT_TRUE(fs::exists(dir.file(std::string("fix/") + file)));
    const strings run = {"--pheno", "p.txt", "--geno", dir.file(std::string("fix/") + file), "--method-mean",
                         "--ncovar", "age", "--no-progress"};
    for (const std::string& t : names) fs::remove(dir.file("all." + t + ".txt"));
    const cli::result all = cli::run_in(dir, run + strings{"--npheno-list", "bmi,t2,t3", "--out", "all.txt"});
    for (const std::string& t : names) {
      fs::remove(dir.file("one.txt"));
      const cli::result one = cli::run_in(dir, run + strings{"--npheno", t, "--out", "one.txt"});
      EXPECT_EQ(all.status, one.status) << t;
      EXPECT_EQ(all.err, one.err) << t;
      EXPECT_GT(one.status, 0) << t;
      EXPECT_EQ(dir.read("all." + t + ".txt"), dir.read("one.txt")) << t;
    }
  }
}

namespace {

// The first k lines of a text, each with its newline.
std::string first_lines(const strings& all, size_t k) {
  std::string s;
  for (size_t i = 0; i < k && i < all.size(); ++i) s += all[i] + "\n";
  return s;
}

const strings six_traits = {"y1", "y2", "y3", "y4", "y5", "y6"};

// A phenotype file of n individuals and the six traits, each missing for
// other individuals.
std::string six_traits_pheno(int n) {
  std::string pheno = "FID IID missing";
  for (const std::string& t : six_traits) pheno += " " + t;
  pheno += "\n";
  for (int i = 0; i < n; ++i) {
    pheno += "F" + std::to_string(i) + " I" + std::to_string(i) + " 0";
    for (int t = 0; t < 6; ++t)
      pheno += " " + (i % (11 + t) == t ? std::string("NA") : std::to_string(i % (97 - 3 * t) / (10.0 - t)));
    pheno += "\n";
  }
  return pheno;
}

}  // namespace

// A signal at any moment of a run of six traits cuts every file back to the
// same marker, the last one whose rows every file holds, the copy file
// included; the message counts those rows. Compressed files get their last
// rows written first.
TEST(MultiTraitRun, InterruptedRunsEndEveryFileOnTheSameMarker) {
  const int n = 3000, markers = 300;
  const strings& names = six_traits;
  cli::work_dir dir;
  dir.write("p.txt", six_traits_pheno(n));
  dir.write("g.txt", cli::gen_records(1, markers, n));
  std::mt19937 rng(24);
  for (const std::string suffix : {"", ".gz"}) {
    SCOPED_TRACE("outputs" + suffix);
    const strings args = {"--pheno", "p.txt", "--npheno-list", "y1,y2,y3,y4,y5,y6", "--geno", "g.txt",
                          "--method-mean", "--method-score", "--out", "out.txt" + suffix,
                          "--copy", "copy.txt" + suffix, "--copy-dose"};
    const cli::result ref = cli::run_in(dir, args);
    ASSERT_EQ(ref.status, 0) << ref.err;
    std::vector<strings> want;
    for (const std::string& t : names) want.push_back(cli::lines(cli::output_text(dir, "out." + t + ".txt" + suffix)));
    const strings want_copy = cli::lines(cli::output_text(dir, "copy.txt" + suffix));
    int interrupted = 0;
    for (int round = 0; round < 4; ++round) {
      const int after = std::uniform_int_distribution<int>(2, markers / 2)(rng);
      for (const std::string& t : names) fs::remove(dir.file("out." + t + ".txt" + suffix));
      fs::remove(dir.file("copy.txt" + suffix));
      fs::remove(dir.file("c.stdout"));
      fs::remove(dir.file("c.stderr"));
      const pid_t pid = cli::start_in(dir, args);
      int status = -1;
      // Once the scan has said it passed a chosen record.
      for (;;) {
        if ((status = cli::wait_run(pid, false)) >= 0) break;
        const std::string out = dir.read("c.stdout");
        if (out.find("] number " + std::to_string(after / 20 * 20 + 20) + " at") != std::string::npos) break;
        ::usleep(200);
      }
      if (status < 0) {
        ::kill(pid, SIGTERM);
        status = cli::wait_run(pid, true);
      }
      if (status == 0) continue;
      ++interrupted;
      EXPECT_EQ(status, 128 + SIGTERM);
      const size_t rows = cli::lines(cli::output_text(dir, "out.y6.txt" + suffix)).size() - 1;
      EXPECT_EQ(dir.read("c.stderr"), "!\n! fatal error : run interrupted by signal [ SIGTERM ]\n!               the "
                                      "results file holds the rows of [ " + std::to_string(rows) + " ] markers\n!\n");
      for (size_t t = 0; t < names.size(); ++t)
        EXPECT_EQ(cli::output_text(dir, "out." + names[t] + ".txt" + suffix), first_lines(want[t], rows + 1)) << names[t];
      EXPECT_EQ(cli::output_text(dir, "copy.txt" + suffix), first_lines(want_copy, rows));
    }
    EXPECT_GT(interrupted, 0);
  }
}

// The multi-marker scan of six traits, interrupted while it fits the loci
// (every genotype file is read first): each locus gives every file the same
// rows, written row by row across the files, so every file is cut back to
// the same row, that of the message.
TEST(MultiTraitRun, InterruptedLocusScanEndsEveryFileOnTheSameRow) {
  const int n = 3000, markers = 300;
  cli::work_dir dir;
  dir.write("p.txt", six_traits_pheno(n));
  dir.write("g.txt", cli::gen_records(1, markers, n));
  std::string loci;
  for (int r = 1; r <= markers; ++r) {
    if (r % 10 == 1) loci += "locus" + std::to_string(r / 10);
    loci += " r" + std::to_string(r) + (r % 10 == 0 ? "\n" : "");
  }
  dir.write("loci.txt", loci);
  for (const std::string suffix : {"", ".gz"}) {
    SCOPED_TRACE("outputs" + suffix);
    const strings args = {"--pheno", "p.txt", "--npheno-list", "y1,y2,y3,y4,y5,y6", "--geno", "g.txt",
                          "--method-multiSNP", "--loci", "loci.txt", "--qqnormal", "--out", "out.txt" + suffix};
    const cli::result ref = cli::run_in(dir, args);
    ASSERT_EQ(ref.status, 0) << ref.err;
    std::vector<strings> want;
    for (const std::string& t : six_traits)
      want.push_back(cli::lines(cli::output_text(dir, "out." + t + ".txt" + suffix)));
    ASSERT_EQ(want[0].size(), 2u * markers + 1);
    int interrupted = 0;
    for (int round = 0; round < 4; ++round) {
      for (const std::string& t : six_traits) fs::remove(dir.file("out." + t + ".txt" + suffix));
      fs::remove(dir.file("c.stdout"));
      const pid_t pid = cli::start_in(dir, args);
      int status = -1;
      while ((status = cli::wait_run(pid, false)) < 0 &&
             dir.read("c.stdout").find("# finished reading genotype file") == std::string::npos)
        ::usleep(200);
      if (status < 0) {
        ::kill(pid, SIGTERM);
        status = cli::wait_run(pid, true);
      }
      if (status == 0) continue;
      ++interrupted;
      EXPECT_EQ(status, 128 + SIGTERM);
      const size_t rows = cli::lines(cli::output_text(dir, "out.y6.txt" + suffix)).size() - 1;
      EXPECT_NE(dir.read("c.stderr").find("holds the rows of [ " + std::to_string(rows) + " ] markers"),
                std::string::npos);
      for (size_t t = 0; t < six_traits.size(); ++t)
        EXPECT_EQ(cli::output_text(dir, "out." + six_traits[t] + ".txt" + suffix), first_lines(want[t], rows + 1))
            << six_traits[t];
    }
    EXPECT_GT(interrupted, 0);
  }
}

// A run waiting for its input when the signal comes: the rows held in
// memory went out while it waited, so every file keeps every row so far.
TEST(MultiTraitRun, InterruptedWhileWaitingForInput) {
  const int n = 7;
  cli::work_dir dir;
  std::string pheno = "FID IID missing y1 y2\n";
  for (int i = 0; i < n; ++i)
    pheno += "F" + std::to_string(i) + " I" + std::to_string(i) + " 0 " + std::to_string((i * 7919) % 1000 / 100.0) +
             " " + (i == 3 ? "NA" : std::to_string(i % 5 * 1.5)) + "\n";
  dir.write("p.txt", pheno);
  const std::string geno = cli::gen_records(1, 30, n);
  dir.write("g.txt", geno);
  ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
  const strings run = {"--pheno", "p.txt", "--npheno-list", "y1,y2", "--method-mean", "--threads", "3"};
  const cli::result ref = cli::run_in(dir, run + strings{"--geno", "g.txt", "--out", "ref.txt"});
  ASSERT_EQ(ref.status, 0) << ref.err;
  const pid_t pid = cli::start_in(dir, run + strings{"--geno", "fifo", "--out", "out.txt"});
  {
    std::ofstream f(dir.file("fifo"), std::ios::binary);
    f << geno << std::flush;
    // Every row reaches its file while the run waits for more.
    for (;;) {
      ASSERT_LT(cli::wait_run(pid, false), 0) << dir.read("c.stderr");
      if (cli::lines(dir.read("out.y1.txt")).size() == 31 && cli::lines(dir.read("out.y2.txt")).size() == 31) break;
      ::usleep(1000);
    }
    ::kill(pid, SIGTERM);
    EXPECT_EQ(cli::wait_run(pid, true), 128 + SIGTERM);
  }
  EXPECT_EQ(dir.read("c.stderr"), "!\n! fatal error : run interrupted by signal [ SIGTERM ]\n!               the "
                                  "results file holds the rows of [ 30 ] markers\n!\n");
  for (const char* t : {"y1", "y2"})
    EXPECT_EQ(dir.read(std::string("out.") + t + ".txt"), dir.read(std::string("ref.") + t + ".txt")) << t;
}

}  // namespace
