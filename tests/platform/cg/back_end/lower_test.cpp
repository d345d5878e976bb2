// The back end between the checked tree and the device's tokens: each optimiser rewrite
// on a small program built by hand, and the limits of the profiles as diagnostics.
#include <gtest/gtest.h>

#include <string>

#include "back_end/hand_built_program.h"
#include "cg_test_support.h"
#include "platform/cg/back_end/optimise.h"

namespace {

using cg::DeviceProgram;
using cg::Instruction;
using cg::Opcode;
using cg::RegisterType;
using cg::Source;

using hand_built::ins;
using hand_built::reg;

constexpr auto T = RegisterType::kTemp;
constexpr auto C = RegisterType::kConst;
constexpr auto V = RegisterType::kInput;
constexpr auto O = RegisterType::kOutput;

// The literal pool starts empty, so a test that names literals fills it afterwards. The programs
// here use no temporary above r5, which the default count of 8 covers.
DeviceProgram program(std::vector<Instruction> code, std::uint32_t temps = 8) {
  DeviceProgram p;
  p.code = std::move(code);
  p.temp_count = temps;
  return p;
}

// The code as text, one instruction a line, for comparing a pass's result.
std::string text(const DeviceProgram& p) {
  std::string out;
  for (const Instruction& in : p.code) out += cg::dump_instruction(in) + "\n";
  return out;
}

// The add has two literal sources and can be evaluated; the mul has one literal and one input and
// must stay.
TEST(OptimiseTest, FoldConstantsEvaluatesKnownSources) {
  DeviceProgram p = program({ins(Opcode::kAdd, T, 0, 0xF, {reg(cg::kLiteral, 0), reg(cg::kLiteral, 1)}),
                             ins(Opcode::kMul, T, 1, 0x3, {reg(cg::kLiteral, 0, cg::replicate_swizzle(3)), reg(V, 0)}),
                             ins(Opcode::kMov, O, 0, 0xF, {reg(T, 0)})});
  p.literal_pool = {{1, 2, 3, 4}, {0.5f, 0.5f, 0.5f, 0.5f}};
  EXPECT_TRUE(cg::fold_constants(p));
  ASSERT_EQ(p.code[0].op, Opcode::kMov);
  // The folded value is found through the mov's own source index, so the test does not depend on
  // where in the pool the pass puts it. Component x is 1 + 0.5 = 1.5.
  EXPECT_EQ(p.literal_pool[p.code[0].src[0].index], (std::array<float, 4>{1.5f, 2.5f, 3.5f, 4.5f}));
  EXPECT_EQ(p.code[1].op, Opcode::kMul) << "an input is not known";
  // The pass returns whether it changed anything, so false on a second run shows that it settles.
  EXPECT_FALSE(cg::fold_constants(p)) << "a folded mov is already as simple as it gets";
}

// The mov makes r0.x equal to -v0.y. Reading r0.x plainly therefore becomes -v0.y, while reading
// it through abs becomes abs(v0).y: the sign inside the absolute value drops out.
TEST(OptimiseTest, PropagateCopiesComposesSwizzlesAndModifiers) {
  Source negated = reg(V, 0, d3d9::swizzle_of(1, 0, 2, 3));
  negated.negate = true;
  Source abs_use = reg(T, 0, cg::replicate_swizzle(0));
  abs_use.absolute = true;
  DeviceProgram p = program({ins(Opcode::kMov, T, 0, 0xF, {negated}),
                             ins(Opcode::kAdd, O, 0, 0xF, {reg(T, 0, cg::replicate_swizzle(0)), abs_use})});
  EXPECT_TRUE(cg::propagate_copies(p));
  EXPECT_EQ(cg::dump_instruction(p.code[1]), "add o0, -v0.y, abs(v0).y");
}

// The copy in r1 holds the value r0 had before its x was overwritten, and the add needs both the
// old and the new one.
TEST(OptimiseTest, PropagateCopiesKeepsAMovWhoseSourceChangesLater) {
  DeviceProgram p = program({ins(Opcode::kMov, T, 0, 0xF, {reg(C, 0)}),
                             ins(Opcode::kMov, T, 1, 0xF, {reg(T, 0)}),
                             ins(Opcode::kMov, T, 0, 0x1, {reg(C, 1)}),
                             ins(Opcode::kAdd, O, 0, 0xF, {reg(T, 1), reg(T, 0)})});
  std::string before = text(p);
  cg::propagate_copies(p);
  // t1 may not become t0: t0.x is rewritten between the copy and the use.
  EXPECT_EQ(cg::dump_instruction(p.code[3]).substr(0, 12), "add o0, r1, ");
}

// The add reads r0.x, which came from c0.x, and r0.y, which came from c1.y. Putting either
// constant in place of r0 would take one component from the wrong register.
TEST(OptimiseTest, PropagateCopiesLeavesComponentsTheMovDidNotWrite) {
  DeviceProgram p = program({ins(Opcode::kMov, T, 0, 0x1, {reg(C, 0)}),
                             ins(Opcode::kMov, T, 0, 0x2, {reg(C, 1)}),
                             ins(Opcode::kAdd, O, 0, 0x3, {reg(T, 0), reg(T, 0)})});
  EXPECT_FALSE(cg::propagate_copies(p)) << "t0 has two writers, neither alone gives .xy";
}

TEST(OptimiseTest, EliminateDeadCodeByComponent) {
  DeviceProgram p = program({ins(Opcode::kMov, T, 0, 0x1, {reg(C, 0)}),
                             ins(Opcode::kMov, T, 0, 0x2, {reg(C, 1)}),  // .y never read
                             ins(Opcode::kMul, T, 1, 0xF, {reg(C, 2), reg(C, 3)}),  // never read
                             ins(Opcode::kMov, O, 0, 0x1, {reg(T, 0, cg::replicate_swizzle(0))})});
  // Built field by field because ins() asks for a destination, and texkill has none to give.
  Instruction kill;
  kill.op = Opcode::kTexKill;
  kill.src[0] = reg(V, 1);
  kill.source_count = 1;
  p.code.insert(p.code.begin(), kill);
  // The pass works back from what is read: o0.x needs r0.x, so the first mov stays, while the
  // write to r0.y and the whole mul go. The texkill writes no register, yet it must stay because
  // it can discard the pixel.
  EXPECT_TRUE(cg::eliminate_dead_code(p));
  EXPECT_EQ(text(p), "texkill v1\nmov r0.x, c0\nmov o0.x, r0.x\n");
}

// Liveness follows the instruction table's reads: texkill tests x, y and z only, a matrix
// product reads every row of its second source, lit's z reads x, y and w whatever its mask;
// what is left unread is not written.
TEST(OptimiseTest, EliminateDeadCodeKeepsWhatEachInstructionReads) {
  Instruction kill;
  // This one reads r0 with the identity swizzle, so only the instruction's own rule can tell the
  // pass that w is not needed.
  kill.op = Opcode::kTexKill;
  kill.src[0] = reg(T, 0);
  kill.source_count = 1;
  struct Case {
    const char* name;
    std::vector<Instruction> code;
    const char* expected;
  } cases[] = {
      {"texkill ignores w",
       {ins(Opcode::kMov, T, 0, 0x7, {reg(C, 0)}), ins(Opcode::kMov, T, 0, 0x8, {reg(C, 1)}), kill},
       "mov r0.xyz, c0\ntexkill r0\n"},
      {"m4x4 reads four rows",
       {ins(Opcode::kMov, T, 1, 0xF, {reg(C, 0)}), ins(Opcode::kMov, T, 2, 0xF, {reg(C, 1)}),
        ins(Opcode::kMov, T, 3, 0xF, {reg(C, 2)}), ins(Opcode::kMov, T, 4, 0xF, {reg(C, 3)}),
        ins(Opcode::kMov, T, 5, 0xF, {reg(C, 4)}), ins(Opcode::kM4x4, O, 0, 0xF, {reg(V, 0), reg(T, 1)})},
       "mov r1, c0\nmov r2, c1\nmov r3, c2\nmov r4, c3\nm4x4 o0, v0, r1\n"},
      {"m3x2 reads two rows of xyz",
       {ins(Opcode::kMov, T, 1, 0xF, {reg(C, 0)}), ins(Opcode::kMov, T, 2, 0x7, {reg(C, 1)}),
        ins(Opcode::kMov, T, 2, 0x8, {reg(C, 2)}), ins(Opcode::kMov, T, 3, 0xF, {reg(C, 3)}),
        ins(Opcode::kM3x2, O, 0, 0x3, {reg(V, 0), reg(T, 1)})},
       "mov r1.xyz, c0\nmov r2.xyz, c1\nm3x2 o0.xy, v0, r1\n"},
      {"a mask keeps only what is read, except a texture read's",
       {ins(Opcode::kMad, T, 0, 0xF, {reg(C, 0), reg(C, 1), reg(V, 0)}),
        ins(Opcode::kTexld, T, 1, 0xF, {reg(V, 1), reg(RegisterType::kSampler, 0)}),
        ins(Opcode::kDp3, O, 0, 0x1, {reg(T, 0), reg(T, 1)})},
       "mad r0.xyz, c0, c1, v0\ntexld r1, v1, s0\ndp3 o0.x, r0, r1\n"},
      {"lit's z reads w",
       {ins(Opcode::kMov, T, 0, 0x8, {reg(C, 0)}), ins(Opcode::kMov, T, 0, 0x4, {reg(C, 1)}),
        ins(Opcode::kLit, O, 0, 0x4, {reg(T, 0)})},
       "mov r0.w, c0\nlit o0.z, r0\n"},
  };
  // In the matrix cases the second source names only the first row. For m4x4 that is r1, with r2
  // to r4 following, so the mov to r5 goes. For m3x2 the rows are r1 and r2, so r3 goes and the
  // mask on r1 narrows from xyzw to xyz.
  for (Case& c : cases) {
    DeviceProgram p = program(c.code);
    cg::eliminate_dead_code(p);
    EXPECT_EQ(text(p), c.expected) << c.name;
  }
}

// A value computed into a temporary and then only moved is computed straight into the mov's
// destination, and the mov disappears. The writer also takes over the mov's mask: dp4 wrote r1.x,
// and ends up writing o1.yz.
TEST(OptimiseTest, CoalesceMovesWritesTheResultWhereItGoes) {
  DeviceProgram p = program({ins(Opcode::kAdd, T, 0, 0xF, {reg(C, 0), reg(C, 1)}),
                             ins(Opcode::kDp4, T, 1, 0x1, {reg(C, 2), reg(V, 0)}),
                             ins(Opcode::kMov, O, 0, 0xF, {reg(T, 0)}),
                             ins(Opcode::kMov, O, 1, 0x6, {reg(T, 1, cg::replicate_swizzle(0))})});
  EXPECT_TRUE(cg::coalesce_moves(p));
  // dp4 gives its value in every component, so any mask may take it.
  EXPECT_EQ(text(p), "add o0, c0, c1\ndp4 o1.yz, c2, v0\n");
}

// Two dp4 instructions build r0.xy between them, and one mov copies both components. The rewrite
// has to rename both writers or neither, as renaming one would leave the other's component behind
// in r0.
TEST(OptimiseTest, CoalesceMovesTakesAValueBuiltBySeveralWriters) {
  DeviceProgram p = program({ins(Opcode::kDp4, T, 0, 0x1, {reg(C, 0), reg(V, 0)}),
                             ins(Opcode::kDp4, T, 0, 0x2, {reg(C, 1), reg(V, 0)}),
                             ins(Opcode::kMov, O, 0, 0x3, {reg(T, 0)})});
  EXPECT_TRUE(cg::coalesce_moves(p));
  EXPECT_EQ(text(p), "dp4 o0.x, c0, v0\ndp4 o0.y, c1, v0\n");
  // A second writer that reads the target would see the first writer's result there.
  DeviceProgram q = program({ins(Opcode::kMov, T, 0, 0x1, {reg(C, 0)}),
                             ins(Opcode::kAdd, T, 0, 0x2, {reg(O, 0, cg::replicate_swizzle(0)), reg(C, 1)}),
                             ins(Opcode::kMov, O, 0, 0x3, {reg(T, 0)})});
  // With r0 renamed to o0, the first mov would put c0.x in o0.x, and the add would then read that
  // instead of the value o0.x held before.
  EXPECT_FALSE(cg::coalesce_moves(q));
}

// Writing the sum straight into r2 would destroy the old r2 before the second instruction has
// copied it to r1, and o0 would receive the sum instead of that old value.
TEST(OptimiseTest, CoalesceMovesStopsWhenTheTargetIsUsedBetween) {
  DeviceProgram p = program({ins(Opcode::kAdd, T, 0, 0xF, {reg(C, 0), reg(C, 1)}),
                             ins(Opcode::kMov, T, 1, 0xF, {reg(T, 2)}),
                             ins(Opcode::kMov, T, 2, 0xF, {reg(T, 0)}),
                             ins(Opcode::kMov, O, 0, 0xF, {reg(T, 1)})});
  std::string before = text(p);
  cg::coalesce_moves(p);
  // Only the add is looked for. The rest may change, as the copy through r1 into o0 is a separate
  // candidate.
  EXPECT_NE(text(p).find("add r0, c0, c1"), std::string::npos) << "r2 is read before the copy into it";
}

// The mul gives r0.x = v0.x * c0.z and r0.y = v0.y * c0.w, and the add reads -r0.yx. So o0.x is
// v1.x - v0.y * c0.w, which is what the mad must compute.
TEST(OptimiseTest, FuseMultiplyAddsTakesAProductReadOnceByAnAdd) {
  Source negated_yx = reg(T, 0, cg::swizzle_of(1, 0, 0, 0));
  negated_yx.negate = true;
  DeviceProgram p = program({ins(Opcode::kMul, T, 0, 0x3, {reg(V, 0), reg(C, 0, cg::swizzle_of(2, 3, 0, 0))}),
                             ins(Opcode::kAdd, O, 0, 0x3, {reg(V, 1), negated_yx})});
  EXPECT_TRUE(cg::fuse_multiply_adds(p));
  // The use's swizzle is composed with the one already on the factor: c0 had zwxx, and reading
  // that through yxxx gives wzzz. The sign goes on one factor only, since on both it would cancel.
  // The addend becomes the third source although it stood first in the add.
  EXPECT_EQ(text(p), "mad o0.xy, -v0.yxxx, c0.wzzz, v1\n") << "the swizzle and the sign move onto the factors";

  // Each program breaks one condition of the rewrite. If r1 is overwritten first, a mad standing
  // at the add would multiply the new r1. In r0 + r0 a single mad absorbs one use and still needs
  // the product for the other. A max has no addend to fuse with.
  struct Blocked {
    const char* why;
    DeviceProgram p;
  } blocked[] = {
      {"a factor is rewritten before the add",
       program({ins(Opcode::kMul, T, 0, 0xF, {reg(T, 1), reg(C, 0)}), ins(Opcode::kMov, T, 1, 0xF, {reg(C, 1)}),
                ins(Opcode::kAdd, O, 0, 0xF, {reg(T, 0), reg(T, 1)})})},
      {"the product is read twice",
       program({ins(Opcode::kMul, T, 0, 0xF, {reg(V, 0), reg(C, 0)}), ins(Opcode::kAdd, O, 0, 0xF, {reg(T, 0), reg(T, 0)})})},
      {"the product is read by something else",
       program({ins(Opcode::kMul, T, 0, 0xF, {reg(V, 0), reg(C, 0)}), ins(Opcode::kMax, O, 0, 0xF, {reg(T, 0), reg(V, 1)})})},
      {"the product saturates",
       [] {
         DeviceProgram q = program({ins(Opcode::kMul, T, 0, 0xF, {reg(V, 0), reg(C, 0)}),
                                    ins(Opcode::kAdd, O, 0, 0xF, {reg(T, 0), reg(V, 1)})});
         // A saturated product is clamped before the addition, whereas a saturating mad clamps
         // after it. With a product of 2 and an addend of -1 the first way gives 1 - 1 = 0, the
         // second 2 - 1 = 1.
         q.code[0].dst.saturate = true;
         return q;
       }()},
  };
  for (Blocked& b : blocked) EXPECT_FALSE(cg::fuse_multiply_adds(b.p)) << b.why << "\n" << text(b.p);
}

// Numbers the optimiser must keep: the shipped pair stays small enough for the frame.
TEST(LowerTest, ProgramsOfTheShaderContractStaySmall) {
  const char* vertex = R"(
    struct VertexIn { float3 position : POSITION; float3 normal : NORMAL; float4 color : COLOR0; float2 texcoord : TEXCOORD0; };
    struct VertexOut { float4 position : POSITION; float4 color : COLOR0; float2 texcoord : TEXCOORD0;
                       float3 normal : TEXCOORD1; float3 toEye : TEXCOORD2; float3 toLight : TEXCOORD3; float3 reflection : TEXCOORD4; };
    VertexOut main(VertexIn IN, uniform float4x4 worldViewProj, uniform float4x4 worldViewInv,
                   uniform float4 eyePosition, uniform float4 lightVector) {
      VertexOut OUT;
      OUT.position = mul(worldViewProj, float4(IN.position, 1.0));
      OUT.color = IN.color;
      OUT.texcoord = IN.texcoord;
      OUT.normal = IN.normal;
      float3 eye = mul(float4(eyePosition.xyz, 1.0), worldViewInv).xyz;
      OUT.toEye = eye - IN.position;
      OUT.toLight = normalize(mul(float4(lightVector.xyz, 0.0), worldViewInv).xyz);
      float3 reflected = reflect(-OUT.toEye, IN.normal);
      OUT.reflection = mul(worldViewInv, float4(reflected, 0.0)).xyz;
      return OUT;
    })";
  auto p = cg_test::compile(vertex, CG_PROFILE_VS_3_0);
  ASSERT_TRUE(p);
  // This bound and the next are ceilings, so an optimiser that does better still passes; the
  // literal count below is exact.
  EXPECT_LE(p->program.code.size(), 34u) << p->program.dump();
  EXPECT_LE(p->program.temp_count, 4u) << p->program.dump();
  // The -2 stands nowhere in the source. It comes from reflect, which computes i - 2 * dot(n, i) *
  // n. The three numbers fit in the four components of a single register.
  EXPECT_EQ(p->program.literals.size(), 1u) << "1, 0 and -2 share one def register\n" << p->program.dump();
}

