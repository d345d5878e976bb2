// Long counted loops in a program past the guaranteed instruction slots stay device
// loops; each program must compute what its fully unrolled form computes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "cg_test_support.h"

namespace {

// The two forms differ in this one switch. A failed compile is recorded with EXPECT, as gtest's
// ASSERT cannot be used in a function that returns a value, so the result may be null and callers
// must test it before use.
std::shared_ptr<const cg::CompiledProgram> compile_form(const std::string& source, CGprofile profile,
                                                         bool keep_long_loops) {
  cg::MemoryIncludeResolver none;
  cg::CompileOptions options;
  options.passes.keep_long_loops = keep_long_loops;
  cg::CompileOutcome out = cg::compile_program(source, "test.cg", profile, "main", options, &none);
  EXPECT_TRUE(out.program) << out.listing << source;
  return out.program;
}

// Looks at the opcodes only, wherever they stand in the program.
bool has(const cg::DeviceProgram& p, cg::Opcode op) {
  for (const cg::Instruction& in : p.code)
    if (in.op == op) return true;
  return false;
}

// Both forms are compiled from one source. The size and opcode checks come first, since without
// them two identical unrolled programs would agree and prove nothing about the loop.
TEST(LoopFormTest, LongCountedLoopsStayLoopsAndComputeTheSame) {
  struct Case {
    const char* name;
    CGprofile profile;
    const char* source;
    const char* output;
  } cases[] = {
      {"texture taps at offsets the counter gives", CG_PROFILE_PS_3_0,
       "uniform sampler2D s; uniform float4 k;\n"
       "float4 main(float4 t : TEXCOORD0) : COLOR {\n"
       "  float4 sum = 0;\n"
       "  for (int i = 0; i < 96; i++) {\n"
       "    float a = i * 0.37 + k.x;\n"
       "    float2 at = t.xy + float2(sin(a), cos(a)) * (i * k.y);\n"
       "    sum += tex2D(s, at) * exp2(-i * k.z) + frac(at.xyxy * 3.1);\n"
       "  }\n"
       "  return sum / 96;\n"
       "}\n",
       "COLOR"},
      {"a sum nested in a loop, in a vertex program", CG_PROFILE_VS_3_0,
       "uniform float4 k;\n"
       "float4 main(float4 p : POSITION, out float4 c : TEXCOORD0) : POSITION {\n"
       "  c = 0;\n"
       "  for (int i = 0; i < 40; i++)\n"
       "    for (int j = 0; j < 8; j++) c += pow(abs(p.zwxy) + 0.5, j * 0.25) * sin(i + p * k);\n"
       "  return p;\n"
       "}\n",
       "TEXCOORD0"},
  };
  // The points include negative components and all zeros, so pow, sin and frac meet more than
  // small positive arguments.
  const cg_test::Float4 inputs[] = {{0.1f, 0.7f, 0.3f, 1}, {-2.5f, 0.25f, 9, -1}, {0, 0, 0, 0}};
  for (const Case& c : cases) {
    auto looped = compile_form(c.source, c.profile, true);
    auto unrolled = compile_form(c.source, c.profile, false);
    ASSERT_TRUE(looped && unrolled) << c.name;
    // The bodies are copied 96 times in the first case and 40 * 8 = 320 times in the second, which
    // takes the unrolled code past 512 instructions.
    EXPECT_GT(unrolled->program.code.size(), 512u) << c.name;
    EXPECT_LE(looped->program.code.size(), 512u) << c.name;
    EXPECT_TRUE(has(looped->program, cg::Opcode::kRep)) << c.name;
    EXPECT_FALSE(has(unrolled->program, cg::Opcode::kRep)) << c.name;
    // The name must match the semantic on main's parameter in the case's source.
    const char* input = c.profile == CG_PROFILE_PS_3_0 ? "TEXCOORD0" : "POSITION";
    for (const cg_test::Float4& in : inputs) {
      std::vector<cg::EvalUniform> uniforms = {{"k", {0.5f, 0.01f, 0.03f, 1.5f}}};
      cg_test::Float4 a = cg_test::output(cg_test::run(*looped, {{input, in}}, uniforms), c.output);
      cg_test::Float4 b = cg_test::output(cg_test::run(*unrolled, {{input, in}}, uniforms), c.output);
      // The comparison is of bits, with no tolerance: the looped form has to round as the unrolled
      // one does, and even a zero of the other sign fails.
      for (int i = 0; i < 4; ++i) EXPECT_EQ(std::memcmp(&a[i], &b[i], sizeof a[i]), 0)
          << c.name << " component " << i << ": looped " << a[i] << ", unrolled " << b[i];
    }
  }
}

}  // namespace

namespace {

// A return taken before a counted loop guards the loop's body but is no exit of it, so
// the loop still unrolls (it had become a device loop after 64 copies).
TEST(LoopFormTest, AnEarlyReturnLeavesALaterLoopUnrolled) {
  const char* source =
      "float4 main(float4 t : TEXCOORD0) : COLOR {\n"
      "  if (t.x < 0) return float4(1, 2, 3, 4);\n"
      "  float s = 0;\n"
      "  for (int i = 0; i < 100; i++) s += t.y * i;\n"
      "  return float4(s, t.y, 0, 1);\n"
      "}\n";
  // Long loops may be kept here, so the missing rep below comes from the compiler's choice and not
  // from the option.
  auto program = compile_form(source, CG_PROFILE_PS_3_0, true);
  ASSERT_TRUE(program);
  EXPECT_FALSE(has(program->program, cg::Opcode::kRep)) << program->program.dump();
  struct Run {
    cg_test::Float4 t, expected;
  } runs[] = {{{-1, 2, 0, 0}, {1, 2, 3, 4}}, {{1, 0.5f, 0, 0}, {2475, 0.5f, 0, 1}}};
  for (const Run& r : runs) {
    cg_test::Float4 got = cg_test::output(cg_test::run(*program, {{"TEXCOORD0", r.t}}), "COLOR");
    for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(got[i], r.expected[i]) << "t.x " << r.t[0] << " component " << i;
  }
}

}  // namespace
