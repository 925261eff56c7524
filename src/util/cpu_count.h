// How many CPUs this process may run on: its CPU set (sched_getaffinity),
// lowered to a CPU quota of its control group when one is set. A cluster job
// given 4 of a machine's 64 cores sees 4, whether the scheduler pins it
// (a CPU set) or throttles it (a quota).
#pragma once

#include <string>

// CPUs of the process's CPU set, at least 1.
int affinity_cpus();

// The CPU quota of the process's control group in whole CPUs (rounded up),
// 0 when none is set. cgroup v2: cpu.max ("QUOTA PERIOD" or "max ...");
// cgroup v1: cpu.cfs_quota_us / cpu.cfs_period_us (-1: none). Every level
// from the group up to the root is looked at and the lowest quota counts.
// `root` is where the cgroup file systems are mounted and `self_cgroup` the
// text of /proc/self/cgroup (both given for the tests).
int cgroup_quota_cpus(const std::string& root, const std::string& self_cgroup);

// min(affinity_cpus(), the quota when one is set), at least 1.
int usable_cpus();
