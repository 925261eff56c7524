// The Snakemake workflow on the bundled example: chunk results merged under
// one header equal the chunks' own results put together, and equal one
// korvaline run over all the genotype files (the mean test draws no random
// numbers, so chunking cannot change its results).
#include <zlib.h>

#include <fstream>

#include "plot_test_util.h"

namespace {

// Passed both to the workflow's config and to the single run, so the two are comparable. The
// single run inserts it unquoted for the shell to split into words, while the config wraps it in
// double quotes, so it must not contain a double quote itself.
const char* kOptions = "--npheno bmi --ncovar age --method-mean --no-progress";

bool have_snakemake() { return std::system("command -v snakemake >/dev/null 2>&1") == 0; }

// Newlines stay on the lines, so joining a range of them gives back the same bytes. If the file
// cannot be opened the result is empty, which the caller's check for 100 lines turns into a
// failure.
std::vector<std::string> example_lines() {
  std::vector<std::string> lines;
  gzFile gz = gzopen((std::string(KORVALINE_EXAMPLE) + "/example.gen.gz").c_str(), "rb");
  if (!gz) return lines;
  std::string line;
  char buf[1 << 16];
  while (gzgets(gz, buf, sizeof buf)) {
    // gzgets delivers at most 65535 characters at a time, so a longer line arrives in pieces and
    // is complete only once its newline has come.
    line += buf;
    if (!line.empty() && line.back() == '\n') {
      lines.push_back(line);
      line.clear();
    }
  }
  if (!line.empty()) lines.push_back(line);
  gzclose(gz);
  return lines;
}

// Without a newline, find gives npos and adding 1 wraps to 0, so the whole text is returned.
std::string body(const std::string& results) { return results.substr(results.find('\n') + 1); }

struct geno_part {
  std::string name;  // file written in the work directory ("" = the bundled file itself)
  std::size_t first, last;  // lines [first, last) of the bundled file
};

// The chunk count applies to every file of the case: three files with chunks 2 give six chunk
// results.
struct workflow_case {
  const char* label;
  std::vector<geno_part> files;
  int chunks;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// workflow_case.
void PrintTo(const workflow_case& c, std::ostream* os) { *os << c.label; }

class Workflow : public ::testing::TestWithParam<workflow_case> {};

TEST_P(Workflow, MergedResultsEqualChunksAndOneRun) {
  if (!have_snakemake()) GTEST_SKIP() << "snakemake is not installed (scripts/install-deps.sh installs it)";
  const workflow_case& c = GetParam();
  cli::work_dir dir;
  const std::string example = KORVALINE_EXAMPLE;
  std::vector<std::string> lines = example_lines();
  // The cases index into these lines up to 100, so the count must be settled before any slice is
  // taken.
  ASSERT_EQ(lines.size(), 100u);

  // Parallel lists in merge order: geno holds the paths for the config and the single run, stems
  // the prefixes of the chunk result names.
  std::vector<std::string> geno, stems;
  for (const geno_part& g : c.files) {
    if (g.name.empty()) {
      geno.push_back(example + "/example.gen.gz");
      stems.push_back("example");
      continue;
    }
    std::string text;
    for (std::size_t i = g.first; i < g.last; ++i) text += lines[i];
    if (g.name.size() > 3 && g.name.compare(g.name.size() - 3, 3, ".gz") == 0) {
      gzFile gz = gzopen(dir.file(g.name).c_str(), "wb");
      gzwrite(gz, text.data(), static_cast<unsigned>(text.size()));
      gzclose(gz);
    } else {
      dir.write(g.name, text);
    }
    geno.push_back(dir.file(g.name));
    // Cut at the first dot, so b.gen.gz has the stem b and its second chunk result is looked up as
    // out/chunks/b.2.out.
    stems.push_back(g.name.substr(0, g.name.find('.')));
  }

  std::string config = "pheno: " + example + "/example.pheno\noptions: \"" + kOptions + "\"\ngeno:\n";
  for (const auto& g : geno) config += "  - " + g + "\n";
  config += "chunks: " + std::to_string(c.chunks) + "\noutdir: out\nname: scan\nchr_column: id1\n";
  config += "korvaline: " + std::string(KORVALINE_BIN) + "\nkorvaline_plot: " + KORVALINE_PLOT_BIN + "\n";
  config += "build_dir: no-build\n";
  dir.write("config.yaml", config);

  cli::result r = plot_test::run_cmd(
      dir, "snakemake --snakefile " + cli::shell_quote(std::string(KORVALINE_SOURCE_DIR) + "/workflow/Snakefile") +
               " --directory " + cli::shell_quote(dir.path().string()) + " --configfile config.yaml --cores 2");
  ASSERT_EQ(r.status, 0) << r.err;

  std::string merged = dir.read("out/scan.out");
  ASSERT_FALSE(merged.empty());
  std::string header = merged.substr(0, merged.find('\n') + 1);
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test.
  EXPECT_EQ(header.rfind("id1 id2 pos alleleA alleleB meanAA meanAB meanBB normal.mean.beta", 0), 0u) << header;

  // The expected file is one header followed by the chunk bodies, in file order and then in chunk
  // order.
  std::string chunks = header;
  for (const auto& s : stems)
    for (int k = 1; k <= c.chunks; ++k) {
      std::string part = dir.read("out/chunks/" + s + "." + std::to_string(k) + ".out");
      // The header is compared before body() drops it; otherwise a chunk with different columns
      // could slip into the expected text.
      ASSERT_EQ(part.substr(0, header.size()), header) << s << " chunk " << k;
      chunks += body(part);
    }
  EXPECT_EQ(merged, chunks);

  std::string one = "'" + std::string(KORVALINE_BIN) + "' --pheno " + example + "/example.pheno " + kOptions;
  // The order of the --geno options must follow the config's list, since the outputs are compared
  // byte for byte.
  for (const auto& g : geno) one += " --geno " + cli::shell_quote(g);
  cli::result single = plot_test::run_cmd(dir, one + " --out single.out");
  ASSERT_EQ(single.status, 0) << single.err;
  EXPECT_EQ(merged, dir.read("single.out"));
  // One header line and 100 records.
  EXPECT_EQ(std::count(merged.begin(), merged.end(), '\n'), 101);

  const struct {
    const char* file;
    int width, height;
  } pictures[] = {{"out/scan.qq.png", 560, 560}, {"out/scan.manhattan.png", 1400, 560}};
  for (const auto& p : pictures) {
    plot_test::png_info png = plot_test::read_png(dir.file(p.file));
    ASSERT_TRUE(png.ok) << p.file;
    EXPECT_EQ(png.width, p.width) << p.file;
    EXPECT_EQ(png.height, p.height) << p.file;
  }
  // The plot is expected to hold one point per record.
  EXPECT_EQ(plot_test::svg_points(dir.read("out/scan.manhattan.svg")), 100);
}

INSTANTIATE_TEST_SUITE_P(
    Example, Workflow,
    ::testing::Values(workflow_case{"chunks_of_one_file", {{"", 0, 100}}, 3},
                      workflow_case{"many_files_in_chunks", {{"a.gen", 0, 30}, {"b.gen.gz", 30, 71}, {"c.gen", 71, 100}}, 2},
                      workflow_case{"many_files_whole", {{"a.gen.gz", 0, 50}, {"b.gen", 50, 100}}, 1}),
    [](const ::testing::TestParamInfo<workflow_case>& i) { return std::string(i.param.label); });

}  // namespace

namespace {

std::string script(const char* name) {
  return "python3 " + cli::shell_quote(std::string(KORVALINE_SOURCE_DIR) + "/workflow/scripts/" + name);
}

// Chunks are consecutive lines, shared out evenly; a chunk may not begin
// inside a record spread over two lines.
TEST(WorkflowScripts, SplitKeepsOrderAndStopsInsideARecord) {
  cli::work_dir dir;
  const std::string records = "1 a 10 A G 1 0 0\n1 b 20 A G 0 1 0\n1 c 30 A G 0 0 1\n1 d 40 A G 1 0 0\n1 e 50 A G 0 1 0\n";
  dir.write("g.gen", records);
  cli::result r = plot_test::run_cmd(dir, script("split_records.py") + " g.gen p1.gen p2.gen.gz");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(dir.read("p1.gen"), records.substr(0, 34));  // lines 1-2
  std::string second;
  gzFile gz = gzopen(dir.file("p2.gen.gz").c_str(), "rb");
  ASSERT_NE(gz, nullptr);
  char buf[256];
  int n = gzread(gz, buf, sizeof buf);
  gzclose(gz);
  // gzread returns -1 on an error; taking it as 0 gives an empty string and a plain mismatch
  // instead of a huge length.
  EXPECT_EQ(std::string(buf, static_cast<std::size_t>(std::max(n, 0))), records.substr(34));

  dir.write("two_lines.gen", "1 a 10 A G\n1 0 0\n1 b 20 A G\n0 1 0\n");
  r = plot_test::run_cmd(dir, script("split_records.py") + " two_lines.gen q1.gen q2.gen q3.gen");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("one record per line"), std::string::npos) << r.err;
}

TEST(WorkflowScripts, MergeNeedsOneHeader) {
  cli::work_dir dir;
  dir.write("a.out", "id1 id2 x.p\n1 a 0.5\n");
  dir.write("b.out", "id1 id2 x.p\n1 b 0.25\n1 c 0.125\n");
  dir.write("c.out", "id1 id2 y.p\n1 d 0.5\n");
  cli::result r = plot_test::run_cmd(dir, script("merge_results.py") + " m.out a.out b.out");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(dir.read("m.out"), "id1 id2 x.p\n1 a 0.5\n1 b 0.25\n1 c 0.125\n");
  // The column y.p differs from x.p in a.out, and the message has to name the file that disagrees.
  r = plot_test::run_cmd(dir, script("merge_results.py") + " m.out a.out c.out");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("the header of c.out differs"), std::string::npos) << r.err;
}

}  // namespace
