// Scheduling before register allocation: each program below computes, on the reference
// executor, the same bits with the values moved down to their first use as in the
// order lowering gave, and takes no more registers; texture reads in a loop stay in it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "back_end/hand_built_program.h"
#include "cg_test_support.h"
#include "platform/cg/back_end/schedule.h"

namespace {

using cg::Instruction;
using cg::Opcode;
using cg::RegisterType;
using cg::Source;

using hand_built::ins;
using hand_built::reg;

constexpr auto T = RegisterType::kTemp;
constexpr auto C = RegisterType::kConst;
constexpr auto V = RegisterType::kInput;
constexpr auto S = RegisterType::kSampler;
constexpr auto O = RegisterType::kColorOut;

// Built separately because texkill has a source and no destination, while the ins calls below all
// name a destination register.
Instruction texkill(Source s) {
  Instruction in;
  in.op = Opcode::kTexKill;
  in.src[0] = s;
  in.source_count = 1;
  return in;
}

Source relative(Source s) {
  s.relative = true;
  return s;
}

// Each move on a small program built by hand: where an instruction stops is the first
// one that reads what it writes, writes what it reads or writes, or orders it otherwise.
TEST(Schedule, MovesStopAtTheFirstDependence) {
  // Reads z twice in place of w, because the rows using it write r1 with mask 0x7, that is x, y
  // and z; a plain read would touch an r1.w that nothing wrote.
  const std::uint8_t xyzz = d3d9::swizzle_of(0, 1, 2, 2);
  struct Row {
    const char* name;
    std::vector<Instruction> code;
    // The dump of the whole program after the moves, one instruction a line. In the first row
    // texld r0 passes the mul and the add, which touch r1 and r2, and stops above the add to oC0,
    // which reads r0. In the two rows that rewrite part of r0 after the add, the mask decides: 0x1
    // writes x, which the add reads, and 0x8 writes w, which an add limited to xyz does not.
    const char* expected;
  } rows[] = {
      {"a texture read goes down to its use",
       {ins(Opcode::kTexld, T, 0, 0xF, {reg(V, 0), reg(S, 0)}), ins(Opcode::kMul, T, 1, 0xF, {reg(V, 1), reg(C, 0)}),
        ins(Opcode::kAdd, T, 2, 0xF, {reg(T, 1), reg(C, 1)}), ins(Opcode::kAdd, O, 0, 0xF, {reg(T, 0), reg(T, 2)})},
       "mul r1, v1, c0\nadd r2, r1, c1\ntexld r0, v0, s0\nadd oC0, r0, r2\n"},
      {"a write of a component it reads stops it",
       {ins(Opcode::kMov, T, 0, 0xF, {reg(C, 0)}), ins(Opcode::kAdd, T, 1, 0x7, {reg(T, 0), reg(C, 1)}),
        ins(Opcode::kMov, T, 0, 0x1, {reg(C, 2)}), ins(Opcode::kMul, O, 0, 0xF, {reg(T, 1, xyzz), reg(T, 0)})},
       "mov r0, c0\nadd r1.xyz, r0, c1\nmov r0.x, c2\nmul oC0, r1.xyzz, r0\n"},
      {"a write of a component it does not read lets it pass",
       {ins(Opcode::kMov, T, 0, 0xF, {reg(C, 0)}), ins(Opcode::kAdd, T, 1, 0x7, {reg(T, 0), reg(C, 1)}),
        ins(Opcode::kMov, T, 0, 0x8, {reg(C, 2)}), ins(Opcode::kMul, O, 0, 0xF, {reg(T, 1, xyzz), reg(T, 0)})},
       "mov r0, c0\nmov r0.w, c2\nadd r1.xyz, r0, c1\nmul oC0, r1.xyzz, r0\n"},
      {"a texture read stays before a texkill",
       {ins(Opcode::kTexld, T, 0, 0xF, {reg(V, 0), reg(S, 0)}), texkill(reg(V, 1)), ins(Opcode::kMov, O, 0, 0xF, {reg(T, 0)})},
       "texld r0, v0, s0\ntexkill v1\nmov oC0, r0\n"},
      {"arithmetic passes a texkill",
       {ins(Opcode::kMul, T, 0, 0xF, {reg(V, 0), reg(C, 0)}), texkill(reg(V, 1)), ins(Opcode::kMov, O, 0, 0xF, {reg(T, 0)})},
       "texkill v1\nmul r0, v0, c0\nmov oC0, r0\n"},
      {"a read through a0 stays before a0 changes",
       {ins(Opcode::kMov, T, 0, 0xF, {relative(reg(C, 4))}), ins(Opcode::kMova, RegisterType::kAddress, 0, 0x1, {reg(V, 1)}),
        ins(Opcode::kMov, T, 1, 0xF, {relative(reg(C, 4))}), ins(Opcode::kAdd, RegisterType::kOutput, 0, 0xF, {reg(T, 0), reg(T, 1)})},
       "mov r0, c4[a0.x]\nmova a0.x, v1\nmov r1, c4[a0.x]\nadd o0, r0, r1\n"},
  };
  // The expected text belongs to no single policy: either one has to produce the same order from a
  // fresh copy of the row.
  for (const Row& row : rows)
    for (cg::SchedulePolicy policy : {cg::SchedulePolicy::kNeverRaise, cg::SchedulePolicy::kLastReads}) {
      cg::DeviceProgram p;
      p.code = row.code;
      // Set by hand as no lowering ran; 4 covers r0 to r2, the temporaries the rows name.
      p.temp_count = 4;
      cg::schedule(p, policy);
      std::string text;
      for (const Instruction& in : p.code) text += cg::dump_instruction(in) + "\n";
      EXPECT_EQ(text, row.expected) << row.name;
    }
}

// Returns null for a program that does not compile and leaves the judgement to the caller, because
// one test below expects that failure. The listing is handed back in either case.
std::shared_ptr<const cg::CompiledProgram> compile(const std::string& source, CGprofile profile, bool schedule,
                                                    std::string* listing, cg::CompileTrace* trace = nullptr) {
  cg::MemoryIncludeResolver none;
  cg::CompileOptions options;
  options.passes.scheduling = schedule ? cg::BackEndPasses::Scheduling::kAlways : cg::BackEndPasses::Scheduling::kNever;
  cg::CompileOutcome out = cg::compile_program(source, "test.cg", profile, "main", options, &none, trace);
  *listing = out.listing;
  return out.program;
}

// The picture is built at the first call and shared by later runs. An evaluation error fails the
// test but still returns the result, so the comparison after it may report a second failure.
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
  CGprofile profile;
  const char* source;
  // Set where the reads can move far enough apart to shrink the peak. Elsewhere the test asks just
  // that scheduling takes no more registers.
  bool fewer;  // scheduled takes fewer registers than lowering's order
};

