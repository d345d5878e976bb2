// Temporaries sharing registers lane by lane: each program below computes, on the
// reference executor, the same bits as with a register of its own for every temporary,
// and takes no more registers than its components' overlapping lives need.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "cg_test_support.h"

namespace {

std::shared_ptr<const cg::CompiledProgram> compile(const std::string& source, bool share, std::string* listing) {
  cg::MemoryIncludeResolver none;
  cg::CompileOptions options;
  options.passes.share_registers = share;
  options.passes.scheduling = cg::BackEndPasses::Scheduling::kNever;
  cg::CompileOutcome out = cg::compile_program(source, "test.cg", CG_PROFILE_PS_3_0, "main", options, &none);
  *listing = out.listing;
  return out.program;
}

cg::EvalResult run_reference(const cg::CompiledProgram& program, const std::vector<cg::EvalInput>& inputs,
                             const std::vector<cg::EvalUniform>& uniforms) {
  static const cg_test::TestPicture picture;
  cg::EvalResult result;
  std::string error;
  EXPECT_TRUE(cg::evaluate_program(program, inputs, uniforms, &picture, &result, &error, d3d9::ExecutionPath::kReference))
      << error;
  return result;
}

struct Case {
  const char* name;
  const char* source;
  unsigned registers;  // at most, shared
};

// Shapes third-party passes have: taps read up front and combined later, values each
// loop iteration rewrites before reading, wide values whose components die apart.
const Case kCases[] = {
    {"components of wide values die apart",
     "uniform float4 k[4];\n"
     "float4 main(float4 t : TEXCOORD0) : COLOR {\n"
     "  float4 a = t * k[0] + k[1], b = t.yzwx * k[1] - k[2], c = t.zwxy * k[2] + k[3], d = t.wxyz * k[3] - t;\n"
     "  float s1 = a.x * b.x + t.x, s2 = c.x * d.x - t.y, s3 = a.y * c.y, s4 = b.y * d.y;\n"
     "  float4 g = float4(s1 + s2, s3 * s4, s1 - s3, s2 * s4);\n"
     "  return g * float4(a.z * b.z, c.w * d.w, a.w * c.z, b.w * d.z);\n"
     "}\n",
     8},
    {"taps read up front, combined later",
     "sampler2D s;\nuniform float4 w;\n"
     "float4 main(float2 t : TEXCOORD0) : COLOR {\n"
     "  float4 a = tex2D(s, t), b = tex2D(s, t + 0.5), c = tex2D(s, t * 2), d = tex2D(s, t.yx);\n"
     "  float4 e = tex2D(s, t + 0.25), f = tex2D(s, -t);\n"
     "  float4 r = a * w.x;\n"
     "  r = r * b.w + c * w.y;\n"
     "  r.xy = r.xy * d.zw + e.xy;\n"
     "  return r + f * w.z + a.yzwx;\n"
     "}\n",
     7},
    // Each iteration writes a and b before reading them; only sum is carried round.
    // Held through the whole loop, the values read after it took 9 registers.
    {"values each iteration writes before reading them",
     "uniform int count;\n"
     "uniform float4 k;\n"
     "float4 main(float4 t : TEXCOORD0) : COLOR {\n"
     "  float4 sum = 0, a = 0, b = 0;\n"
     "  for (int i = 0; i < count; i++) {\n"
     "    float4 u = t * i + k;\n"
     "    a = u * u + sum;\n"
     "    b = a * t - u;\n"
     "    sum += b.yzwx;\n"
     "  }\n"
     "  return a * b + sum;\n"
     "}\n",
     7},
    {"a value carried around the loop and one rewritten after its read",
     "uniform int count;\nuniform float4 k;\n"
     "float4 main(float4 t : TEXCOORD0) : COLOR {\n"
     "  float4 carried = t, other = k;\n"
     "  for (int i = 0; i < count; i++) {\n"
     "    float4 old = carried;\n"
     "    carried = carried * 0.5 + other;\n"
     "    if (carried.x > 2) break;\n"
     "    other = old.yzwx - k;\n"
     "  }\n"
     "  return carried + other;\n"
     "}\n",
     7},
};

TEST(RegisterAllocation, SharedRegistersComputeWhatOwnRegistersCompute) {
  const std::vector<cg::EvalInput> inputs = {{"TEXCOORD0", {0.3f, 0.7f, -1.25f, 2.5f}}};
  const std::vector<cg::EvalUniform> uniforms = {{"k", {1.5f, -0.5f, 0.25f, 3, 2, 0.125f, -4, 1, 0.75f, 5, -2, 0.5f, 6, -1, 2, 0.25f}},
                                                 {"w", {0.5f, 0.25f, 2, -1}},
                                                 {"count", {5}}};
  for (const Case& c : kCases) {
    std::string listing;
    auto shared = compile(c.source, true, &listing);
    ASSERT_TRUE(shared) << c.name << "\n" << listing;
    auto own = compile(c.source, false, &listing);
    ASSERT_TRUE(own) << c.name << "\n" << listing;
    EXPECT_LE(shared->program.temp_count, c.registers) << c.name << "\n" << shared->program.dump();
    EXPECT_LT(shared->program.temp_count, own->program.temp_count) << c.name;
    std::vector<cg::EvalUniform> given;
    for (const cg::EvalUniform& u : uniforms)
      for (const cg::ProgramParameter& q : shared->program.parameters)
        if (q.name == u.name) given.push_back(q.name == "k" && q.array_size == 0 ? cg::EvalUniform{"k", {1.5f, -0.5f, 0.25f, 3}} : u);
    cg_test::Float4 want = cg_test::output(run_reference(*own, inputs, given), "COLOR");
    cg_test::Float4 got = cg_test::output(run_reference(*shared, inputs, given), "COLOR");
    EXPECT_EQ(std::memcmp(want.data(), got.data(), sizeof want), 0)
        << c.name << ": " << got[0] << " " << got[1] << " " << got[2] << " " << got[3] << ", own registers give "
        << want[0] << " " << want[1] << " " << want[2] << " " << want[3];
  }
}

}  // namespace
