// The VCF/BCF genotype source: PLINK 2's and bcftools' files give back the
// triples of PLINK 2's own .gen export; the samples land where the mapping
// puts them; ranges read through an index and by filtering give the same
// records; damaged, cut-short and invalid files fail with their message and
// keep the records before the fault, never ending as a complete file.
#include <gtest/gtest.h>
#include <htslib/bgzf.h>
#include <htslib/hts.h>
#include <htslib/kstring.h>
#include <htslib/vcf.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "vcf_source.h"

#include "e2e/cli_fixture.h"
#include "unit/line_route.h"

namespace {

namespace fs = std::filesystem;
using temp_dir = cli::work_dir;

std::string vcf_fixture(const std::string& name) { return cli::fixture("vcf/" + name); }

struct row {
  std::string f[5];
  std::vector<double> p;  // p0 p1 p2 of each analysed individual
};

struct reading {
  bool opened = false;
  std::vector<row> rows;
  geno_source::result last = geno_source::end;
  std::string error;
  std::int64_t skipped = 0, in_range = 0;
  std::string field;
  bool indexed = false;
};

// The workers' route of the last read_all.
line_route::reading last_route;

struct read_options {
  vcf_source::field field = vcf_source::field::automatic;
  std::vector<int> dest;  // empty: identity
  int analysed = -1;      // number of analysed individuals (default all)
  const std::vector<genome_range>* ranges = nullptr;
  int threads = 0;
  int block_pool = -1;  // threads inflating ahead for next(); -1: the reader's choice
};

reading read_all(const std::string& path, const read_options& o = {}) {
  reading r;
  vcf_source src(o.field, o.threads);
  r.opened = src.open(path);
  if (!r.opened) {
    r.error = src.error();
    return r;
  }
  r.field = src.field_used();
  const int n = static_cast<int>(src.sample_count());
  if (o.block_pool >= 0) src.set_block_pool(o.block_pool);
  if (!o.dest.empty()) src.set_mapping(o.dest);
  if (o.ranges && !src.set_ranges(*o.ranges)) {
    r.last = geno_source::failed;
    r.error = src.error();
    return r;
  }
  r.indexed = src.reads_index();
  const int na = o.analysed >= 0 ? o.analysed : n;
  {
    // The same file as the scan's workers read it (on decompression threads
    // too): the same records, counts and failure.
    auto route = [&](bool lines) {
      vcf_source again(o.field, o.threads);
      EXPECT_TRUE(again.open(path));
      if (o.block_pool >= 0) again.set_block_pool(o.block_pool);
      if (!o.dest.empty()) again.set_mapping(o.dest);
      if (o.ranges) {
        EXPECT_TRUE(again.set_ranges(*o.ranges));
      }
      return line_route::read(again, na, lines);
    };
    const line_route::reading a = route(true), b = route(false);
    EXPECT_TRUE(a.records == b.records) << path << ": " << a.records.size() << " and " << b.records.size();
    EXPECT_EQ(a.last, b.last) << path;
    EXPECT_EQ(a.error, b.error) << path;
    EXPECT_EQ(a.skipped, b.skipped) << path;
    EXPECT_EQ(a.in_range, b.in_range) << path;
    last_route = a;
  }
  marker_data m;
  m.resize(na);
  for (;;) {
    // Poison the triples, so that a place left unwritten shows.
    std::fill(m.p0.begin(), m.p0.end(), -7.0);
    r.last = src.next(m);
    if (r.last != geno_source::record) break;
    row w{{m.id1, m.id2, m.pos, m.allele_a, m.allele_b}, {}};
    for (int i = 0; i < na; ++i) w.p.insert(w.p.end(), {m.p0[i], m.p1[i], m.p2[i]});
    r.rows.push_back(std::move(w));
  }
  EXPECT_EQ(src.next(m), r.last) << "the outcome stays";
  r.error = src.error();
  r.skipped = src.skipped();
  r.in_range = src.in_range();
  return r;
}

// PLINK 2's .gen export of the same data (five fields, then triples).
std::vector<row> read_gen(const std::string& path) {
  std::vector<row> rows;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream ss(line);
    row w;
    for (auto& f : w.f) ss >> f;
    double x;
    while (ss >> x) w.p.push_back(x);
    rows.push_back(std::move(w));
  }
  return rows;
}

// The .gen's fields with the identifier VCF readers build for ID ".".
void expect_same_rows(const std::vector<row>& got, const std::vector<row>& want, double tol,
                      const std::string& what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t i = 0; i < got.size(); ++i) {
    const row& g = got[i];
    const row& w = want[i];
    for (int k : {0, 2, 3, 4}) EXPECT_EQ(g.f[k], w.f[k]) << what << " row " << i;
    if (w.f[1] == ".")
      EXPECT_EQ(g.f[1], w.f[0] + ":" + w.f[2] + ":" + w.f[3] + ":" + w.f[4]) << what << " row " << i;
    else
      EXPECT_EQ(g.f[1], w.f[1]) << what << " row " << i;
    ASSERT_EQ(g.p.size(), w.p.size()) << what << " row " << i;
    for (size_t j = 0; j < g.p.size(); ++j)
      EXPECT_NEAR(g.p[j], w.p[j], tol) << what << " row " << i << " value " << j;
  }
}

// A VCF text with the given FORMAT declarations, samples and record lines.
std::string vcf_text(const std::string& formats, const std::string& samples, const std::string& records) {
  std::string t = "##fileformat=VCFv4.3\n##contig=<ID=1>\n##contig=<ID=X>\n" + formats +
                  "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\t" + samples + "\n" + records;
  return t;
}
const std::string gt_gp =
    "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"g\">\n"
    "##FORMAT=<ID=GP,Number=G,Type=Float,Description=\"p\">\n";
const std::string gt_ds =
    "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"g\">\n"
    "##FORMAT=<ID=DS,Number=A,Type=Float,Description=\"d\">\n";

