// scripts/install-deps.sh: each task asks for its own packages only; the demo
// needs neither the test and plot libraries nor Snakemake and clang.
#include <set>
#include <string>

#include "e2e/cli_fixture.h"

namespace {

std::set<std::string> packages_for(const std::string& task) {
  cli::work_dir dir;
  const std::string script = std::string(KORVALINE_EXAMPLE) + "/../scripts/install-deps.sh";
  const std::string cmd = "bash " + cli::shell_quote(script) + " --for " + task + " --list >" +
                          cli::shell_quote(dir.file("list")) + " 2>&1";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << task;
  std::set<std::string> s;
  for (const std::string& l : cli::lines(dir.read("list"))) s.insert(l);
  return s;
}

TEST(InstallDeps, EachTaskInstallsWhatItNeeds) {
  const auto demo = packages_for("demo"), build = packages_for("build"),
             workflow = packages_for("workflow"), test = packages_for("test");
  for (const char* p : {"g++", "cmake", "r-mathlib", "zlib1g-dev", "liblapack-dev", "libblas-dev"})
    EXPECT_EQ(demo.count(p), 1u) << p;
  for (const char* p : {"snakemake", "libgtest-dev", "libcairo2-dev", "clang", "libisal-dev"})
    EXPECT_EQ(demo.count(p), 0u) << p;
  EXPECT_EQ(build.count("libcairo2-dev"), 1u);
  EXPECT_EQ(build.count("snakemake"), 0u);
  EXPECT_EQ(workflow.count("snakemake"), 1u);
  EXPECT_EQ(test.count("snakemake"), 1u);
  EXPECT_EQ(test.count("clang"), 1u);
  // Each task includes the one before it.
  const std::set<std::string>* order[] = {&demo, &build, &workflow, &test};
  for (int k = 0; k + 1 < 4; ++k)
    for (const std::string& p : *order[k]) EXPECT_EQ(order[k + 1]->count(p), 1u) << p;
}

}  // namespace
