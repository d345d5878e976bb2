// Waiting on a source file: a caller that already knows a state is still can wait for the
// next change instead, and the wait then ends only by a change or the deadline.
#include "platform/cg/runtime/settled_source.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

using namespace std::chrono_literals;
using cg::runtime::Wait;

class SettledSource : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = (std::filesystem::temp_directory_path() / ("settled_" + std::to_string(getpid()) + ".cg")).string();
    std::ofstream(path_) << "";
  }
  void TearDown() override { std::filesystem::remove(path_); }
  std::string path_;
};

TEST_F(SettledSource, AStillFileEndsTheWaitOnlyWhenStillnessCounts) {
  const cg::runtime::SourceRead read = cg::runtime::read_source(path_.c_str());
  ASSERT_TRUE(read.ok);
  // Past the still time, which a fresh file reaches by being watched.
  const auto soon = [] { return std::chrono::steady_clock::now() + 500ms; };
  EXPECT_EQ(cg::runtime::wait_for_change(path_.c_str(), read.stamp, soon()), Wait::kStill);
  EXPECT_EQ(cg::runtime::wait_for_change(path_.c_str(), read.stamp, soon(), false), Wait::kTimedOut);
}

TEST_F(SettledSource, AWaitPastStillnessEndsWithTheNextChange) {
  const cg::runtime::SourceRead read = cg::runtime::read_source(path_.c_str());
  ASSERT_TRUE(read.ok);
  std::thread writer([&] {
    std::this_thread::sleep_for(10ms);
    std::ofstream(path_) << "float4 main() : COLOR { return 1; }\n";
  });
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  EXPECT_EQ(cg::runtime::wait_for_change(path_.c_str(), read.stamp, deadline, false), Wait::kChanged);
  writer.join();
}

}  // namespace
