// Hostile inputs and faults, end to end: damaged and cut-short gzip data,
// bytes after the compressed data, directories, devices and a FIFO given as
// files, endless input (/dev/zero) for every reader, records cut short or
// holding what is not a number, phenotype values
// that are not plain numbers, Windows line ends, outputs that are inputs under
// another name, and outputs that cannot be written.
//
// Every row gives the exit status and the exact error text. The results file
// must hold the header and exactly the first `rows` rows of a clean run over
// the same records (nothing lost before the failure, no partial row, nothing
// altered), and no run may change an input file.
#include <fcntl.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <functional>
#include <map>

#include "e2e/cli_fixture.h"

namespace {

namespace fs = std::filesystem;
using cli::lines;
using cli::work_dir;

// Seven individuals, as in the scan fixture's phenotype file.
const char* const kPheno =
    "FID IID sex y\nF1 I1 1 1.2\nF2 I2 2 NA\nF3 I3 1 0.7\nF4 I4 2 2.9\nF5 I5 1 -0.4\nF6 I6 2 1.6\nF7 I7 1 0.1\n";

// Record i (1-based) with uncertain, varied probabilities.
std::string record(int i) {
  std::string s = "1 r" + std::to_string(i) + " " + std::to_string(1000 + i) + " A G";
  for (int k = 0; k < 7; ++k) {
    const int a = (i * 37 + k * 11) % 90 + 5, b = (i * 13 + k * 29) % (95 - a);
    s += " 0." + std::to_string(100 + a).substr(1) + " 0." + std::to_string(100 + b).substr(1) + " 0." +
         std::to_string(200 - a - b).substr(1);
  }
  return s + "\n";
}

std::string records(int from, int to) {
  std::string s;
  for (int i = from; i <= to; ++i) s += record(i);
  return s;
}

const int kRecords = 8;

// gzip header (10 bytes) and the header of the one stored block (5 bytes).
const size_t kStoredData = 15;

std::string flip_bit(std::string s, size_t at, int bit) {
  s[at] = static_cast<char>(s[at] ^ (1 << bit));
  return s;
}

const std::string kTermination = "!\n! fatal error: unexpected termination of [ g ]\n";
std::string unreadable(int line, const std::string& id2) {
  return "!\n! fatal error: unexpected failure reading file [ g ]\n!              part way through line " +
         std::to_string(line) + " snp " + id2 + "\n";
}
const std::string kCutShort = "!              the compressed data stop before their end (file cut short)\n!\n";
const std::string kTrailing = "!              the file goes on after the end of its compressed data\n!\n";
const std::string kBadCheck = "!              the compressed data are damaged (incorrect data check)\n!\n";
const std::string kTooLong = "!              a field is longer than 1048576 bytes (not a genotype text file?)\n!\n";

struct row {
  const char* what;
  std::string geno;               // bytes of the file g
  std::vector<std::string> args;  // after --pheno p.txt --npheno y --out out.txt and the methods
  int status;
  std::string err;
  int rows;                       // clean rows kept in out.txt; -1: no out.txt at all
  std::string out_has = "";       // a line that standard output must hold
  std::function<void(const work_dir&)> setup = nullptr;  // more files
  std::string before = "";        // shell commands run just before the program
  std::string stdout_to = "";     // where standard output goes (default: a file)
};

std::function<void(const work_dir&)> write(std::string name, std::string text) {
  return [=](const work_dir& d) { d.write(name, text); };
}

std::vector<std::string> geno_g = {"--geno", "g"};

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::vector<row> rows() {
  const std::string all = records(1, kRecords);
  const std::string gz = cli::gzip(all);
  const std::string stored = cli::gzip(all, 0);
  const std::string big(2u << 20, 'x');
  // Offset of the middle of record 3 in the text.
  const size_t mid3 = records(1, 2).size() + record(3).size() / 2;
  std::string crlf_pheno = kPheno, crlf_geno = all;
  for (std::string* s : {&crlf_pheno, &crlf_geno}) {
    std::string t;
    for (char c : *s) t += c == '\n' ? std::string("\r\n") : std::string(1, c);
    *s = t;
  }
  std::string pheno_15 = kPheno, pheno_nan = kPheno;
  std::string pheno_huge = kPheno;
  pheno_huge.replace(pheno_huge.find("0.7"), 3, "1e200");
  pheno_15.replace(pheno_15.find("0.7"), 3, "1,5");
  pheno_nan.replace(pheno_nan.find("0.7"), 3, "nan");
  const std::string not_a_number = "!             : use --missing-code for a missing-value code, or --ooops-line if "
                                   "the file has a second header line\n!\n";

  return {
      // gzip data
      {"gzip cut mid-stream", stored.substr(0, kStoredData + mid3), geno_g, 1, unreadable(3, "r3") + kCutShort, 2},
      {"gzip cut inside its trailer", gz.substr(0, gz.size() - 3), geno_g, 1, kTermination + kCutShort, kRecords},
      {"gzip with a flipped bit in the data", flip_bit(stored, kStoredData + mid3, 0), geno_g, 1,
       kTermination + kBadCheck, 0},
      {"gzip with a flipped bit in its checksum", flip_bit(gz, gz.size() - 7, 3), geno_g, 1, kTermination + kBadCheck,
       0},
      // A damaged table of codes with zeros after it: zlib rejects the table; a
      // laxer inflater could read an empty member there (its checksum and
      // length are zero, like the zeros that follow).
      {"gzip with damaged codes and zeros after them",
       std::string("\x1f\x8b\x08\x00\x4e\xdb\x29\x6b\x00\x03\x45\x50\x39\x0e\xc3\x30\x0c\xdb\xf3\x0a\xbf"
                   "\x20\x90\x65\xf9\x1a\x3b\xf5\x1d\x99\x82\x2e\x46",
                   33) +
           std::string(54, '\0') + "\x8b" + std::string(17, '\0'),
       geno_g, 1, kTermination + "!              the compressed data are damaged (invalid literal/lengths set)\n!\n", 0},
      {"trailing junk after the gzip data", gz + "junk\n", geno_g, 1, kTermination + kTrailing, kRecords},
      {"trailing zero byte after the gzip data", gz + std::string(1, '\0'), geno_g, 1, kTermination + kTrailing,
       kRecords},
      // The rows of the first member stay; none came from the damaged one.
      {"a second gzip member with a flipped bit in its checksum",
       cli::gzip(records(1, 3)) + flip_bit(cli::gzip(records(4, kRecords)), cli::gzip(records(4, kRecords)).size() - 7, 3), geno_g,
       1, kTermination + kBadCheck, 3},
      {"a second gzip member is more data", cli::gzip(records(1, 3)) + cli::gzip(records(4, kRecords)), geno_g, 0, "",
       kRecords},
      {"an empty gzip member", cli::gzip(""), geno_g, 0, "", 0, "! warning : [ g ] was empty, or does not exist"},
      // special files
      {"empty genotype file", "", geno_g, 0, "", 0, "! warning : [ g ] was empty, or does not exist"},
      {"genotype file /dev/null", all, {"--geno", "/dev/null"}, 0, "", 0,
       "! warning : [ /dev/null ] was empty, or does not exist"},
      {"genotype file from a FIFO", all, {"--geno", "fifo"}, 0, "", kRecords, "",
       [](const work_dir& d) { ASSERT_EQ(::mkfifo(d.file("fifo").c_str(), 0600), 0); }, "(cat g > fifo &)"},
      {"genotype directory", all, {"--geno", "adir"}, 1,
       "!\n! fatal error : cannot open genotype file\n!               [ adir ] is a directory\n!\n", -1},
      {"phenotype directory", all, {"--pheno", "adir"}, 1,
       "!\n! fatal error : phenotype file [ adir ] is a directory, not a file\n!\n", -1},
      {"phenotype file /dev/null", all, {"--pheno", "/dev/null"}, 1,
       "!\n! fatal error : phenotype file did not have first header line\n!\n", -1},
      {"exclusion list directory", all, {"--exclude", "adir"}, 1,
       "!\n! fatal error : exclusion list [ adir ] is a directory, not a file\n!\n", -1},
      {"inclusion list directory", all, {"--geno", "g", "--only", "adir"}, 1,
       "!\n! fatal error : cannot open inclusion list file (--only option)\n!               [ adir ] is a "
       "directory\n!\n",
       -1},
      {"loci list directory", all, {"--loci", "adir"}, 1,
       "!\n! fatal error : cannot open inclusion list file (--loci option)\n!               [ adir ] is a "
       "directory\n!\n",
       -1},
      {"mixture hint directory", all, {"--mixture", "2", "--mix-hint", "adir"}, 1,
       "!\n! fatal error : mixture hint file [ adir ] is a directory, not a file\n!\n!\n! fatal error : parse "
       "failed\n!\n",
       -1},
      // endless bytes: reading stops at the length limits
      {"genotype file /dev/zero", all, {"--geno", "/dev/zero"}, 1,
       "!\n! fatal error: unexpected termination of [ /dev/zero ]\n" + kTooLong, 0},
      {"phenotype file /dev/zero", all, {"--pheno", "/dev/zero"}, 1,
       "!\n! fatal error : phenotype file line 1 is longer than 16777216 bytes\n!\n", -1},
      {"exclusion list /dev/zero", all, {"--exclude", "/dev/zero"}, 1,
       "!\n! fatal error : exclusion list [ /dev/zero ] has a word longer than 1048576 bytes\n!\n", -1},
      {"inclusion list /dev/zero", all, {"--geno", "g", "--only", "/dev/zero"}, 1,
       "!\n! fatal error : inclusion list file [ /dev/zero ] has a word longer than 1048576 bytes\n!\n", -1},
      {"loci list /dev/zero", all, {"--loci", "/dev/zero"}, 1,
       "!\n! fatal error : could not read loci list file [ /dev/zero ]\n!               (a read error, or a word "
       "longer than 1048576 bytes)\n!\n",
       -1},
      {"mixture hint /dev/zero", all, {"--mixture", "2", "--mix-hint", "/dev/zero"}, 1,
       "!\n! fatal error : mixture hint file has a line longer than 16777216 bytes\n!\n!\n! fatal error : parse "
       "failed\n!\n",
       -1},
      // genotype records
      {"record cut inside its text fields", records(1, 3) + "1 r4 1004\n", geno_g, 1,
       "!\n! fatal error: genotype file [ g ] line 4 has 3 fields, expected 5 text fields and 21 probabilities\n"
       "!              (3 probabilities for each of the 7 data lines of the phenotype file)\n!\n",
       3},
      {"non-numeric probability", records(1, 4) + "1 r5 1005 A G 0.1 0.2 O.7\n", geno_g, 1,
       unreadable(5, "r5") + "!              [ O.7 ] is not a number\n!\n",
       4},
      {"a probability of more than 1 MiB", records(1, 3) + "1 r4 1004 A G " + big + "\n", geno_g, 1,
       unreadable(4, "r4") + kTooLong, 3},
      {"a text field of more than 1 MiB", records(1, 2) + big, geno_g, 1, kTermination + kTooLong, 2},
      // phenotype values and line ends
      {"phenotype 1,5", all, {"--pheno", "p15.txt"}, 1,
       "!\n! fatal error : phenotype file line 4 column [ y ] value [ 1,5 ] is not a number\n" + not_a_number, -1,
       "", write("p15.txt", pheno_15)},
      {"phenotype nan", all, {"--pheno", "pnan.txt"}, 1,
       "!\n! fatal error : phenotype file line 4 column [ y ] value [ nan ] is not a number\n" + not_a_number, -1,
       "", write("pnan.txt", pheno_nan)},
      {"phenotype too large to square", all, {"--pheno", "phuge.txt"}, 100,
       "!\n! error : could not compute residual phenotype\n!       : phenotype or covariate values too large\n!\n",
       -1, "", write("phuge.txt", pheno_huge)},
      {"CRLF phenotype and genotype files", crlf_geno, {"--pheno", "pcrlf.txt", "--geno", "g"}, 0, "", kRecords, "",
       write("pcrlf.txt", crlf_pheno)},
      // outputs
      {"output is the phenotype file through a symlink", all, {"--geno", "g", "--out", "pheno-link"}, 1,
       "!\n! fatal error : output file [ pheno-link ] is also an input file\n!\n", -1, "",
       [](const work_dir& d) { fs::create_symlink("p.txt", d.file("pheno-link")); }},
      {"output is the genotype file through a hard link", all, {"--geno", "g", "--out", "ghard"}, 1,
       "!\n! fatal error : output file [ ghard ] is also an input file\n!\n", -1, "",
       [](const work_dir& d) { fs::create_hard_link(d.file("g"), d.file("ghard")); }},
      {"output on /dev/full", all, {"--geno", "g", "--out", "/dev/full"}, 1,
       "!\n! fatal error : could not write output file [ /dev/full ]\n!               No space left on device\n!\n", -1},
      {"output whose parent path is a file", all, {"--geno", "g", "--out", "p.txt/out.txt"}, 1,
       "!\n! fatal error : cannot open output file\n!               [ p.txt/out.txt ] Not a directory\n!\n", -1},
      {"copy whose parent path is a file", all, {"--geno", "g", "--copy", "g/copy.txt"}, 1,
       "!\n! fatal error : cannot open copy output file\n!               [ g/copy.txt ] Not a directory\n!\n", -1},
      {"standard output on /dev/full", all, geno_g, 1, "!\n! fatal error : could not write standard output\n!\n",
       kRecords, "", nullptr, "", "/dev/full"},
  };
}

const std::vector<std::string> kMethods = {"--method-mean", "--compute-MAF", "--method-score"};

cli::result run(const work_dir& d, const row& r) {
  std::string cmd = "cd " + cli::shell_quote(d.path().string()) + " && ";
  if (!r.before.empty()) cmd += r.before + " && ";
  cmd += cli::shell_quote(KORVALINE_BIN) + " --pheno p.txt --npheno y --out out.txt";
  for (const auto& a : kMethods) cmd += " " + a;
  for (const auto& a : r.args) cmd += " " + cli::shell_quote(a);
  const std::string out = r.stdout_to.empty() ? d.file(".stdout") : r.stdout_to;
  cmd += " </dev/null >" + cli::shell_quote(out) + " 2>" + cli::shell_quote(d.file(".stderr"));
  const int rc = std::system(cmd.c_str());
  cli::result res;
  res.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : 128 + WTERMSIG(rc);
  if (r.stdout_to.empty()) res.out = d.read(".stdout");
  res.err = d.read(".stderr");
  // A writer still waiting on a FIFO that was never opened is let go.
  if (fs::exists(d.file("fifo"))) {
    int fd = ::open(d.file("fifo").c_str(), O_RDONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
  }
  return res;
}

// Every regular file of the directory but the outputs, by content.
std::map<std::string, std::string> inputs(const work_dir& d) {
  std::map<std::string, std::string> m;
  for (const auto& e : fs::directory_iterator(d.path())) {
    const std::string name = e.path().filename().string();
    if (e.is_regular_file() && name != "out.txt" && name[0] != '.') m[name] = d.read(name);
  }
  return m;
}

}  // namespace

TEST(Hostile, InputsAndFaults) {
  // The clean run whose rows the damaged runs must keep.
  std::vector<std::string> clean;
  {
    work_dir d;
    d.write("p.txt", kPheno);
    d.write("g", records(1, kRecords));
    cli::result r = run(d, {"clean", "", geno_g, 0, "", 0});
    ASSERT_EQ(r.status, 0) << r.err;
    clean = lines(d.read("out.txt"));
    ASSERT_EQ(clean.size(), static_cast<size_t>(kRecords) + 1);
  }

  const std::string all = records(1, kRecords);
  ASSERT_EQ(cli::gzip(all, 0).substr(kStoredData, all.size()), all);  // the stored layout the cuts rely on

  for (const row& rw : rows()) {
    SCOPED_TRACE(rw.what);
    work_dir d;
    d.write("p.txt", kPheno);
    d.write("g", rw.geno);
    fs::create_directory(d.file("adir"));
    if (rw.setup) rw.setup(d);
    const auto before = inputs(d);
    cli::result r = run(d, rw);
    EXPECT_EQ(r.status, rw.status);
    EXPECT_EQ(r.err, rw.err);
    if (!rw.out_has.empty()) {
      const auto out = lines(r.out);
      EXPECT_NE(std::find(out.begin(), out.end(), rw.out_has), out.end()) << r.out;
    }
    if (rw.rows < 0) {
      EXPECT_FALSE(fs::exists(d.file("out.txt")));
    } else {
      const std::string text = d.read("out.txt");
      std::string want;
      for (int k = 0; k <= rw.rows; ++k) want += clean[static_cast<size_t>(k)] + "\n";
      EXPECT_EQ(text, want);
    }
    EXPECT_EQ(d.read("p.txt"), kPheno);
    EXPECT_EQ(d.read("g"), rw.geno);
    EXPECT_EQ(inputs(d), before);
  }
}

// A gzip file cut short where the data decompressed so far end exactly at a
// record boundary. zlib's own gzip reader decides that the data have ended
// when the raw input runs out, even though inflate still holds output and has
// not reached the end of the member; with its buffers filled just there it
// reports a clean end of file, and a scan built on it finishes "successfully"
// with the markers after the cut silently missing. The stream must see that
// the member is incomplete.
TEST(Hostile, CutShortGzipEndingOnARecordBoundary) {
  // Certain genotypes compress well, so the cut comes early in the file.
  auto certain = [](int i) {
    std::string s = "1 r" + std::to_string(i) + " " + std::to_string(i) + " A G";
    for (int k = 0; k < 7; ++k) s += (i + k) % 3 == 0 ? " 1 0 0" : ((i + k) % 3 == 1 ? " 0 1 0" : " 0 0 1");
    return s + "\n";
  };
  const size_t boundary = 512 * 1024;
  std::vector<std::string> recs;
  size_t total = 0, before = 0;
  for (int i = 1; i <= 20000; ++i) {
    recs.push_back(certain(i));
    if (total + recs.back().size() <= boundary) before = total + recs.back().size();
    total += recs.back().size();
  }
  recs[0] = std::string(boundary - before, 'x') + recs[0];  // a record now ends at 512 KiB
  std::string text;
  for (const auto& r : recs) text += r;
  ASSERT_EQ(text[boundary - 1], '\n');
  const std::string gz = cli::gzip(text, 6);

  // The shortest cut after which inflate has produced the first 512 KiB.
  auto inflated = [&](size_t len) {
    z_stream zs{};
    inflateInit2(&zs, 15 + 16);
    std::string out(text.size(), '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data()));
    zs.avail_in = static_cast<uInt>(len);
    zs.next_out = reinterpret_cast<Bytef*>(&out[0]);
    zs.avail_out = static_cast<uInt>(out.size());
    inflate(&zs, Z_NO_FLUSH);
    const size_t n = zs.total_out;
    inflateEnd(&zs);
    return n;
  };
  size_t lo = 20, hi = gz.size();
  while (lo < hi) {
    const size_t m = (lo + hi) / 2;
    if (inflated(m) >= boundary) hi = m; else lo = m + 1;
  }
  const size_t out_len = inflated(lo);
  const size_t kept = static_cast<size_t>(std::count(text.begin(), text.begin() + out_len, '\n'));

  work_dir d;
  d.write("p.txt", kPheno);
  d.write("all.txt", text);
  d.write("cut.gz", gz.substr(0, lo));
  const std::vector<std::string> args = {"--pheno", "p.txt", "--npheno", "y", "--method-mean", "--no-progress"};
  cli::result r = cli::run_in(d, args + std::vector<std::string>{"--geno", "all.txt", "--out", "all.out"});
  ASSERT_EQ(r.status, 0);
  r = cli::run_in(d, args + std::vector<std::string>{"--geno", "cut.gz", "--out", "cut.out"});
  EXPECT_EQ(r.status, 1);
  // The record the data stop in: cut in its text fields, or in its
  // probabilities (each blank ends a token).
  const size_t start = text.rfind('\n', out_len - 1) + 1;
  const auto tokens = std::count(text.begin() + static_cast<long>(start), text.begin() + static_cast<long>(out_len), ' ');
  const std::string where =
      tokens < 5 ? "! fatal error: unexpected termination of [ cut.gz ]\n"
                 : "! fatal error: unexpected failure reading file [ cut.gz ]\n!              part way through line " +
                       std::to_string(kept + 1) + " snp r" + std::to_string(kept + 1) + "\n";
  EXPECT_EQ(r.err, "!\n" + where + kCutShort);
  const auto all = lines(d.read("all.out"));
  std::string want;
  for (size_t k = 0; k <= kept; ++k) want += all[k] + "\n";
  EXPECT_EQ(d.read("cut.out"), want);
}
