/*
 * Takes the CPU count from the scheduler's affinity mask and lowers it to the smallest cgroup CPU
 * quota that applies to the process. The process's cgroup list is split into lines, each path is
 * expanded into its directory and ancestors, and the control files found there are parsed into CPU
 * counts. Throughout, 0 means "no limit known", so a missing file, unlimited quota or malformed
 * text drops out of the result instead of failing. No state is kept between calls.
 */
#include "platform/d3d9/usable_cpus.h"

#include <sched.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <fstream>
#include <thread>
#include <vector>

namespace d3d9 {
namespace {

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\n')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\n')) text.remove_suffix(1);
  return text;
}

// A whole decimal number and nothing else; false for anything else, negatives included.
bool parse_count(std::string_view text, uint64_t* value) {
  text = trim(text);
  if (text.empty()) return false;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *value);
  // The end check rejects trailing text such as "100 x". An unsigned from_chars takes no minus
  // sign, so v1's "-1" fails here just as v2's "max" does, and both come to mean no quota.
  return error == std::errc() && end == text.data() + text.size();
}

unsigned cpus_from_quota(uint64_t quota, uint64_t period) {
  if (quota == 0 || period == 0) return 0;
  // Adding the remainder test rounds up without the overflow that quota + period - 1 could hit:
  // 150000 / 100000 gives 1 + 1 = 2.
  const uint64_t cpus = quota / period + (quota % period != 0);
  // Clamped while still 64-bit, so a huge quota cannot wrap to a small count when narrowed.
  return unsigned(std::min<uint64_t>(cpus, 1u << 16));
}

// Control files are a line or a dozen; past this they are not what we look for.
constexpr size_t kMaxControlFileBytes = 4096;

std::string read_control_file(const std::string& path) {
  std::ifstream in(path);
  if (!in) return {};
  std::string text(kMaxControlFileBytes, '\0');
  in.read(text.data(), std::streamsize(text.size()));
  // A file shorter than the buffer sets the stream's fail bit, yet gcount() still holds the bytes
  // read.
  text.resize(size_t(in.gcount()));
  return text;
}

// The cgroup's own directory and each ancestor's, innermost first: a limit on any of them
// holds for the process.
std::vector<std::string> cgroup_directories(const std::string& mount, std::string_view path) {
  std::vector<std::string> directories;
  std::string current(trim(path));
  while (!current.empty() && current.back() == '/') current.pop_back();
  // With mount "/m", "/a/b" yields "/m/a/b", "/m/a" and "/m"; the root path "/" was stripped to
  // empty and yields just "/m".
  for (;;) {
    directories.push_back(mount + current);
    const size_t slash = current.rfind('/');
    if (slash == std::string::npos || current.empty()) break;
    current.resize(slash);
  }
  return directories;
}

// A plain min would let 0, the absence of a limit, win over a real one.
unsigned tighter(unsigned a, unsigned b) { return a == 0 ? b : b == 0 ? a : std::min(a, b); }

}  // namespace

unsigned cpus_from_cpu_max(std::string_view cpu_max) {
  cpu_max = trim(cpu_max);
  const size_t space = cpu_max.find(' ');
  if (space == std::string_view::npos) return 0;
  uint64_t quota = 0, period = 0;
  if (!parse_count(cpu_max.substr(0, space), &quota) || !parse_count(cpu_max.substr(space + 1), &period)) return 0;
  return cpus_from_quota(quota, period);
}

unsigned cpus_from_cfs(std::string_view quota_text, std::string_view period_text) {
  uint64_t quota = 0, period = 0;
  if (!parse_count(quota_text, &quota) || !parse_count(period_text, &period)) return 0;
  return cpus_from_quota(quota, period);
}

unsigned cgroup_quota_cpus(const std::string& cgroup_root, std::string_view proc_self_cgroup) {
  unsigned cpus = 0;
  // Lines are "hierarchy:controllers:path"; v2's hierarchy is 0 with no controllers.
  while (!proc_self_cgroup.empty()) {
    const size_t end = std::min(proc_self_cgroup.find('\n'), proc_self_cgroup.size());
    const std::string_view line = proc_self_cgroup.substr(0, end);
    // The last line may lack a newline, and removing more than the view holds is undefined.
    proc_self_cgroup.remove_prefix(std::min(end + 1, proc_self_cgroup.size()));
    const size_t first = line.find(':'), second = line.find(':', first + 1);
    if (first == std::string_view::npos || second == std::string_view::npos) continue;
    const std::string_view controllers = line.substr(first + 1, second - first - 1);
    const std::string_view path = line.substr(second + 1);
    if (line.substr(0, first) == "0" && controllers.empty()) {
      for (const std::string& dir : cgroup_directories(cgroup_root, path))
        cpus = tighter(cpus, cpus_from_cpu_max(read_control_file(dir + "/cpu.max")));
      continue;
    }
    bool has_cpu = false;
    for (std::string_view rest = controllers; !rest.empty();) {
      const size_t comma = std::min(rest.find(','), rest.size());
      // Whole names are compared, so "cpuset" or "cpuacct" alone does not match.
      has_cpu = has_cpu || rest.substr(0, comma) == "cpu";
      rest.remove_prefix(std::min(comma + 1, rest.size()));
    }
    if (!has_cpu) continue;
    // v1 mounts the cpu controller alone or joined with cpuacct, under either name.
    for (const char* mount : {"/cpu", "/cpu,cpuacct", "/cpuacct,cpu"})
      for (const std::string& dir : cgroup_directories(cgroup_root + mount, path))
        cpus = tighter(cpus, cpus_from_cfs(read_control_file(dir + "/cpu.cfs_quota_us"),
                                           read_control_file(dir + "/cpu.cfs_period_us")));
  }
  return cpus;
}

unsigned usable_cpus() {
  unsigned cpus = 0;
  cpu_set_t mask;
  if (sched_getaffinity(0, sizeof(mask), &mask) == 0) cpus = unsigned(CPU_COUNT(&mask));
  // Reached when the affinity call fails; this may itself return 0, which the final max turns into
  // 1.
  if (cpus == 0) cpus = std::thread::hardware_concurrency();
  const std::string self = read_control_file("/proc/self/cgroup");
  cpus = tighter(cpus, cgroup_quota_cpus("/sys/fs/cgroup", self));
  return std::max(cpus, 1u);
}

}  // namespace d3d9
