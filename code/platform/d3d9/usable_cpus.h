// How many CPUs this process may run on at once: the affinity mask, narrowed by a cgroup
// CPU quota (a container's or a CI runner's limit). hardware_concurrency() sees neither,
// and threads beyond what the process may use only take turns with the one handing out work.
#pragma once

#include <string>
#include <string_view>

namespace d3d9 {

// CPUs a quota allows, rounded up (1.5 CPUs of time lets two threads run); 0 when there
// is no quota or the text is not one.
//   cgroup v2 cpu.max: "max 100000" or "150000 100000" (quota, then period, in µs)
//   cgroup v1: cpu.cfs_quota_us ("-1" when unlimited) and cpu.cfs_period_us
unsigned cpus_from_cpu_max(std::string_view cpu_max);
unsigned cpus_from_cfs(std::string_view quota, std::string_view period);

// The tightest quota on the process's cgroup or any ancestor, read under `cgroup_root`
// (normally /sys/fs/cgroup) with `proc_self_cgroup` as /proc/self/cgroup reads; 0 for none.
unsigned cgroup_quota_cpus(const std::string& cgroup_root, std::string_view proc_self_cgroup);

// min(affinity mask, quota), at least 1.
unsigned usable_cpus();

}  // namespace d3d9
