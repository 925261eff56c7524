// The CPU quota of a control group, read from a made-up cgroup tree.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "cpu_count.h"

namespace fs = std::filesystem;

namespace {

void put(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text << "\n";
}

}  // namespace

TEST(CpuCount, QuotaOfTheControlGroup) {
  const fs::path root = fs::temp_directory_path() / ("cpu_count_" + std::to_string(::getpid()));
  fs::remove_all(root);
  // cgroup v2: the job's group allows 2.5 CPUs, its parent 8: 3 count.
  put(root / "v2/cpu.max", "max 100000");
  put(root / "v2/slurm/cpu.max", "800000 100000");
  put(root / "v2/slurm/job7/cpu.max", "250000 100000");
  // cgroup v1: the quota in the cpu controller's tree; -1 for none.
  put(root / "v1/cpu,cpuacct/cpu.cfs_quota_us", "-1");
  put(root / "v1/cpu,cpuacct/cpu.cfs_period_us", "100000");
  put(root / "v1/cpu,cpuacct/job/cpu.cfs_quota_us", "400000");
  put(root / "v1/cpu,cpuacct/job/cpu.cfs_period_us", "100000");
  put(root / "v1/cpu,cpuacct/free/cpu.cfs_quota_us", "-1");
  put(root / "v1/cpu,cpuacct/free/cpu.cfs_period_us", "100000");
  struct row {
    const char* tree;
    const char* self;
    int cpus;
  };
  const row rows[] = {
      {"v2", "0::/slurm/job7\n", 3},
      {"v2", "0::/slurm\n", 8},
      {"v2", "0::/\n", 0},
      // A container that sees its group as the root: the mount's own files.
      {"v2", "0::/elsewhere/job\n", 0},
      {"v1", "4:memory:/job\n2:cpu,cpuacct:/job\n", 4},
      {"v1", "2:cpu,cpuacct:/free\n", 0},
      {"v1", "2:cpuacct:/job\n", 0},
      {"v1", "", 0},
  };
  for (const row& r : rows)
    EXPECT_EQ(cgroup_quota_cpus((root / r.tree).string(), r.self), r.cpus) << r.tree << " " << r.self;
  fs::remove_all(root);
}

TEST(CpuCount, UsableCpusAreAtMostTheCpuSet) {
  EXPECT_GE(usable_cpus(), 1);
  EXPECT_LE(usable_cpus(), affinity_cpus());
}
