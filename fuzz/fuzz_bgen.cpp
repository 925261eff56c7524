// BGEN reader. Input: one byte whose bits mark the analysed individuals (bit
// j % 8 for file individual j), then the BGEN file.
//
// Checks, besides the sanitizers and the fuzzer's memory limits:
// - a file that opens is one that looks_like_bgen recognises;
// - the file is read to its end or to a failure with a message, never past
//   the number of markers the header announces;
// - ISA-L and zlib inflate (the same twice when the build has no ISA-L) give the same records,
//   the same verdict and the same message (or, over a damaged stream, both a
//   decompression failure of the same marker);
// - every delivered triple is finite and non-negative; in Layout 2 it sums to
//   1 (0 for a missing individual), in Layout 1 each value is below 2;
// - reading only the marked individuals, in reverse order, gives their values
//   of the full reading;
// - the scan's workers' route (the reading thread finds each block, a worker
//   inflates and decodes it, a block that does not decode is read again by
//   next()) gives the records, the counts and the failure of next() alone.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "bgen_source.h"
#include "fuzz_common.h"
#include "unit/line_route.h"

namespace {

const std::string bgen_path = fuzz::scratch_path("bgen");

// Individuals beyond this are not read: the marker arrays are the caller's
// and sized by the header (the reader bounds the count by the file).
constexpr std::int64_t max_individuals = 1 << 16;

struct reading {
  bool opened = false;
  geno_source::result last = geno_source::failed;
  std::string error;
  std::int64_t skipped = 0, n = 0;
  int layout = 0;
  std::vector<std::string> fields;
  std::vector<double> p;  // p0 p1 p2 of every slot of every record
  std::size_t records = 0;
};

reading read_all(bool fast, const std::vector<int>* dest) {
  reading r;
  bgen_source src;
  src.use_fast_inflate(fast);
  r.opened = src.open(bgen_path);
  r.error = src.error();
  if (!r.opened) {
    FUZZ_CHECK(!r.error.empty());
    return r;
  }
  r.n = src.sample_count();
  r.layout = src.layout();
  FUZZ_CHECK(r.n >= 0 && src.marker_count() > 0);
  FUZZ_CHECK(src.sample_ids().empty() || static_cast<std::int64_t>(src.sample_ids().size()) == r.n);
  if (r.n > max_individuals) {
    r.last = geno_source::end;
    return r;
  }
  int slots = static_cast<int>(r.n);
  if (dest) {
    src.set_mapping(*dest);
    slots = 0;
    for (int t : *dest) slots = std::max(slots, t + 1);
  }
  marker_data m;
  m.resize(slots);
  for (;;) {
    r.last = src.next(m);
    if (r.last != geno_source::record) break;
    ++r.records;
    FUZZ_CHECK(static_cast<std::int64_t>(r.records) + src.skipped() <= src.marker_count());
    for (const std::string* f : {&m.id1, &m.id2, &m.pos, &m.allele_a, &m.allele_b}) {
      FUZZ_CHECK(!f->empty());
      for (char c : *f) FUZZ_CHECK(!fuzz::is_space(c) && c != '\0');
      r.fields.push_back(*f);
    }
    for (int t = 0; t < slots; ++t) {
      const double a = m.p0[t], b = m.p1[t], c = m.p2[t];
      FUZZ_CHECK(std::isfinite(a) && std::isfinite(b) && std::isfinite(c));
      FUZZ_CHECK(a >= 0 && b >= 0 && c >= 0);
      if (r.layout == 2) {
        const double s = a + b + c;
        FUZZ_CHECK(s == 0 || std::fabs(s - 1) < 1e-12);
      } else {
        FUZZ_CHECK(a < 2 && b < 2 && c < 2);
      }
      r.p.push_back(a);
      r.p.push_back(b);
      r.p.push_back(c);
    }
  }
  r.error = src.error();
  r.skipped = src.skipped();
  if (r.last == geno_source::failed) FUZZ_CHECK(!r.error.empty());
  if (r.last == geno_source::end) {
    FUZZ_CHECK(r.error.empty());
    FUZZ_CHECK(static_cast<std::int64_t>(r.records) + r.skipped == src.marker_count());
  }
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const unsigned mask = data[0];
  fuzz::write_file(bgen_path, std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));

  const reading full = read_all(true, nullptr);
  if (full.opened) FUZZ_CHECK(bgen_source::looks_like_bgen(data + 1, size - 1));
  const reading plain = read_all(false, nullptr);
  FUZZ_CHECK(plain.opened == full.opened && plain.last == full.last);
  if (plain.error != full.error) {
    // The two inflaters may meet a damaged stream at different points: one
    // fills the block's size first, the other finds a bad code first. Both
    // fail the same marker over its compressed data.
    const std::size_t colon = full.error.find(": ");
    FUZZ_CHECK(colon != std::string::npos && full.error.rfind("marker ", 0) == 0);
    FUZZ_CHECK(plain.error.compare(0, colon + 2, full.error, 0, colon + 2) == 0);
    FUZZ_CHECK(full.error.find("compress") != std::string::npos);
    FUZZ_CHECK(plain.error.find("compress") != std::string::npos);
  }
  FUZZ_CHECK(plain.records == full.records && plain.fields == full.fields && plain.p == full.p);
  if (!full.opened || full.n > max_individuals || full.n == 0) return 0;

  {
    bgen_source a, b;
    FUZZ_CHECK(a.open(bgen_path) && b.open(bgen_path));
    const line_route::reading lines = line_route::read(a, static_cast<int>(full.n), true);
    const line_route::reading plain_route = line_route::read(b, static_cast<int>(full.n), false);
    FUZZ_CHECK(lines.records == plain_route.records);
    FUZZ_CHECK(lines.last == plain_route.last && lines.error == plain_route.error);
    FUZZ_CHECK(lines.skipped == plain_route.skipped);
  }

  // Marked individuals, the last one first.
  std::vector<int> dest(static_cast<std::size_t>(full.n), -1);
  std::vector<std::size_t> chosen;
  for (std::size_t j = 0; j < dest.size(); ++j)
    if ((mask >> (j % 8)) & 1) chosen.push_back(j);
  for (std::size_t k = 0; k < chosen.size(); ++k) dest[chosen[k]] = static_cast<int>(chosen.size() - 1 - k);
  const reading part = read_all(true, &dest);
  FUZZ_CHECK(part.last == full.last && part.error == full.error && part.records == full.records);
  FUZZ_CHECK(part.fields == full.fields);
  const std::size_t n = static_cast<std::size_t>(full.n), c = chosen.size();
  for (std::size_t rec = 0; rec < full.records; ++rec)
    for (std::size_t k = 0; k < c; ++k)
      for (std::size_t v = 0; v < 3; ++v)
        FUZZ_CHECK(part.p[(rec * c + (c - 1 - k)) * 3 + v] == full.p[(rec * n + chosen[k]) * 3 + v]);
  return 0;
}