// Tab-separated record line from space-separated fields.
std::string rec(std::string s) {
  std::replace(s.begin(), s.end(), ' ', '\t');
  return s + "\n";
}

// Bgzipped text, one BGZF block per piece; without the end-of-file marker
// when asked.
void write_bgzf(const std::string& path, const std::vector<std::string>& pieces, bool eof_marker = true) {
  BGZF* b = bgzf_open(path.c_str(), "w");
  ASSERT_NE(b, nullptr);
  for (const auto& p : pieces) {
    ASSERT_EQ(bgzf_write(b, p.data(), p.size()), static_cast<ssize_t>(p.size()));
    ASSERT_EQ(bgzf_flush(b), 0);
  }
  ASSERT_EQ(bgzf_close(b), 0);
  if (!eof_marker) fs::resize_file(path, fs::file_size(path) - 28);
}

// A BCF of a VCF text, written by htslib, one BGZF block per record.
void write_bcf(const std::string& path, const std::string& header, const std::vector<std::string>& lines) {
  bcf_hdr_t* h = bcf_hdr_init("w");
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(bcf_hdr_parse(h, const_cast<char*>(header.c_str())), 0);
  htsFile* f = hts_open(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(bcf_hdr_write(f, h), 0);
  ASSERT_EQ(bgzf_flush(f->fp.bgzf), 0);
  bcf1_t* r = bcf_init();
  for (const auto& l : lines) {
    kstring_t s{0, 0, nullptr};
    kputs(l.c_str(), &s);
    ASSERT_EQ(vcf_parse(&s, h, r), 0) << l;
    ks_free(&s);
    ASSERT_EQ(bcf_write(f, h, r), 0);
    ASSERT_EQ(bgzf_flush(f->fp.bgzf), 0);
  }
  bcf_destroy(r);
  ASSERT_EQ(hts_close(f), 0);
  bcf_hdr_destroy(h);
}

std::string bytes_of(const std::string& path) { return cli::read_file(path); }

// BGZF block starts of a file (the last one is the end-of-file marker).
std::vector<size_t> block_starts(const std::string& bytes) {
  std::vector<size_t> at;
  for (size_t p = 0; p + 18 <= bytes.size();) {
    at.push_back(p);
    const unsigned bsize = static_cast<unsigned char>(bytes[p + 16]) | static_cast<unsigned char>(bytes[p + 17]) << 8;
    p += bsize + 1;
  }
  return at;
}

}  // namespace

// Every file PLINK 2 and bcftools write from the same data gives PLINK 2's
// .gen triples, to the three decimals the VCF text keeps; GT-only samples
// (PLINK 2 writes no dosage for hard calls) are certain calls, samples with
// neither field are 0 0 0.
TEST(VcfSource, PlinkAndBcftoolsFilesGiveTheGenTriples) {
  const auto want = read_gen(vcf_fixture("ref.gen"));
  ASSERT_EQ(want.size(), 10u);
  struct file_case {
    const char* name;
    const char* field;
  } cases[] = {{"plink_gp.vcf.gz", "GP"}, {"plink_ds.vcf.gz", "DS"}, {"plink_gp.bcf", "GP"},
               {"bcftools_ds.bcf", "DS"}};
  for (const auto& c : cases) {
    for (int threads : {0, 2}) {
      read_options o;
      o.threads = threads;
      const reading r = read_all(vcf_fixture(c.name), o);
      ASSERT_TRUE(r.opened) << c.name << ": " << r.error;
      EXPECT_EQ(r.field, c.field) << c.name;
      EXPECT_EQ(r.last, geno_source::end) << c.name << ": " << r.error;
      EXPECT_EQ(r.in_range, 10) << c.name;
      expect_same_rows(r.rows, want, 6e-4, c.name);
    }
  }
  // GP asked of a DS-only file is refused.
  vcf_source s(vcf_source::field::gp);
  EXPECT_FALSE(s.open(vcf_fixture("plink_ds.vcf.gz")));
  EXPECT_EQ(s.error(), "the header declares no GP field");
}

// Samples in another order, and only some of them analysed: each lands at
// its mapped place, the others are not parsed (bcf_hdr_set_samples).
TEST(VcfSource, MappingPlacesSamplesFromAnyOrder) {
  const auto want = read_gen(vcf_fixture("ref.gen"));
  for (const char* name : {"shuffled_gp.vcf.gz", "shuffled_gp.bcf"}) {
    vcf_source probe;
    ASSERT_TRUE(probe.open(vcf_fixture(name)));
    const auto& ids = probe.sample_ids();
    ASSERT_EQ(ids, (std::vector<std::string>{"S5", "S2", "S8", "S1", "S7", "S3", "S6", "S4"}));
    // All of them, in S1..S8 order.
    read_options all;
    for (const auto& id : ids) all.dest.push_back(std::stoi(id.substr(1)) - 1);
    expect_same_rows(read_all(vcf_fixture(name), all).rows, want, 6e-4, name);
    // S7, S2 and S4 only, analysed in that order.
    read_options some;
    some.analysed = 3;
    for (const auto& id : ids) some.dest.push_back(id == "S7" ? 0 : id == "S2" ? 1 : id == "S4" ? 2 : -1);
    std::vector<row> want3 = want;
    for (auto& w : want3) {
      std::vector<double> p;
      for (int s : {6, 1, 3}) p.insert(p.end(), w.p.begin() + 3 * s, w.p.begin() + 3 * s + 3);
      w.p = p;
    }
    const reading r = read_all(vcf_fixture(name), some);
    EXPECT_EQ(r.last, geno_source::end) << r.error;
    expect_same_rows(r.rows, want3, 6e-4, std::string(name) + " subset");
    // None analysed: the records still come, with their fields.
    read_options none;
    none.analysed = 0;
    none.dest.assign(8, -1);
    EXPECT_EQ(read_all(vcf_fixture(name), none).rows.size(), 10u);
  }
}

