// scripts/install-deps.sh: each task asks for its own packages only; the demo
// needs neither the test and plot libraries nor Snakemake and clang, but
// ISA-L, which the default build inflates gzip files with.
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
  for (const char* p : {"g++", "cmake", "r-mathlib", "zlib1g-dev", "liblapack-dev", "libblas-dev",
                        "libzstd-dev", "libhts-dev", "libisal-dev"})
    EXPECT_EQ(demo.count(p), 1u) << p;
  for (const char* p : {"snakemake", "libgtest-dev", "libcairo2-dev", "clang"})
    EXPECT_EQ(demo.count(p), 0u) << p;
  EXPECT_EQ(build.count("libcairo2-dev"), 1u);
  EXPECT_EQ(build.count("snakemake"), 0u);
  EXPECT_EQ(workflow.count("snakemake"), 1u);
  EXPECT_EQ(test.count("snakemake"), 1u);
  EXPECT_EQ(test.count("clang"), 1u);
  // The fresh-machine test needs only what builds the root and the clone:
  // the root installs the rest itself.
  EXPECT_EQ(packages_for("fresh"), (std::set<std::string>{"debootstrap", "git"}));
  // Each task includes the one before it.
  const std::set<std::string>* order[] = {&demo, &build, &workflow, &test};
  for (int k = 0; k + 1 < 4; ++k)
    for (const std::string& p : *order[k]) EXPECT_EQ(order[k + 1]->count(p), 1u) << p;
}

// The script run as root on a machine that has none of the programs and only
// the runtime LAPACK and BLAS (liblapack.so.3, as R brings them): stubs of
// apt-get, id, ldconfig and ls on an otherwise empty PATH record what it asks for.
TEST(InstallDeps, InstallsDevLibrariesWithoutRecommendedPackages) {
  cli::work_dir dir;
  const std::string bin = dir.file("bin"), log = dir.file("apt.log");
  ASSERT_EQ(std::system(("mkdir " + cli::shell_quote(bin)).c_str()), 0);
  const auto stub = [&](const std::string& name, const std::string& body) {
    dir.write("bin/" + name, "#!/bin/bash\n" + body + "\n");
    ASSERT_EQ(std::system(("chmod +x " + cli::shell_quote(dir.file("bin/" + name))).c_str()), 0);
  };
  stub("apt-get", "echo \"$*\" >> " + cli::shell_quote(log));
  stub("id", "echo 0");
  stub("ldconfig",
       "printf '\\tliblapack.so.3 (libc6,x86-64) => /lib/liblapack.so.3\\n"
       "\\tlibblas.so.3 (libc6,x86-64) => /lib/libblas.so.3\\n'");
  stub("ls", "exit 1");
  ASSERT_EQ(std::system(("ln -s \"$(command -v grep)\" " + cli::shell_quote(bin + "/grep")).c_str()),
            0);
  const std::string script = std::string(KORVALINE_EXAMPLE) + "/../scripts/install-deps.sh";
  const std::string cmd = "PATH=" + cli::shell_quote(bin) + " /bin/bash " +
                          cli::shell_quote(script) + " --for demo >/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  const auto calls = cli::lines(dir.read("apt.log"));
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0], "update");
  const auto words = cli::split(calls[1]);
  const std::set<std::string> install(words.begin(), words.end());
  for (const char* w : {"install", "-y", "--no-install-recommends", "g++", "cmake", "make", "gzip",
                        "liblapack-dev", "libblas-dev"})
    EXPECT_EQ(install.count(w), 1u) << w << " in: " << calls[1];
}

}  // namespace
