// The BGEN reader: what it delivers from valid files of every layout,
// compression, bit depth, ploidy and phasing; the individuals' mapping; and
// the exact failure for each kind of damage, with no record delivered from a
// damaged block.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "bgen_source.h"
#include "e2e/cli_fixture.h"
#include "unit/bgen_writer.h"
#include "unit/line_route.h"

namespace {

using bgen_test::diploid;
using bgen_test::file;
using bgen_test::layout_map;
using bgen_test::marker;
using bgen_test::sample;

// One delivered marker: f holds id1, id2, pos, allele_a and allele_b in that order, and p holds
// three values per slot, so slot t starts at p[3 * t].
struct record {
  std::string f[5];
  std::vector<double> p;  // p0 p1 p2 of each slot
};

// What one pass over a file gave. The starting values describe a file that could not be opened:
// last is failed, records is empty and both counts are -1, so a test of header damage can check
// the same fields as a test of a damaged block.
struct reading {
  bool opened = false;
  std::vector<record> records;
  geno_source::result last = geno_source::failed;
  std::string error;
  std::int64_t skipped = 0;
  std::vector<std::string> ids;
  std::int64_t n = -1, m = -1;
};

// Reads a whole file; slots = number of analysed positions (the mapping's
// largest + 1; all individuals in file order without a mapping).
reading read_file(const std::string& path, const std::vector<int>* dest = nullptr, bool fast = true) {
  // Reads the file three times with the same settings: twice through line_route, to compare the
  // workers' route with plain next(), and once with src, whose results are returned. Tests that
  // only call read_file therefore check both routes too.
  reading r;
  bgen_source src;
  src.use_fast_inflate(fast);
  r.opened = src.open(path);
  // Taken before the early return, since an open that fails leaves its message here and nothing
  // later would fetch it.
  r.error = src.error();
  if (!r.opened) return r;
  r.ids = src.sample_ids();
  r.n = src.sample_count();
  r.m = src.marker_count();
  // Slots is the length of the probability arrays, not the number of individuals in the file. The
  // mapping {2, -1, 0, 1} has 2 as its largest place and so needs 3 slots for 4 individuals; -1
  // adds none.
  int slots = static_cast<int>(r.n);
  if (dest) {
    src.set_mapping(*dest);
    slots = 0;
    for (int t : *dest) slots = std::max(slots, t + 1);
  }
  {
    // The same file as the scan's workers read it gives the same records
    // and the same failure.
    bgen_source again;
    // Both readers get the inflate setting and the mapping of src, so a difference between a and b
    // can come only from the route taken.
    again.use_fast_inflate(fast);
    EXPECT_TRUE(again.open(path));
    if (dest) again.set_mapping(*dest);
    const line_route::reading a = line_route::read(again, slots, true);
    bgen_source plain;
    plain.use_fast_inflate(fast);
    EXPECT_TRUE(plain.open(path));
    if (dest) plain.set_mapping(*dest);
    const line_route::reading b = line_route::read(plain, slots, false);
    // The comparison goes through line_route's operator==, which counts two NaN values as equal;
    // the message gives just the two record counts, which tell a missing record from a wrong
    // value.
    EXPECT_TRUE(a.records == b.records) << path << ": " << a.records.size() << " and " << b.records.size();
    EXPECT_EQ(a.last, b.last);
    EXPECT_EQ(a.error, b.error);
    EXPECT_EQ(a.skipped, b.skipped);
    // Only a file that fails is read again on one thread.
    if (b.last == geno_source::end) {
      // A silent fall back to next() would still give equal records. These two checks make sure
      // that on a good file the records really came through parse_line.
      EXPECT_FALSE(a.reread) << path;
      EXPECT_EQ(a.through_lines, static_cast<std::int64_t>(a.records.size()));
    }
  }
  // One work area serves the whole loop, as in a scan, so the reader has to write each slot
  // itself, also the zeros of a missing individual.
  marker_data md;
  md.resize(slots);
  // The guard stops a reader that never reports its end. The last result then stays at record,
  // which the callers' checks on r.last refuse.
  for (int guard = 0; guard < 100000; ++guard) {
    // Values left from an earlier marker must not survive into a new one.
    std::fill(md.p0.begin(), md.p0.end(), -7.0);
    std::fill(md.p1.begin(), md.p1.end(), -7.0);
    std::fill(md.p2.begin(), md.p2.end(), -7.0);
    r.last = src.next(md);
    if (r.last != geno_source::record) break;
    record rec{{md.id1, md.id2, md.pos, md.allele_a, md.allele_b}, {}};
    for (int t = 0; t < slots; ++t) {
      rec.p.push_back(md.p0[t]);
      rec.p.push_back(md.p1[t]);
      rec.p.push_back(md.p2[t]);
    }
    r.records.push_back(rec);
  }
  // Replaces the message taken after open with the one that belongs to the result that ended the
  // loop; after a good file it has to be empty.
  r.error = src.error();
  r.skipped = src.skipped();
  return r;
}

// Names such as F1_I1 and F2_I2. For n = 4 each has 5 characters and takes 7 bytes with its length
// field, so the identifier block is 8 + 4 * 7 = 36 bytes; offsets and messages in the damage tests
// count on these lengths.
std::vector<std::string> names(int n) {
  std::vector<std::string> v;
  for (int i = 1; i <= n; ++i) v.push_back("F" + std::to_string(i) + "_I" + std::to_string(i));
  return v;
}

// Four diploid individuals with unequal probabilities at `bits`.
std::vector<sample> four(int bits) {
  // At 8 bits the first pair would round to 230 and 26, one over the whole of 255, so diploid()
  // cuts the second to 25. The third individual stores two zeros, which leaves the whole to the
  // last genotype: 0 0 1, not a missing value.
  return {diploid(0.9, 0.1, bits), diploid(0.2, 0.5, bits), diploid(0, 0, bits), diploid(0.25, 0.75, bits)};
}

// A valid file of three markers that the tests then alter. With no gap or free data, the header
// takes 20 bytes and the identifiers 36, so the offset field is 56 and the first marker starts at
// byte 60. The bits argument has no effect on the values of Layout 1, which are always 16-bit
// integers.
file base_file(int layout, int compression, int bits = 8) {
  file f;
  f.layout = layout;
  f.compression = compression;
  f.n = 4;
  f.ids = names(4);
  for (int i = 0; i < 3; ++i) {
    marker m;
    m.snpid = "snp" + std::to_string(i + 1);
    m.rsid = "rs" + std::to_string(i + 1);
    m.pos = 1000 + 10 * static_cast<std::uint32_t>(i);
    // The longer allele gives the second marker's identifying data another length than its
    // neighbours', so a reader cannot find the next block by assuming a constant size.
    m.alleles = {"A", i == 1 ? "TTG" : "G"};
    m.bits = bits;
    if (layout == 1) {
      // 32768 stands for 1. The second triple is about 0.1, 0.5 and 0.4 and sums to 32768; the
      // third is the missing form, 0 0 0; the last holds the largest 16-bit value, about 2, and is
      // expected back as stored, since no test here asks for a check of the sum in Layout 1.
      m.s = {{2, false, {32768, 0, 0}}, {2, false, {3277, 16384, 13107}}, {2, false, {0, 0, 0}},
             {2, false, {65535, 1, 2}}};
    } else {
      m.s = four(bits);
    }
    f.markers.push_back(m);
  }
  return f;
}

// The triple an independent reading of the stored integers gives.
std::vector<double> expected_triples(const file& f, const marker& m) {
  // Works from the description and not from the written bytes, so an error in the reader's
  // unpacking cannot repeat itself here. A missing individual or one of ploidy 0 meets none of the
  // Layout 2 branches and keeps 0 0 0.
  std::vector<double> p;
  // The shift is done in 64 bits because at 32 bits per probability a 32-bit shift would be
  // undefined; the whole is then 4294967295, which a double holds exactly.
  const double w = static_cast<double>((std::uint64_t(1) << m.bits) - 1);
  for (const sample& s : m.s) {
    double t[3] = {0, 0, 0};
    if (f.layout == 1) {
      for (int i = 0; i < 3; ++i) t[i] = s.x[i] / 32768.0;
    } else if (!s.missing && s.ploidy == 2 && !m.phased) {
      t[0] = s.x[0] / w;
      t[1] = s.x[1] / w;
      // The subtraction is done on whole numbers and divided once, so it adds no rounding of its
      // own. That matters because some tests compare these triples with EXPECT_EQ and not within a
      // tolerance.
      t[2] = (w - s.x[0] - s.x[1]) / w;
    } else if (!s.missing && s.ploidy == 2) {
      // The two stored values are the chance of the first allele on each haplotype. For 0.9 and
      // 0.2 the triple is 0.18, then 0.9 * 0.8 + 0.2 * 0.1 = 0.74, then 0.1 * 0.8 = 0.08.
      const double a = s.x[0] / w, b = s.x[1] / w;
      t[0] = a * b;
      t[1] = a * (1 - b) + b * (1 - a);
      t[2] = (1 - a) * (1 - b);
    } else if (!s.missing && s.ploidy == 1) {
      // A haploid individual has no heterozygous state, so its two chances go to the outer places:
      // 0.3 becomes 0.3, 0, 0.7.
      t[0] = s.x[0] / w;
      t[2] = 1 - s.x[0] / w;
    }
    p.insert(p.end(), t, t + 3);
  }
  return p;
}

// Checks a reading of an undamaged file against its description. An ASSERT here leaves only this
// function and not the calling test, so callers that go on to index r.records check its size
// again.
void expect_file_read(const file& f, const reading& r, const std::string& what) {
  SCOPED_TRACE(what);
  ASSERT_TRUE(r.opened) << r.error;
  EXPECT_EQ(r.last, geno_source::end) << r.error;
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.n, f.n);
  EXPECT_EQ(r.m, static_cast<std::int64_t>(f.markers.size()));
  EXPECT_EQ(r.ids, f.with_ids ? f.ids : std::vector<std::string>());
  // k counts delivered records while the loop runs over the described markers. Those without
  // exactly two alleles are expected to be passed over and do not advance k, and the last check
  // finds any record left over.
  std::size_t k = 0;
  for (const marker& m : f.markers) {
    if (m.alleles.size() != 2) continue;
    ASSERT_LT(k, r.records.size());
    const record& rec = r.records[k++];
    EXPECT_EQ(rec.f[0], m.chrom);
    EXPECT_EQ(rec.f[1], m.rsid.empty() ? m.snpid : m.rsid);
    EXPECT_EQ(rec.f[2], std::to_string(m.pos));
    EXPECT_EQ(rec.f[3], m.alleles[0]);
    EXPECT_EQ(rec.f[4], m.alleles[1]);
    const std::vector<double> want = expected_triples(f, m);
    // Has to stop here on a difference, as the loop below indexes rec.p by the length of want.
    ASSERT_EQ(rec.p.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i)
      EXPECT_NEAR(rec.p[i], want[i], 1e-15) << "marker " << m.rsid << " value " << i;
  }
  EXPECT_EQ(k, r.records.size());
}

