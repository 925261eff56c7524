#include "cpu_count.h"

#include <sched.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace {

std::string first_line(const std::string& path) {
  std::ifstream in(path);
  std::string s;
  if (!in || !std::getline(in, s)) return std::string();
  return s;
}

// CPUs a quota of `quota` per `period` microseconds allows, rounded up; 0
// for none or nonsense.
int quota_cpus(double quota, double period) {
  if (!(quota > 0) || !(period > 0)) return 0;
  const double c = std::ceil(quota / period);
  return c >= 1 && c < 1e6 ? static_cast<int>(c) : 0;
}

// The group's directory and its parents up to the mount point.
std::vector<std::string> levels(const std::string& mount, std::string path) {
  std::vector<std::string> out;
  while (!path.empty() && path.back() == '/') path.pop_back();
  for (;;) {
    out.push_back(mount + path);
    if (path.empty()) break;
    const std::size_t slash = path.rfind('/');
    path.erase(slash == std::string::npos ? 0 : slash);
  }
  return out;
}

void lower(int* best, int c) {
  if (c > 0 && (*best == 0 || c < *best)) *best = c;
}

}  // namespace

int affinity_cpus() {
#ifdef __linux__
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return n;
  }
#endif
  const unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? static_cast<int>(n) : 1;
}

int cgroup_quota_cpus(const std::string& root, const std::string& self_cgroup) {
  int best = 0;
  std::istringstream lines(self_cgroup);
  std::string line;
  while (std::getline(lines, line)) {
    // "ID:CONTROLLERS:PATH"; v2 has the ID 0 and no controllers.
    const std::size_t a = line.find(':');
    const std::size_t b = a == std::string::npos ? a : line.find(':', a + 1);
    if (b == std::string::npos) continue;
    const std::string controllers = line.substr(a + 1, b - a - 1);
    const std::string path = line.substr(b + 1);
    if (controllers.empty()) {
      // A container sees its own group as the root: the path given may not
      // exist below the mount, the mount's own files then hold the limit.
      for (const std::string& dir : levels(root, path)) {
        std::istringstream f(first_line(dir + "/cpu.max"));
        std::string quota;
        double period = 0;
        if (f >> quota >> period && quota != "max") lower(&best, quota_cpus(std::atof(quota.c_str()), period));
      }
      continue;
    }
    std::istringstream names(controllers);
    std::string name;
    bool cpu = false;
    while (std::getline(names, name, ','))
      if (name == "cpu") cpu = true;
    if (!cpu) continue;
    for (const std::string& dir : levels(root + "/" + controllers, path)) {
      const std::string q = first_line(dir + "/cpu.cfs_quota_us");
      const std::string p = first_line(dir + "/cpu.cfs_period_us");
      if (!q.empty() && !p.empty()) lower(&best, quota_cpus(std::atof(q.c_str()), std::atof(p.c_str())));
    }
  }
  return best;
}

int usable_cpus() {
  int n = affinity_cpus();
  std::ifstream in("/proc/self/cgroup");
  std::stringstream text;
  text << in.rdbuf();
  const int q = cgroup_quota_cpus("/sys/fs/cgroup", text.str());
  if (q > 0) n = std::min(n, q);
  return std::max(1, n);
}
