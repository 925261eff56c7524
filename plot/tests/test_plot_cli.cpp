// End-to-end runs of korvaline-plot on small results files.
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <regex>
#include <utility>

#include "plot_test_util.h"

using plot_test::bracket_value;
using plot_test::plot_fixture;
using plot_test::read_png;
using plot_test::run_plot;
using plot_test::svg_point_centres;
using plot_test::svg_points;
using plot_test::svg_triangles;

namespace {

struct lambda_case {
  const char* fixture;
  double lambda;  // median(qchisq(p, 1, lower.tail = FALSE)) / 0.4549364 in R
  int markers;
};

void PrintTo(const lambda_case& c, std::ostream* os) { *os << c.fixture; }

class PlotLambda : public ::testing::TestWithParam<lambda_case> {};

TEST_P(PlotLambda, DrawsBothPlotsAndPrintsLambda) {
  const lambda_case& c = GetParam();
  cli::work_dir dir;
  cli::result r = run_plot(dir, {"--out", "fig", "--chr-column", "id1", "--width", "640", "--height", "300",
                                 plot_fixture(c.fixture)});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NEAR(bracket_value(r.out, "lambda GC"), c.lambda, 2e-5);
  EXPECT_EQ(bracket_value(r.out, "markers plotted"), c.markers);
  EXPECT_NE(r.out.find("] in [ 2 ] segments"), std::string::npos) << r.out;

  // The QQ plot is square, as high as the Manhattan plot.
  const struct {
    const char* stem;
    int width, height;
    const char* label;
  } pictures[] = {{"fig.qq", 300, 300, "QQ"}, {"fig.manhattan", 640, 300, "Manhattan"}};
  for (const auto& pic : pictures) {
    plot_test::png_info png = read_png(dir.file(std::string(pic.stem) + ".png"));
    ASSERT_TRUE(png.ok) << pic.stem;
    EXPECT_EQ(png.width, pic.width) << pic.stem;
    EXPECT_EQ(png.height, pic.height) << pic.stem;
    long drawn = svg_points(dir.read(std::string(pic.stem) + ".svg"));
    EXPECT_EQ(drawn, bracket_value(r.out, pic.label)) << pic.stem;
    EXPECT_GT(drawn, 50) << pic.stem;
    EXPECT_GE(png.bluish, drawn) << pic.stem;  // every point covers a few pixels
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, PlotLambda,
                         ::testing::Values(lambda_case{"uniform.out", 1.000012422, 400},
                                           lambda_case{"inflated.out", 1.20001351, 400}));

// thin.out holds ten markers (p = 1e-1 ... 1e-10, 1 Mb apart), each three
// times, and one row without a p-value. In the Manhattan plot the copies fall
// on the same pixel: ten points. In the QQ plot the 30 ranks have distinct
// expected values that lie at least a pixel apart at this size: 30 points.
TEST(PlotThinning, CopiesOfAMarkerShareOnePoint) {
  cli::work_dir dir;
  cli::result r = run_plot(dir, {"--out", "t", "--height", "400", plot_fixture("thin.out")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("# p-value column [ normal.mean.p ]"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("# rows read [ 31 ] without a p-value [ 1 ]"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("# markers plotted [ 30 ] in [ 1 ] segments"), std::string::npos) << r.out;
  EXPECT_EQ(svg_points(dir.read("t.manhattan.svg")), 10);
  EXPECT_EQ(svg_points(dir.read("t.qq.svg")), 30);
  // the middle two of the 30 sorted p-values are 1e-6 and 1e-5:
  // mean(qchisq(c(1e-6, 1e-5), 1, lower.tail = FALSE)) / 0.4549364 in R
  EXPECT_NEAR(bracket_value(r.out, "lambda GC"), 47.7424404176, 5e-4);
}

// Without --chr-column every file is one segment, named after the file, and
// a gzip-compressed file reads like the plain one.
TEST(PlotInputs, FilesAsSegmentsPlainOrGzip) {
  cli::work_dir dir;
  std::string text = cli::read_file(plot_fixture("inflated.out"));
  gzFile gz = gzopen(dir.file("chr2.out.gz").c_str(), "wb");
  ASSERT_NE(gz, nullptr);
  gzwrite(gz, text.data(), static_cast<unsigned>(text.size()));
  gzclose(gz);
  cli::result r = run_plot(dir, {"--out", "m", plot_fixture("uniform.out"), "chr2.out.gz"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("# markers plotted [ 800 ] in [ 2 ] segments"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("# reading results file [ chr2.out.gz ]"), std::string::npos) << r.out;

  cli::result one = run_plot(dir, {"--out", "g", "chr2.out.gz"});
  ASSERT_EQ(one.status, 0) << one.err;
  EXPECT_NEAR(bracket_value(one.out, "lambda GC"), 1.20001351, 2e-5);
}

TEST(PlotInputs, ColumnByName) {
  cli::work_dir dir;
  cli::result r = run_plot(dir, {"--out", "q", "--column", "qqnormal.mean.p", plot_fixture("thin.out")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("# p-value column [ qqnormal.mean.p ]"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("# markers plotted [ 26 ]"), std::string::npos) << r.out;
  EXPECT_NEAR(bracket_value(r.out, "lambda GC"), 1.00000005082, 2e-5);  // every p is 0.5
}

// p = 0 has no finite -log10: one such marker is drawn in both plots as a
// marked point on the cap above the rest. Values outside [0, 1]
// are left out with a warning. A segment with a position that is not a
// number is laid out by row order.
TEST(PlotInputs, ZeroInvalidAndTextPositions) {
  cli::work_dir dir;
  dir.write("odd.out",
            "id1 id2 pos normal.mean.p\n"
            "1 a 100 0\n1 b 200 0.5\n1 c 300 1.5\n1 d 400 abc\n1 e 500 0.25\n"
            "2 f . 0.01\n2 g 700 0.02\n");
  cli::result r = run_plot(dir, {"--out", "o", "--chr-column", "id1", "odd.out"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("! warning : [ 2 ] values of column [ normal.mean.p ] are not p-values from 0 to 1"),
            std::string::npos) << r.out;
  EXPECT_NE(r.out.find("# rows read [ 7 ] without a p-value [ 2 ]"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("# markers plotted [ 5 ] in [ 2 ] segments"), std::string::npos) << r.out;
  for (const char* plot : {"QQ", "Manhattan"})
    EXPECT_NE(r.out.find(std::string("drawn on the cap of the ") + plot + " plot [ 1 ]"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("drawn at the top edge"), std::string::npos) << r.out;
  EXPECT_EQ(svg_points(dir.read("o.manhattan.svg")), 4);
  EXPECT_EQ(plot_test::svg_triangles(dir.read("o.manhattan.svg")), 1);
  EXPECT_EQ(svg_points(dir.read("o.qq.svg")), 4);
  EXPECT_EQ(plot_test::svg_triangles(dir.read("o.qq.svg")), 1);
  // sorted 0 0.01 0.02 0.25 0.5: median qchisq(0.02, 1, lower.tail = FALSE) / 0.4549364
  EXPECT_NEAR(bracket_value(r.out, "lambda GC"), 11.895936, 1e-4);
}

struct failure_case {
  const char* name;
  std::vector<std::string> args;
  const char* message;
};

void PrintTo(const failure_case& c, std::ostream* os) { *os << c.name; }

class PlotFailure : public ::testing::TestWithParam<failure_case> {};

TEST_P(PlotFailure, ExitsWithStatusOneAndSaysWhy) {
  const failure_case& c = GetParam();
  cli::work_dir dir;
  dir.write("empty.out", "");
  dir.write("header_only.out", "id1 id2 pos alleleA alleleB meanAA meanAB meanBB normal.mean.p\n");
  dir.write("all_na.out", "id1 id2 pos normal.mean.p\n1 a 10 NA\n1 b 20 nan\n");
  dir.write("short_row.out", "id1 id2 pos normal.mean.p\n1 a 10 0.5\n1 b\n");
  dir.write("no_p.out", "id1 id2 pos meanAA\n1 a 10 5\n");
  std::vector<std::string> args = c.args;
  for (auto& a : args)
    if (a == "UNIFORM") a = plot_fixture("uniform.out");
  cli::result r = run_plot(dir, args);
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  EXPECT_FALSE(cli::fs::exists(dir.path() / "x.qq.png"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlotFailure,
    ::testing::Values(
        failure_case{"no_out", {"UNIFORM"}, "must set the output prefix with --out"},
        failure_case{"no_files", {"--out", "x"}, "no results files given"},
        failure_case{"unknown_option", {"--out", "x", "--colour", "red", "UNIFORM"}, "[ --colour ] not recognised"},
        failure_case{"missing_value", {"UNIFORM", "--out"}, "option --out requires a value"},
        failure_case{"bad_size", {"--out", "x", "--width", "12", "UNIFORM"}, "option --width requires a whole number"},
        failure_case{"no_such_file", {"--out", "x", "missing.out"}, "cannot open results file [ missing.out ]"},
        failure_case{"empty_file", {"--out", "x", "empty.out"}, "[ empty.out ] is empty"},
        failure_case{"no_column", {"--out", "x", "--column", "normal.score.p", "UNIFORM"}, "has no column [ normal.score.p ]"},
        failure_case{"no_chr_column", {"--out", "x", "--chr-column", "chrom", "UNIFORM"}, "has no column [ chrom ]"},
        failure_case{"no_p_column", {"--out", "x", "no_p.out"}, "has no p-value column"},
        failure_case{"only_na", {"--out", "x", "all_na.out", "header_only.out"}, "no p-values to plot"},
        failure_case{"short_row", {"--out", "x", "short_row.out"}, "[ short_row.out ] line 3 has fewer fields"}),
    [](const ::testing::TestParamInfo<failure_case>& i) { return std::string(i.param.name); });

}  // namespace

namespace {

// 300 ordinary markers on three chromosomes named "chr1".."chr3" (p spread
// over (0, 1)), peaks of 1e-8, 1e-10 and 1e-12, and one marker far above
// everything: p = 1e-300, or -log10 p = 1000 in a ".log10p" column.
std::string peaks_file(bool log10) {
  std::string s = std::string("id1 id2 pos ") + (log10 ? "normal.mean.log10p" : "normal.mean.p") + "\n";
  auto row = [&](int chr, int i, double p, double y) {
    char buf[128];
    if (log10)
      std::snprintf(buf, sizeof buf, "chr%d m%d_%d %d %.6g\n", chr, chr, i, (i + 1) * 10000, y);
    else
      std::snprintf(buf, sizeof buf, "chr%d m%d_%d %d %.6g\n", chr, chr, i, (i + 1) * 10000, p);
    s += buf;
  };
  for (int chr = 1; chr <= 3; ++chr)
    for (int i = 0; i < 100; ++i) {
      double p = (i * 37 % 100 + 0.5) / 100;
      if (chr == 1 && i == 20) p = 1e-8;
      if (chr == 2 && i == 40) p = 1e-12;
      if (chr == 3 && i == 60) p = 1e-10;
      if (chr == 2 && i == 70) {
        row(chr, i, 1e-300, 1000);
        continue;
      }
      row(chr, i, p, -std::log10(p));
    }
  return s;
}

// One point far above the ordinary peaks: in both plots the axis stops above
// the peaks, so that they stay in the upper two thirds of the picture, and
// the point is a red triangle on the cap above every other point (in the QQ
// plot also right of them: it has the largest expected value). The same from
// a -log10 p column whose value lies beyond the smallest double.
TEST(PlotCap, OnePointFarAboveTheRestIsDrawnOnTheCap) {
  cli::work_dir dir;
  dir.write("peaks.out", peaks_file(false));
  dir.write("peaks_log.out", peaks_file(true));
  const int height = 400;
  const struct {
    const char* plot;
    const char* label;  // of the console lines
  } plots[] = {{"manhattan", "Manhattan"}, {"qq", "QQ"}};
  std::map<std::string, std::vector<std::pair<double, double>>> first;
  for (const char* file : {"peaks.out", "peaks_log.out"}) {
    cli::result r = run_plot(dir, {"--out", "m", "--chr-column", "id1", "--width", "800", "--height",
                                   std::to_string(height), file});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("# markers plotted [ 300 ] in [ 3 ] segments"), std::string::npos) << r.out;
    for (const auto& pl : plots) {
      const std::string what = std::string(file) + " " + pl.plot;
      EXPECT_NE(r.out.find(std::string("# points above -log10 p [ 15 ] drawn on the cap of the ") + pl.label +
                           " plot [ 1 ]"),
                std::string::npos)
          << r.out;
      const std::string svg = dir.read(std::string("m.") + pl.plot + ".svg");
      EXPECT_EQ(svg_triangles(svg), 1) << what;
      auto pts = svg_point_centres(svg);
      EXPECT_EQ(static_cast<double>(pts.size()), bracket_value(r.out, pl.label)) << what;
      if (std::string(pl.plot) == "manhattan") {
        EXPECT_EQ(pts.size(), 299u) << what;
      }
      ASSERT_GT(pts.size(), 10u) << what;
      // The three peaks are the three highest points (smallest y), all above
      // the bottom third; the ordinary markers stay below them.
      std::vector<double> ys, xs;
      for (const auto& p : pts) {
        xs.push_back(p.first);
        ys.push_back(p.second);
      }
      std::sort(ys.begin(), ys.end());
      for (int k = 0; k < 3; ++k) EXPECT_LT(ys[k], height * 2.0 / 3) << what << " peak " << k;
      EXPECT_LT(ys[0], height / 3.0) << what << ": the highest peak is in the top third";
      EXPECT_GT(ys[3], ys[2] + 50) << what;
      auto tips = plot_test::svg_triangle_tips(svg);
      ASSERT_EQ(tips.size(), 1u) << what;
      EXPECT_LT(tips[0].second, ys[0]) << what << ": the triangle lies above every point";
      if (std::string(pl.plot) == "qq") {
        EXPECT_GT(tips[0].first, *std::max_element(xs.begin(), xs.end())) << what;
      }
      if (!first.count(pl.plot))
        first[pl.plot] = pts;
      else
        EXPECT_EQ(pts, first[pl.plot]) << what << ": the -log10 p column places every point where the p column does";
    }
  }
  // Without the outlier neither picture has a cap.
  std::string plain = peaks_file(false);
  plain.erase(plain.find("chr2 m2_70 "), plain.find('\n', plain.find("chr2 m2_70 ")) - plain.find("chr2 m2_70 ") + 1);
  dir.write("ordinary.out", plain);
  cli::result r = run_plot(dir, {"--out", "o", "--chr-column", "id1", "ordinary.out"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.find("drawn on the cap"), std::string::npos) << r.out;
  for (const auto& pl : plots) EXPECT_EQ(svg_triangles(dir.read(std::string("o.") + pl.plot + ".svg")), 0) << pl.plot;
}

// More than ten markers of p = 0 are no outliers: no cap, and both plots
// draw them at their top edge.
TEST(PlotCap, ManyZerosStayAtTheTopEdge) {
  cli::work_dir dir;
  std::string s = "id1 id2 pos normal.mean.p\n";
  for (int i = 0; i < 60; ++i)
    s += "1 m" + std::to_string(i) + " " + std::to_string((i + 1) * 1000) + " " + (i % 5 == 0 ? "0" : "0.5") + "\n";
  dir.write("zeros.out", s);
  cli::result r = run_plot(dir, {"--out", "z", "zeros.out"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("# p-values of 0 drawn at the top edge [ 12 ]"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("drawn on the cap"), std::string::npos) << r.out;
  for (const char* plot : {"z.qq.svg", "z.manhattan.svg"}) EXPECT_EQ(svg_triangles(dir.read(plot)), 0) << plot;
}

// "chr7" and "7" name one chromosome: one segment.
TEST(PlotInputs, ChrPrefixJoinsChromosomes) {
  cli::work_dir dir;
  dir.write("mixed.out", "id1 id2 pos normal.mean.p\nchr7 a 100 0.5\n7 b 200 0.25\nchrX c 50 0.1\nX d 60 0.2\n");
  cli::result r = run_plot(dir, {"--out", "c", "--chr-column", "id1", "mixed.out"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("# markers plotted [ 4 ] in [ 2 ] segments"), std::string::npos) << r.out;
}

}  // namespace