class BgenSource : public ::testing::Test {
 protected:
  cli::work_dir dir;
  // Writes bytes into the test's directory and returns the path. The default name is the same for
  // each call, so a test that needs two files side by side has to name them.
  std::string put(const std::string& bytes, const std::string& name = "x.bgen") {
    dir.write(name, bytes);
    return dir.file(name);
  }
};

// ------------------------------------------------------------ valid files

TEST_F(BgenSource, EveryLayoutCompressionAndBitDepthGivesTheStoredValues) {
  struct row {
    int layout, compression, bits;
  };
  // The layouts and compressions appear with depths that fill whole bytes (8, 16, 24, 32) and
  // depths whose values cross byte borders (1, 3, 5, 12, 31). The 16 in the Layout 1 rows is just
  // for the trace text.
  const row rows[] = {{1, 0, 16}, {1, 1, 16}, {2, 0, 8}, {2, 1, 8}, {2, 2, 8}, {2, 1, 16}, {2, 2, 16},
                      {2, 0, 1},  {2, 1, 3},  {2, 1, 5}, {2, 1, 12}, {2, 1, 24}, {2, 0, 31}, {2, 1, 32}};
  for (const row& w : rows) {
    const std::string what = "layout " + std::to_string(w.layout) + " compression " +
                             std::to_string(w.compression) + " bits " + std::to_string(w.bits);
    file f = base_file(w.layout, w.compression, w.bits);
    if (w.bits == 1)  // at one bit a sample is one of the three sure genotypes
      for (marker& m : f.markers) m.s = {{2, false, {1, 0}}, {2, false, {0, 1}}, {2, false, {0, 0}}, {2, false, {0, 0}}};
    const std::string path = put(bgen_test::write(f));
    expect_file_read(f, read_file(path), what);
    // The second reading turns the fast inflate off. Files without zlib data take part as well,
    // where the switch must make no difference.
    expect_file_read(f, read_file(path, nullptr, false), what + " (zlib inflate)");
  }
}

