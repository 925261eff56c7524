// The scan's thread count: by default the CPUs the process may run on, and
// the console says how many it uses.
#include <sched.h>

#include <cstdlib>
#include <string>

#include "e2e/cli_fixture.h"

namespace {

// The "# scanning with" line of a run of the example under `prefix` (a
// command put before the binary) with the extra arguments.
std::string scanning_line(const cli::work_dir& dir, const std::string& prefix, const std::string& extra) {
  const std::string cmd = "cd " + cli::shell_quote(dir.path().string()) + " && " + prefix + " " +
                          cli::shell_quote(KORVALINE_BIN) + " --pheno " +
                          cli::shell_quote(std::string(KORVALINE_EXAMPLE) + "/example.pheno") +
                          " --npheno bmi --geno " +
                          cli::shell_quote(std::string(KORVALINE_EXAMPLE) + "/example.gen.gz") +
                          " --method-mean --out o.txt " + extra + " </dev/null >out.txt 2>err.txt";
  if (std::system(cmd.c_str()) != 0) return "<failed>";
  for (const std::string& l : cli::lines(dir.read("out.txt")))
    if (l.rfind("# scanning with", 0) == 0) return l;
  return "<none>";
}

}  // namespace

TEST(Threads, DefaultIsTheCpuSetTheProcessMayRunOn) {
  cpu_set_t set;
  CPU_ZERO(&set);
  ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
  for (int c = 0; c < 4; ++c)
    if (!CPU_ISSET(c, &set)) GTEST_SKIP() << "CPUs 0-3 are not all in this process's set";
  if (std::system("command -v taskset >/dev/null 2>&1") != 0) GTEST_SKIP() << "no taskset";
  cli::work_dir dir;
  struct row {
    const char* prefix;
    const char* extra;
    const char* line;
  };
  const row rows[] = {
      {"taskset -c 0-3", "", "# scanning with 4 threads (the CPUs this process may run on)"},
      {"taskset -c 1", "", "# scanning with 1 thread (the CPUs this process may run on)"},
      {"taskset -c 0-3", "--threads 7", "# scanning with 7 threads (--threads)"},
      {"taskset -c 0-3", "--threads 1", "# scanning with 1 thread (--threads)"},
  };
  for (const row& r : rows) EXPECT_EQ(scanning_line(dir, r.prefix, r.extra), r.line) << r.prefix << " " << r.extra;
}