// In the first case eight taps are read up front; h, the last one read, is used first, while a
// waits for the return, so lowering's order keeps them alive together. The loop cases mix values
// carried round with values rewritten in the body, where a move must not carry a read past the
// rewrite.
const Case kCases[] = {
    {"taps read up front, combined later", CG_PROFILE_PS_3_0,
     "sampler2D s;\nuniform float4 w;\n"
     "float4 main(float2 t : TEXCOORD0) : COLOR {\n"
     "  float4 a = tex2D(s, t), b = tex2D(s, t + 0.5), c = tex2D(s, t * 2), d = tex2D(s, t.yx);\n"
     "  float4 e = tex2D(s, t + 0.25), f = tex2D(s, -t), g = tex2D(s, t * 3), h = tex2D(s, t - 0.5);\n"
     "  float4 r = h * w.x + g;\n"
     "  r = r * w.y + f.zwxy;\n"
     "  r = r * e.x + d;\n"
     "  r = r * w.z + c * b.y;\n"
     "  return r * w.w + a;\n"
     "}\n",
     true},
    {"taps in a loop body, a value rewritten each iteration", CG_PROFILE_PS_3_0,
     "sampler2D s;\nuniform int count;\nuniform float4 w;\n"
     "float4 main(float2 t : TEXCOORD0) : COLOR {\n"
     "  float4 sum = 0, last = 0;\n"
     "  for (int i = 0; i < count; i++) {\n"
     "    float4 a = tex2D(s, t * i), b = tex2D(s, t + i * 0.5), c = tex2D(s, t.yx * i);\n"
     "    float4 m = w * i;\n"
     "    last = c * m.x + b;\n"
     "    sum += a * last.y;\n"
     "  }\n"
     "  return sum + last;\n"
     "}\n",
     false},
    {"a value read before the loop rewrites it", CG_PROFILE_PS_3_0,
     "sampler2D s;\nuniform int count;\nuniform float4 w;\n"
     "float4 main(float2 t : TEXCOORD0) : COLOR {\n"
     "  float4 sum = w, before = 0, after = 0;\n"
     "  for (int i = 0; i < count; i++) {\n"
     "    before = sum * 0.5;\n"
     "    sum = sum * w + tex2D(s, t * i);\n"
     "    after = sum.wzyx - t.x;\n"
     "  }\n"
     "  return before * 3 + after + sum;\n"
     "}\n",
     false},
    {"a discarded pixel and taps on both sides", CG_PROFILE_PS_3_0,
     "sampler2D s;\nuniform float4 w;\n"
     "float4 main(float2 t : TEXCOORD0, out float depth : DEPTH) : COLOR {\n"
     "  float4 a = tex2D(s, t), b = tex2D(s, t * 2);\n"
     "  float k = w.x * t.x;\n"
     "  if (k < -1) discard;\n"
     "  float4 c = tex2D(s, t + 0.5);\n"
     "  depth = c.x * w.y + k;\n"
     "  return a * b.y + c;\n"
     "}\n",
     false},
    {"outputs written in their order", CG_PROFILE_VS_3_0,
     "uniform float4x4 m;\nuniform float4 w;\n"
     "void main(float4 p : POSITION, float3 n : NORMAL, out float4 hp : POSITION, out float4 c : COLOR0,\n"
     "          out float3 t0 : TEXCOORD0, out float2 t1 : TEXCOORD1) {\n"
     "  float4 q = mul(m, p);\n"
     "  float3 l = normalize(n * w.xyz);\n"
     "  t1 = q.xy * w.w;\n"
     "  hp = q;\n"
     "  c = float4(l, 1) * q.w;\n"
     "  t0 = l * q.z + n;\n"
     "}\n",
     false},
};