TEST_F(BgenSource, PhasedHaploidMissingAndPloidyZeroBecomeTriples) {
  for (int bits : {8, 16, 7, 32}) {
    for (int compression : {0, 1, 2}) {
      file f = base_file(2, compression, bits);
      const std::uint64_t w = (std::uint64_t(1) << bits) - 1;
      // Rounds a probability to the stored integer at the current depth. At 7 bits the whole is
      // 127 and 0.3 becomes 38; v(1) gives the whole itself, also at 32 bits, where the added 0.5
      // is cut off by the cast and does not overflow.
      const auto v = [&](double x) { return static_cast<std::uint32_t>(x * static_cast<double>(w) + 0.5); };
      // Unphased, mixed ploidy: haploid, ploidy 0, missing diploid (zeros in its slots).
      f.markers[0].s = {{1, false, {v(0.3)}}, {0, false, {}}, {2, true, {0, 0}}, diploid(0.1, 0.6, bits)};
      // Phased diploid and phased haploid.
      f.markers[1].phased = true;
      // The second individual has both haplotypes certain and must come out as exactly 1 0 0,
      // checked below as p[3]. The haploid stores one value and not two, so the values of whoever
      // follows it start earlier in the bit stream.
      f.markers[1].s = {{2, false, {v(0.9), v(0.2)}}, {2, false, {v(1), v(1)}}, {1, false, {v(0.4)}},
                        {2, true, {0, 0}}};
      // Constant ploidy 2 with a missing individual: the fast paths' case.
      f.markers[2].s = {diploid(0.5, 0.5, bits), {2, true, {0, 0}}, diploid(1, 0, bits), diploid(0, 0, bits)};
      const std::string what = "bits " + std::to_string(bits) + " compression " + std::to_string(compression);
      const std::string path = put(bgen_test::write(f));
      const reading r = read_file(path);
      expect_file_read(f, r, what);
      // Repeated from expect_file_read, whose own failed ASSERT would not keep this test from
      // indexing records that do not exist.
      ASSERT_EQ(r.records.size(), 3u);
      // A few values by hand: the haploid is homozygous, missing is 0 0 0.
      EXPECT_NEAR(r.records[0].p[0], 0.3, 1.0 / static_cast<double>(w));
      EXPECT_EQ(r.records[0].p[1], 0);
      EXPECT_EQ(r.records[0].p[3] + r.records[0].p[4] + r.records[0].p[5], 0);
      EXPECT_EQ(r.records[0].p[6] + r.records[0].p[7] + r.records[0].p[8], 0);
      // The stored 0.9 and 0.2 are each off by at most half a step of 1 / w, and the product
      // carries both errors, hence the room of two steps and not one.
      EXPECT_NEAR(r.records[1].p[0], 0.9 * 0.2, 2.0 / static_cast<double>(w));
      EXPECT_NEAR(r.records[1].p[1], 0.9 * 0.8 + 0.2 * 0.1, 2.0 / static_cast<double>(w));
      EXPECT_EQ(r.records[1].p[3], 1);
      EXPECT_EQ(r.records[2].p[3] + r.records[2].p[4] + r.records[2].p[5], 0);
    }
  }
}

TEST_F(BgenSource, FileFormsThatCarefulWritersProduce) {
  struct row {
    const char* what;
    // Alters the description before it is written, so the writer works out matching lengths and
    // offsets and the file stays valid.
    std::function<void(file&)> change;
  };
  const row rows[] = {
      {"no identifier block", [](file& f) { f.with_ids = false; }},
      {"a zero-filled gap before the first marker", [](file& f) { f.gap = 37; }},
      {"identifiers and a gap", [](file& f) { f.gap = 3; f.free_data = "free text"; }},
      {"free data in the header block", [](file& f) { f.free_data = std::string(300, 'z'); }},
      {"four zero bytes as magic", [](file& f) { f.magic = std::string(4, '\0'); }},
      {"no rsid: the SNPID stands in", [](file& f) { f.markers[1].rsid = ""; }},
      {"long names", [](file& f) { f.markers[0].alleles = {std::string(70000, 'A'), "C"}; f.markers[0].chrom = "X"; }},
      {"no individuals", [](file& f) { f.n = 0; f.ids.clear(); for (marker& m : f.markers) m.s.clear(); }},
      {"position 2^32 - 1", [](file& f) { f.markers[2].pos = 4294967295u; }},
  };
  for (int layout : {1, 2})
    for (const row& w : rows) {
      // Built anew for each row, so that the changes of one row do not carry over into the next.
      file f = base_file(layout, 1);
      w.change(f);
      expect_file_read(f, read_file(put(bgen_test::write(f))), std::string(w.what) + " layout " + std::to_string(layout));
    }
}

TEST_F(BgenSource, MarkersWithMoreThanTwoAllelesArePassedOverAndCounted) {
  for (int compression : {0, 1, 2}) {
    file f = base_file(2, compression);
    marker tri = f.markers[0];
    tri.rsid = "rs_tri";
    tri.alleles = {"A", "C", "T"};
    // Their probability data are not read: damaged ones do not matter.
    tri.n_in_block = 99;
    // The override changes just the written byte. pack_layout2 still packs with m.bits, so the
    // block's length is right and the reader can step over it.
    tri.bits_byte = 0;
    // Placed between two good markers, it shows that the reader finds the next block after passing
    // one over; the copy added at the end shows that the file still ends with end and not with a
    // failure.
    f.markers.insert(f.markers.begin() + 1, tri);
    f.markers.push_back(tri);  // the last marker of the file
    const reading r = read_file(put(bgen_test::write(f)));
    expect_file_read(f, r, "compression " + std::to_string(compression));
    EXPECT_EQ(r.skipped, 2);
    EXPECT_EQ(r.records.size(), 3u);
  }
}

