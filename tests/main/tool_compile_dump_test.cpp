// The tool's compile dumps: the tokens and the expanded text with its source map, shown
// even when a later stage fails, the expanded text keeping the source's lines; which
// uniforms each stage's program reads; the 2_0 profiles' register names; what the device
// makes of the shipped programs (the fast form and the machine code's listing, or why
// there is no machine code); an unknown dump refused. The sources written are named by
// the process, so test runs side by side do not remove each other's.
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
  const std::string sincos = ::testing::TempDir() + "tool_compile_dump_sincos_" + std::to_string(getpid()) + ".cg";
  std::ofstream(sincos, std::ios::binary) << "float4 main(float4 t : TEXCOORD0) : COLOR { return sin(t.x) * t; }\n";
  __builtin_cpu_init();
  const bool avx2 = __builtin_cpu_supports("avx2");
  struct Case {
    std::string file, profile, dump;
    int status;
    std::vector<std::string> fragments;
  } cases[] = {
      // The cube's program: its inputs as they are copied in, the cube read, the colour out.
      {data + "pixel_shader.cg", "ps_3_0", "fast", 0,
       {"pixel program, 25 instructions", "in  slot 1 -> v1 at ", ": texld t", ", s1 (cube)\n",
        "out slot 0 <- oC0.xyzw at ", "# device program\n"}},
      {data + "vertex_shader.cg", "vs_3_0", "fast", 0, {"vertex program, ", "machine code: no", "const c0 at "}},
      {data + "pixel_shader.cg", "ps_3_0", "jit", avx2 ? 0 : 1,
       avx2 ? std::vector<std::string>{"push rbx", "; 3: texld\n", "vsqrtps ymm", "ret", "# device program\n"}
            : std::vector<std::string>{"no machine code", "this CPU has no AVX2"}},
      {data + "vertex_shader.cg", "vs_3_0", "jit", 1, {"vertex_shader.cg: no machine code", "only pixel programs"}},
      // sincos is a polynomial in the code itself.
      {sincos, "ps_3_0", "jit", avx2 ? 0 : 1,
       avx2 ? std::vector<std::string>{"; 0: sincos\n", "vcvttps2dq ymm", "ret"}
            : std::vector<std::string>{"no machine code", "this CPU has no AVX2"}},
  };
  for (const Case& c : cases) {
    int status = 0;
    std::string out = tool_output({"compile", c.file, "--profile", c.profile, "--dump", c.dump}, &status);
    EXPECT_EQ(status, c.status) << c.file << " " << c.dump << ":\n" << out;
    for (const std::string& f : c.fragments)
      EXPECT_NE(out.find(f), std::string::npos) << c.file << " " << c.dump << ": " << f << " in\n" << out;
  }
  std::remove(sincos.c_str());
}

std::string compile_output(const std::string& source, const std::vector<std::string>& options, int* status) {
  const std::string path = ::testing::TempDir() + "tool_compile_dump_source_" + std::to_string(getpid()) + ".cg";
  std::ofstream(path, std::ios::binary) << source;
  std::vector<std::string> argv = {GLIMMERBOX_TOOL_PATH, "compile", path};
  argv.insert(argv.end(), options.begin(), options.end());
  std::string out = command_output(argv, environment_with({}), status);
  std::remove(path.c_str());
  return out;
}

TEST(ToolCompileDump, ExpandedTextKeepsTheSourcesLines) {
  int status = 0;
  const std::string out = compile_output(
      "#define TWO 2.0\n"
      "#define TWICE(x) ((x) * TWO)\n"
      "float4 main(float2 uv : TEXCOORD0) : COLOR {\n"
      "  float a = TWO * uv.x + TWICE(\n"
      "      uv.y);\n"
      "  TWO;\n"
      "  return a;\n"
      "}\n",
      {"--profile", "ps_3_0", "--dump", "preprocessed"}, &status);
  EXPECT_EQ(status, 0);
  // An expansion stays on its line, and so does what follows it; an argument list's lines
  // become the line of the macro's use.
  EXPECT_EQ(out.substr(0, out.find("---- source map\n")),
            "float4 main(float2 uv : TEXCOORD0) : COLOR {\n"
            "  float a = 2.0 * uv.x + ( ( uv . y ) * 2.0 )\n"
            "           ;\n"
            "  2.0 ;\n"
            "  return a;\n"
            "}\n");
  // The text after an expansion maps back to its own column: `* uv.x` is at 4:17.
  EXPECT_NE(out.find("-> 0:4:13 fixed\n"), std::string::npos) << out;
  EXPECT_NE(out.find("-> 0:4:17\n"), std::string::npos) << out;
}

