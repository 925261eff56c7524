// korvaline-plot: QQ and Manhattan plots of one or more results files.
//
// The files are read twice. The first pass finds the columns, counts the
// markers, sums up the p-values (pvalue_summary) and the position range of
// every segment; the second pass places the Manhattan points, now that the
// axes are known, and collects the few values needed for an exact median.
// Memory therefore depends on the image size, not on the number of rows.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <string>
#include <unordered_map>
#include <vector>

#include "draw.h"
#include "layout.h"
#include "pvalue_stats.h"
#include "results_reader.h"

namespace {

using namespace kplot;

// parse_args fills these, but find_columns also writes column and log10. An empty column is
// replaced by the name found in the first file, and from then on that name is required in the
// later files and in the second pass. That is why the options travel by non-const reference.
struct options {
  std::string out;
  std::string column;
  bool log10 = false;  // the column holds -log10 p (its name ends in ".log10p")
  std::string chr_column;
  int width = 1400;
  int height = 560;
  std::vector<std::string> files;
};

// Flushes stdout first so that progress lines already printed appear before the error. It only
// prints; the caller still has to return its own failure value.
void fatal(const std::string& msg) {
  std::cout.flush();
  std::cerr << "!\n! error : " << msg << "\n!\n";
  std::cerr.flush();
}

void usage(std::ostream& o) {
  o << "usage: korvaline-plot --out PREFIX [--column NAME] [--chr-column NAME]\n"
       "                      [--width PIXELS] [--height PIXELS] RESULTS...\n"
       "\n"
       "Draws a QQ plot and a Manhattan plot of a p-value column of results files\n"
       "and writes PREFIX.qq.png, PREFIX.qq.svg, PREFIX.manhattan.png and\n"
       "PREFIX.manhattan.svg.\n"
       "\n"
       "  --out PREFIX       prefix of the four output files\n"
       "  --column NAME      p-value column (default: the first column ending in \".p\"\n"
       "                     or \".log10p\"); a name ending in \".log10p\" is read as\n"
       "                     -log10 p, exact beyond the smallest double\n"
       "  --chr-column NAME  column holding the chromosome; without it every results\n"
       "                     file is one segment of the Manhattan plot, named after it\n"
       "  --width PIXELS     width of the Manhattan plot (default 1400)\n"
       "  --height PIXELS    height of both plots; the QQ plot is square (default 560)\n"
       "\n"
       "Results files may be plain text or gzip-compressed; values NA and nan are\n"
       "skipped. Chromosomes named with a \"chr\" prefix are labelled without it.\n"
       "When a few points (at most 10) lie far above all others, the y axes of both\n"
       "plots stop above the others and those points are drawn on their top as red\n"
       "triangles.\n";
}

// The whole string has to be consumed: "560" passes, while "560px", "+560", an empty string and a
// number too large for int fail. Use v only on true, since "560px" has already stored 560 in it.
bool parse_int(const std::string& s, int& v) {
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

// 0 ok, 1 error, 2 help shown
int parse_args(int argc, char** argv, options& o) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Moves the loop's own i forward through the reference capture, so the value is not read a
    // second time as an option or a file name.
    auto value = [&](std::string& dst) {
      if (i + 1 >= argc) {
        fatal("option " + a + " requires a value");
        return false;
      }
      dst = argv[++i];
      return true;
    };
    if (a == "--help" || a == "-h") {
      usage(std::cout);
      return 2;
    } else if (a == "--out") {
      if (!value(o.out)) return 1;
    } else if (a == "--column") {
      if (!value(o.column)) return 1;
    } else if (a == "--chr-column") {
      if (!value(o.chr_column)) return 1;
    } else if (a == "--width" || a == "--height") {
      std::string v;
      if (!value(v)) return 1;
      int n = 0;
      int lo = a == "--width" ? 200 : 150;
      if (!parse_int(v, n) || n < lo || n > 16000) {
        fatal("option " + a + " requires a whole number of pixels from " + std::to_string(lo) +
              " to 16000, not [ " + v + " ]");
        return 1;
      }
      (a == "--width" ? o.width : o.height) = n;
    } else if (a.size() >= 2 && a.compare(0, 2, "--") == 0) {
      fatal("option [ " + a + " ] not recognised (see --help)");
      return 1;
    } else {
      // The order given is kept, because read_pass uses a file's index as the key of its segment
      // when there is no chromosome column.
      o.files.push_back(a);
    }
  }
  if (o.out.empty()) {
    fatal("must set the output prefix with --out");
    return 1;
  }
  if (o.files.empty()) {
    fatal("no results files given");
    return 1;
  }
  return 0;
}

