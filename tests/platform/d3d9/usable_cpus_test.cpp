// The worker count follows what the process may use: quotas parse to whole CPUs rounded
// up, the tightest limit on the cgroup path wins, and nothing unreadable limits anything.
#include "platform/d3d9/usable_cpus.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace {

// Checks how a CPU limit is derived, from single quota texts up to the count for the running
// process. The quota functions are fed literal texts first, then a small cgroup tree that
// CgroupTreeTest builds in a temporary directory and reads with a made-up process entry. The last
// test asks for the real count while it narrows and then restores the thread's affinity mask.
// Throughout the quota checks, 0 means no limit.
TEST(UsableCpusTest, QuotaTextsGiveWholeCpus) {
  struct Case {
    const char* text;
    unsigned cpus;
  } cases[] = {
      {"max 100000\n", 0},      {"200000 100000\n", 2}, {"150000 100000", 2}, {"50000 100000\n", 1},
      {"100000 100000\n", 1},   {"0 100000", 0},        {"100000 0", 0},      {"", 0},
      {"-1 100000", 0},         {"12x 100000", 0},      {"100000", 0},        {"99999999999999999999 1", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(d3d9::cpus_from_cpu_max(c.text), c.cpus) << "'" << c.text << "'";
  // Here quota and period come from separate texts, and -1 means no quota. 250000 over 100000 is
  // 2.5, which rounds up to 3.
  EXPECT_EQ(d3d9::cpus_from_cfs("-1\n", "100000\n"), 0u);
  EXPECT_EQ(d3d9::cpus_from_cfs("250000\n", "100000\n"), 3u);
  EXPECT_EQ(d3d9::cpus_from_cfs("", ""), 0u);
}

class CgroupTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test runs going on at the same time out of each other's tree;
    // remove_all then clears whatever an earlier process with the same id left behind.
    root_ = std::filesystem::temp_directory_path() / ("usable_cpus_test." + std::to_string(getpid()));
    std::filesystem::remove_all(root_);
  }
  void TearDown() override { std::filesystem::remove_all(root_); }
  // Creates the parent directories first, so files can be written in any order. The temporary
  // stream closes at the end of its statement, so the text is on disk before quota() reads it, and
  // a second write replaces the first.
  void write(const std::string& relative, const std::string& text) {
    std::filesystem::create_directories((root_ / relative).parent_path());
    std::ofstream(root_ / relative) << text;
  }
  unsigned quota(const char* proc_self_cgroup) { return d3d9::cgroup_quota_cpus(root_.string(), proc_self_cgroup); }
  std::filesystem::path root_;
};

TEST_F(CgroupTreeTest, TightestLimitOnThePathWins) {
  write("cpu.max", "max 100000\n");
  write("user.slice/cpu.max", "300000 100000\n");
  write("user.slice/job/cpu.max", "max 100000\n");
  EXPECT_EQ(quota("0::/user.slice/job\n"), 3u) << "an ancestor's limit holds";
  // 1.2 CPUs round up to 2, now tighter than the 3 allowed by user.slice.
  write("user.slice/job/cpu.max", "120000 100000\n");
  EXPECT_EQ(quota("0::/user.slice/job\n"), 2u);
  EXPECT_EQ(quota("0::/\n"), 0u) << "the root is unlimited";
  EXPECT_EQ(quota("0::/elsewhere\n"), 0u) << "a path without files limits nothing";
}

TEST_F(CgroupTreeTest, VersionOneCpuControllerUnderEitherMountName) {
  write("cpu,cpuacct/docker/abc/cpu.cfs_quota_us", "200000\n");
  write("cpu,cpuacct/docker/abc/cpu.cfs_period_us", "100000\n");
  write("cpu,cpuacct/cpu.cfs_quota_us", "-1\n");
  write("cpu,cpuacct/cpu.cfs_period_us", "100000\n");
  // Only the line listing the cpu controller leads to a quota; the memory line and the one with no
  // controller must be passed over.
  EXPECT_EQ(quota("4:memory:/docker/abc\n2:cpu,cpuacct:/docker/abc\n0::/\n"), 2u);
  // The name begins with cpu, so controllers have to be compared as whole names, not by prefix.
  EXPECT_EQ(quota("2:cpuacct:/docker/abc\n"), 0u) << "cpuacct alone sets no quota";
  EXPECT_EQ(quota("garbage\n\n:::\n"), 0u);
}

TEST(UsableCpusTest, FollowsTheAffinityMask) {
  cpu_set_t mask;
  ASSERT_EQ(sched_getaffinity(0, sizeof(mask), &mask), 0);
  const unsigned cpus = d3d9::usable_cpus();
  // Only bounds are checked, because a quota on the machine running the test may push the count
  // below the mask's.
  EXPECT_GE(cpus, 1u);
  EXPECT_LE(cpus, unsigned(CPU_COUNT(&mask)));
  // Pinned to one CPU, as `taskset -c N` starts it.
  cpu_set_t one;
  CPU_ZERO(&one);
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &mask)) {
      CPU_SET(c, &one);
      break;
    }
  ASSERT_EQ(sched_setaffinity(0, sizeof(one), &one), 0);
  // EXPECT rather than ASSERT, so that a wrong count still lets the next line restore the mask.
  EXPECT_EQ(d3d9::usable_cpus(), 1u);
  ASSERT_EQ(sched_setaffinity(0, sizeof(mask), &mask), 0);
}

}  // namespace