TEST(ToolCompileDump, EachStageMarksTheUniformsItsCodeDoesNotRead) {
  // `k` is read until the optimiser drops the dead select; `unread` never is.
  const std::string source =
      "uniform float4 k;\nuniform float4 unread;\nuniform sampler2D t;\n"
      "float4 main(float2 uv : TEXCOORD0) : COLOR {\n"
      "  float4 a = k; if (uv.x > 2) a = 0; a = tex2D(t, uv); return a;\n}\n";
  const struct {
    const char* dump;
    std::vector<std::string> said;
  } cases[] = {
      {"lowered", {"// k c0\n", "// unread unused\n", "// t s0\n"}},
      {"optimised", {"// k c0 unused\n", "// unread unused\n", "// t s0\n"}},
  };
  for (const auto& c : cases) {
    int status = 0;
    const std::string out = compile_output(source, {"--profile", "ps_3_0", "--dump", c.dump}, &status);
    EXPECT_EQ(status, 0) << c.dump;
    for (const std::string& s : c.said) EXPECT_NE(out.find(s), std::string::npos) << c.dump << ": " << s << "\n" << out;
  }
}

TEST(ToolCompileDump, ProfilesTwoListRegistersByTheirOwnNames) {
  const std::string vertex =
      "struct Out { float4 p : POSITION; float4 c : COLOR0; float2 uv : TEXCOORD1; float f : FOG; };\n"
      "Out main(float4 p : POSITION, float4 c : COLOR0, float2 uv : TEXCOORD0) {\n"
      "  Out o; o.p = p; o.c = c; o.uv = uv; o.f = p.x; return o;\n}\n";
  const std::string pixel =
      "uniform sampler2D t;\n"
      "float4 main(float4 c : COLOR0, float2 uv : TEXCOORD1) : COLOR { return tex2D(t, uv) * c; }\n";
  const struct {
    const std::string* source;
    const char* profile;
    std::vector<std::string> said;
    std::vector<std::string> not_said;
  } cases[] = {
      {&vertex, "vs_2_0", {"dcl_position0 v0\n", "mov oPos, v0\n", "mov oD0, v", "mov oT1.xy, v", "mov oFog.x, v0.x\n"},
       {"dcl_color0 o", "dcl_texcoord1 o", " o0"}},
      {&vertex, "vs_3_0", {"dcl_position0 o0\n", "dcl_texcoord1 o"}, {"oPos", "oT1"}},
      {&pixel, "ps_2_0", {"dcl v0\n", "dcl t1.xy\n", "dcl_2d s0\n", "texld r0, t1.xyyy, s0\n", ", v0\n"},
       {"dcl_color0", "dcl_texcoord1"}},
      {&pixel, "ps_3_0", {"dcl_color0 v0\n", "dcl_texcoord1 v1.xy\n"}, {" t1"}},
  };
  for (const auto& c : cases) {
    int status = 0;
    std::string out = compile_output(*c.source, {"--profile", c.profile}, &status);
    EXPECT_EQ(status, 0) << c.profile;
    out = out.substr(out.find("# device program\n"));
    for (const std::string& s : c.said) EXPECT_NE(out.find(s), std::string::npos) << c.profile << ": " << s << "\n" << out;
    for (const std::string& s : c.not_said)
      EXPECT_EQ(out.find(s), std::string::npos) << c.profile << ": " << s << "\n" << out;
  }
}

}  // namespace