// Column indices of one file, and which picked field holds what.
struct columns {
  std::vector<std::size_t> wanted;  // ascending
  // Positions within wanted, and so within the fields picked from a row, not header indices.
  // chr_at stays -1 when no chromosome column was asked for.
  int p_at = -1, pos_at = -1, chr_at = -1;
};

// The strict comparison means a name consisting of the suffix alone, such as ".p", does not match;
// something has to come before it.
bool ends_with(std::string_view w, std::string_view tail) {
  return w.size() > tail.size() && w.substr(w.size() - tail.size()) == tail;
}

// "chr7" -> "7", "chrX" -> "X": the label under a chromosome's segment, and
// the key that joins "chr7" and "7" into one segment.
std::string chromosome_label(std::string_view name) {
  // The prefix is dropped only when a digit or one of the listed names follows: "chr1_random"
  // becomes "1_random", while "chromA" stays whole. A length above 3 guarantees that rest[0]
  // exists. The listed names are compared in upper case, but the label keeps the case of the
  // input.
  if (name.size() > 3 && (name[0] == 'c' || name[0] == 'C') && (name[1] == 'h' || name[1] == 'H') &&
      (name[2] == 'r' || name[2] == 'R')) {
    std::string rest(name.substr(3));
    std::string upper = rest;
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    if ((rest[0] >= '0' && rest[0] <= '9') || upper == "X" || upper == "Y" || upper == "M" ||
        upper == "MT" || upper == "XY" || upper == "UN")
      return rest;
  }
  return std::string(name);
}

// Runs for each file in both passes, since the same column may sit at a different index in each
// file. Apart from the indices in c it settles o.column and o.log10, which read_pass needs before
// it parses the first row.
bool find_columns(const std::string& file, const std::vector<std::string_view>& header, options& o,
                  columns& c) {
  auto find = [&header](const std::string& name) -> long {
    for (std::size_t i = 0; i < header.size(); ++i)
      if (header[i] == name) return static_cast<long>(i);
    return -1;
  };
  if (o.column.empty()) {
    for (auto w : header)
      if (ends_with(w, ".p") || ends_with(w, ".log10p")) {
        o.column = std::string(w);
        break;
      }
    if (o.column.empty()) {
      fatal("results file [ " + file +
            " ] has no p-value column (a name ending in \".p\" or \".log10p\"); name one with --column");
      return false;
    }
  }
  o.log10 = ends_with(o.column, ".log10p");
  long p = find(o.column), pos = find("pos"), chr = -1;
  if (p < 0) {
    fatal("results file [ " + file + " ] has no column [ " + o.column + " ]");
    return false;
  }
  if (pos < 0) {
    fatal("results file [ " + file + " ] has no column [ pos ]");
    return false;
  }
  if (!o.chr_column.empty()) {
    chr = find(o.chr_column);
    if (chr < 0) {
      fatal("results file [ " + file + " ] has no column [ " + o.chr_column + " ]");
      return false;
    }
  }
  // wanted must be ascending and without repeats, so the positions are looked up after sorting.
  // With p in column 7, pos in 1 and the chromosome in 0, wanted is {0, 1, 7} and p_at, pos_at and
  // chr_at are 2, 1 and 0. If two roles name the same column, it is picked once and both share its
  // position.
  std::vector<long> idx = {p, pos};
  if (chr >= 0) idx.push_back(chr);
  std::vector<long> sorted = idx;
  std::sort(sorted.begin(), sorted.end());
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  c.wanted.assign(sorted.begin(), sorted.end());
  auto at = [&sorted](long i) { return static_cast<int>(std::find(sorted.begin(), sorted.end(), i) - sorted.begin()); };
  c.p_at = at(p);
  c.pos_at = at(pos);
  c.chr_at = chr >= 0 ? at(chr) : -1;
  return true;
}

