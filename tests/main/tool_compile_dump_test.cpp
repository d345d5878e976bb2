// The tool's compile dumps of the stages before the tree: the tokens and the expanded text
// with its source map, shown even when a later stage fails, and an unknown dump refused.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "child_process.h"

namespace {

TEST(ToolCompileDump, ShowsTokensAndExpandedTextEvenWhenTheCheckFails) {
  const std::string path = ::testing::TempDir() + "tool_compile_dump.cg";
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

}  // namespace