// Sample names that htslib's list of samples would read otherwise (a leading
// '^' excludes, "-" means all, a comma separates): still each to its place.
TEST(VcfSource, MappingOfNamesWithListSyntax) {
  temp_dir dir;
  const std::string path = dir.file("names.vcf");
  cli::write_file(path, vcf_text(gt_gp, "^x\ta,b\t-\ty\tz",
                                 rec("1 100 rs1 A G . . . GT 0/0 0/1 1/1 ./. 1")));
  struct mapping_case {
    std::vector<int> dest;
    std::vector<double> want;
  } cases[] = {
      {{0, -1, -1, 1, -1}, {1, 0, 0, 0, 0, 0}},
      {{-1, -1, 0, -1, -1}, {0, 0, 1}},
      {{-1, 1, -1, -1, 0}, {0, 0, 1, 0, 1, 0}},
      {{-1, -1, -1, -1, 0}, {0, 0, 1}},
  };
  for (const auto& c : cases) {
    read_options o;
    o.dest = c.dest;
    o.analysed = static_cast<int>(c.want.size() / 3);
    const reading r = read_all(path, o);
    ASSERT_EQ(r.last, geno_source::end) << r.error;
    ASSERT_EQ(r.rows.size(), 1u);
    EXPECT_EQ(r.rows[0].p, c.want);
  }
}

// Ranges through the index (.tbi for VCF.gz, .csi for BCF) and by filtering
// an unindexed copy give the same records in file order, each once, with
// overlapping ranges merged and an unknown chromosome matching nothing.
TEST(VcfSource, RangesThroughIndexAndByFilteringAgree) {
  temp_dir dir;
  const std::vector<genome_range> ranges = {
      {"2", 1, 5000}, {"1", 2000, 16000}, {"1", 15000, 50000}, {"3", 1, 100000}, {"1", 90000, 90000}};
  const std::vector<std::string> want_pos = {"2500", "7000", "15000", "40000", "90000", "500", "3300"};
  for (const char* name : {"shuffled_gp.vcf.gz", "shuffled_gp.bcf"}) {
    const std::string copy = dir.file(std::string("noindex_") + name);
    fs::copy_file(vcf_fixture(name), copy);
    read_options o;
    o.ranges = &ranges;
    o.threads = 2;  // decompression threads, and seeks between the ranges
    const reading indexed = read_all(vcf_fixture(name), o);
    o.threads = 0;
    const reading filtered = read_all(copy, o);
    EXPECT_TRUE(indexed.indexed) << name;
    EXPECT_FALSE(filtered.indexed) << name;
    for (const reading* r : {&indexed, &filtered}) {
      EXPECT_EQ(r->last, geno_source::end) << name << ": " << r->error;
      EXPECT_EQ(r->in_range, 7) << name;
      std::vector<std::string> pos;
      for (const auto& w : r->rows) pos.push_back(w.f[2]);
      EXPECT_EQ(pos, want_pos) << name << (r == &indexed ? " indexed" : " filtered");
    }
    expect_same_rows(indexed.rows, filtered.rows, 0, name);
    // A range with no record: nothing, a clean end.
    const std::vector<genome_range> empty = {{"1", 3000, 6000}};
    o.ranges = &empty;
    for (const std::string& p : {vcf_fixture(name), copy}) {
      const reading r = read_all(p, o);
      EXPECT_EQ(r.last, geno_source::end);
      EXPECT_TRUE(r.rows.empty());
      EXPECT_EQ(r.in_range, 0);
    }
  }
  // A file without its end-of-file marker is read from the start, not
  // through its index, and fails at its end after the rows in range.
  {
    const std::string cut = dir.file("cut.vcf.gz");
    fs::copy_file(vcf_fixture("shuffled_gp.vcf.gz"), cut);
    fs::copy_file(vcf_fixture("shuffled_gp.vcf.gz.tbi"), cut + ".tbi");
    fs::resize_file(cut, fs::file_size(cut) - 28);
    read_options o;
    o.ranges = &ranges;
    const reading r = read_all(cut, o);
    EXPECT_FALSE(r.indexed);
    EXPECT_EQ(r.last, geno_source::failed);
    EXPECT_EQ(r.error, "the file is cut short: the BGZF end-of-file marker is missing after marker 10");
    EXPECT_EQ(r.rows.size(), want_pos.size());
  }
  // A damaged index beside the file is an error, not a silent full read.
  const std::string vcf = dir.file("d.vcf.gz");
  fs::copy_file(vcf_fixture("shuffled_gp.vcf.gz"), vcf);
  cli::write_file(vcf + ".tbi", "not an index");
  vcf_source s;
  ASSERT_TRUE(s.open(vcf));
  EXPECT_FALSE(s.set_ranges(ranges));
  EXPECT_EQ(s.error(), "the index " + vcf + ".tbi cannot be read");
}