TEST_F(BgenSource, MappedIndividualsGoToTheirPlacesAndOthersAreLeftOut) {
  for (int bits : {8, 16, 5}) {
    for (int layout : {1, 2}) {
      file f = base_file(layout, 1, bits);
      if (layout == 2) {
        // Missing individuals, one mapped and one not, on the fast paths too.
        f.markers[0].s[0].missing = f.markers[0].s[1].missing = true;
        // A haploid in front takes one value where the others take two, so each later individual's
        // bits lie one value earlier, and an unmapped one must still be counted to find the next.
        // Its ploidy also keeps this marker from having a constant ploidy of 2.
        f.markers[2].s[0] = {1, false, {1}};
      }
      const std::string path = put(bgen_test::write(f));
      // First read without a mapping and checked against the stored values, so it can serve below
      // as the reference for the mapped reading.
      const reading all = read_file(path);
      expect_file_read(f, all, "bits " + std::to_string(bits));
      ASSERT_EQ(all.last, geno_source::end) << all.error;
      // File individuals 0..3 to positions 2, -, 0, 1.
      const std::vector<int> dest = {2, -1, 0, 1};
      // The two readings are compared exactly: a mapping may move a triple but must not change its
      // value. File individual 0 is looked for at p[6] to p[8], and individual 1 is left out.
      const reading r = read_file(path, &dest);
      ASSERT_EQ(r.last, geno_source::end) << r.error;
      ASSERT_EQ(r.records.size(), all.records.size());
      for (std::size_t k = 0; k < r.records.size(); ++k)
        for (int j = 0; j < 4; ++j) {
          if (dest[j] < 0) continue;
          for (int c = 0; c < 3; ++c)
            EXPECT_EQ(r.records[k].p[3 * dest[j] + c], all.records[k].p[3 * j + c]);
        }
    }
  }
}

TEST_F(BgenSource, OneReaderServesFileAfterFile) {
  layout_map w;
  const std::string whole = bgen_test::write(base_file(2, 1), &w);
  // Cut five bytes into the second block: marker 1 is whole, and the failure comes from inside
  // marker 2. The offset is ready because write() filled w on the line before.
  const std::string bad = put(whole.substr(0, w.block[1] + 5), "cut.bgen");
  const file f = base_file(2, 2);
  const std::string good = put(bgen_test::write(f), "good.bgen");
  bgen_source src;
  marker_data m;
  m.resize(4);
  // The second round opens the damaged file after a good one that was read to its end, so both
  // orders of change are tested on the same reader.
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(src.open(bad));
    while (src.next(m) == geno_source::record) {
    }
    EXPECT_EQ(src.error(), "marker 2: the file ends inside this marker");
    ASSERT_TRUE(src.open(good)) << src.error();
    // The message of the failed file must be gone as soon as the next one is opened, before any
    // marker is read.
    EXPECT_EQ(src.error(), "");
    int k = 0;
    geno_source::result r;
    while ((r = src.next(m)) == geno_source::record) {
      std::vector<double> got;
      for (int j = 0; j < 4; ++j) got.insert(got.end(), {m.p0[j], m.p1[j], m.p2[j]});
      EXPECT_EQ(got, expected_triples(f, f.markers[k]));
      ++k;
    }
    EXPECT_EQ(r, geno_source::end) << src.error();
    EXPECT_EQ(k, 3);
  }
}

TEST_F(BgenSource, FirstBytesTellABgenFile) {
  struct row {
    std::string bytes;
    bool bgen;
  };
  file zero_magic = base_file(2, 1);
  zero_magic.magic = std::string(4, '\0');
  // The magic number lies in bytes 16 to 19. The last row keeps 19 bytes and so lacks its fourth
  // byte; the gzip row has 30 bytes, so it must be refused for what it holds and not for its
  // length.
  const row rows[] = {
      {cli::read_file(cli::fixture("bgen/plink_v11.bgen")), true},
      {cli::read_file(cli::fixture("bgen/plink_v13.bgen")), true},
      {bgen_test::write(zero_magic), true},
      {cli::read_file(cli::fixture("bgen/plink.gen")), false},
      {std::string("\x1f\x8b\x08\0\0\0\0\0\0\x03", 10) + std::string(20, '\0'), false},
      {bgen_test::write(base_file(2, 1)).substr(0, 19), false},
  };
  for (const row& w : rows)
    EXPECT_EQ(bgen_source::looks_like_bgen(reinterpret_cast<const unsigned char*>(w.bytes.data()), w.bytes.size()),
              w.bgen)
        << w.bytes.substr(0, 20);
}

// ------------------------------------------------------------ damaged files

// A file whose damage is made by changing the description, or by changing
// bytes of the written file (`bytes`, given where the parts lie).
struct damage {
  // The steps run in a fixed order: change alters the description, write() makes the file, and
  // bytes then alters the result with the help of the recorded offsets. A row uses none or same
  // for the step it does not need.
  const char* what;
  int layout, compression;
  std::function<void(file&)> change;
  std::function<void(std::string&, const layout_map&)> bytes;
  // The failing marker is number records + 1 where damage lies in or before a block, as all three
  // markers have two alleles; if the damage comes after a marker, the message names the last one
  // delivered.
  std::size_t records;  // delivered before the failure
  // May hold SIZE, which is replaced by the length of the written file. Null means that the
  // wording depends on the compressed bytes, and then just the marker number at its start is
  // checked.
  const char* message;
};

// XOR with a mask other than zero is sure to change the byte, whatever it held, which setting a
// fixed value is not. A mask of 0x20 turns the g of the magic number into G.
void flip(std::string& s, std::size_t at, unsigned char mask = 0xff) {
  s[at] = static_cast<char>(static_cast<unsigned char>(s[at]) ^ mask);
}

