// VCF/BCF genotype source over any bytes (VCF text, bgzipped or not, BCF).
// Input: one byte of options (bits 0-1: 0 automatic field, 1 GP, 2 DS; bits
// 2-7: which record ends the range read), one byte whose bits mark the
// analysed samples (bit j % 8 for file sample j), then the file.
//
// Checks, besides the sanitizers:
// - every delivered triple holds values in [0, 1], and a failure leaves a
//   message;
// - reading only the analysed samples (htslib parses the others not at all)
//   gives the full reading's triples at the mapped places, record by record,
//   and when the full reading ends cleanly so does the restricted one;
// - the scan's workers' route (the reading thread finds each record, a
//   worker decodes it: BCF unpacked in the worker's own record, VCF text by
//   the reader's own parser; what does not decode is read again by next())
//   gives the records, the counts and the failure of next() alone, for all
//   samples and for the analysed ones;
// - range reads of a file that reads cleanly give exactly the full
//   reading's records inside the ranges: by filtering, and, when htslib can
//   index the file (bgzipped and sorted), through the index it builds.
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <htslib/hts.h>
#include <htslib/tbx.h>
#include <htslib/vcf.h>

#include <cstdio>

#include "fuzz_common.h"
#include "unit/line_route.h"
#include "vcf_source.h"