// The coding of each kind of sample, read from VCF text, bgzipped VCF and
// BCF alike: haploid calls homozygous, GT-only samples certain, missing
// samples 0 0 0, multi-allelic records skipped and counted, ID "." built.
TEST(VcfSource, SampleCodingRules) {
  temp_dir dir;
  struct coding_case {
    const char* what;
    std::string formats;
    std::vector<std::string> lines;
    std::vector<std::vector<double>> want;  // per delivered record, 3 per sample
    std::vector<std::string> id2;
    int skipped;
    const char* field;
  } cases[] = {
      {"GP",
       gt_gp,
       {rec("1 100 rs1 A G . . . GT:GP 0/1:0.1,0.7,0.2 0:0.25,0.75 ./.:. 1/1 1 ."),
        rec("1 200 . C T,G . . . GT:GP 0/1:.1,.2,.3,.1,.1,.2 0/0 0/0 0/0 0/0 0/0"),
        rec("1 300 . C T . . . GT:GP ./.:0.2,0.3,0.5 .:0.6,0.4 0|1 1|1:. 0 ./1"),
        // No ALT allele: GP has the one genotype's value.
        rec("1 400 . A . . . . GT:GP 0/0:1 0/0 ./.:. 0 .:1 0/0:0.5")},
       {{0.1, 0.7, 0.2, 0.25, 0, 0.75, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0},
        {0.2, 0.3, 0.5, 0.6, 0, 0.4, 0, 1, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0},
        {1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0.5, 0, 0}},
       {"rs1", "1:300:C:T", "1:400:A:."},
       1,
       "GP"},
      {"DS",
       gt_ds,
       {rec("X 100 rs1 A G . . . GT:DS 0/1:0.4 1:0.75 ./.:1.5 0/0:2 0 ./.:."),
        rec("X 200 rs2 A G . . . GT:DS 0/1 .:0.25 1/1:0 ./. 1:. 1/0:1")},
       {{0.6, 0.4, 0, 0.25, 0, 0.75, 0, 0.5, 0.5, 0, 0, 1, 1, 0, 0, 0, 0, 0},
        {0, 1, 0, 0.75, 0, 0.25, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0}},
       {"rs1", "rs2"},
       0,
       "DS"},
      {"GT only",
       "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"g\">\n",
       {rec("1 100 rs1 A G . . . GT 0/1 1 ./. 1/1 0 0/0")},
       {{0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 1, 0, 0, 1, 0, 0}},
       {"rs1"},
       0,
       "GT"},
  };
  for (const auto& c : cases) {
    const std::string header = vcf_text(c.formats, "A\tB\tC\tD\tE\tF", "");
    std::string text = header;
    for (const auto& l : c.lines) text += l;
    const std::string plain = dir.file("c.vcf"), gz = dir.file("c.vcf.gz"), bcf = dir.file("c.bcf");
    cli::write_file(plain, text);
    write_bgzf(gz, {text});
    std::vector<std::string> stripped;
    for (const auto& l : c.lines) stripped.push_back(l.substr(0, l.size() - 1));
    write_bcf(bcf, header, stripped);
    for (const std::string& p : {plain, gz, bcf}) {
      const reading r = read_all(p);
      ASSERT_TRUE(r.opened) << c.what << " " << p << ": " << r.error;
      EXPECT_EQ(r.field, c.field);
      EXPECT_EQ(r.last, geno_source::end) << c.what << " " << p << ": " << r.error;
      EXPECT_EQ(r.skipped, c.skipped) << c.what;
      ASSERT_EQ(r.rows.size(), c.want.size()) << c.what << " " << p;
      for (size_t i = 0; i < r.rows.size(); ++i) {
        EXPECT_EQ(r.rows[i].f[1], c.id2[i]) << c.what;
        ASSERT_EQ(r.rows[i].p.size(), c.want[i].size());
        for (size_t j = 0; j < c.want[i].size(); ++j)
          EXPECT_NEAR(r.rows[i].p[j], c.want[i][j], 1e-7) << c.what << " " << p << " record " << i << " value " << j;
      }
    }
  }
}