struct ErrorCase {
  const char* name;
  CGprofile profile;
  const char* source;
  // Counted from 1 by the line breaks in source, so adding or removing a \n there means changing
  // this number too.
  int line;
  // A piece of the message that must appear in the listing, which keeps the case from passing on
  // some other error at the same line.
  const char* fragment;
};

// Several cases rest on simple sums. A float4x4 at c0 fills c0 to c3, so k at c2 falls inside it.
// Five arrays of 16 matrices need 5 * 16 * 4 = 320 registers, past the 256 of vs_3_0. A hundred
// unrolled steps of s * s + t exceed the 64 arithmetic slots of ps_2_0 even at one mad each.
const ErrorCase kErrors[] = {
    {"loop with a data-dependent bound where the profile has no loops", CG_PROFILE_PS_2_0,
     "float4 main(float4 t : TEXCOORD0) : COLOR {\n  float x = t.x;\n  while (x > 0)\n    x -= 1;\n  return x;\n}\n", 3,
     "not known at compile time"},
    {"loop past the unroll limit", CG_PROFILE_VS_3_0,
     "float4 main(float4 p : POSITION) : POSITION {\n  float s = 0;\n  for (int i = 0; i < 4097; i++) s += p.x;\n  return s;\n}\n",
     3, "more than 4096"},
    {"too many samplers", CG_PROFILE_VS_3_0,
     "sampler2D a, b, c, d, e;\nfloat4 main(float4 p : POSITION) : POSITION {\n"
     "  return tex2Dlod(a, p) + tex2Dlod(b, p) + tex2Dlod(c, p) + tex2Dlod(d, p) + tex2Dlod(e, p);\n}\n", 2,
     "uses 5 samplers, more than the 4 of the vs_3_0 profile"},
    {"overlapping placements", CG_PROFILE_VS_3_0,
     "float4x4 m : register(c0);\nfloat4 k : register(c2);\nfloat4 main(float4 p : POSITION) : POSITION { return mul(m, p) + k; }\n",
     3, "overlaps"},
    {"enormous local array", CG_PROFILE_PS_3_0,
     "float4 main(float4 t : TEXCOORD0) : COLOR {\n  float4 big[2000];\n  big[3] = t;\n  return big[3];\n}\n", 2,
     "more components"},
    {"uniforms together past the constant registers", CG_PROFILE_VS_3_0,
     "float4x4 a[16], b[16], c[16], d[16], e[16];\nfloat4 main(float4 p : POSITION) : POSITION {\n"
     "  return mul(a[1], p) + mul(b[2], p) + mul(c[3], p) + mul(d[4], p) + mul(e[5], p);\n}\n",
     2, "constant registers"},
    {"bitwise operators on run-time values", CG_PROFILE_PS_3_0,
     "float4 main(float4 t : TEXCOORD0) : COLOR {\n  int i = (int)t.x;\n  return i & 3;\n}\n", 3, "integer operations"},
    {"vertex program without a position", CG_PROFILE_VS_3_0,
     "float4 main(float4 p : POSITION) : COLOR0 { return p; }\n", 1, "POSITION"},
    {"ps_2_0 instruction slots", CG_PROFILE_PS_2_0,
     "float4 main(float4 t : TEXCOORD0) : COLOR {\n  float4 s = t;\n  for (int i = 0; i < 100; i++) s = s * s + t;\n  return s;\n}\n", 1,
     "slots"},
};

