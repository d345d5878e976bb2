// Cube programs of the kinds shader authors write (tests/render/programs/): a loop that
// leaves early, a struct with lit, cross, atan2 and sincos, a sincos rotation with fmod,
// refract and exp fog through a helper's out parameters, and bands with clip holes,
// derivatives and the three texture-read forms. Each runs on machine code where the CPU
// has AVX2, and its frame on the fast path is the reference path's byte for byte.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "program_fixture.h"

namespace {

std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class TablePrograms : public ProgramTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(TablePrograms, RunOnMachineCodeAndDrawTheReferenceFrame) {
  const std::string program = std::string(GLIMMER_SOURCE_DIR) + "/tests/render/programs/" + GetParam() + ".cg";
  write_file("pixel_shader.cg", file_bytes(program));
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) {
    int status = -1;
    std::string listing = run_tool({"compile", program, "--profile", "ps_3_0", "--dump", "jit"}, &status);
    EXPECT_EQ(status, 0) << listing;
  }
  std::string pictures[2];
  for (int reference = 0; reference < 2; ++reference) {
    const std::string out = (dir_ / (reference ? "reference.png" : "fast.png")).string();
    setenv("GLIMMER_D3D9_PATH", reference ? "reference" : "fast", 1);
    int status = -1;
    std::string said = run_tool({"snapshot", "--dir", dir_.string(), "--frames", "4", "--out", out}, &status);
    unsetenv("GLIMMER_D3D9_PATH");
    ASSERT_EQ(status, 0) << said;
    pictures[reference] = file_bytes(out);
  }
  EXPECT_FALSE(pictures[0].empty());
  EXPECT_TRUE(pictures[0] == pictures[1]) << GetParam() << ": the fast path's frame differs from the reference's";
}

INSTANTIATE_TEST_SUITE_P(Table, TablePrograms,
                         ::testing::Values("escape_loop", "lit_struct", "rotated_checks", "fog_refract", "bands_holes"),
                         [](const ::testing::TestParamInfo<const char*>& row) { return std::string(row.param); });

}  // namespace