// Values that break the format's rules, and headers htslib refuses: each
// fails with its message, after the records before it.
TEST(VcfSource, InvalidValuesAndHeaders) {
  temp_dir dir;
  const std::string good = rec("1 50 rs0 A G . . . GT:GP 0/1:0.1,0.8,0.1 0/0:1,0,0");
  const std::string good_ds = rec("1 50 rs0 A G . . . GT:DS 0/1:0.5 0/0:0");
  struct bad_case {
    const char* what;
    std::string text;  // written as plain VCF, bgzipped VCF and BCF
    bool open_fails;
    int records;  // delivered before the failure
    std::string error;
    bool text_only = false;
  } cases[] = {
      {"GP above 1", vcf_text(gt_gp, "A\tB", good + rec("1 100 rs1 A G . . . GT:GP 0/1:0.1,0.2,0.7 0/1:0,1.5,0")),
       false, 1, "marker 2 at 1:100, sample B: GP value 1.5 is not a probability in [0, 1]"},
      {"GP negative", vcf_text(gt_gp, "A\tB", rec("1 100 rs1 A G . . . GT:GP 0/1:0.5,-0.25,0.75 0/1")),
       false, 0, "marker 1 at 1:100, sample A: GP value -0.25 is not a probability in [0, 1]"},
      {"GP phred-scaled", vcf_text(gt_gp, "A\tB", good + rec("1 100 rs1 A G . . . GT:GP 0/1:0,1,0 0/0:0,20,30")),
       false, 1,
       "marker 2 at 1:100, sample B: GP 0,20,30 look phred-scaled; GP must hold probabilities in [0, 1]"},
      {"GP with two values on a diploid call",
       vcf_text(gt_gp, "A\tB", good + rec("1 100 rs1 A G . . . GT:GP 0/1:0.5,0.5 0/0")), false, 1,
       "marker 2 at 1:100, sample A: GP has two values on a diploid call"},
      {"DS above 2", vcf_text(gt_ds, "A\tB", good_ds + rec("1 100 rs1 A G . . . GT:DS 0/1:1 1/1:2.5")), false, 1,
       "marker 2 at 1:100, sample B: DS 2.5 is above 2"},
      {"haploid DS above 1", vcf_text(gt_ds, "A\tB", good_ds + rec("X 100 rs1 A G . . . GT:DS 1:1.25 0/0")), false,
       1, "marker 2 at X:100, sample A: DS 1.25 is above 1 on a haploid call"},
      {"DS negative", vcf_text(gt_ds, "A\tB", rec("1 100 rs1 A G . . . GT:DS 0/1:-1 1/1")), false, 0,
       "marker 1 at 1:100, sample A: DS -1 is not a dosage in [0, 2]"},
      {"triploid call", vcf_text(gt_gp, "A\tB", good + rec("1 100 rs1 A G . . . GT 0/1/1 0/0")), false, 1,
       "marker 2 at 1:100, sample A: ploidy 3 (only haploid and diploid calls can be read)"},
      {"duplicate identifiers", vcf_text(gt_gp, "A\tB\tA", ""), true, 0,
       "sample identifier A appears twice in the header"},
      {"no #CHROM line", "##fileformat=VCFv4.3\n", true, 0, "the header has no #CHROM line"},
      {"no samples", "##fileformat=VCFv4.3\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n", true, 0,
       "the file holds no samples (no genotype columns)"},
      // Text only: htslib would take the short line, keeping fields of the
      // record before.
      {"a line of two columns", vcf_text(gt_gp, "A\tB", good + "1\t60\n"), false, 1,
       "marker 2 has fewer than the 8 fixed VCF columns", true},
      {"a column too many", vcf_text(gt_gp, "A\tB", good + rec("1 100 rs1 A G . . . GT 0/1 1 0/0")), false, 1,
       "marker 2 has 12 columns where the header names 11", true},
      {"no FORMAT column", vcf_text(gt_gp, "A\tB", good + rec("1 100 rs1 A G . . .")), false, 1,
       "marker 2 has 8 columns where the header names 11", true},
      {"an endless line", vcf_text(gt_gp, "A\tB", good + "1\t100\t" + std::string(1 << 21, 'x') + "\n"), false, 1,
       "the line after marker 1 is longer than 1056768 bytes (not VCF text)", true},
      // GT undeclared, first seen after an undeclared tag: htslib stores it
      // as text, and would end the process when asked for the calls.
      {"GT stored as text",
       vcf_text("##FORMAT=<ID=GP,Number=G,Type=Float,Description=\"p\">\n", "A\tB",
                rec("1 5 rs1 A G . . . CT:GT A B")),
       false, 0, "marker 1 at 1:5: GT is not stored as genotype calls", true},
      {"an empty column", vcf_text(gt_gp, "A\tB", good + rec("1 100 rs1 A G . . . GT 0/1 1") + "1\t200\trs2\tA\tG\t.\t.\t.\tGT\t\t1\n"),
       false, 2, "marker 3 has an empty column", true},
      {"a NUL byte", vcf_text(gt_gp, "A\tB", good + rec("1 100 rs1 A G . . . GT 0/1 1") + std::string("1\t200\trs2\tA\tG\t.\t.\t.\tGT\t0\0/1\t1\n", 30)),
       false, 2, "marker 3 holds a NUL byte (binary data in a VCF text)", true},
  };
  for (const auto& c : cases) {
    const std::string plain = dir.file("b.vcf"), gz = dir.file("b.vcf.gz"), bcf = dir.file("b.bcf");
    cli::write_file(plain, c.text);
    write_bgzf(gz, {c.text});
    std::vector<std::string> paths = {plain, gz};
    // htslib writes no BCF of a header it refuses.
    if (!c.open_fails && !c.text_only) {
      const size_t body = c.text.find("\n1\t") != std::string::npos ? c.text.find("\n1\t") + 1 : c.text.find("\nX\t") + 1;
      std::vector<std::string> lines;
      std::istringstream in(c.text.substr(body));
      std::string l;
      while (std::getline(in, l)) lines.push_back(l);
      write_bcf(bcf, c.text.substr(0, body), lines);
      paths.push_back(bcf);
    }
    for (const auto& p : paths) {
      const reading r = read_all(p);
      EXPECT_EQ(r.opened, !c.open_fails) << c.what << " " << p;
      if (!c.open_fails) {
        EXPECT_EQ(r.last, geno_source::failed) << c.what << " " << p;
        EXPECT_EQ(static_cast<int>(r.rows.size()), c.records) << c.what << " " << p;
      }
      EXPECT_EQ(r.error, c.error) << c.what << " " << p;
    }
  }
}

// A BCF whose header names a sample twice (htslib writes none: made by
// renaming a sample in PLINK 2's file).
TEST(VcfSource, DuplicateSampleInBcfHeader) {
  temp_dir dir;
  BGZF* in = bgzf_open(vcf_fixture("plink_gp.bcf").c_str(), "r");
  ASSERT_NE(in, nullptr);
  std::string data;
  char buf[4096];
  ssize_t got;
  while ((got = bgzf_read(in, buf, sizeof buf)) > 0) data.append(buf, static_cast<size_t>(got));
  ASSERT_EQ(got, 0);
  bgzf_close(in);
  const size_t at = data.find("\tS2\t");
  ASSERT_NE(at, std::string::npos);
  data[at + 2] = '1';
  const std::string path = dir.file("dup.bcf");
  write_bgzf(path, {data});
  vcf_source s;
  EXPECT_FALSE(s.open(path));
  EXPECT_EQ(s.error(), "sample identifier S1 appears twice in the header");
}

// Empty and foreign files; a header without records is a complete file of
// no markers.
TEST(VcfSource, EmptyForeignAndHeaderOnlyFiles) {
  temp_dir dir;
  struct file_case {
    const char* what;
    std::string bytes;
    bool gz;
    const char* error;  // nullptr: opens, no records, clean end
  } cases[] = {
      {"empty", "", false, "the file is empty"},
      {"empty bgzipped", "", true, "the file is empty"},
      {"a .gen file", "1 rs1 100 A G 1 0 0\n", false, "not a VCF or BCF file"},
      {"header only", vcf_text(gt_gp, "A\tB", ""), false, nullptr},
      {"header only, bgzipped", vcf_text(gt_gp, "A\tB", ""), true, nullptr},
  };
  for (const auto& c : cases) {
    const std::string p = dir.file(c.gz ? "f.vcf.gz" : "f.vcf");
    if (c.gz)
      write_bgzf(p, {c.bytes});
    else
      cli::write_file(p, c.bytes);
    const reading r = read_all(p);
    if (c.error) {
      EXPECT_FALSE(r.opened) << c.what;
      EXPECT_EQ(r.error, c.error) << c.what;
    } else {
      EXPECT_TRUE(r.opened) << c.what << ": " << r.error;
      EXPECT_EQ(r.last, geno_source::end) << c.what;
      EXPECT_TRUE(r.rows.empty()) << c.what;
    }
  }
  vcf_source s;
  EXPECT_FALSE(s.open(dir.file("absent.vcf")));
  EXPECT_EQ(s.error(), "cannot open the file: No such file or directory");
}