TEST(LowerTest, ProfileLimitsAreDiagnosed) {
  for (const ErrorCase& c : kErrors) {
    // Declared inside the loop so that a message from an earlier case cannot satisfy the searches
    // below.
    std::string listing;
    auto p = cg_test::compile(c.source, c.profile, &listing);
    EXPECT_FALSE(p) << c.name;
    // The text stops at the C that begins the error code, so the line is pinned but the code's
    // number is not.
    std::string where = "test.cg(" + std::to_string(c.line) + ") : error C";
    EXPECT_NE(listing.find(where), std::string::npos) << c.name << "\n" << listing;
    EXPECT_NE(listing.find(c.fragment), std::string::npos) << c.name << "\n" << listing;
  }
}

// Each limit beside the case just inside it.
TEST(LowerTest, LimitsInPairs) {
  std::string listing;
  // The limit counts passes of the loop: 4096 is still accepted, and 4097 is refused among the
  // errors above.
  EXPECT_TRUE(cg_test::compile("float4 main(float4 p : POSITION) : POSITION {\n  float s = 0;\n"
                               "  for (int i = 0; i < 4096; i++) s += p.x;\n  return s;\n}\n",
                               CG_PROFILE_VS_3_0, &listing))
      << listing;
  // Partner of the five-sampler error: four is the most the profile takes.
  EXPECT_TRUE(cg_test::compile("sampler2D a, b, c, d;\nfloat4 main(float4 p : POSITION) : POSITION {\n"
                               "  return tex2Dlod(a, p) + tex2Dlod(b, p) + tex2Dlod(c, p) + tex2Dlod(d, p);\n}\n",
                               CG_PROFILE_VS_3_0, &listing))
      << listing;

  // Temporaries: n texture reads summed in the reverse order, then again in order, so all
  // n are alive at the turn wherever each read is placed; with the sum, 32 registers.
  auto reads = [](int n) {
    // Writes a shader that reads the texture n times into an array and then sums the array twice.
    std::string s = "sampler2D s;\nfloat4 main(float2 t : TEXCOORD0) : COLOR {\n  float4 v[" + std::to_string(n) + "];\n";
    // The factor i + 1 gives every read its own coordinate, t, 2t, 3t and so on, so no two reads
    // can be merged and save a register.
    s += "  for (int i = 0; i < " + std::to_string(n) + "; i++) v[i] = tex2D(s, t * (i + 1));\n";
    s += "  float4 r = 0;\n  for (int j = " + std::to_string(n - 1) + "; j >= 0; j--) r = r * 0.5 + v[j];\n";
    // This second pass is what keeps the values alive. Without it, the reads could be placed one
    // by one beside their use in the loop above, and few registers would do.
    s += "  for (int k = 0; k < " + std::to_string(n) + "; k++) r = r * 0.25 + v[k];\n";
    return s + "  return r;\n}\n";
  };
  // 31 values and the running sum r make 32 registers, which just fits; one read more needs 33.
  EXPECT_TRUE(cg_test::compile(reads(31), CG_PROFILE_PS_3_0, &listing)) << listing;
  EXPECT_FALSE(cg_test::compile(reads(32), CG_PROFILE_PS_3_0, &listing));
  // Compilation could fail for other reasons, so the message has to name the registers.
  EXPECT_NE(listing.find("temporary registers"), std::string::npos) << listing;
}

