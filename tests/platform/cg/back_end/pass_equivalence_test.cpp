// Each optional back-end pass keeps what a program computes: the program compiled with
// and without it runs on the reference executor to the same bits, on several inputs.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "cg_test_support.h"

namespace {

// Gives an empty string when the file cannot be opened, so an unreadable shader surfaces later as
// a program that does not compile, with no error here.
std::string read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::shared_ptr<const cg::CompiledProgram> compile_with(const std::string& source, CGprofile profile,
                                                         const cg::BackEndPasses& passes) {
  cg::MemoryIncludeResolver none;
  cg::CompileOptions options;
  options.passes = passes;
  cg::CompileOutcome out = cg::compile_program(source, "test.cg", profile, "main", options, &none);
  // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and cannot
  // stand in a function that returns one. The caller must therefore test the pointer before using
  // it.
  EXPECT_TRUE(out.program) << out.listing << source;
  return out.program;
}

TEST(PassEquivalenceTest, FusedMultiplyAddsComputeWhatThePairsDid) {
  const std::string data = std::string(GLIMMER_SOURCE_DIR) + "/data/";
  const std::string inputs = "float4 a : TEXCOORD0, float4 b : TEXCOORD1";
  struct Case {
    const char* name;
    CGprofile profile;
    std::string source;
    bool fuses;  // has a pair to fuse
  } cases[] = {
      {"the shipped pixel program", CG_PROFILE_PS_3_0, read(data + "pixel_shader.cg"), true},
      {"the shipped vertex program", CG_PROFILE_VS_3_0, read(data + "vertex_shader.cg"), false},
      {"products and sums in swizzles, signs and saturates", CG_PROFILE_PS_3_0,
       "uniform float4 u;\nfloat4 main(" + inputs + ") : COLOR {\n"
       "  float4 x = a * b.yzwx + u;\n"
       "  float4 y = u.x * a.wzyx - b * 3;\n"
       "  float4 z = saturate(x * y + 0.5) * u.w - lerp(a, b, u.y);\n"
       "  return z * x.zzzw + dot(a, b) * y - a.x * (b.y * u.z + 1);\n}\n",
       true},
  };
  // The same vector goes to both a and b, so dot(a, b) squares its components: 3e20 squared is
  // 9e40, past the float maximum of about 3.4e38, and the tiny value and the negative zero cover
  // the other end.
  const cg_test::Float4 values[] = {{0.1f, 0.7f, -0.3f, 1}, {-2.5f, 1e-20f, 9, -1}, {3e20f, -0.0f, 0.5f, 7}};
  for (const Case& c : cases) {
    cg::BackEndPasses without;
    without.fuse_multiply_adds = false;
    auto fused = compile_with(c.source, c.profile, {});
    auto pairs = compile_with(c.source, c.profile, without);
    ASSERT_TRUE(fused && pairs) << c.name;
    // Without this strict check, a pass that fused nothing would still satisfy the bit comparison.
    if (c.fuses) {
      EXPECT_LT(fused->program.code.size(), pairs->program.code.size()) << c.name;
    }
    EXPECT_LE(fused->program.code.size(), pairs->program.code.size()) << c.name;
    EXPECT_LE(fused->program.temp_count, pairs->program.temp_count) << c.name;
    for (const cg_test::Float4& v : values) {
      std::vector<cg::EvalInput> in;
      for (const char* semantic : {"POSITION", "NORMAL", "COLOR0", "TEXCOORD0", "TEXCOORD1", "TEXCOORD2", "TEXCOORD3",
                                   "TEXCOORD4"})
        if (cg::takes_input(*fused, semantic)) in.push_back({semantic, v});
      std::vector<cg::EvalUniform> uniforms;
      // Uniforms in constant registers get values and other resources are skipped. The list built
      // from the fused program serves both runs, so that they see the same constants.
      for (const cg::ProgramParameter& uniform : fused->program.parameters) {
        if (uniform.variability != CG_UNIFORM || uniform.resource != CG_C) continue;
        std::vector<float> floats(static_cast<std::size_t>(uniform.register_count * 4));
        // Scaling by position gives the registers of a matrix different contents: for the first
        // vector, float 1 is 0.7 * 2 * 0.25 = 0.35 and float 5 is 0.7 * 6 * 0.25 = 1.05.
        for (std::size_t i = 0; i < floats.size(); ++i) floats[i] = v[i % 4] * float(i + 1) * 0.25f;
        uniforms.push_back({uniform.name, floats});
      }
      cg::EvalResult x = cg_test::run(*fused, in, uniforms), y = cg_test::run(*pairs, in, uniforms);
      ASSERT_EQ(x.outputs.size(), y.outputs.size()) << c.name;
      // Bytes are compared because == would take -0 for 0 and would call two identical NaNs
      // different.
      for (std::size_t o = 0; o < x.outputs.size(); ++o)
        for (int k = 0; k < 4; ++k)
          EXPECT_EQ(std::memcmp(&x.outputs[o].value[k], &y.outputs[o].value[k], sizeof(float)), 0)
              << c.name << " " << x.outputs[o].semantic << " component " << k;
    }
  }
}

}  // namespace