TEST(Schedule, ScheduledProgramsComputeWhatLoweringsOrderComputes) {
  const std::vector<cg::EvalInput> pixel_inputs = {{"TEXCOORD0", {0.3f, 0.7f, 0, 0}}};
  const std::vector<cg::EvalInput> vertex_inputs = {{"POSITION", {0.5f, -1.5f, 2, 1}}, {"NORMAL", {0.25f, 0.5f, -1, 0}}};
  std::vector<float> m;
  // Sixteen different entries, from -1.5 up to 0.25 * 15 - 1.5 = 2.25, so that a row or column
  // mixed up in mul(m, p) changes the result.
  for (int i = 0; i < 16; ++i) m.push_back(0.25f * float(i) - 1.5f);
  const std::vector<cg::EvalUniform> uniforms = {{"w", {0.5f, 0.25f, 2, -1}}, {"count", {5}}, {"m", m}};
  for (const Case& c : kCases) {
    std::string listing;
    cg::CompileTrace trace;
    auto scheduled = compile(c.source, c.profile, true, &listing, &trace);
    ASSERT_TRUE(scheduled) << c.name << "\n" << listing;
    auto plain = compile(c.source, c.profile, false, &listing);
    ASSERT_TRUE(plain) << c.name << "\n" << listing;
    if (c.fewer) EXPECT_LT(scheduled->program.temp_count, plain->program.temp_count) << c.name;
    else EXPECT_LE(scheduled->program.temp_count, plain->program.temp_count) << c.name;
    // What a loop reads stays in the loop.
    std::size_t rep = trace.scheduled.find("rep "), end = trace.scheduled.find("endrep");
    // Concerns the programs with a loop, which read their textures in its body. Searching from at
    // + 1 finds the next read. Comparing text positions with the first rep and endrep is enough
    // because these sources have at most one loop.
    if (rep != std::string::npos) {
      for (std::size_t at = trace.scheduled.find("texld"); at != std::string::npos; at = trace.scheduled.find("texld", at + 1))
        EXPECT_TRUE(at > rep && at < end) << c.name << "\n" << trace.scheduled;
    }
    // Keeps the values whose names appear in the program's own parameter list, since one table
    // serves the whole set of cases and a case declares just some of the names.
    std::vector<cg::EvalUniform> given;
    for (const cg::EvalUniform& u : uniforms)
      for (const cg::ProgramParameter& q : scheduled->program.parameters)
        if (q.name == u.name) given.push_back(u);
    const auto& inputs = c.profile == CG_PROFILE_VS_3_0 ? vertex_inputs : pixel_inputs;
    cg::EvalResult want = run_reference(*plain, inputs, given);
    cg::EvalResult got = run_reference(*scheduled, inputs, given);
    ASSERT_EQ(want.outputs.size(), got.outputs.size()) << c.name;
    // In the discard case k is 0.5 * 0.3 = 0.15, not below -1, so the pixel survives and its
    // colour and depth are compared too.
    EXPECT_EQ(want.killed, got.killed) << c.name;
    for (std::size_t o = 0; o < want.outputs.size(); ++o)
      EXPECT_EQ(std::memcmp(want.outputs[o].value.data(), got.outputs[o].value.data(), sizeof(cg_test::Float4)), 0)
          << c.name << ": " << want.outputs[o].semantic;
  }
}