TEST(LowerTest, DataDependentLoopsBecomeDeviceLoops) {
  // The bound is a uniform, unknown at compile time, so this loop cannot be unrolled.
  const char* source = R"(
    uniform sampler2D s;
    uniform int count;
    float4 main(float2 t : TEXCOORD0) : COLOR {
      float4 sum = 0;
      for (int i = 0; i < count; i++) sum += tex2Dlod(s, float4(t * i, 0, 0));
      return sum;
    })";
  std::string listing;
  auto p = cg_test::compile(source, CG_PROFILE_PS_3_0, &listing);
  ASSERT_TRUE(p) << listing;
  std::string text = p->program.dump();
  EXPECT_NE(text.find("rep i0"), std::string::npos) << text;
  // The device repeats a fixed number of times taken from an integer register, so i0 holds 255 and
  // the test i < count has to leave the loop early. The values below show that it does: with count
  // = 4 exactly four reads are added.
  EXPECT_NE(text.find("defi i0, 255"), std::string::npos) << text;
  // Reads (0.25, 0.25) * i: red at i = 0, 1; white at i = 2, 3 (the picture wraps).
  cg::EvalResult r = cg_test::run(*p, {{"TEXCOORD0", {0.25f, 0.25f, 0, 0}}}, {{"count", {4}}});
  cg_test::Float4 got = cg_test::output(r, "COLOR");
  // Red counts in all four reads, because white contains it, and green only in the two white ones:
  // hence 4 and 2.
  EXPECT_NEAR(got[0], 4, 1e-5f);
  EXPECT_NEAR(got[1], 2, 1e-5f);
  // Nested past the device's four levels is refused.
  std::string deep = "float4 main(float4 t : TEXCOORD0) : COLOR {\n  float n = 0;\n";
  // The condition depends on t.x, so none of the five loops can be unrolled away, and the nesting
  // reaches the device one level too deep.
  for (int i = 0; i < 5; ++i) deep += "  while (n < t.x) {\n";
  deep += "  n += 1;\n";
  for (int i = 0; i < 5; ++i) deep += "  }\n";
  deep += "  return n;\n}\n";
  EXPECT_FALSE(cg_test::compile(deep, CG_PROFILE_PS_3_0, &listing));
  EXPECT_NE(listing.find("nest deeper than the 4"), std::string::npos) << listing;
}