bool parse_position(std::string_view t, double& pos) {
  // Up to 15 digits neither overflow the 64-bit integer nor lose precision as a double, which is
  // exact up to 2^53, about 9.0e15. Anything else, such as "1e6", a sign or a longer number, goes
  // on to from_chars, where trailing characters, infinities and nan are rejected.
  if (!t.empty() && t.size() <= 15) {  // plain whole numbers, the usual case
    std::uint64_t v = 0;
    std::size_t i = 0;
    for (; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i) v = v * 10 + static_cast<unsigned>(t[i] - '0');
    if (i == t.size()) {
      pos = static_cast<double>(v);
      return true;
    }
  }
  auto r = std::from_chars(t.data(), t.data() + t.size(), pos);
  return r.ec == std::errc() && r.ptr == t.data() + t.size() && std::isfinite(pos);
}

// One pass over all files: row(p, y, segment index, have_pos, pos) for every
// row with a p-value (y = -log10 p, +inf for p = 0; from a -log10 p column p
// may have underflowed to 0 while y is finite); rows without one are only
// counted.
struct pass_counts {
  unsigned long long rows = 0, missing = 0, invalid = 0;
};

// Both passes share this loop so that they parse, skip and count rows in the same way. The first
// pass creates segments and the second looks them up, so segs and seg_of must be carried over
// unchanged: the segment indices handed to row have to mean the same in both. On false, fatal has
// already printed the reason.
template <class RowFn>
bool read_pass(options& o, std::vector<segment>& segs, std::unordered_map<std::string, std::size_t>& seg_of,
               bool first_pass, pass_counts& counts, RowFn row) {
  line_reader in;
  std::vector<std::string_view> header, picked;
  for (std::size_t fi = 0; fi < o.files.size(); ++fi) {
    const std::string& file = o.files[fi];
    if (first_pass) std::cout << "# reading results file [ " << file << " ]" << std::endl;
    if (!in.open(file)) {
      fatal("cannot open results file [ " + file + " ]");
      return false;
    }
    std::string_view line;
    if (!in.next(line)) {
      fatal(in.failed() ? "cannot read results file [ " + file + " ] (" + in.error_text() + ")"
                        : "results file [ " + file + " ] is empty (no header line)");
      return false;
    }
    // The header fields are views, and line is reused for the data rows, so they are split from a
    // copy that lives as long as this file is being read.
    std::string header_copy(line);
    split_fields(header_copy, header);
    columns c;
    if (!find_columns(file, header, o, c)) return false;

    std::size_t file_seg = 0;
    if (o.chr_column.empty()) {
      // The index rather than the label is the key, so two files whose names give the same label
      // still get separate segments.
      std::string key = "\x01" + std::to_string(fi);  // files are segments of their own
      auto it = seg_of.find(key);
      if (it == seg_of.end()) {
        it = seg_of.emplace(key, segs.size()).first;
        segs.emplace_back();
        segs.back().label = chromosome_label(file_label(file));
      }
      file_seg = it->second;
    }
    std::string last_key;
    std::size_t last_seg = 0;
    bool have_last = false;
    while (in.next(line)) {
      if (line.find_first_not_of(" \t") == std::string_view::npos) continue;
      if (!pick_fields(line, c.wanted, picked)) {
        fatal("results file [ " + file + " ] line " + std::to_string(in.line_number()) +
              " has fewer fields than its header");
        return false;
      }
      ++counts.rows;
      // Both scales are filled from whichever one the column holds. With a -log10 p of 400, y
      // stays 400 while p underflows to 0, so code that needs the exact size of a tiny p-value has
      // to use y.
      double p = 0, y = 0;
      const std::string_view token = picked[static_cast<std::size_t>(c.p_at)];
      token_kind k;
      if (o.log10) {
        k = parse_log10p(token, y);
        p = std::pow(10.0, -y);
      } else {
        k = parse_pvalue(token, p);
        y = minus_log10(p);
      }
      // Rows without a usable value leave before the chromosome lookup, so a chromosome that has
      // only such rows never gets a segment.
      if (k != token_kind::value) {
        ++(k == token_kind::missing ? counts.missing : counts.invalid);
        continue;
      }
      std::size_t si = file_seg;
      if (c.chr_at >= 0) {
        std::string_view key = picked[static_cast<std::size_t>(c.chr_at)];
        // The raw text is compared with that of the previous row, which saves building a label and
        // a hash lookup per row. A switch from "chr7" to "7" costs one lookup and lands on the
        // same segment.
        if (!have_last || key != last_key) {  // rows of one chromosome usually come together
          last_key.assign(key);
          const std::string label = chromosome_label(key);
          auto it = seg_of.find(label);
          if (it == seg_of.end()) {
            // The second pass must not add segments: the axis is already laid out and mpoints has
            // one entry per segment of the first pass.
            if (!first_pass) {
              fatal("results file [ " + file + " ] changed while it was read");
              return false;
            }
            it = seg_of.emplace(label, segs.size()).first;
            segs.emplace_back();
            segs.back().label = label;
          }
          last_seg = it->second;
          have_last = true;
        }
        si = last_seg;
      }
      double pos = 0;
      bool have_pos = parse_position(picked[static_cast<std::size_t>(c.pos_at)], pos);
      row(p, y, si, have_pos, pos);
    }
    if (in.failed()) {
      fatal("cannot read results file [ " + file + " ] (" + in.error_text() + ")");
      return false;
    }
    in.close();
  }
  return true;
}

}  // namespace