// Files cut short: at a block boundary (the end-of-file marker missing),
// inside a block, inside the header, in the last text line; and at every
// offset of a bgzipped VCF and a BCF. The records before the cut come back
// exactly, never an extra or partial one, and the file never ends cleanly.
TEST(VcfSource, CutShortFilesFailAfterTheirCompleteRecords) {
  temp_dir dir;
  const std::string header = vcf_text(gt_gp, "A\tB\tC", "");
  std::vector<std::string> lines;
  for (int i = 1; i <= 5; ++i)
    lines.push_back(rec("1 " + std::to_string(100 * i) + " rs" + std::to_string(i) +
                        " A G . . . GT:GP 0/1:0.125,0.75,0.125 0/0:0.5,0.25,0.25 1/1"));
  std::vector<std::string> pieces = {header};
  pieces.insert(pieces.end(), lines.begin(), lines.end());
  const std::string gz = dir.file("full.vcf.gz"), bcf = dir.file("full.bcf");
  write_bgzf(gz, pieces);
  std::vector<std::string> stripped;
  for (const auto& l : lines) stripped.push_back(l.substr(0, l.size() - 1));
  write_bcf(bcf, header, stripped);
  const reading full_gz = read_all(gz), full_bcf = read_all(bcf);
  ASSERT_EQ(full_gz.rows.size(), 5u);
  ASSERT_EQ(full_bcf.rows.size(), 5u);
  expect_same_rows(full_bcf.rows, full_gz.rows, 0, "bcf");

  const std::string cut = dir.file("cut.vcf.gz"), cut_bcf = dir.file("cut.bcf");
  // Named cuts, one block per record: blocks[0] is the header, blocks[k]
  // record k, the last the end-of-file marker.
  for (const std::string* src : {&gz, &bcf}) {
    const std::string bytes = bytes_of(*src);
    const auto blocks = block_starts(bytes);
    ASSERT_EQ(blocks.size(), 7u);
    const std::string& out = src == &gz ? cut : cut_bcf;
    struct cut_case {
      size_t at;
      bool opens;
      size_t records;
      std::string error;
    } cuts[] = {
        {blocks[6], true, 5, "the file is cut short: the BGZF end-of-file marker is missing after marker 5"},
        {blocks[3], true, 2, "the file is cut short: the BGZF end-of-file marker is missing after marker 2"},
        {blocks[3] + 20, true, 2,
         src == &gz ? "the file is damaged or cut short after marker 2 (the compressed data cannot be read)"
                    : "the file is damaged or cut short after marker 2"},
        {blocks[0] + 30, false, 0, "the file is cut short within the header"},
    };
    for (const auto& c : cuts) {
      cli::write_file(out, bytes.substr(0, c.at));
      const reading r = read_all(out);
      EXPECT_EQ(r.opened, c.opens) << *src << " cut at " << c.at;
      EXPECT_EQ(r.error, c.error) << *src << " cut at " << c.at;
      if (!c.opens) continue;
      EXPECT_EQ(r.last, geno_source::failed);
      ASSERT_EQ(r.rows.size(), c.records);
      expect_same_rows(r.rows, std::vector<row>(full_gz.rows.begin(), full_gz.rows.begin() + c.records), 0, "cut");
    }
    // Every offset.
    for (size_t at = 0; at < bytes.size(); ++at) {
      cli::write_file(out, bytes.substr(0, at));
      const reading r = read_all(out);
      if (!r.opened) continue;
      EXPECT_EQ(r.last, geno_source::failed) << *src << " cut at " << at;
      ASSERT_LE(r.rows.size(), 5u);
      expect_same_rows(r.rows, std::vector<row>(full_gz.rows.begin(), full_gz.rows.begin() + r.rows.size()), 0,
                       "cut at " + std::to_string(at));
    }
  }
  // Plain text cut inside its last line.
  std::string text = header;
  for (const auto& l : lines) text += l;
  const std::string plain = dir.file("cut.vcf");
  cli::write_file(plain, text.substr(0, text.size() - 5));
  const reading r = read_all(plain);
  EXPECT_EQ(r.last, geno_source::failed);
  EXPECT_EQ(r.rows.size(), 4u);
  EXPECT_EQ(r.error, "the file is cut short: its last line (after marker 4) has no end of line");

  // Plain text cut at every offset: only a cut at a line end after the
  // #CHROM line reads as a complete file. A cut inside the #CHROM line leaves
  // htslib a header of fewer or shortened sample names.
  const std::size_t chrom_end = text.find('\n', text.find("#CHROM")) + 1;
  for (size_t at = 0; at < text.size(); ++at) {
    cli::write_file(plain, text.substr(0, at));
    const reading c = read_all(plain);
    if (at >= chrom_end && text[at - 1] == '\n') continue;
    EXPECT_FALSE(c.opened && c.last == geno_source::end) << "plain text cut at " << at;
    if (at > text.find("FORMAT\t") + 7 && at < chrom_end) {
      EXPECT_EQ(c.error, "the file is cut short within the header") << "plain text cut at " << at;
    }
    ASSERT_LE(c.rows.size(), 5u);
    expect_same_rows(c.rows, std::vector<row>(full_gz.rows.begin(), full_gz.rows.begin() + c.rows.size()), 0,
                     "plain text cut at " + std::to_string(at));
  }
  // A complete BGZF file of a header whose #CHROM line lacks its end.
  write_bgzf(cut, {header.substr(0, header.size() - 3)});
  const reading h = read_all(cut);
  EXPECT_EQ(h.last, geno_source::failed);
  EXPECT_EQ(h.error, "the file is cut short within the header");
}