TEST(LowerTest, UnrolledLoopsAndSelectsComputeTheSameAsTheSource) {
  // A loop whose body branches on data and indexes a uniform array by the counter.
  const char* source = R"(
    uniform float4 weights[4];
    float4 main(float4 t : TEXCOORD0) : COLOR {
      float4 sum = 0;
      for (int i = 0; i < 4; i++) {
        if (t[i] > 0.5) sum += weights[i];
        else sum -= weights[i] * t[i];
      }
      return sum;
    })";
  auto p = cg_test::compile(source, CG_PROFILE_PS_3_0);
  ASSERT_TRUE(p);
  std::vector<float> w;
  // The four float4 weights lie one after another, so weights[i] component c is w[i * 4 + c], with
  // values from 1 to 16.
  for (int i = 0; i < 16; ++i) w.push_back(float(i + 1));
  // These values send the passes through both branches: 0.25 and 0 take the else, 0.75 and 1 the
  // if.
  cg_test::Float4 t{0.25f, 0.75f, 1, 0};
  cg::EvalResult r = cg_test::run(*p, {{"TEXCOORD0", t}}, {{"weights", w}});
  cg_test::Float4 want{};
  // The same loop on the host, as the reference. For x it gives -1 * 0.25 + 5 + 9 - 13 * 0 =
  // 13.75.
  for (int i = 0; i < 4; ++i)
    for (int c = 0; c < 4; ++c) want[c] += t[i] > 0.5f ? w[i * 4 + c] : -w[i * 4 + c] * t[i];
  cg_test::Float4 got = cg_test::output(r, "COLOR");
  for (int c = 0; c < 4; ++c) EXPECT_NEAR(got[c], want[c], 1e-5f) << c;
}

}  // namespace