// Forty taps read up front and combined from the last: in lowering's order all forty are
// alive at once, past the profile; each read where it is used, a few registers do.
TEST(Schedule, TapsReadUpFrontFitOnceEachIsReadWhereItIsUsed) {
  const int n = 40;
  std::string source = "sampler2D s;\nfloat4 main(float2 t : TEXCOORD0) : COLOR {\n  float4 v[40];\n";
  source += "  for (int i = 0; i < 40; i++) v[i] = tex2D(s, t * (i + 1));\n";
  source += "  float4 r = 0;\n  for (int j = 39; j >= 0; j--) r = r * 0.5 + v[j];\n  return r;\n}\n";
  std::string listing;
  EXPECT_FALSE(compile(source, CG_PROFILE_PS_3_0, false, &listing));
  // The failure has to be the register limit and not some other error, which is why the listing is
  // searched for its wording.
  EXPECT_NE(listing.find("temporary registers"), std::string::npos) << listing;
  auto p = compile(source, CG_PROFILE_PS_3_0, true, &listing);
  ASSERT_TRUE(p) << listing;
  EXPECT_LE(p->program.temp_count, 4u) << p->program.dump();
  // The test picture: red, green in the top row, blue, white below, wrapping.
  const cg_test::Float4 texels[2][2] = {{{1, 0, 0, 1}, {0, 1, 0, 1}}, {{0, 0, 1, 1}, {1, 1, 1, 1}}};
  // The tap for j reads at t * (j + 1), wrapped to the unit square. For j = 0 that is (0.3, 0.55):
  // floor(0.6) = 0 and floor(1.1) = 1, so column 0 of row 1, blue. For j = 1 it is (0.6, 1.1),
  // wrapped to (0.6, 0.1), so column 1 of row 0, green.
  const float t[2] = {0.3f, 0.55f};
  cg_test::Float4 want{};
  // Runs downward like the shader's second loop, because the order sets the weights: the tap for j
  // ends up scaled by 0.5 to the power j.
  for (int j = n - 1; j >= 0; --j) {
    float u = t[0] * float(j + 1), v = t[1] * float(j + 1);
    int col = static_cast<int>(std::floor((u - std::floor(u)) * 2)) & 1;
    int row = static_cast<int>(std::floor((v - std::floor(v)) * 2)) & 1;
    for (int c = 0; c < 4; ++c) want[c] = want[c] * 0.5f + texels[row][col][c];
  }
  cg_test::Float4 got = cg_test::output(run_reference(*p, {{"TEXCOORD0", {t[0], t[1], 0, 0}}}, {}), "COLOR");
  // A tolerance here, unlike the bit comparisons above, as the expected value comes from C++
  // arithmetic and not from a second run of the program.
  for (int c = 0; c < 4; ++c) EXPECT_NEAR(got[c], want[c], 1e-5f) << c;
}

}  // namespace