TEST_F(BgenSource, EachDamageGivesItsMessageAndNoRecordFromDamagedData) {
  const auto none = [](file&) {};
  const auto same = [](std::string&, const layout_map&) {};
  // Fixed offsets used below: 12 is the number of individuals, 16 the magic number, 24 the length
  // of the identifier block, 28 its count, and 32 the first identifier, with 7 bytes for each. In
  // the flags, the low two bits are the compression and the next four the layout, so 0x8000000d is
  // layout 3 with zlib. Sums over the whole are one too large where possible: 200 + 56 = 256 at 8
  // bits, 4 + 4 = 8 at 3 bits.
  const damage rows[] = {
      // Header.
      {"header length below 20", 2, 1, [](file& f) { f.lh_field = 19; }, same, 0, "the header length 19 is below 20"},
      {"header length beyond the offset", 2, 1, [](file& f) { f.lh_field = 4000; }, same, 0,
       "the header length 4000 exceeds the offset 56 of the first marker"},
      {"offset beyond the file", 2, 1, [](file& f) { f.offset_field = 100000; }, same, 0,
       "the first marker's offset 100000 lies beyond the end of the file (SIZE bytes)"},
      {"a flipped byte in the magic number", 2, 1, none, [](std::string& s, const layout_map&) { flip(s, 17, 0x20); }, 0,
       "the magic number is neither \"bgen\" nor four zero bytes"},
      {"compression code 3", 2, 1, [](file& f) { f.flags_field = 0x8000000b; }, same, 0,
       "the compression code 3 is not defined"},
      {"layout 0", 2, 1, [](file& f) { f.flags_field = 0x80000001; }, same, 0, "layout 0 (BGEN v1.0) is not supported"},
      {"layout 3", 2, 1, [](file& f) { f.flags_field = 0x8000000d; }, same, 0, "the layout 3 is not defined"},
      {"zstd with Layout 1", 1, 1, [](file& f) { f.flags_field = 0x80000006; }, same, 0,
       "zstd compression is not defined for Layout 1"},
      {"no markers", 2, 1, [](file& f) { f.m_field = 0; }, same, 0, "the header announces no markers"},
      {"more individuals than the file holds", 2, 0, [](file& f) { f.with_ids = false; },
       [](std::string& s, const layout_map&) { bgen_test::set32(s, 12, 0xfffffff0u); }, 0,
       "the header announces 4294967280 individuals, more than can be analysed"},
      {"more individuals than a marker holds", 1, 0, [](file& f) { f.with_ids = false; },
       [](std::string& s, const layout_map&) { bgen_test::set32(s, 12, 60000); }, 0,
       "marker 1: the file ends inside this marker"},
      // Identifier block.
      {"identifier count", 2, 1, [](file& f) { f.n_ids_field = 5; }, same, 0,
       "the sample identifier block gives 5 individuals where the header gives 4"},
      {"identifier block longer than its room", 2, 1, none,
       [](std::string& s, const layout_map&) { bgen_test::set32(s, 24, 1000); }, 0,
       "the sample identifier block length 1000 does not fit before the first marker"},
      {"identifier block length one too large", 2, 1, [](file& f) { f.gap = 1; },
       [](std::string& s, const layout_map&) { bgen_test::set32(s, 24, 8 + 28 + 1); }, 0,
       "the sample identifier block length 37 differs from the 36 bytes its identifiers take"},
      {"identifier length past the block", 2, 1, none,
       [](std::string& s, const layout_map&) { flip(s, 32 + 3 * 7, 0x10); }, 0,
       "the sample identifier block ends inside identifier 4"},
      {"identifier with a space", 2, 1, [](file& f) { f.ids[1] = "F2 I2"; }, same, 0,
       "sample identifier 2 is empty or holds white space or control characters"},
      // Identifying data.
      {"Layout 1 block individual count", 1, 1, [](file& f) { f.markers[1].n_in_block = 3; }, same, 1,
       "marker 2: the block gives 3 individuals where the header gives 4"},
      {"one allele", 2, 1, [](file& f) { f.markers[2].alleles = {"A"}; }, same, 2,
       "marker 3: the allele count is 1 (at least 2 are needed)"},
      {"an allele with a space", 2, 1, [](file& f) { f.markers[0].alleles[1] = "G T"; }, same, 0,
       "marker 1: an allele is empty or holds white space or control characters"},
      {"an empty chromosome", 2, 0, [](file& f) { f.markers[1].chrom = ""; }, same, 1,
       "marker 2: the chromosome is empty or holds white space or control characters"},
      {"no rsid and no SNPID", 1, 0, [](file& f) { f.markers[1].rsid = f.markers[1].snpid = ""; }, same, 1,
       "marker 2: the identifier is empty or holds white space or control characters"},
      {"a flipped byte in an allele length", 2, 1, none,
       [](std::string& s, const layout_map& w) { flip(s, w.c_len[0] - 2 - 4 + 3); }, 0,
       "marker 1: the file ends inside this marker"},
      // Block lengths.
      {"a flipped byte in a block length", 2, 1, none,
       [](std::string& s, const layout_map& w) { flip(s, w.c_len[1] + 2, 0x01); }, 1,
       "marker 2: the file ends inside this marker"},
      {"block length smaller by one", 2, 1, none,
       [](std::string& s, const layout_map& w) { flip(s, w.c_len[1], 0x01); }, 1, nullptr},
      {"block length 3", 2, 1, none, [](std::string& s, const layout_map& w) { bgen_test::set32(s, w.c_len[0], 3); }, 0,
       "marker 1: the block length 3 is too small to hold the uncompressed size"},
      {"Layout 1 block length past the file", 1, 1, none,
       [](std::string& s, const layout_map& w) { flip(s, w.c_len[2] + 3); }, 2,
       "marker 3: the file ends inside this marker"},
      // Uncompressed size.
      {"uncompressed size field too large", 2, 1, [](file& f) { f.markers[0].d_field = 23; }, same, 0,
       "marker 1: the probability data decompress to 22 bytes where the block gives 23"},
      {"uncompressed size field too small", 2, 2, [](file& f) { f.markers[0].d_field = 21; }, same, 0,
       "marker 1: the probability data decompress to 22 bytes where the block gives 21"},
      {"uncompressed size field too small (zlib)", 2, 1, [](file& f) { f.markers[1].d_field = 20; }, same, 1,
       "marker 2: the probability data decompress to more than the 20 bytes the block gives"},
      {"uncompressed size impossible", 2, 1, [](file& f) { f.markers[0].d_field = 0x7fffffff; }, same, 0,
       "marker 1: the uncompressed size 2147483647 is not possible for 4 individuals"},
      {"one byte more than the layout gives", 2, 1, [](file& f) { f.markers[1].extra_bytes = 1; }, same, 1,
       "marker 2: the probability data take 23 bytes where the layout gives 22"},
      {"one byte less, uncompressed", 2, 0, [](file& f) { f.markers[2].extra_bytes = -1; }, same, 2,
       "marker 3: the probability data take 21 bytes where the layout gives 22"},
      {"Layout 1 one byte more", 1, 1, [](file& f) { f.markers[0].extra_bytes = 1; }, same, 0,
       "marker 1: the probability data decompress to 25 bytes where the block gives 24"},
      {"Layout 1 two bytes more", 1, 1, [](file& f) { f.markers[0].extra_bytes = 2; }, same, 0,
       "marker 1: the probability data decompress to more than the 24 bytes the block gives"},
      {"Layout 1 one byte less", 1, 1, [](file& f) { f.markers[0].extra_bytes = -1; }, same, 0,
       "marker 1: the probability data decompress to 23 bytes where the block gives 24"},
      {"bytes after the compressed stream", 2, 1, [](file& f) { f.markers[1].junk_after_stream = "xy"; }, same, 1,
       "marker 2: the compressed probability data end before the block does"},
      // Compressed data.
      {"a flipped byte in the zlib check value", 2, 1, none,
       [](std::string& s, const layout_map& w) { flip(s, w.block[2] - 1); }, 1,
       "marker 2: the compressed probability data are damaged"},
      {"a flipped byte in zlib data", 2, 1, none,
       [](std::string& s, const layout_map& w) { flip(s, w.data[2] + 3, 0x04); }, 2, nullptr},
      {"a zlib header with a window above 32 KiB", 2, 1, none,
       [](std::string& s, const layout_map& w) {
         // 0x88: deflate with a 64 KiB window, which zlib refuses; the check
         // bits made right again.
         const std::size_t at = w.data[1];
         // Only the window size in the first header byte is to be wrong, so the second byte is
         // worked out again; otherwise the header check would fail first and the window would not
         // be tested.
         s[at] = static_cast<char>(0x88);
         unsigned flg = static_cast<unsigned char>(s[at + 1]) & 0xe0;
         // The two header bytes, read as one big-endian number, must be a multiple of 31. With
         // 0x9c as the old second byte, 0x80 is kept; 0x8880 leaves 7, so 24 is added, which gives
         // 0x98, and 0x8898 is 31 * 1128. The outer remainder turns an addition of 31 into 0.
         flg += (31 - ((0x88u << 8 | flg) % 31)) % 31;
         s[at + 1] = static_cast<char>(flg);
       },
       1, "marker 2: the compressed probability data are damaged"},
      {"a flipped byte in the zstd frame header", 2, 2, none,
       [](std::string& s, const layout_map& w) { flip(s, w.data[1]); }, 1,
       "marker 2: the compressed probability data are damaged"},
      // Probability data.
      {"probability data individual count", 2, 1, [](file& f) { f.markers[0].n_in_block = 5; }, same, 0,
       "marker 1: the probability data give 5 individuals where the header gives 4"},
      {"probability data allele count", 2, 2, [](file& f) { f.markers[1].k_in_data = 3; }, same, 1,
       "marker 2: the probability data give 3 alleles where the identifying data give 2"},
      {"ploidy range reversed", 2, 1, [](file& f) { f.markers[0].pmin = 2; f.markers[0].pmax = 1; }, same, 0,
       "marker 1: the ploidy range 2..1 is not valid"},
      {"ploidy range above 63", 2, 1, [](file& f) { f.markers[0].pmax = 64; }, same, 0,
       "marker 1: the ploidy range 2..64 is not valid"},
      {"ploidy 3", 2, 0, [](file& f) { f.markers[1].pmax = 3; }, same, 1, "marker 2: ploidy 3 is not supported (at most 2)"},
      {"ploidy byte outside the range", 2, 1, [](file& f) { f.markers[2].pmin = 1; f.markers[2].pmax = 2; f.markers[2].s[3].ploidy = 1 | 0x40; }, same,
       2, "marker 3: individual 4 has the ploidy byte 65, outside the ploidy range 1..2"},
      {"ploidy below the range", 2, 1, [](file& f) { f.markers[0].pmin = 2; f.markers[0].s[1] = {1, false, {3}}; }, same, 0,
       "marker 1: individual 2 has the ploidy byte 1, outside the ploidy range 2..2"},
      {"phased flag 2", 2, 1, [](file& f) { f.markers[0].phased_byte = 2; }, same, 0,
       "marker 1: the phased flag is 2 (0 or 1 expected)"},
      {"0 bits", 2, 1, [](file& f) { f.markers[2].bits_byte = 0; }, same, 2,
       "marker 3: 0 bits per probability is out of range (1 to 32)"},
      {"33 bits", 2, 1, [](file& f) { f.markers[2].bits_byte = 33; }, same, 2,
       "marker 3: 33 bits per probability is out of range (1 to 32)"},
      {"numerators over the whole at 8 bits", 2, 1, [](file& f) { f.markers[1].s[2].x = {200, 56}; }, same, 1,
       "marker 2: the probabilities of individual 3 sum to more than 1"},
      {"numerators over the whole at 16 bits", 2, 1,
       [](file& f) { for (marker& m : f.markers) { m.bits = 16; m.s = four(16); } f.markers[0].s[3].x = {65535, 1}; },
       same, 0, "marker 1: the probabilities of individual 4 sum to more than 1"},
      {"numerators over the whole at 3 bits", 2, 1,
       [](file& f) { for (marker& m : f.markers) { m.bits = 3; m.s = four(3); } f.markers[2].s[1].x = {4, 4}; },
       same, 2, "marker 3: the probabilities of individual 2 sum to more than 1"},
      // File length.
      {"markers after the last", 2, 1, [](file& f) { f.m_field = 2; }, same, 2,
       "marker 2: the file goes on after this marker, the last the header announces"},
      {"one byte after the last marker", 1, 0, [](file& f) { f.trailing = std::string(1, '\0'); }, same, 3,
       "marker 3: the file goes on after this marker, the last the header announces"},
      {"fewer markers than announced", 2, 2, [](file& f) { f.m_field = 5; }, same, 3,
       "marker 4: the file ends before this marker (the header announces 5)"},
  };
  for (const damage& d : rows) {
    SCOPED_TRACE(d.what);
    // An undamaged Layout 2 block at 8 bits unpacks to 22 bytes: 8 for the counts and the ploidy
    // range, 4 ploidy bytes, 2 for the phased flag and the bits, and 8 values. In Layout 1 it is 4
    // * 6 = 24. The sizes in the messages start from these.
    file f = base_file(d.layout, d.compression);
    d.change(f);
    layout_map where;
    std::string bytes = bgen_test::write(f, &where);
    d.bytes(bytes, where);
    const std::string path = put(bytes);
    // Both ways of inflating must give the same message and the same number of records, so that a
    // user's report does not depend on which one ran.
    for (bool fast : {true, false}) {
      const reading r = read_file(path, nullptr, fast);
      EXPECT_NE(r.last, geno_source::end);
      EXPECT_NE(r.error, "");
      if (d.message) {
        std::string want = d.message;
        const std::size_t at = want.find("SIZE");
        if (at != std::string::npos) want.replace(at, 4, std::to_string(bytes.size()));
        EXPECT_EQ(r.error, want);
      } else {
        // rfind with position 0 can match only at the start, so this asks whether the message
        // begins with the marker's number.
        EXPECT_EQ(r.error.rfind("marker " + std::to_string(d.records + 1) + ": ", 0), 0u) << r.error;
      }
      EXPECT_EQ(r.records.size(), d.records) << r.error;
      // The records before the damage hold their markers' values.
      for (std::size_t k = 0; k < r.records.size() && k < f.markers.size(); ++k)
        EXPECT_EQ(r.records[k].p, expected_triples(f, f.markers[k]));
    }
  }
}

