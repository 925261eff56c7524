// The runs of tests/runs/runs.txt (the example data and the fixtures through
// every test family, and the files that end in a failure) checked for what
// must hold in any results file: no standard error is negative. The
// likelihood-ratio tests report se = |beta| / sqrt(statistic), so a negative
// beta keeps its sign in beta alone.
#include <map>
#include <set>

#include "e2e/cli_fixture.h"

namespace {

std::vector<std::string> words(const std::string& text) {
  std::vector<std::string> w;
  std::istringstream in(text);
  std::string s;
  while (in >> s) w.push_back(s);
  return w;
}

bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

TEST(RunTable, NoStandardErrorIsNegative) {
  const std::string root = std::string(KORVALINE_EXAMPLE) + "/..";
  cli::work_dir dir;
  ASSERT_EQ(std::system(("bash " + cli::shell_quote(root + "/tests/runs/make_failures.sh") + " " +
                         cli::shell_quote(dir.file("fix")) + " >/dev/null")
                            .c_str()),
            0);
  std::map<std::string, int> se_values, negative_beta;  // per se column, over all runs
  int runs = 0;
  for (const std::string& line : cli::lines(cli::read_file(root + "/tests/runs/runs.txt"))) {
    if (line.empty() || line[0] == '#') continue;
    const size_t bar = line.find('|');
    ASSERT_NE(bar, std::string::npos) << line;
    const std::string name = words(line.substr(0, bar)).at(0);
    std::vector<std::string> args;
    for (const std::string& a : words(line.substr(bar + 1))) {
      if (a == "COPY")
        args.push_back(dir.file("copy.txt"));
      else if (a.rfind("FIX/", 0) == 0)
        args.push_back(dir.file("fix/" + a.substr(4)));
      else if (a.rfind("example/", 0) == 0 || a.rfind("tests/", 0) == 0)
        args.push_back(root + "/" + a);
      else
        args.push_back(a);
    }
    args.push_back("--out");
    args.push_back("out.txt");
    std::filesystem::remove(dir.file("out.txt"));
    cli::run_in(dir, args);
    ++runs;
    if (!std::filesystem::exists(dir.file("out.txt"))) continue;
    const std::vector<std::string> rows = cli::lines(dir.read("out.txt"));
    if (rows.empty()) continue;
    const std::vector<std::string> head = words(rows[0]);
    for (size_t k = 0; k < head.size(); ++k) {
      if (!ends_with(head[k], ".se")) continue;
      const std::string stem = head[k].substr(0, head[k].size() - 3);
      size_t b = 0;
      while (b < head.size() && head[b] != stem + ".beta") ++b;
      for (size_t r = 1; r < rows.size(); ++r) {
        const std::vector<std::string> f = words(rows[r]);
        ASSERT_LT(k, f.size()) << name << " row " << r;
        if (f[k] == "NA") continue;
        ++se_values[head[k]];
        EXPECT_NE(f[k][0], '-') << name << " " << head[k] << " row " << r << ": " << rows[r];
        if (b < f.size() && f[b][0] == '-') ++negative_beta[head[k]];
      }
    }
  }
  EXPECT_GT(runs, 0);
  // The table reaches every test that reports se = |beta| / sqrt(statistic)
  // (the magic test with --mixture is the mixture mean test), on markers where
  // beta is negative.
  for (const char* col : {"normal.ML.se", "qqnormal.ML.se", "mixture.mean.se", "mixture.ML.se"}) {
    EXPECT_GT(se_values[col], 0) << col;
    EXPECT_GT(negative_beta[col], 0) << col;
  }
  EXPECT_GT(se_values["mixture.magic.se"], 0);
}