// The order is forced by the data: the first pass yields ranges and counts, from these come the
// cap, the frame and the segment layout, and only then can the second pass turn rows into pixels.
// Any failure returns 1, and the pictures are written only after both passes agree.
int main(int argc, char** argv) {
  options o;
  int rc = parse_args(argc, argv, o);
  if (rc == 2) return 0;
  if (rc != 0) return 1;

  std::vector<segment> segs;
  std::unordered_map<std::string, std::size_t> seg_of;
  pvalue_summary summary;

  // First pass: p-values and position ranges.
  pass_counts first;
  bool ok = read_pass(o, segs, seg_of, true, first, [&](double p, double y, std::size_t si, bool have_pos, double pos) {
    if (o.log10)
      summary.add_log10(y);
    else
      summary.add(p);
    // A single unreadable position marks the whole segment as not numeric, and segment_x then
    // spaces its rows evenly in reading order. The first readable position starts the range, so
    // that no artificial 0 enters the minimum.
    segment& s = segs[si];
    if (!have_pos) {
      s.numeric = false;
    } else if (!s.has_range) {
      s.pos_min = s.pos_max = pos;
      s.has_range = true;
    } else {
      s.pos_min = std::min(s.pos_min, pos);
      s.pos_max = std::max(s.pos_max, pos);
    }
    ++s.markers;
  });
  if (!ok) return 1;
  std::cout << "# p-value column [ " << o.column << " ]" << std::endl;
  if (first.invalid > 0)
    std::cout << "!\n! warning : [ " << first.invalid << " ] values of column [ " << o.column
              << (o.log10 ? " ] are not -log10 p-values (0 or more)" : " ] are not p-values from 0 to 1")
              << " and are left out\n!" << std::endl;
  if (summary.count() == 0) {
    fatal("no p-values to plot in column [ " + o.column + " ]");
    return 1;
  }

  // Axes of the Manhattan plot, then the second pass.
  double font = font_size_for(o.width, o.height);
  // A few points far above the rest would squeeze every other peak to the
  // bottom: the y axes of both plots then stop at the cap and those points
  // sit on it.
  const double line = minus_log10(kGenomeWideP);
  const double cap = outlier_cap(summary.top_y(), line);
  // Without a cap the axis reaches at least line, which therefore stays inside the plot even when
  // no marker comes near it. The factor 1.05 below leaves headroom: a top of 20 gives an axis up
  // to 21.
  double top = std::isfinite(cap) ? cap : std::max(summary.max_finite_y(), line);
  frame mf = make_frame(o.width, o.height, font, 1, top * 1.05);
  // Must come before the second pass, since it sets the x0 and x1 that segment_x reads. segs
  // itself keeps its order; only the returned indices are sorted, so the stored segment indices
  // stay valid.
  std::vector<std::size_t> order = layout_segments(segs, mf);
  std::vector<std::vector<point>> mpoints(segs.size());
  pixel_thinner thin(o.width, o.height);
  summary.begin_refine();
  pass_counts second;
  unsigned long long manhattan_points = 0;
  std::vector<capped_point> capped;
  ok = read_pass(o, segs, seg_of, false, second, [&](double p, double v, std::size_t si, bool have_pos, double pos) {
    summary.refine(p);
    segment& s = segs[si];
    // Computed before the cap test because segment_x also counts the rows it has placed. Skipping
    // it for capped points would shift the later rows of an evenly spaced segment.
    double x = segment_x(s, have_pos, pos);
    if (v > cap) {
      capped.push_back({static_cast<float>(x), static_cast<float>(mf.py(cap)), v});
      return;
    }
    // An infinite value gets here only when there is no finite cap, since otherwise it exceeds the
    // cap and has been handled above. It is drawn at the top edge of the frame.
    double y = std::isfinite(v) ? mf.py(v) : mf.top;
    float cx, cy;
    if (thin.take(x, y, cx, cy)) {
      mpoints[si].push_back({cx, cy, static_cast<std::uint32_t>(si)});
      ++manhattan_points;
    }
  });
  if (!ok) return 1;
  // The layout and the even spacing rest on the counts of the first pass, so a second pass that
  // counts differently would give a wrong picture.
  if (second.rows != first.rows || second.missing != first.missing || second.invalid != first.invalid) {
    fatal("the results files changed while they were read");
    return 1;
  }
  // Closes the refinement opened by begin_refine and fed by each row of the second pass, so it
  // comes before lambda is asked for.
  summary.end_refine();
  double lambda = summary.lambda_gc();

  qq_geometry qq = make_qq(summary, o.height, o.height, cap);
  qq_picture qpic;
  qpic.geo = &qq;
  qpic.cap = cap;
  qpic.title = o.column;
  qpic.lambda = lambda;
  qpic.markers = summary.count();

  manhattan_picture mpic;
  mpic.f = mf;
  mpic.segs = &segs;
  mpic.order = &order;
  mpic.points = &mpoints;
  mpic.title = o.column;
  mpic.axis_label = o.chr_column.empty() ? "Results file" : "Chromosome";
  mpic.markers = summary.count();
  mpic.cap = cap;
  mpic.capped = &capped;
  // One segment with a real position range has a meaningful axis of its own, so the general label
  // is replaced by its name. A range of zero width keeps the general label.
  if (segs.size() == 1 && segs[0].numeric && segs[0].has_range && segs[0].pos_max > segs[0].pos_min)
    mpic.axis_label = "Position on " + (o.chr_column.empty() ? segs[0].label : "chromosome " + segs[0].label) + " (Mb)";

  std::string err;
  // The Manhattan plot is not attempted when the QQ plot fails, so err holds the message of the
  // one that failed.
  if (!write_qq(qpic, o.height, o.height, o.out + ".qq", err) ||
      !write_manhattan(mpic, o.width, o.height, o.out + ".manhattan", err)) {
    fatal(err);
    return 1;
  }

  std::cout << "# rows read [ " << first.rows << " ] without a p-value [ " << first.missing + first.invalid
            << " ]\n";
  std::cout << "# markers plotted [ " << summary.count() << " ] in [ " << segs.size() << " ] segments\n";
  if (!qq.capped.empty())
    std::cout << "# points above -log10 p [ " << cap << " ] drawn on the cap of the QQ plot [ "
              << qq.capped.size() << " ]\n";
  if (!capped.empty())
    std::cout << "# points above -log10 p [ " << cap << " ] drawn on the cap of the Manhattan plot [ "
              << capped.size() << " ]\n";
  if (qq.top_edge > 0)
    std::cout << "# p-values of 0 drawn at the top edge [ " << qq.top_edge << " ]\n";
  std::cout << "# lambda GC [ " << lambda << " ]" << (summary.median_exact() ? "" : " (median interpolated: within 1.5e-5 on the p scale)")
            << "\n";
  std::cout << "# points drawn after thinning: QQ [ " << qq.points.size() << " ] Manhattan [ "
            << manhattan_points << " ]\n";
  std::cout << "# wrote [ " << o.out << ".qq.png ] [ " << o.out << ".qq.svg ] [ " << o.out
            << ".manhattan.png ] [ " << o.out << ".manhattan.svg ]" << std::endl;
  return 0;
}
