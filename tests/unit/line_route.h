// A genotype source read as the scan's workers read it: the reading thread's
// next_line, the workers' parse_line (each record into a work area that still
// holds the values of an earlier record), and at the first line that is not
// taken or not parsed, reopen_after and next() from there, as the pipeline
// does. Tests compare what this route delivers with what next() alone does.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "geno_source.h"

namespace line_route {

struct record {
  std::string f[5];
  std::vector<double> p;  // p0 p1 p2 of each slot
  bool operator==(const record& o) const {
    return std::equal(f, f + 5, o.f) && p.size() == o.p.size() &&
           std::equal(p.begin(), p.end(), o.p.begin(), [](double a, double b) {
             return a == b || (a != a && b != b);  // NaN as NaN
           });
  }
};

struct reading {
  std::vector<record> records;
  geno_source::result last = geno_source::failed;
  std::string error;
  std::int64_t skipped = 0;
  std::int64_t in_range = -1;
  std::int64_t through_lines = 0;  // records that came through parse_line
  bool reread = false;             // the route fell back to next()
};

inline record take(const marker_data& m, int slots) {
  record r{{m.id1, m.id2, m.pos, m.allele_a, m.allele_b}, {}};
  for (int t = 0; t < slots; ++t) {
    r.p.push_back(m.p0[t]);
    r.p.push_back(m.p1[t]);
    r.p.push_back(m.p2[t]);
  }
  return r;
}

inline void fill(marker_data& m, double v) {
  std::fill(m.p0.begin(), m.p0.end(), v);
  std::fill(m.p1.begin(), m.p1.end(), v);
  std::fill(m.p2.begin(), m.p2.end(), v);
  m.id1 = m.id2 = m.pos = m.allele_a = m.allele_b = "stale";
}

// Reads the rest of an open source (mapping set) into slots positions;
// with `lines`, through the workers' route first.
inline reading read(geno_source& src, int slots, bool lines) {
  reading r;
  marker_data m;
  m.resize(slots);
  line_source* ls = lines ? src.lines() : nullptr;
  if (ls) {
    ls->inflate_blocks(2);
    std::unique_ptr<parse_scratch> scratch = ls->make_scratch();
    std::string bytes;
    int member = -1;
    for (;;) {
      const line_source::line_read got = ls->next_line(bytes, &member);
      if (got == line_source::line_read::stop) break;
      if (got == line_source::line_read::line) {
        fill(m, -7.0);
        if (ls->parse_line(bytes, m, scratch.get())) {
          r.records.push_back(take(m, slots));
          ++r.through_lines;
          continue;
        }
      }
      r.reread = true;
      if (!ls->reopen_after(static_cast<std::int64_t>(r.records.size()), m)) {
        r.error = "reopen_after failed: " + src.error();
        return r;
      }
      break;
    }
  }
  for (int guard = 0; guard < 1000000; ++guard) {
    fill(m, -7.0);
    r.last = src.next(m);
    if (r.last != geno_source::record) break;
    r.records.push_back(take(m, slots));
  }
  r.error = src.error();
  r.skipped = src.skipped();
  r.in_range = src.in_range();
  return r;
}

}  // namespace line_route
