// The results and copy files under faults and users, end to end: a second run
// writing the same file, runs that fail at start-up next to the files of an
// earlier run, runs interrupted by a signal, and genotype data whose gzip
// members turn out to be damaged after rows were written from them.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <random>

#include "e2e/cli_fixture.h"

namespace {

namespace fs = std::filesystem;
using cli::lines;
using cli::work_dir;

// n individuals with a phenotype each.
std::string pheno(int n) {
  std::string s = "FID IID y\n";
  for (int i = 0; i < n; ++i) s += "F" + std::to_string(i) + " I" + std::to_string(i) + " " +
                                   std::to_string((i * 7919) % 1000 / 100.0) + "\n";
  return s;
}

std::string records(int from, int to, int n) { return cli::gen_records(from, to, n); }

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A run started in the background in dir; its standard output and error go
// to tag.stdout and tag.stderr there.
struct child {
  pid_t pid = -1;
  std::string tag;
};

child spawn(const work_dir& d, const std::vector<std::string>& args, const std::string& tag) {
  return {cli::start_in(d, args, tag), tag};
}

// Exit status as a shell sees it.
int finish(const child& c) {
  int st = 0;
  while (::waitpid(c.pid, &st, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

bool exited(const child& c, int* status) {
  int st = 0;
  if (::waitpid(c.pid, &st, WNOHANG) != c.pid) return false;
  *status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return true;
}

// Waits until the child's standard output holds `text`; a child that ends
// first fails the wait, with its standard error.
::testing::AssertionResult prints(const work_dir& d, const child& c, const std::string& text) {
  for (;;) {
    int st;
    if (exited(c, &st))
      return ::testing::AssertionFailure() << "ended with status " << st << ": " << d.read(c.tag + ".stderr");
    if (d.read(c.tag + ".stdout").find(text) != std::string::npos) return ::testing::AssertionSuccess();
    ::usleep(1000);
  }
}

std::string lock_message(const std::string& name, const std::string& kind = "output") {
  return "!\n! fatal error : another run is writing " + kind + " file [ " + name + " ]\n!\n";
}

// The first k lines of a text, each with its newline.
std::string first_lines(const std::vector<std::string>& all, size_t k) {
  std::string s;
  for (size_t i = 0; i < k && i < all.size(); ++i) s += all[i] + "\n";
  return s;
}

const std::vector<std::string> kArgs = {"--pheno", "p.txt", "--npheno", "y", "--method-mean", "--compute-MAF",
                                        "--no-progress"};

}  // namespace

// A run that finds an output locked by another run stops without touching
// it. The first run here waits on a FIFO for its genotype data while it
// holds its outputs, so the second run certainly comes while it writes.
TEST(Outputs, SecondWriterIsTurnedAway) {
  work_dir d;
  d.write("p.txt", pheno(7));
  const std::string geno = records(1, 30, 7);
  d.write("g.txt", geno);
  ASSERT_EQ(::mkfifo(d.file("fifo").c_str(), 0600), 0);

  cli::result single = cli::run_in(d, kArgs + std::vector<std::string>{"--geno", "g.txt", "--out", "single.txt",
                                                                        "--copy", "single.copy", "--sumstats",
                                                                        "single.ss"});
  ASSERT_EQ(single.status, 0) << single.err;

  child a = spawn(d, kArgs + std::vector<std::string>{"--geno", "fifo", "--out", "out.txt", "--copy", "copy.txt",
                                                      "--sumstats", "ss.tsv", "--log", "a.log"},
                  "a");
  // The first run has its outputs when it opens the FIFO.
  ASSERT_TRUE(prints(d, a, "# processing genotype file [ fifo ]"));
  const std::string header = d.read("out.txt"), ss_header = d.read("ss.tsv");

  struct second {
    const char* what;
    std::vector<std::string> args;
    std::string locked;
    const char* kind = "output";
  } seconds[] = {
      {"same results file", {"--out", "out.txt"}, "out.txt"},
      {"its copy file as results", {"--out", "copy.txt"}, "copy.txt"},
      {"its results file as copy", {"--out", "other.txt", "--copy", "out.txt"}, "out.txt"},
      {"its summary statistics as results", {"--out", "ss.tsv"}, "ss.tsv"},
      {"same summary statistics", {"--out", "other.txt", "--sumstats", "ss.tsv"}, "ss.tsv"},
      {"its results file as summary statistics", {"--out", "other.txt", "--sumstats", "out.txt"}, "out.txt"},
      {"its log", {"--out", "other.txt", "--log", "a.log"}, "a.log", "log"},
  };
  for (const second& s : seconds) {
    SCOPED_TRACE(s.what);
    cli::result b = cli::run_in(d, kArgs + std::vector<std::string>{"--geno", "g.txt"} + s.args);
    EXPECT_EQ(b.status, 1);
    EXPECT_EQ(b.err, lock_message(s.locked, s.kind));
    EXPECT_EQ(d.read("out.txt"), header);
    EXPECT_EQ(d.read("copy.txt"), "");
    EXPECT_EQ(d.read("ss.tsv"), ss_header);
    EXPECT_EQ(d.read("a.log"), d.read("a.stdout"));
    EXPECT_FALSE(fs::exists(d.file("other.txt")));
  }

  {
    std::ofstream f(d.file("fifo"), std::ios::binary);
    f << geno;
  }
  EXPECT_EQ(finish(a), 0) << d.read("a.stderr");
  EXPECT_EQ(d.read("out.txt"), d.read("single.txt"));
  EXPECT_EQ(d.read("copy.txt"), d.read("single.copy"));
  EXPECT_EQ(d.read("ss.tsv"), d.read("single.ss"));
  EXPECT_EQ(d.read("a.log"), d.read("a.stdout") + d.read("a.stderr"));

  // Devices are not locked: both runs write to /dev/null.
  child e = spawn(d, kArgs + std::vector<std::string>{"--geno", "fifo", "--out", "/dev/null"}, "e");
  ASSERT_TRUE(prints(d, e, "# processing genotype file [ fifo ]"));
  cli::result f = cli::run_in(d, kArgs + std::vector<std::string>{"--geno", "g.txt", "--out", "/dev/null"});
  EXPECT_EQ(f.status, 0) << f.err;
  {
    std::ofstream fifo(d.file("fifo"), std::ios::binary);
    fifo << geno;
  }
  EXPECT_EQ(finish(e), 0) << d.read("e.stderr");

  // Once the first run has ended the file is free again.
  cli::result c = cli::run_in(d, kArgs + std::vector<std::string>{"--geno", "g.txt", "--out", "out.txt"});
  EXPECT_EQ(c.status, 0) << c.err;
  EXPECT_EQ(d.read("out.txt"), d.read("single.txt"));
}

// Two runs started at the same moment on the same --out: one writes the
// file, the other leaves it alone. (Should one run end before the other
// opens the file, both succeed; the rounds go on until the runs overlapped.)
TEST(Outputs, RunsStartedTogether) {
  work_dir d;
  d.write("p.txt", pheno(300));
  d.write("g.txt", records(1, 3000, 300));
  const auto args = kArgs + std::vector<std::string>{"--geno", "g.txt", "--out", "out.txt"};
  cli::result single = cli::run_in(d, kArgs + std::vector<std::string>{"--geno", "g.txt", "--out", "single.txt"});
  ASSERT_EQ(single.status, 0) << single.err;
  int overlapped = 0;
  for (int round = 0; round < 6 && overlapped < 2; ++round) {
    SCOPED_TRACE(round);
    fs::remove(d.file("out.txt"));
    child a = spawn(d, args, "a"), b = spawn(d, args, "b");
    const int sa = finish(a), sb = finish(b);
    EXPECT_EQ(std::min(sa, sb), 0);
    if (std::max(sa, sb) != 0) {
      ++overlapped;
      EXPECT_EQ(std::max(sa, sb), 1);
      EXPECT_EQ(d.read(sa == 1 ? "a.stderr" : "b.stderr"), lock_message("out.txt"));
    }
    EXPECT_EQ(d.read("out.txt"), d.read("single.txt"));
  }
  EXPECT_GT(overlapped, 0);
}

// Every input and every output is checked before an output is emptied: a run
// that fails at start-up leaves the results of an earlier run as they were,
// and creates no file of its own.
TEST(Outputs, FailedStartKeepsEarlierResults) {
  work_dir d;
  d.write("p.txt", pheno(7));
  d.write("g.txt", records(1, 5, 7));
  d.write("loci.txt", "r1 L1\nr2 L1\n");
  fs::create_directory(d.file("adir"));
  // A folder no file can be created in. Permissions do not stop root, but
  // no one creates files directly under /proc.
  std::string unwritable = "/proc/korvaline-no-such-dir/copy.txt";
  if (::geteuid() != 0) {
    fs::create_directory(d.file("readonly"));
    fs::permissions(d.file("readonly"), fs::perms::owner_read | fs::perms::owner_exec);
    unwritable = "readonly/copy.txt";
  }
  struct row {
    const char* what;
    std::vector<std::string> args;
    std::string err_has;
  } rows[] = {
      {"missing genotype file", {"--geno", "g.txt", "--geno", "missing.gen"}, "cannot open genotype file"},
      {"genotype directory", {"--geno", "adir"}, "[ adir ] is a directory"},
      {"missing loci list", {"--geno", "g.txt", "--method-multiSNP", "--loci", "missing.txt"}, "--loci option"},
      {"missing hint file", {"--geno", "g.txt", "--mixture", "2", "--mix-hint", "missing.txt"}, "parse failed"},
      {"missing inclusion list", {"--geno", "g.txt", "--only", "missing.txt"}, "--only option"},
      {"copy file in a folder that cannot be written", {"--geno", "g.txt", "--copy", unwritable},
       "cannot open copy output file"},
      {"results file in a folder that cannot be written", {"--geno", "g.txt", "--copy", "copy.txt", "--out",
       unwritable}, "cannot open output file"},
      {"summary statistics in a folder that cannot be written", {"--geno", "g.txt", "--sumstats", unwritable + ".gz"},
       "cannot open summary statistics file"},
  };
  const std::string earlier = "id1 id2 pos\nyesterday's scan\n";
  // The earlier run's files, the summary statistics' index included.
  const std::vector<std::string> files = {"out.txt", "copy.txt", "ss.tsv.gz", "ss.tsv.gz.tbi"};
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    for (bool existing : {true, false}) {
      for (const std::string& f : files) {
        fs::remove(d.file(f));
        if (existing) d.write(f, earlier);
      }
      std::vector<std::string> args = kArgs + std::vector<std::string>{"--out", "out.txt"};
      if (std::find(r.args.begin(), r.args.end(), "--method-multiSNP") == r.args.end())
        args = args + std::vector<std::string>{"--sumstats", "ss.tsv.gz"};
      cli::result res = cli::run_in(d, args + r.args);
      EXPECT_EQ(res.status, 1);
      EXPECT_NE(res.err.find(r.err_has), std::string::npos) << res.err;
      for (const std::string& f : files) {
        EXPECT_EQ(fs::exists(d.file(f)), existing) << f;
        if (existing) {
          EXPECT_EQ(d.read(f), earlier) << f;
        }
      }
    }
  }
}

// The text of an output: a compressed one ("...gz") decompressed.
std::string text_of(const work_dir& d, const std::string& name) { return cli::output_text(d, name); }

// A signal ends the run with its outputs cut back to the last complete row of
// the results file, and the copy file holding the lines of the same markers;
// a compressed output gets its last rows written out first. The copy lines
// (4000 individuals) are longer than one write, and than one BGZF block.
// (bench/interrupt.sh does this a hundred times on longer rows.)
TEST(Outputs, InterruptedRunsEndOnACompleteRow) {
  const int n = 4000, markers = 100;
  work_dir d;
  d.write("p.txt", pheno(n));
  d.write("g.txt", records(1, markers, n));
  for (const std::string suffix : {"", ".gz"}) {
    SCOPED_TRACE("outputs" + suffix);
    const std::string out_name = "out.txt" + suffix, copy_name = "copy.txt" + suffix, ss_name = "ss.tsv" + suffix;
    const auto args = kArgs + std::vector<std::string>{"--geno", "g.txt", "--out", out_name, "--copy", copy_name,
                                                       "--sumstats", ss_name, "--log", "c.log"};
    cli::result ref = cli::run_in(d, args);
    ASSERT_EQ(ref.status, 0) << ref.err;
    const auto ref_rows = lines(text_of(d, out_name));
    const auto ref_copy = lines(text_of(d, copy_name));
    const auto ref_ss = lines(text_of(d, ss_name));
    const auto ref_copy_size = fs::file_size(d.file(copy_name));
    ASSERT_EQ(ref_rows.size(), static_cast<size_t>(markers) + 1);
    ASSERT_GT(ref_copy[0].size(), 64u * 1024);

    struct stop {
      int sig;
      const char* name;
    } stops[] = {{SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"}, {SIGHUP, "SIGHUP"}, {SIGTERM, "SIGTERM"},
                 {SIGINT, "SIGINT"}};
    std::mt19937 rng(15);
    int interrupted = 0;
    for (const stop& s : stops) {
      SCOPED_TRACE(s.name);
      // The moment: once the copy file has reached a chosen part of its size.
      const auto after = std::uniform_int_distribution<std::uintmax_t>(0, ref_copy_size / 2)(rng);
      fs::remove(d.file(out_name));
      fs::remove(d.file(copy_name));
      fs::remove(d.file(ss_name));
      child c = spawn(d, args, "c");
      int status = -1;
      bool done = false;
      for (;;) {
        if ((done = exited(c, &status))) break;
        std::error_code ec;
        const auto size = fs::file_size(d.file(copy_name), ec);
        if (!ec && size > after) break;
        ::usleep(200);
      }
      if (!done) {
        ::kill(c.pid, s.sig);
        status = finish(c);
      }
      const std::string err = d.read("c.stderr");
      const auto out = text_of(d, out_name), copy = text_of(d, copy_name), ss = text_of(d, ss_name);
      // The log holds what the console showed, the message of the signal last.
      EXPECT_EQ(d.read("c.log"), d.read("c.stdout") + err);
      if (status == 0) {  // finished before the signal came
        EXPECT_EQ(out, first_lines(ref_rows, ref_rows.size()));
        continue;
      }
      EXPECT_EQ(status, 128 + s.sig);
      ++interrupted;
      const size_t rows = lines(out).size() - 1;
      EXPECT_EQ(err, "!\n! fatal error : run interrupted by signal [ " + std::string(s.name) +
                         " ]\n!               the results file holds the rows of [ " + std::to_string(rows) +
                         " ] markers\n!\n");
      EXPECT_EQ(out, first_lines(ref_rows, rows + 1));
      EXPECT_EQ(copy, first_lines(ref_copy, rows));
      EXPECT_EQ(ss, first_lines(ref_ss, rows + 1));
    }
    EXPECT_GT(interrupted, 0);
  }
}

// A run that waits for its input when the signal comes, on one thread and
// on several: with a compressed output the outputs are cut back after a
// second to the blocks already written, and the copy and summary statistics
// files always keep the lines of the markers whose rows the results file
// keeps, whichever of them are compressed.
TEST(Outputs, InterruptedWhileWaitingForInput) {
  work_dir d;
  d.write("p.txt", pheno(7));
  d.write("g.txt", records(1, 60, 7));
  ASSERT_EQ(::mkfifo(d.file("fifo").c_str(), 0600), 0);
  cli::result ref = cli::run_in(d, kArgs + std::vector<std::string>{"--geno", "g.txt", "--out", "ref.txt",
                                                                     "--copy", "ref.copy", "--sumstats", "ref.ss"});
  ASSERT_EQ(ref.status, 0) << ref.err;
  const auto ref_rows = lines(d.read("ref.txt")), ref_copy = lines(d.read("ref.copy")),
             ref_ss = lines(d.read("ref.ss"));
  struct outputs {
    const char* out;
    const char* copy;
    const char* ss;
    const char* threads;
  } runs[] = {{"out.txt", "copy.txt", "ss.tsv", "1"},          {"out.txt.gz", "copy.txt", "ss.tsv", "1"},
              {"out.txt", "copy.txt.gz", "ss.tsv.gz", "4"},    {"out.txt.gz", "copy.txt.gz", "ss.tsv.gz", "1"},
              {"out.txt.gz", "copy.txt", "ss.tsv.gz", "4"},    {"out.txt", "copy.txt", "ss.tsv.gz", "4"},
              {"out.txt.gz", "copy.txt.gz", "ss.tsv", "4"}};
  for (const outputs& o : runs) {
    SCOPED_TRACE(std::string(o.out) + " " + o.copy + " " + o.ss + " threads " + o.threads);
    const std::string out_name = o.out, copy_name = o.copy, ss_name = o.ss;
    const bool plain = out_name == "out.txt" && copy_name == "copy.txt" && ss_name == "ss.tsv";
    std::vector<std::string> args = {"--pheno", "p.txt", "--npheno", "y", "--method-mean", "--compute-MAF",
                                     "--geno", "fifo", "--out", out_name, "--copy", copy_name,
                                     "--sumstats", ss_name, "--threads", o.threads};
    child c = spawn(d, args, "c");
    {
      std::ofstream f(d.file("fifo"), std::ios::binary);
      f << records(1, 30, 7) << std::flush;
      // The scan has read past record 20 when it says so; the plain results
      // file then fills up to the last record given (on several threads the
      // rows are written a little after their records are read).
      for (;;) {
        int st;
        ASSERT_FALSE(exited(c, &st)) << d.read("c.stderr");
        if (d.read("c.stdout").find("] number 20 at") != std::string::npos &&
            (!plain || lines(d.read(out_name)).size() == 31))
          break;
        ::usleep(1000);
      }
      ::kill(c.pid, SIGTERM);
      EXPECT_EQ(finish(c), 128 + SIGTERM);
    }
    const auto out = text_of(d, out_name), copy = text_of(d, copy_name), ss = text_of(d, ss_name);
    const size_t rows = lines(out).size() - 1;
    EXPECT_EQ(d.read("c.stderr"), "!\n! fatal error : run interrupted by signal [ SIGTERM ]\n!               the "
                                  "results file holds the rows of [ " + std::to_string(rows) + " ] markers\n!\n");
    EXPECT_EQ(out, first_lines(ref_rows, rows + 1));
    EXPECT_EQ(copy, first_lines(ref_copy, rows));
    EXPECT_EQ(ss, first_lines(ref_ss, rows + 1));
    if (plain) {
      EXPECT_EQ(rows, 30u);  // cut back at once, every row kept
    }
  }
}

// A signal while the outputs are being opened, before any is started (here
// the summary statistics are a FIFO no one reads, so its opening waits): as
// after a failed start, the files of an earlier run are left as they were,
// and a file the run created is removed, not left empty (an empty ".gz" is
// no gzip file).
TEST(Outputs, InterruptedWhileOpeningTheOutputs) {
  work_dir d;
  d.write("p.txt", pheno(7));
  d.write("g.txt", records(1, 5, 7));
  ASSERT_EQ(::mkfifo(d.file("fifo").c_str(), 0600), 0);
  const std::string earlier = "id1 id2 pos\nyesterday's scan\n";
  for (const std::string suffix : {"", ".gz"}) {
    for (bool existing : {true, false}) {
      SCOPED_TRACE("outputs" + suffix + (existing ? ", earlier files" : ", no earlier files"));
      const std::vector<std::string> files = {"out.txt" + suffix, "copy.txt" + suffix};
      for (const std::string& f : files) {
        fs::remove(d.file(f));
        if (existing) d.write(f, earlier);
      }
      // The last round's console output would say the line too early.
      fs::remove(d.file("c.stdout"));
      child c = spawn(d, kArgs + std::vector<std::string>{"--geno", "g.txt", "--out", files[0], "--copy", files[1],
                                                          "--sumstats", "fifo"},
                      "c");
      ASSERT_TRUE(prints(d, c, "# opening summary statistics file [ fifo ]"));
      ::usleep(20000);  // well inside the opening of the FIFO
      ::kill(c.pid, SIGTERM);
      EXPECT_EQ(finish(c), 128 + SIGTERM);
      EXPECT_EQ(d.read("c.stderr"), "!\n! fatal error : run interrupted by signal [ SIGTERM ]\n!               no "
                                    "results were written; any earlier output file was left as it was\n!\n");
      for (const std::string& f : files) {
        EXPECT_EQ(fs::exists(d.file(f)), existing) << f;
        if (existing) {
          EXPECT_EQ(d.read(f), earlier) << f;
        }
      }
    }
  }
}

// A signal that comes before the results file is started (here while the
// phenotype file is read from a FIFO) says that no results were written,
// and leaves an earlier results file as it was; a run that found none
// leaves none.
TEST(Outputs, InterruptedBeforeTheResultsFile) {
  for (const bool earlier : {true, false}) {
    SCOPED_TRACE(earlier ? "an earlier results file" : "no earlier results file");
    work_dir d;
    d.write("g.txt", records(1, 5, 7));
    if (earlier) d.write("out.txt", "the rows of an earlier run\n");
    ASSERT_EQ(::mkfifo(d.file("pfifo").c_str(), 0600), 0);
    child c = spawn(d, {"--pheno", "pfifo", "--npheno", "y", "--method-mean", "--geno", "g.txt", "--out", "out.txt",
                        "--copy", "copy.txt"},
                    "c");
    {
      std::ofstream f(d.file("pfifo"), std::ios::binary);
      f << "FID IID y\nF1 I1 0.5\n" << std::flush;
      for (;;) {
        int st;
        ASSERT_FALSE(exited(c, &st)) << d.read("c.stderr");
        if (d.read("c.stdout").find("# reading phenotype file [ pfifo ]") != std::string::npos) break;
        ::usleep(1000);
      }
      ::kill(c.pid, SIGTERM);
      EXPECT_EQ(finish(c), 128 + SIGTERM);
    }
    EXPECT_EQ(d.read("c.stderr"), "!\n! fatal error : run interrupted by signal [ SIGTERM ]\n!               no "
                                  "results were written; any earlier output file was left as it was\n!\n");
    EXPECT_EQ(fs::exists(d.file("out.txt")), earlier);
    if (earlier) {
      EXPECT_EQ(d.read("out.txt"), "the rows of an earlier run\n");
    }
    EXPECT_FALSE(fs::exists(d.file("copy.txt")));
  }
}

namespace {

// gzip members of the text in pieces of at most `block` bytes (one member
// when block is 0), as bgzip cuts a file; *starts gets the offset in the
// text where each member begins.
std::string gzip_members(const std::string& text, size_t block, std::vector<size_t>* starts,
                         std::vector<size_t>* member_at) {
  std::string out;
  const size_t step = block == 0 ? text.size() : block;
  for (size_t at = 0; at < text.size(); at += step) {
    const std::string piece = text.substr(at, step);
    z_stream zs{};
    deflateInit2(&zs, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    std::string m(deflateBound(&zs, piece.size()), '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.data()));
    zs.avail_in = static_cast<uInt>(piece.size());
    zs.next_out = reinterpret_cast<Bytef*>(&m[0]);
    zs.avail_out = static_cast<uInt>(m.size());
    deflate(&zs, Z_FINISH);
    m.resize(zs.total_out);
    deflateEnd(&zs);
    starts->push_back(at);
    member_at->push_back(out.size());
    out += m;
  }
  return out;
}

// Records whose last byte lies before offset `limit` of the text.
size_t records_before(const std::string& text, size_t limit) {
  size_t k = 0;
  for (size_t nl = text.find('\n'); nl != std::string::npos && nl <= limit; nl = text.find('\n', nl + 1)) ++k;
  return k;
}

}  // namespace

// A damaged gzip member: the rows written from its data are removed before
// the run fails; those of earlier members stay. One member holding the whole
// file loses every row; a file of small members (as bgzip writes) loses the
// rows of the damaged member only, whether the damage shows in the deflate
// data or only at the member's checksum.
TEST(Outputs, DamagedMemberRowsAreRemoved) {
  const int n = 50, markers = 800;
  work_dir d;
  d.write("p.txt", pheno(n));
  const std::string text = records(1, markers, n);
  d.write("g.txt", text);
  cli::result ref = cli::run_in(d, kArgs + std::vector<std::string>{"--out", "ref.txt", "--copy", "ref.copy",
                                                                     "--sumstats", "ref.ss", "--geno", "g.txt"});
  ASSERT_EQ(ref.status, 0) << ref.err;
  const auto ref_rows = lines(d.read("ref.txt"));
  const auto ref_copy = lines(d.read("ref.copy"));
  const auto ref_ss = lines(d.read("ref.ss"));

  struct row {
    const char* what;
    size_t block;    // member size in the text (0: one member; 1: bgzip's blocks)
    bool checksum;   // damage in the checksum (otherwise in the middle of the data)
    bool removed;    // rows were written from the damaged member before its damage showed
  } rows[] = {
      {"one member, damaged data", 0, false, true},
      {"one member, damaged checksum", 0, true, true},
      {"members of 300000 bytes, damaged checksum", 300000, true, true},
      {"members of 300000 bytes, damaged data", 300000, false, true},
      {"bgzip blocks, damaged data", 1, false, false},
      {"bgzip blocks, damaged checksum", 1, true, false},
  };
  for (const row& r : rows) {
    for (const std::string suffix : {"", ".gz"}) {
      SCOPED_TRACE(std::string(r.what) + ", outputs" + suffix);
      const auto base = kArgs + std::vector<std::string>{"--out", "out.txt" + suffix, "--copy", "copy.txt" + suffix,
                                                         "--sumstats", "ss.tsv" + suffix};
      std::vector<size_t> starts, at;
      std::string gz;
      if (r.block == 1) {
        if (std::system("command -v bgzip >/dev/null") != 0) {
          ADD_FAILURE() << "bgzip is missing (scripts/install-deps.sh installs it)";
          continue;
        }
        ASSERT_EQ(std::system(("bgzip -c " + d.file("g.txt") + " > " + d.file("b.gz")).c_str()), 0);
        gz = d.read("b.gz");
        // Each block gives its size (BSIZE - 1) in its header and the size of
        // its text (ISIZE) in its last four bytes; the last block is empty.
        size_t text_at = 0;
        for (size_t p = 0; p + 18 <= gz.size();) {
          const size_t bsize = (static_cast<unsigned char>(gz[p + 16]) | static_cast<unsigned char>(gz[p + 17]) << 8) + 1;
          const unsigned char* e = reinterpret_cast<const unsigned char*>(gz.data() + p + bsize - 4);
          const size_t isize = e[0] | e[1] << 8 | e[2] << 16 | static_cast<size_t>(e[3]) << 24;
          if (isize > 0) {
            starts.push_back(text_at);
            at.push_back(p);
          }
          text_at += isize;
          p += bsize;
        }
        ASSERT_EQ(text_at, text.size());
      } else {
        gz = gzip_members(text, r.block, &starts, &at);
      }
      ASSERT_GT(starts.size(), r.block == 0 ? 0u : 2u);
      const size_t m = starts.size() / 2;
      const size_t member_end = m + 1 < at.size() ? at[m + 1] : (r.block == 1 ? gz.size() - 28 : gz.size());
      const size_t flip = r.checksum ? member_end - 8 : (at[m] + member_end) / 2;
      gz[flip] = static_cast<char>(gz[flip] ^ 0x10);
      d.write("bad.gz", gz);
      cli::result res = cli::run_in(d, base + std::vector<std::string>{"--geno", "g.txt", "--geno", "bad.gz"});
      EXPECT_EQ(res.status, 1);
      // The first file's rows, then those of the members before the damaged one.
      const size_t kept = records_before(text, starts[m]);
      EXPECT_EQ(text_of(d, "out.txt" + suffix),
                first_lines(ref_rows, 1 + markers) + first_lines(ref_rows, 1 + kept).substr(ref_rows[0].size() + 1));
      EXPECT_EQ(text_of(d, "copy.txt" + suffix), first_lines(ref_copy, markers) + first_lines(ref_copy, kept));
      EXPECT_EQ(text_of(d, "ss.tsv" + suffix),
                first_lines(ref_ss, 1 + markers) + first_lines(ref_ss, 1 + kept).substr(ref_ss[0].size() + 1));
      EXPECT_NE(res.err.find("the compressed data are damaged"), std::string::npos) << res.err;
      const std::string line = "!              the rows from line " + std::to_string(kept + 1) + " snp r" +
                               std::to_string(kept + 1) + " on were removed from the outputs\n";
      EXPECT_EQ(res.err.find(line) != std::string::npos, r.removed) << res.err;
    }
  }
}

// Damage in a gzip member that first shows as a line of the wrong length
// (two fields run together, a line cut in two, two lines run together): the
// member is read on to its checksum before the line is blamed, so the damage
// is reported and the rows written from the member's data are removed. The
// member is written in stored blocks so that a flipped byte lands in the text
// at a known place.
TEST(Outputs, DamageSeenAsAWrongLineLengthRemovesTheMembersRows) {
  const int n = 20, markers = 3000;  // text of many read buffers
  work_dir d;
  d.write("p.txt", pheno(n));
  const std::string text = records(1, markers, n);
  const std::string gz = cli::gzip(text, 0);
  struct row {
    const char* what;
    const char* find;  // the text around the byte, found verbatim in the stored blocks
    size_t offset;     // of the byte in it
    char mask;
  } rows[] = {
      {"id2 and position run together", "\n1 r200 1200 A G", 7, 0x10},  // ' ' -> '0'
      {"a line cut after its id2", "\n1 r200 1200 A G", 7, 0x2a},      // ' ' -> '\n'
      {"two lines run together", "\n1 r200 1200 A G", 0, 0x10},         // '\n' -> 0x1a
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    std::string bad = gz;
    const size_t at = bad.find(r.find);
    ASSERT_NE(at, std::string::npos);
    bad[at + r.offset] = static_cast<char>(bad[at + r.offset] ^ r.mask);
    d.write("bad.gz", bad);
    cli::result res = cli::run_in(d, kArgs + std::vector<std::string>{"--out", "out.txt", "--copy", "copy.txt",
                                                                       "--sumstats", "ss.tsv", "--geno", "bad.gz"});
    EXPECT_EQ(res.status, 1);
    EXPECT_NE(res.err.find("the compressed data are damaged"), std::string::npos) << res.err;
    EXPECT_NE(res.err.find("the rows from line 1 snp r1 on were removed from the outputs"), std::string::npos)
        << res.err;
    EXPECT_EQ(lines(d.read("out.txt")).size(), 1u);  // the header only
    EXPECT_EQ(d.read("copy.txt"), "");
    EXPECT_EQ(lines(d.read("ss.tsv")).size(), 1u);
  }
}

// A results or copy file named "....gz" is BGZF-compressed and holds exactly
// the text of the plain file, for every form of the copy; the compressed copy
// read back as a genotype file gives the results of the plain one.
TEST(Outputs, CompressedOutputsHoldThePlainText) {
  work_dir d;
  d.write("p.txt", pheno(300));
  d.write("g.txt", records(1, 400, 300));
  const auto args = kArgs + std::vector<std::string>{"--geno", "g.txt", "--method-score", "--test-HW"};
  for (const std::vector<std::string>& form : {std::vector<std::string>{}, {"--copy-dose"}, {"--copy-calls"}}) {
    SCOPED_TRACE(form.empty() ? "probabilities" : form[0]);
    cli::result plain = cli::run_in(d, args + form + std::vector<std::string>{"--out", "r.txt", "--copy", "c.txt"});
    ASSERT_EQ(plain.status, 0) << plain.err;
    cli::result gz = cli::run_in(d, args + form + std::vector<std::string>{"--out", "r.gz", "--copy", "c.gz"});
    ASSERT_EQ(gz.status, 0) << gz.err;
    for (const std::string& f : {std::string("r"), std::string("c")}) {
      ASSERT_EQ(std::system(("gzip -dc " + d.file(f + ".gz") + " > " + d.file(f + ".dc")).c_str()), 0);
      EXPECT_EQ(d.read(f + ".dc"), d.read(f + ".txt"));
      EXPECT_LT(fs::file_size(d.file(f + ".gz")), fs::file_size(d.file(f + ".txt")));
      if (std::system("command -v bgzip >/dev/null") == 0) {
        EXPECT_EQ(std::system(("bgzip -t " + d.file(f + ".gz")).c_str()), 0);
      }
    }
  }
  // The probabilities copy as genotype input, plain and compressed.
  cli::result plain = cli::run_in(d, kArgs + std::vector<std::string>{"--geno", "g.txt", "--out", "r.txt", "--copy",
                                                                       "c.txt"});
  cli::result gz = cli::run_in(d, kArgs + std::vector<std::string>{"--geno", "g.txt", "--out", "r.gz", "--copy",
                                                                    "c.gz"});
  ASSERT_EQ(plain.status + gz.status, 0);
  cli::result from_plain = cli::run_in(d, kArgs + std::vector<std::string>{"--geno", "c.txt", "--out", "a.txt"});
  cli::result from_gz = cli::run_in(d, kArgs + std::vector<std::string>{"--geno", "c.gz", "--out", "b.txt"});
  ASSERT_EQ(from_plain.status + from_gz.status, 0) << from_gz.err;
  EXPECT_EQ(d.read("a.txt"), d.read("r.txt"));
  EXPECT_EQ(d.read("b.txt"), d.read("r.txt"));
}

// Write failures of compressed outputs: the error with the system's reason,
// and a file that decompresses to complete rows, each as in a clean run.
TEST(Outputs, CompressedOutputWriteFailures) {
  work_dir d;
  d.write("p.txt", pheno(7));
  d.write("g.txt", records(1, 3000, 7));
  cli::result ref = cli::run_in(d, kArgs + std::vector<std::string>{"--geno", "g.txt", "--out", "ref.txt"});
  ASSERT_EQ(ref.status, 0);
  const auto ref_rows = lines(d.read("ref.txt"));
  fs::create_symlink("/dev/full", d.file("full.gz"));
  cli::result r = cli::run_in(d, kArgs + std::vector<std::string>{"--geno", "g.txt", "--out", "full.gz"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "!\n! fatal error : could not write output file [ full.gz ]\n!               No space left on "
                   "device\n!\n");
  // The summary statistics the same; a log that cannot be written ends the
  // run as failed once the results are complete.
  fs::create_symlink("/dev/full", d.file("full.log"));
  struct other {
    std::vector<std::string> args;
    std::string name;
    bool results_complete;
  } others[] = {{{"--sumstats", "full.gz"}, "full.gz", false}, {{"--log", "full.log"}, "full.log", true}};
  for (const other& o : others) {
    SCOPED_TRACE(o.name);
    fs::remove(d.file("ok.txt"));
    cli::result f = cli::run_in(d, kArgs + std::vector<std::string>{"--geno", "g.txt", "--out", "ok.txt"} + o.args);
    EXPECT_EQ(f.status, 1);
    EXPECT_EQ(f.err, "!\n! fatal error : could not write output file [ " + o.name +
                         " ]\n!               No space left on device\n!\n");
    EXPECT_EQ(d.read("ok.txt") == d.read("ref.txt"), o.results_complete);
  }

  // A file size limit reached part way (the signal ignored, so that the
  // write fails instead).
  const std::string cmd = "cd " + cli::shell_quote(d.path().string()) + " && trap '' XFSZ && ulimit -f 100 && " +
                          cli::shell_quote(KORVALINE_BIN) +
                          " --pheno p.txt --npheno y --geno g.txt --out big.gz --method-mean --compute-MAF"
                          " --no-progress >/dev/null 2>err.txt";
  const int rc = std::system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(rc));
  EXPECT_EQ(WEXITSTATUS(rc), 1);
  EXPECT_EQ(d.read("err.txt"), "!\n! fatal error : could not write output file [ big.gz ]\n!               File too "
                               "large\n!\n");
  ASSERT_EQ(std::system(("gzip -dc " + d.file("big.gz") + " > " + d.file("big.dc")).c_str()), 0);
  const std::string text = d.read("big.dc");
  const size_t rows = lines(text).size();
  EXPECT_GT(rows, 100u);
  EXPECT_LT(rows, ref_rows.size());
  EXPECT_EQ(text, first_lines(ref_rows, rows));
}

namespace {

// A run with standard output and standard error into one file, as a shell's
// 2>&1 gives them, in the order written.
cli::result run_both(const work_dir& d, const std::vector<std::string>& args) {
  std::string cmd = "cd " + cli::shell_quote(d.path().string()) + " && " + cli::shell_quote(KORVALINE_BIN);
  for (const auto& a : args) cmd += " " + cli::shell_quote(a);
  cmd += " </dev/null >both.txt 2>&1";
  const int rc = std::system(cmd.c_str());
  cli::result r;
  r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : 128 + WTERMSIG(rc);
  r.out = d.read("both.txt");
  return r;
}

}  // namespace

// The log holds what the console showed, both streams in order, from the
// banner on: warnings (ties, a file without chromosomes), progress lines, the
// error of a damaged genotype line, on one thread and on several; a command
// line whose error comes after --log. The console itself is the console of
// a run without --log.
TEST(Outputs, LogHoldsTheConsole) {
  work_dir d;
  d.write("p.txt", pheno(300));
  d.write("g.txt", records(1, 70, 300));
  std::string bad = records(1, 45, 300);
  bad.insert(bad.find("\n1 r30 ") + 1, "1 r29b 1029 A G 0.1 0.9\n");
  d.write("bad.txt", bad);
  const std::vector<std::string> scan = {"--pheno", "p.txt", "--npheno", "y", "--method-mean", "--geno", "g.txt",
                                         "bad.txt", "--out", "out.txt", "--sumstats", "ss.tsv"};
  struct row {
    const char* what;
    std::vector<std::string> args;
    int status;
    const char* has;  // in the log
  } rows[] = {
      {"one thread", scan + std::vector<std::string>{"--threads", "1"}, 1, "has 2 probabilities, expected 900"},
      {"three threads", scan + std::vector<std::string>{"--threads", "3"}, 1, "has 2 probabilities, expected 900"},
      {"command line", {"--log", "run.log", "--pheno", "p.txt", "--out", "out.txt", "--method-robust"}, 1,
       "cannot use --method-robust"},
      {"no genotype file", {"--pheno", "p.txt", "--npheno", "y", "--out", "out.txt"}, 0, "no genotype filename"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    std::vector<std::string> args = r.args;
    if (args[0] != "--log") args = args + std::vector<std::string>{"--log", "run.log"};
    fs::remove(d.file("run.log"));
    cli::result both = run_both(d, args);
    EXPECT_EQ(both.status, r.status) << both.out;
    const std::string log = d.read("run.log");
    EXPECT_EQ(log, both.out);
    EXPECT_NE(log.find(r.has), std::string::npos) << log;
    EXPECT_EQ(log.rfind("\n############################################################\n#\n# KORVALINE version", 0),
              0u);

    // The console without --log: the same but for the echo of the option.
    std::vector<std::string> plain;
    for (size_t i = 0; i < args.size(); ++i) {
      if (args[i] == "--log") ++i;
      else plain.push_back(args[i]);
    }
    cli::result with = cli::run_in(d, args), without = cli::run_in(d, plain);
    std::string out = with.out;
    const std::string echo = "#           --log run.log\n";
    ASSERT_NE(out.find(echo), std::string::npos);
    out.erase(out.find(echo), echo.size());
    auto speed = [](std::string t) {  // timing figures differ from run to run
      for (const char* k : {" at ", "# average speed "}) {
        for (size_t at = t.find(k); at != std::string::npos; at = t.find(k, at + 1)) {
          const size_t end = t.find_first_of("\n\r", at);
          t.replace(at, end - at, std::string(k) + "T");
        }
      }
      return t;
    };
    EXPECT_EQ(speed(cli::mask_banner(out)), speed(cli::mask_banner(without.out)));
    EXPECT_EQ(with.err, without.err);
  }
}

// A log that cannot be opened stops the run before anything is read, naming
// the file and the system's reason.
TEST(Outputs, LogThatCannotBeOpened) {
  work_dir d;
  d.write("p.txt", pheno(7));
  fs::create_directory(d.file("adir"));
  const struct {
    const char* name;
    const char* reason;
  } rows[] = {{"nodir/run.log", "No such file or directory"}, {"adir", "Is a directory"}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    cli::result res = cli::run_in(d, {"--pheno", "p.txt", "--npheno", "y", "--out", "out.txt", "--log", r.name});
    EXPECT_EQ(res.status, 1);
    EXPECT_EQ(res.err, "!\n! fatal error : cannot open log file\n!               [ " + std::string(r.name) + " ] " +
                           r.reason + "\n!\n");
    EXPECT_EQ(res.out.find("# reading phenotype file"), std::string::npos);
    EXPECT_FALSE(fs::exists(d.file("out.txt")));
  }
}