// A bgzipped text file inflated ahead by the reader's block pool reads as
// htslib reads it alone, damaged blocks included: the pool hands over at the
// first block it does not take (a changed byte, checksum or length, bytes
// between blocks, the header's own block), and htslib reads on from there,
// keeping the records before it and failing as it fails alone (or reading
// on, where it takes the block).
TEST(VcfSource, BlockPoolReadsAsHtslibAlone) {
  temp_dir dir;
  // The first block holds the header and the first record: the pool starts
  // within it.
  std::vector<std::string> pieces = {vcf_text(gt_gp, "A\tB\tC", "")};
  for (int i = 1; i <= 8; ++i)
    pieces.push_back(rec("1 " + std::to_string(100 * i) + " rs" + std::to_string(i) +
                         " A G . . . GT:GP 0/1:0.125,0.75,0.125 0/0:0.5,0.25,0.25 1/1"));
  pieces[0] += pieces[1];
  pieces.erase(pieces.begin() + 1);
  const std::string whole = dir.file("whole.vcf.gz");
  write_bgzf(whole, pieces);
  const std::string bytes = bytes_of(whole);
  const std::vector<size_t> blocks = block_starts(bytes);
  ASSERT_EQ(blocks.size(), 9u);  // the header and record 1, seven records, the end-of-file block
  const size_t b4 = blocks[4], b4_end = blocks[5];
  struct damage_case {
    const char* name;
    std::string bytes;
  };
  auto changed = [&](size_t at) {
    std::string b = bytes;
    b[at] = static_cast<char>(b[at] ^ 0x5a);
    return b;
  };
  const std::vector<damage_case> cases = {
      {"whole", bytes},
      {"a byte of block 4's data", changed(b4 + 20)},
      {"block 4's checksum", changed(b4_end - 6)},
      {"block 4's length", changed(b4_end - 2)},
      {"the header block's length", changed(blocks[1] - 2)},
      {"bytes before block 4", bytes.substr(0, b4) + "junk!" + bytes.substr(b4)},
      {"block 4's header", changed(b4 + 12)},
  };
  const std::string path = dir.file("d.vcf.gz");
  for (const damage_case& c : cases) {
    cli::write_file(path, c.bytes);
    read_options alone, pooled;
    alone.block_pool = 0;
    const reading want = read_all(path, alone);
    ASSERT_TRUE(want.opened) << c.name;
    for (int threads : {1, 3}) {
      pooled.block_pool = threads;
      const reading got = read_all(path, pooled);
      EXPECT_EQ(got.last, want.last) << c.name << ", " << threads;
      EXPECT_EQ(got.error, want.error) << c.name << ", " << threads;
      EXPECT_EQ(got.in_range, want.in_range) << c.name << ", " << threads;
      ASSERT_EQ(got.rows.size(), want.rows.size()) << c.name << ", " << threads;
      expect_same_rows(got.rows, want.rows, 0, c.name);
    }
    if (std::string(c.name) == "whole") {
      EXPECT_EQ(want.rows.size(), 8u);
      EXPECT_EQ(want.last, geno_source::end);
    }
  }
}

