// The shipped data's snapshot drawn on the device's reference path (GLIMMER_D3D9_PATH) is
// byte for byte the one the fast paths draw.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "child_process.h"
#include "support/scratch_folder.h"

namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty string, not an error, so the caller has to check for
// emptiness itself.
std::string file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class ReferencePathSnapshot : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = make_scratch_folder("glimmerbox"); }
  void TearDown() override { remove_scratch_folder(dir_); }
  fs::path dir_;
};

TEST_F(ReferencePathSnapshot, IsTheFastPathsSnapshotByteForByte) {
  std::string pictures[2];
  // Pass 0 draws with "fast" into pictures[0], pass 1 with "reference" into pictures[1]; apart
  // from the output name, only the environment variable differs between the runs.
  for (int reference = 0; reference < 2; ++reference) {
    const fs::path out = dir_ / (reference ? "reference.png" : "fast.png");
    ChildProcess tool({GLIMMERBOX_TOOL_PATH, "snapshot", "--dir", std::string(GLIMMER_SOURCE_DIR) + "/data",
                       "--frames", "10", "--out", out.string()},
                      environment_with({{"GLIMMER_D3D9_PATH", reference ? "reference" : "fast"}}));
    int status = 0;
    // The status is filled in by the wait, so it is decoded only after that succeeds.
    ASSERT_TRUE(tool.wait_for_exit(120, &status)) << "snapshot still running";
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << tool.stderr_text();
    pictures[reference] = file_bytes(out);
  }
  // Two unreadable files would compare equal below; this keeps that from passing.
  EXPECT_FALSE(pictures[0].empty());
  // EXPECT_EQ would print both PNGs' bytes on a mismatch.
  EXPECT_TRUE(pictures[0] == pictures[1]) << "the reference path's picture differs";
}

}  // namespace