namespace {

const std::string vcf_path = fuzz::scratch_path("vcf");

struct row {
  std::string f[5];
  std::vector<double> p;
};

struct reading {
  bool opened = false;
  std::int64_t samples = 0;
  std::vector<row> rows;
  geno_source::result last = geno_source::end;
  bool indexed = false;
};

constexpr int max_records = 2000;

reading read_file(vcf_source::field field, const std::vector<int>* dest, int analysed,
                  const std::vector<genome_range>* ranges) {
  reading r;
  vcf_source src(field);
  r.opened = src.open(vcf_path);
  if (!r.opened) {
    FUZZ_CHECK(!src.error().empty());
    return r;
  }
  r.samples = src.sample_count();
  FUZZ_CHECK(r.samples > 0 && static_cast<std::int64_t>(src.sample_ids().size()) == r.samples);
  if (dest) src.set_mapping(*dest);
  if (ranges && !src.set_ranges(*ranges)) {
    r.last = geno_source::failed;
    return r;
  }
  r.indexed = src.reads_index();
  const int n = dest ? analysed : static_cast<int>(r.samples);
  marker_data m;
  m.resize(n);
  for (int k = 0; k < max_records; ++k) {
    r.last = src.next(m);
    if (r.last != geno_source::record) break;
    row w{{m.id1, m.id2, m.pos, m.allele_a, m.allele_b}, {}};
    for (int i = 0; i < n; ++i) {
      for (double x : {m.p0[i], m.p1[i], m.p2[i]}) {
        FUZZ_CHECK(x >= 0 && x <= 1);
        w.p.push_back(x);
      }
    }
    r.rows.push_back(std::move(w));
  }
  if (r.last == geno_source::failed) FUZZ_CHECK(!src.error().empty());
  FUZZ_CHECK(src.skipped() >= 0 && src.skipped() <= src.in_range());
  return r;
}

std::int64_t position(const std::string& s) {
  std::int64_t v = 0;
  for (char c : s)
    if (c >= '0' && c <= '9') v = v * 10 + (c - '0');
  return !s.empty() && s[0] == '-' ? -v : v;
}

bool same_fields(const row& a, const row& b) {
  for (int k = 0; k < 5; ++k)
    if (a.f[k] != b.f[k]) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const auto field = static_cast<vcf_source::field>(data[0] % 3);
  const int range_end = data[0] >> 2;
  const unsigned mask = data[1];
  fuzz::write_file(vcf_path, std::string_view(reinterpret_cast<const char*>(data) + 2, size - 2));

  const reading full = read_file(field, nullptr, 0, nullptr);
  if (!full.opened || full.samples > 4096) return 0;

  // The analysed samples, in reverse file order.
  std::vector<int> dest(static_cast<size_t>(full.samples), -1);
  std::vector<int> chosen;
  for (int j = 0; j < full.samples; ++j)
    if ((mask >> (j % 8)) & 1) chosen.push_back(j);
  for (size_t i = 0; i < chosen.size(); ++i) dest[static_cast<size_t>(chosen[chosen.size() - 1 - i])] = static_cast<int>(i);
  const int analysed = static_cast<int>(chosen.size());
  const reading sub = read_file(field, &dest, analysed, nullptr);
  FUZZ_CHECK(sub.opened);
  const size_t common = std::min(full.rows.size(), sub.rows.size());
  for (size_t k = 0; k < common; ++k) {
    FUZZ_CHECK(same_fields(full.rows[k], sub.rows[k]));
    for (int j = 0; j < full.samples; ++j) {
      const int d = dest[static_cast<size_t>(j)];
      if (d < 0) continue;
      for (int t = 0; t < 3; ++t)
        FUZZ_CHECK(full.rows[k].p[3 * static_cast<size_t>(j) + t] == sub.rows[k].p[3 * static_cast<size_t>(d) + t]);
    }
  }
  if (full.last == geno_source::end) {
    FUZZ_CHECK(sub.last == geno_source::end && sub.rows.size() == full.rows.size());
  }

  const std::vector<int>* const mappings[] = {nullptr, &dest};
  for (const std::vector<int>* d : mappings) {
    auto route = [&](bool lines) {
      vcf_source src(field);
      FUZZ_CHECK(src.open(vcf_path));
      if (d) src.set_mapping(*d);
      return line_route::read(src, d ? analysed : static_cast<int>(full.samples), lines);
    };
    const line_route::reading a = route(true), b = route(false);
    FUZZ_CHECK(a.records == b.records);
    FUZZ_CHECK(a.last == b.last && a.error == b.error);
    FUZZ_CHECK(a.skipped == b.skipped && a.in_range == b.in_range);
  }

  // Ranges: on the first record's chromosome from its start to a later
  // record's position, with a gap of one position after a middle record;
  // and around the last record. Read by filtering, then, when htslib can
  // index the file (bgzipped and sorted), through the index.
  if (full.last == geno_source::end && !full.rows.empty()) {
    const row& first = full.rows[0];
    const size_t upto = std::min(full.rows.size() - 1, static_cast<size_t>(range_end));
    const std::int64_t to = position(full.rows[upto].f[2]);
    const std::int64_t mid = position(full.rows[upto / 2].f[2]);
    const row& last = full.rows.back();
    const std::vector<genome_range> ranges = {
        {first.f[0], 1, mid}, {first.f[0], mid + 2, to}, {last.f[0], position(last.f[2]) - 1, position(last.f[2])}};
    std::vector<const row*> want;
    for (const row& w : full.rows) {
      const std::int64_t pos = position(w.f[2]);
      for (const auto& r : ranges) {
        if (w.f[0] == r.chrom && pos >= r.from && pos <= r.to) {
          want.push_back(&w);
          break;
        }
      }
    }
    // Through an index the reading may fail (htslib indexes some files it
    // cannot then seek in: blocks with unusual extra fields), never with
    // other rows than the filtering gives.
    auto check = [&](const reading& in, bool may_fail) {
      FUZZ_CHECK(in.last == geno_source::end || (may_fail && in.last == geno_source::failed));
      if (in.last == geno_source::end)
        FUZZ_CHECK(in.rows.size() == want.size());
      else
        FUZZ_CHECK(in.rows.size() <= want.size());
      for (size_t k = 0; k < in.rows.size(); ++k)
        FUZZ_CHECK(same_fields(in.rows[k], *want[k]) && in.rows[k].p == want[k]->p);
    };
    check(read_file(field, nullptr, 0, &ranges), false);
    const bool is_bcf = size >= 2 + 18 && data[2] == 0x1f && data[3] == 0x8b && [&] {
      htsFile* f = hts_open(vcf_path.c_str(), "r");
      if (!f) return false;
      const bool b = hts_get_format(f)->format == htsExactFormat::bcf;
      hts_close(f);
      return b;
    }();
    const bool indexed = is_bcf ? bcf_index_build(vcf_path.c_str(), 14) == 0
                             : tbx_index_build(vcf_path.c_str(), 0, &tbx_conf_vcf) == 0;
    if (indexed) {
      const reading through = read_file(field, nullptr, 0, &ranges);
      std::remove((vcf_path + (is_bcf ? ".csi" : ".tbi")).c_str());
      FUZZ_CHECK(through.indexed);
      check(through, true);
    }
  }
  return 0;
}