// The reader's own parser of text lines against htslib's: lines of many
// forms, each value drawn from plain decimals and their odd spellings,
// missing values, short and long vectors, haploid and missing calls, other
// FORMAT and INFO fields, undeclared tags, more alleles, damaged numbers.
// Read through the workers' route and by next() alone (htslib), every file
// gives the same records and the same failure; the plain files go through
// the parser whole.
TEST(VcfSource, OwnParserAgreesWithHtslibOnEveryForm) {
  temp_dir dir;
  const std::string header_tags =
      "##INFO=<ID=AF,Number=A,Type=Float,Description=\"a\">\n"
      "##INFO=<ID=R2,Number=1,Type=Float,Description=\"r\">\n"
      "##INFO=<ID=N,Number=1,Type=Integer,Description=\"n\">\n"
      "##INFO=<ID=IMP,Number=0,Type=Flag,Description=\"i\">\n"
      "##INFO=<ID=S,Number=1,Type=String,Description=\"s\">\n"
      "##FILTER=<ID=LowQ,Description=\"q\">\n"
      "##FORMAT=<ID=HDS,Number=2,Type=Float,Description=\"h\">\n"
      "##FORMAT=<ID=AD,Number=R,Type=Integer,Description=\"a\">\n"
      "##FORMAT=<ID=TX,Number=1,Type=String,Description=\"t\">\n";
  std::uint64_t state = 88172645463325252ull;
  auto rnd = [&](std::uint64_t n) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state % n;
  };
  // Probabilities and dosages in many spellings (strtod reads them all; the
  // odd ones htslib may read otherwise, or refuse).
  auto number = [&](double hi, bool odd) -> std::string {
    const double x = hi * static_cast<double>(rnd(1000001)) / 1e6;
    char b[64];
    switch (odd ? rnd(12) : rnd(5)) {
      case 0: std::snprintf(b, sizeof b, "%.3f", x); break;
      case 1: std::snprintf(b, sizeof b, "%.6g", x); break;
      case 2: std::snprintf(b, sizeof b, "%.9g", x); break;
      case 3: std::snprintf(b, sizeof b, "%.17g", x); break;
      case 4: std::snprintf(b, sizeof b, "%.2e", x); break;
      case 5: std::snprintf(b, sizeof b, "%.4E", x); break;
      case 6: std::snprintf(b, sizeof b, "00%.3f", x); break;
      case 7: std::snprintf(b, sizeof b, ".%03d", static_cast<int>(rnd(1000))); break;
      case 8: std::snprintf(b, sizeof b, "%d.", static_cast<int>(rnd(2))); break;
      case 9: std::snprintf(b, sizeof b, "-%.2f", x); break;
      case 10: std::snprintf(b, sizeof b, "%.2fx", x); break;
      default: std::snprintf(b, sizeof b, "%s", rnd(2) ? "nan" : "1e"); break;
    }
    return b;
  };
  auto gp = [&](bool odd) -> std::string {
    switch (rnd(odd ? 9 : 6)) {
      case 0: return ".";
      case 1: return ".,.,.";
      case 2: return number(0.5, false) + "," + number(0.5, false);  // two values
      case 3: return "1,0,0";
      case 6: return number(1, false) + "," + number(1, false) + "," + number(1, false) + ",0";
      case 7: return "20,0,30";  // phred-like
      case 8: return number(1, true) + "," + number(1, true) + "," + number(1, true);
      default: {
        const double a = static_cast<double>(rnd(1001)) / 1000, b = (1 - a) * static_cast<double>(rnd(1001)) / 1000;
        char t[96];
        std::snprintf(t, sizeof t, rnd(2) ? "%.3f,%.3f,%.3f" : "%.6g,%.6g,%.6g", a, b, 1 - a - b);
        return t;
      }
    }
  };
  auto gt = [&](bool odd) -> std::string {
    static const char* const forms[] = {"0/0", "0/1", "1|1", "1|0", "./.", ".", "0", "1", ".|1", "0/1/1", "2/0", "0/"};
    return forms[rnd(odd ? 12 : 9)];
  };
  for (int file = 0; file < 60; ++file) {
    const bool odd = file % 3 == 2;   // forms the parser leaves to htslib
    const bool ds = file % 2 == 1;
    const int n = 1 + static_cast<int>(rnd(6));
    std::string samples, lines;
    for (int k = 0; k < n; ++k) samples += (k ? "\t" : "") + std::string("S") + std::to_string(k + 1);
    for (int l = 0; l < 12; ++l) {
      std::string info = ".";
      switch (rnd(odd ? 7 : 5)) {
        case 1: info = "AF=" + number(1, false) + ";R2=" + number(1, false); break;
        case 2: info = "IMP;N=" + std::to_string(rnd(100)); break;
        case 3: info = "S=abc;AF=."; break;
        case 5: info = "UNDECLARED=1"; break;
        case 6: info = "N=1.5"; break;
        default: break;
      }
      std::string format = ds ? "GT:DS" : "GT:GP";
      const std::uint64_t f = rnd(odd ? 7 : 5);
      if (f == 1) format += ":HDS";
      if (f == 2) format = (ds ? "DS:" : "GP:") + std::string("AD:TX");
      if (f == 3) format = ds ? "DS" : "GP";
      if (f == 5) format += ":XX";
      if (f == 6) format = (ds ? "DS:GT" : "GP:GT");
      const std::string alt = odd && rnd(6) == 0 ? "C,T" : rnd(8) == 0 ? "." : "G";
      std::string line = (rnd(4) ? "1" : "X") + std::string("\t") + std::to_string(100 + l) + "\t" +
                         (rnd(3) ? "rs" + std::to_string(l) : std::string(".")) + "\tA\t" + alt + "\t" +
                         (rnd(2) ? "." : "50") + "\t" + (rnd(3) ? "PASS" : rnd(2) ? "." : "LowQ") + "\t" + info +
                         "\t" + format;
      for (int k = 0; k < n; ++k) {
        std::string value;
        std::string sub;
        for (std::size_t at = 0;;) {
          const std::size_t colon = format.find(':', at);
          const std::string key = format.substr(at, colon == std::string::npos ? std::string::npos : colon - at);
          std::string v;
          if (key == "GT") v = gt(odd);
          else if (key == "GP") v = gp(odd);
          else if (key == "DS") v = rnd(7) == 0 ? "." : number(odd && rnd(3) == 0 ? 3 : 2, odd && rnd(3) == 0);
          else if (key == "HDS") v = number(1, false) + "," + number(1, false);
          else if (key == "AD") v = std::to_string(rnd(30)) + "," + std::to_string(rnd(30));
          else if (key == "TX") v = "t" + std::to_string(rnd(9));
          else v = "1";
          value += (at ? ":" : "") + v;
          if (colon == std::string::npos) break;
          at = colon + 1;
        }
        // Trailing subfields left out, as VCF allows.
        if (rnd(10) == 0 && value.find(':') != std::string::npos) value.erase(value.rfind(':'));
        line += "\t" + value;
      }
      lines += line + "\n";
    }
    const std::string name = "f" + std::to_string(file) + ".vcf";
    const std::string text = vcf_text(header_tags + (ds ? gt_ds : gt_gp), samples, lines);
    dir.write(name, text);
    write_bgzf(dir.file(name + ".gz"), {text.substr(0, text.size() / 2), text.substr(text.size() / 2)});
    for (const std::string& path : {dir.file(name), dir.file(name + ".gz")}) {
      // read_all compares the two routes; every sample analysed, and every
      // other one in reverse order.
      const reading all = read_all(path);
      if (!odd && all.last == geno_source::end) {
        EXPECT_EQ(last_route.through_lines, static_cast<std::int64_t>(all.rows.size())) << path << "\n" << text;
      }
      read_options o;
      for (int k = 0; k < n; ++k) o.dest.push_back(k % 2 == 0 ? (n - 1 - k) / 2 : -1);
      o.analysed = (n + 1) / 2;
      read_all(path, o);
    }
  }
}

// A bgzipped VCF whose second block is damaged (with its end-of-file block):
// htslib's decompression threads refuse it at open, so the workers' route
// opens it again without them, keeping the mapping that was set (the
// analysed samples in reverse order here).
TEST(VcfSource, FileOpenedAgainKeepsItsMapping) {
  read_options o;
  o.dest = {7, 6, 5, 4, 3, 2, 1, 0};
  const reading r = read_all(vcf_fixture("damaged_second_block.vcf.gz"), o);
  EXPECT_EQ(r.last, geno_source::failed);
  EXPECT_EQ(r.rows.size(), 10u);
  EXPECT_EQ(r.error, "the file is damaged or cut short after marker 10 (the compressed data cannot be read)");
  EXPECT_EQ(last_route.through_lines, 10);
}