// Damage without an exact message above: what the reader must say.
TEST_F(BgenSource, DamageWhoseMessageDependsOnTheCompressedBytes) {
  file f = base_file(2, 1);
  layout_map w;
  const std::string good = bgen_test::write(f, &w);
  // Every single-bit flip in marker 2's compressed data fails marker 2 (zlib's
  // check value catches what the decoder does not), never yielding it.
  for (std::size_t at = w.data[1]; at < w.block[2]; ++at)
    for (int bit = 0; bit < 8; ++bit) {
      // Starts again from the good bytes, so each file differs from it in a single bit. The flips
      // cover the compressed stream from its first byte to the end of the block, but not the two
      // length fields in front of it.
      std::string s = good;
      flip(s, at, static_cast<unsigned char>(1 << bit));
      for (bool fast : {true, false}) {
        const reading r = read_file(put(s), nullptr, fast);
        EXPECT_EQ(r.records.size(), 1u) << at << " " << bit << " " << r.error;
        EXPECT_EQ(r.error.rfind("marker 2: ", 0), 0u) << at << " " << bit << " " << r.error;
      }
    }
}

// Cut at every length: records of complete blocks only, then the message
// of where the cut fell.
TEST_F(BgenSource, FileCutAtEveryLengthFailsAtTheCut) {
  for (int layout : {1, 2})
    for (int compression : {0, 1, 2}) {
      // The writer could make such a file, but zstd is not defined for Layout 1, so it would be
      // refused at its header and no cut in a block would be reached.
      if (layout == 1 && compression == 2) continue;
      file f = base_file(layout, compression);
      // Puts bytes between the identifiers and the first marker, so that some of the cuts fall
      // there.
      f.gap = 5;
      f.markers.insert(f.markers.begin() + 1, f.markers[0]);
      if (layout == 2) f.markers[1].alleles = {"A", "C", "G"};  // a skipped marker cut short fails too
      layout_map w;
      const std::string whole = bgen_test::write(f, &w);
      for (std::size_t len = 0; len < whole.size(); ++len) {
        SCOPED_TRACE("layout " + std::to_string(layout) + " compression " + std::to_string(compression) +
                     " cut at " + std::to_string(len));
        const reading r = read_file(put(whole.substr(0, len)));
        EXPECT_NE(r.last, geno_source::end);
        // A block ends where the next one starts, and the last ends with the file. A cut exactly
        // on a border counts the block before it as complete.
        std::size_t complete = 0;  // blocks wholly inside the cut
        while (complete < w.block.size() &&
               (complete + 1 < w.block.size() ? w.block[complete + 1] : whole.size()) <= len)
          ++complete;
        // Four cases by where the cut falls: before the two leading length fields are whole,
        // before the first marker, on a border between blocks, or inside a block. The offset field
        // counts from byte 4, hence block[0] - 4 in the second message.
        std::string want;
        if (len < 8)
          want = "the file is too short for a BGEN header";
        else if (len < w.block[0])
          want = "the first marker's offset " + std::to_string(w.block[0] - 4) +
                 " lies beyond the end of the file (" + std::to_string(len) + " bytes)";
        else if (len == (complete < w.block.size() ? w.block[complete] : whole.size()))
          want = "marker " + std::to_string(complete + 1) + ": the file ends before this marker (the header announces 4)";
        else
          want = "marker " + std::to_string(complete + 1) + ": the file ends inside this marker";
        EXPECT_EQ(r.error, want);
        // In Layout 2 the second marker has three alleles and is passed over: with 2 complete
        // blocks 1 record is delivered, with 3 there are 2. Layout 1 delivers one record for each
        // complete block.
        const std::size_t delivered = layout == 2 && complete >= 2 ? complete - 1 : complete;
        EXPECT_EQ(r.records.size(), delivered);
      }
    }
}

