// The tool's compile dumps of the stages before the tree: the tokens and the expanded text
// with its source map, shown even when a later stage fails, and an unknown dump refused;
// and of what the device makes of the shipped programs: the fast form and the machine
// code's listing, or why there is no machine code. The sources written are named by the
// process, so test runs side by side do not remove each other's.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "child_process.h"

namespace {

TEST(ToolCompileDump, ShowsTokensAndExpandedTextEvenWhenTheCheckFails) {
  const std::string path = ::testing::TempDir() + "tool_compile_dump_" + std::to_string(getpid()) + ".cg";
  // `missing` is undeclared: the checker fails after lexing.
  std::ofstream(path, std::ios::binary) << "#define TWO 2.0\nfloat4 main() : COLOR { return TWO * missing; }\n";
  struct Case {
    const char* dump;
    int status;
    std::vector<std::string> fragments;
  } cases[] = {
      {"tokens", 1, {"2:25 keyword return\n", "2:32 float 2.0\n", "2:38 ident missing\n"}},
      {"preprocessed", 1, {"return 2.0", "---- source map\n", "-> 0:2:32 fixed\n"}},
      {"bogus", 2, {}},
  };
  for (const Case& c : cases) {
    int status = 0;
    std::string out = command_output(
        {GLIMMERBOX_TOOL_PATH, "compile", path, "--profile", "ps_3_0", "--entry", "main", "--dump", c.dump},
        environment_with({}), &status);
    EXPECT_EQ(status, c.status) << c.dump;
    for (const std::string& f : c.fragments) EXPECT_NE(out.find(f), std::string::npos) << c.dump << ": " << out;
  }
  std::remove(path.c_str());
}

// Standard output and standard error together, so a row can look for a message on either.
std::string tool_output(std::vector<std::string> args, int* status) {
  args.insert(args.begin(), {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1", GLIMMERBOX_TOOL_PATH});
  return command_output(args, environment_with({}), status);
}

TEST(ToolCompileDump, ShowsTheDevicesFormsOfTheShippedProgramsOrWhyNot) {
  const std::string data = std::string(GLIMMER_SOURCE_DIR) + "/data/";
  const std::string uncovered = ::testing::TempDir() + "tool_compile_dump_sincos_" + std::to_string(getpid()) + ".cg";
  std::ofstream(uncovered, std::ios::binary) << "float4 main(float4 t : TEXCOORD0) : COLOR { return sin(t.x) * t; }\n";
  __builtin_cpu_init();
  const bool avx2 = __builtin_cpu_supports("avx2");
  struct Case {
    std::string file, profile, dump;
    int status;
    std::vector<std::string> fragments;
  } cases[] = {
      // The cube's program: its inputs as they are copied in, the cube read, the colour out.
      {data + "pixel_shader.cg", "ps_3_0", "fast", 0,
       {"pixel program, 28 instructions", "in  slot 1 -> v1 at ", ": texld t", ", s1 (cube)\n",
        "out slot 0 <- oC0.xyzw at ", "# device program\n"}},
      {data + "vertex_shader.cg", "vs_3_0", "fast", 0, {"vertex program, ", "machine code: no", "const c0 at "}},
      {data + "pixel_shader.cg", "ps_3_0", "jit", avx2 ? 0 : 1,
       avx2 ? std::vector<std::string>{"push rbx", "; 3: texld\n", "vsqrtps ymm", "ret", "# device program\n"}
            : std::vector<std::string>{"no machine code", "this CPU has no AVX2"}},
      {data + "vertex_shader.cg", "vs_3_0", "jit", 1, {"vertex_shader.cg: no machine code", "only pixel programs"}},
      {uncovered, "ps_3_0", "jit", 1,
       {"no machine code, the device runs this program on its interpreter: instruction 0 (sincos) is not covered"}},
  };
  for (const Case& c : cases) {
    int status = 0;
    std::string out = tool_output({"compile", c.file, "--profile", c.profile, "--dump", c.dump}, &status);
    EXPECT_EQ(status, c.status) << c.file << " " << c.dump << ":\n" << out;
    for (const std::string& f : c.fragments)
      EXPECT_NE(out.find(f), std::string::npos) << c.file << " " << c.dump << ": " << f << " in\n" << out;
  }
  std::remove(uncovered.c_str());
}

}  // namespace