// A block claiming the most a length field can say costs no memory for it.
TEST_F(BgenSource, ClaimedSizesAreBoundedByTheFileBeforeAllocation) {
  struct row {
    int layout, compression;
    // Applied after writing, so that the claimed size stands against a file that has not grown
    // with it.
    std::function<void(std::string&, const layout_map&)> bytes;
    const char* message;
  };
  // The expected messages show which bound refuses each claim: the bytes left in the file, the
  // largest size possible for the number of individuals, the identifier count, or the room before
  // the first marker.
  const row rows[] = {
      {2, 1, [](std::string& s, const layout_map& w) { bgen_test::set32(s, w.c_len[0], 0xffffffffu); },
       "marker 1: the file ends inside this marker"},
      {2, 2, [](std::string& s, const layout_map& w) { bgen_test::set32(s, w.c_len[0] + 4, 0xffffffffu); },
       "marker 1: the uncompressed size 4294967295 is not possible for 4 individuals"},
      {2, 0, [](std::string& s, const layout_map& w) { bgen_test::set32(s, w.c_len[0] - 4, 0xffffffffu); },
       "marker 1: the file ends inside this marker"},
      {1, 1, [](std::string& s, const layout_map&) { bgen_test::set32(s, 12, 60000); },
       "the sample identifier block gives 4 individuals where the header gives 60000"},

      {2, 1, [](std::string& s, const layout_map&) { bgen_test::set32(s, 24, 0xffffffffu); },
       "the sample identifier block length 4294967295 does not fit before the first marker"},
  };
  for (const row& w : rows) {
    file f = base_file(w.layout, w.compression);
    layout_map where;
    std::string s = bgen_test::write(f, &where);
    w.bytes(s, where);
    const reading r = read_file(put(s));
    EXPECT_EQ(r.error, w.message);
    EXPECT_TRUE(r.records.empty());
  }
  // 100,000 individuals claimed in a Layout 2 zlib file: the block's few
  // compressed bytes cannot hold them.
  file f = base_file(2, 1);
  // Without identifiers there is no second count, so the raised number of individuals passes the
  // header and the check on the block itself is reached.
  f.with_ids = false;
  layout_map where;
  std::string s = bgen_test::write(f, &where);
  bgen_test::set32(s, 12, 100000);
  // The uncompressed size that fits the new count: 10 fixed bytes, one ploidy byte and two
  // one-byte values for each of 100,000 individuals, 300010 in all. Being right for that count, it
  // can be refused only by comparing it with the compressed length.
  bgen_test::set32(s, where.c_len[0] + 4, 10 + 100000 + 200000);
  const reading r = read_file(put(s));
  EXPECT_EQ(r.error, "marker 1: the 26 compressed bytes cannot hold the uncompressed size 300010");
}

// ------------------------------------------------------------ PLINK 2's files

// Fixtures written once by PLINK 2 from one small data set (see
// tests/fixtures/bgen/README): its Oxford .gen export and its BGEN exports
// hold the same dosages, so every BGEN gives the .gen's triples within the
// precision of its bits.
struct gen_row {
  std::string f[5];
  std::vector<double> p;
};

// Reads a .gen text file, one marker per line: five text fields, then numbers until the line ends.
// A file that cannot be opened gives no rows, which the caller checks before it uses the first
// one.
std::vector<gen_row> read_gen(const std::string& path) {
  std::ifstream in(path);
  std::vector<gen_row> rows;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    gen_row g;
    for (std::string& s : g.f) ls >> s;
    double x;
    while (ls >> x) g.p.push_back(x);
    rows.push_back(g);
  }
  return rows;
}

TEST_F(BgenSource, PlinkExportsAgreeWithPlinksGenExport) {
  const std::string fx = cli::fixture("bgen/");
  const std::vector<gen_row> gen = read_gen(fx + "plink.gen");
  ASSERT_FALSE(gen.empty());
  std::vector<std::string> sample_ids;
  {
    std::ifstream in(fx + "plink.sample");
    std::string line;
    // The first two lines of a .sample file are headings: the column names and the column types.
    std::getline(in, line);
    std::getline(in, line);
    std::string a, b;
    while (in >> a >> b) {
      // Joined with an underscore, the form in which the two identifiers are expected in the BGEN
      // files. The getline after it drops the other columns, so that the next read starts at a new
      // individual.
      sample_ids.push_back(a + "_" + b);
      std::getline(in, line);
    }
  }
  struct row {
    const char* name;
    int layout;
    bgen_source::compression comp;
    double tolerance;
  };
  // The tolerance is one step of the stored integers plus 1e-4 for the decimals of the .gen file;
  // at 8 bits that is 0.0039 + 0.0001, about 0.004.
  const row rows[] = {{"plink_v11.bgen", 1, bgen_source::zlib, 1.0 / 32768 + 1e-4},
                      {"plink_v12_8.bgen", 2, bgen_source::zlib, 1.0 / 255 + 1e-4},
                      {"plink_v12_16.bgen", 2, bgen_source::zlib, 1.0 / 65535 + 1e-4},
                      {"plink_v13.bgen", 2, bgen_source::zstd, 1.0 / 65535 + 1e-4}};
  for (const row& w : rows) {
    SCOPED_TRACE(w.name);
    bgen_source src;
    ASSERT_TRUE(src.open(fx + w.name)) << src.error();
    EXPECT_EQ(src.layout(), w.layout);
    EXPECT_EQ(src.block_compression(), w.comp);
    // Layout 1 files carry no identifiers.
    EXPECT_EQ(src.sample_ids(), w.layout == 1 ? std::vector<std::string>() : sample_ids);
    const int n = static_cast<int>(src.sample_count());
    // Guards the indexing by 3 * i below, which takes for granted that both files hold the same
    // individuals in the same order.
    ASSERT_EQ(static_cast<std::size_t>(n) * 3, gen[0].p.size());
    marker_data m;
    m.resize(n);
    std::size_t k = 0;
    geno_source::result res;
    while ((res = src.next(m)) == geno_source::record) {
      // Stops before gen is indexed past its end if the reader delivers more markers than the .gen
      // has; the check on k after the loop finds the opposite case, too few.
      ASSERT_LT(k, gen.size());
      const gen_row& g = gen[k++];
      // The .gen's first field is the chromosome, its second the identifier.
      EXPECT_EQ(m.id2, g.f[1]);
      EXPECT_EQ(m.pos, g.f[2]);
      EXPECT_EQ(m.allele_a, g.f[3]);
      EXPECT_EQ(m.allele_b, g.f[4]);
      for (int i = 0; i < n; ++i) {
        // The .gen export rounds to 4 decimals; its missing is 0 0 0 too.
        EXPECT_NEAR(m.p0[i], g.p[3 * i], w.tolerance) << m.id2 << " individual " << i;
        EXPECT_NEAR(m.p1[i], g.p[3 * i + 1], w.tolerance) << m.id2 << " individual " << i;
        EXPECT_NEAR(m.p2[i], g.p[3 * i + 2], w.tolerance) << m.id2 << " individual " << i;
      }
    }
    EXPECT_EQ(res, geno_source::end) << src.error();
    EXPECT_EQ(k, gen.size());
  }
}

}  // namespace
