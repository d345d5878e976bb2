// shader_compile: what it refuses and why, what it reports about a program it accepts,
// and that no prefix of a valid stream is read past its end.
#include <gtest/gtest.h>

#include <cctype>
#include <memory>

#include "test_harness.h"
#include "support/row_names.h"

namespace d3d9::testing {
namespace {

// One program that must be refused. The name labels the generated test, the text is assembled
// first, and the fragment has to occur somewhere in the compiler's message. An empty text asks the
// test to build its tokens by hand.
struct Refusal {
  const char* name;
  const char* text;
  const char* fragment;
};

// Apart from the hand-built row, each text must assemble, so the refusal comes from shader_compile
// and not from the syntax check. Some limits follow from arithmetic: m4x4 with r30 as its matrix
// reads the four registers r30 to r33, so r32 is the first one past the limit of r31. Likewise o1
// declared as .xy refuses a plain mov o1, because that writes all four components.
const Refusal kRefusals[] = {
    {"temp out of range", "ps_3_0\nmov r32, c0\nmov oC0, c0", "r32 is out of range"},
    {"temp limit of 2_0", "ps_2_0\nmov r12, c0\nmov oC0, r12", "r12 is out of range"},
    {"pixel constant out of range", "ps_3_0\nmov oC0, c224", "c224 is out of range"},
    {"vertex constant out of range", "vs_3_0\ndcl_position o0\nmov o0, c256", "c256 is out of range"},
    {"pixel input out of range", "ps_3_0\ndcl_texcoord0 v10\nmov oC0, v10", "v10 is out of range"},
    {"undeclared input", "ps_3_0\ndcl_texcoord0 v0\nmov oC0, v1", "v1 is read but not declared"},
    {"undeclared vPos", "ps_3_0\nmov oC0, vPos", "vPos is read but not declared"},
    {"undeclared output", "vs_3_0\ndcl_position o0\nmov o0, c0\nmov o1, c0", "o1 is written where it is not declared"},
    {"output outside its declared mask", "vs_3_0\ndcl_position o0\ndcl_texcoord0 o1.xy\nmov o0, c0\nmov o1, c0",
     "o1 is written where it is not declared"},
    {"no position output", "vs_3_0\ndcl_texcoord0 o0\nmov o0, c0", "position0"},
    {"declaration after code", "ps_3_0\nmov r0, c0\ndcl_texcoord0 v0\nmov oC0, v0", "declarations must come before"},
    {"input declared twice", "ps_3_0\ndcl_texcoord0 v0\ndcl_texcoord1 v0\nmov oC0, v0", "v0 is declared twice"},
    {"usage declared twice", "ps_3_0\ndcl_texcoord0 v0\ndcl_texcoord0 v1\nmov oC0, v0", "declared twice"},
    {"sampler not declared", "ps_3_0\ndcl_texcoord0 v0\ntexld r0, v0, s0\nmov oC0, r0", "before its dcl"},
    {"sampler out of range", "ps_3_0\ndcl_2d s16\nmov oC0, c0", "s16 is out of range"},
    {"vertex sampler out of range", "vs_3_0\ndcl_position o0\ndcl_2d s4\nmov o0, c0", "s4 is out of range"},
    {"texld without a sampler", "ps_3_0\ndcl_texcoord0 v0\ntexld r0, v0, c0\nmov oC0, r0", "expected a sampler"},
    {"unbalanced endif", "ps_3_0\nendif\nmov oC0, c0", "endif without if"},
    {"if without endif", "ps_3_0\ndefb b0, true\nif b0\nmov oC0, c0", "if without endif"},
    {"else twice", "ps_3_0\ndefb b0, true\nif b0\nelse\nelse\nendif\nmov oC0, c0", "else without if"},
    {"endloop closing a rep", "ps_3_0\ndefi i0, 2, 0, 1, 0\nrep i0\nendloop\nmov oC0, c0", "endloop without loop"},
    {"break outside a loop", "ps_3_0\nbreak\nmov oC0, c0", "break outside a loop"},
    {"aL outside a loop", "vs_3_0\ndcl_position o0\nmov o0, c[aL]", "outside a loop"},
    {"loops nested five deep",
     "ps_3_0\ndefi i0, 1, 0, 1, 0\nrep i0\nrep i0\nrep i0\nrep i0\nrep i0\nendrep\nendrep\nendrep\nendrep\nendrep\nmov oC0, c0",
     "loops nest deeper than 4"},
    {"rep counts with a float", "ps_3_0\nrep c0\nendrep\nmov oC0, c0", "expected an integer constant"},
    {"texld in a vertex program", "vs_3_0\ndcl_position o0\ndcl_texcoord0 v0\ndcl_2d s0\ntexld r0, v0, s0\nmov o0, r0",
     "not available in vertex programs"},
    {"dsx in 2_0", "ps_2_0\ndcl_texcoord0 v0\ndsx r0, v0\nmov oC0, r0", "needs version 3_0"},
    {"mova in a pixel program", "ps_3_0\nmova a0.x, c0.x\nmov oC0, c0", "not available in pixel programs"},
    {"mova to a temp", "vs_3_0\ndcl_position o0\nmova r0.x, c0.x\nmov o0, c0", "expected a0"},
    {"only mova writes a0", "vs_3_0\ndcl_position o0\nmov a0.x, c0.x\nmov o0, c0", "only mova writes a0"},
    {"relative temp", "vs_3_0\ndcl_position o0\nmova a0.x, c0.x\nmov o0, r[a0.x]", "only c# and v# take relative"},
    {"rcp needs one component", "ps_3_0\nrcp r0, c0\nmov oC0, r0", "one-component swizzle"},
    {"crs writes w", "ps_3_0\ncrs r0, c0, c1\nmov oC0, r0", "crs writes x, y and z only"},
    {"m3x2 writes z", "ps_3_0\nm3x2 r0.xyz, c0, c1\nmov oC0, r0", "m3x2 writes x and y only"},
    {"matrix rows past the temporaries", "ps_3_0\nm4x4 r0, c0, r30\nmov oC0, r0", "r32 is out of range"},
    {"pow needs a scalar second source", "ps_3_0\npow r0, c0.x, c1\nmov oC0, r0", "second source needs a one-component"},
    {"empty write mask from tokens", "", "empty write mask"},
    {"writing an input", "ps_3_0\ndcl_texcoord0 v0\nmov v0, c0\nmov oC0, v0", "cannot be written"},
    {"predicate on a branch", "ps_3_0\nsetp_gt p0, c0, c1\n(p0.x) break\nmov oC0, c0", "only an instruction with a destination can be predicated"},
    {"not on a float", "ps_3_0\nmov r0, !c0\nmov oC0, r0", "'!' applies only to p0"},
};

// Carries the table row as the test parameter; it needs no set-up or shared state.
class ShaderRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(ShaderRefusal, GivesReason) {
  const Refusal& row = GetParam();
  std::vector<DWORD> tokens;
  // The test for an empty string comes first because there is no text to assemble for that row.
  if (*row.text) {
    tokens = assemble(row.text);
  } else {
    // The assembler always writes a mask, so build the empty one by hand.
    tokens = {kPixelVersion3, instruction_token(Opcode::kMov, 2), dst_token(RegisterType::kColorOut, 0, 0),
              src_token(RegisterType::kConst, 0), kEndToken};
  }
  // A row that fails to assemble stops here; otherwise tokens[0] below would read from an empty
  // vector.
  ASSERT_FALSE(tokens.empty());
  // The high half of a version token tells the kinds apart: vs_3_0 is 0xFFFE0300 and ps_3_0 is
  // 0xFFFF0300. Passing the matching kind keeps a row from being refused for the wrong kind before
  // its own rule is reached.
  ShaderKind kind = (tokens[0] & 0xFFFF0000u) == 0xFFFE0000u ? ShaderKind::kVertex : ShaderKind::kPixel;
  std::string error;
  // A refusal is a null result plus a message, and both are checked, so a program refused for some
  // other reason still fails the test.
  EXPECT_EQ(shader_compile(tokens.data(), tokens.size(), kind, &error), nullptr);
  EXPECT_NE(error.find(row.fragment), std::string::npos) << "error was: " << error;
}

// RowName supplies the name of each generated test, so a failure points at the table row instead
// of an index.
INSTANTIATE_TEST_SUITE_P(Table, ShaderRefusal, ::testing::ValuesIn(kRefusals), RowName());

// Limits in pairs: the last register works, the next is refused (rows above).
TEST(ShaderCompile, AcceptsEveryLimit) {
  // Counterparts of the refusal rows: c223 against c224, r11 against r12 in 2_0, s15 against s16,
  // c255 against c256, and four nested reps against five. When a limit changes, both tables have
  // to change with it.
  const char* at_limit[] = {
      "ps_3_0\nmov r31, c223\nmov oC3, r31",
      "ps_2_0\nmov r11, c31\nmov oC0, r11",
      "ps_3_0\ndcl_texcoord9 v9\ndcl_cube s15\ntexld r0, v9, s15\nmov oC0, r0",
      "vs_3_0\ndcl_position o0\ndcl_texcoord0 v15\ndcl_fog o11.x\nmov o0, c255\nmov o11.x, v15",
      "ps_3_0\ndefi i0, 1, 0, 1, 0\nrep i0\nrep i0\nrep i0\nrep i0\nendrep\nendrep\nendrep\nendrep\nmov oC0, c0",
  };
  for (const char* text : at_limit) EXPECT_TRUE(compile(text)) << text;
}

// The stream is a valid pixel program, so the only thing left to refuse is the kind the caller
// asked for.
TEST(ShaderCompile, WrongKindIsRefused) {
  std::vector<DWORD> tokens = assemble("ps_3_0\nmov oC0, c0");
  std::string error;
  EXPECT_EQ(shader_compile(tokens.data(), tokens.size(), ShaderKind::kVertex, &error), nullptr);
  EXPECT_NE(error.find("not a vertex program"), std::string::npos) << error;
}

TEST(ShaderCompile, ReportsInterface) {
  // Register numbers are deliberately sparse (v0 and v3, c3, i2, b1, s1), so a result that reports
  // a position in a list instead of the register number shows up.
  const char* text = R"(vs_3_0
def c3, 1, 2, 3, 4
defi i2, 5, 0, 1, 0
defb b1, true
dcl_position v0
dcl_texcoord2 v3.xy
dcl_position o0
dcl_texcoord0 o1.xy
dcl_texcoord1 o1.zw
dcl_2d s1
texldl r0, v3, s1
mov o0, v0
mov o1, r0
)";
  auto vs = compile(text);
  ASSERT_TRUE(vs);
  EXPECT_EQ(vs->kind, ShaderKind::kVertex);
  EXPECT_EQ(vs->version, kVertexVersion3);
  // The program keeps the complete token stream, from version token to end token, equal to what
  // was passed in.
  EXPECT_EQ(vs->tokens, assemble(text));
  ASSERT_EQ(vs->inputs.size(), 2u);
  EXPECT_EQ(vs->inputs[1].usage, D3DDECLUSAGE_TEXCOORD);
  EXPECT_EQ(vs->inputs[1].usage_index, 2);
  // The register number stays 3 although only two inputs are declared; input_slots counts 2, so
  // slots are packed and do not follow register numbers.
  EXPECT_EQ(vs->inputs[1].reg, 3);
  EXPECT_EQ(vs->inputs[1].mask, kWriteX | kWriteY);
  EXPECT_EQ(vs->input_slots, 2u);
  // Three output declarations give three entries, but they cover only o0 and o1, hence two output
  // slots below. Entries follow declaration order, so outputs[1] and outputs[2] are the two halves
  // of o1.
  ASSERT_EQ(vs->outputs.size(), 3u);
  // Two usages packed into o1 share one slot.
  EXPECT_EQ(vs->outputs[1].slot, vs->outputs[2].slot);
  EXPECT_EQ(vs->outputs[2].usage_index, 1);
  EXPECT_EQ(vs->outputs[2].mask, kWriteZ | kWriteW);
  EXPECT_EQ(vs->output_slots, 2u);
  ASSERT_EQ(vs->samplers.size(), 1u);
  EXPECT_EQ(vs->samplers[0].index, 1);
  EXPECT_EQ(vs->samplers[0].type, SamplerType::k2D);
  ASSERT_EQ(vs->float_defs.size(), 1u);
  EXPECT_EQ(vs->float_defs[0].reg, 3u);
  EXPECT_EQ(vs->float_defs[0].value[3], 4.0f);
  ASSERT_EQ(vs->int_defs.size(), 1u);
  EXPECT_EQ(vs->int_defs[0].value[0], 5);
  ASSERT_EQ(vs->bool_defs.size(), 1u);
  EXPECT_TRUE(vs->bool_defs[0].value);

  // A pixel program has no output declarations, so its outputs come from the registers it writes:
  // oC1 is reported as color with index 1, and oDepth as a depth usage. vPos counts as an input
  // but is marked by its source, since it comes from the pixel position and not from an
  // interpolated usage.
  auto ps = compile("ps_3_0\ndcl vPos.xy\ndcl_texcoord0 v0\ntexkill v0\nmov oC1, vPos\nmov oDepth, v0.z\n");
  ASSERT_TRUE(ps);
  EXPECT_TRUE(ps->uses_texkill);
  EXPECT_TRUE(ps->writes_depth);
  ASSERT_EQ(ps->inputs.size(), 2u);
  EXPECT_EQ(ps->inputs[0].source, ShaderInput::Source::kPosition);
  ASSERT_EQ(ps->outputs.size(), 2u);
  EXPECT_EQ(ps->outputs[0].usage, D3DDECLUSAGE_COLOR);
  EXPECT_EQ(ps->outputs[0].usage_index, 1);
  EXPECT_EQ(ps->outputs[1].usage, D3DDECLUSAGE_DEPTH);
}

// Every prefix of a valid stream, each in a buffer of exactly that size, is refused
// without reading past it (AddressSanitizer watches the debug build).
TEST(ShaderCompile, EveryPrefixIsRefusedInBounds) {
  // The program mixes tokens of different reach: def and defi with their literal values, dcl with
  // its operand, a loop that must be closed, and a relative constant that takes an extra address
  // token. Cutting between any two of them gives a different kind of truncation.
  std::vector<DWORD> whole = assemble(R"(ps_3_0
def c0, 1, 0.5, 0, 1
defi i0, 3, 0, 1, 0
dcl_texcoord0 v0
dcl_2d s0
loop aL, i0
add r0, r0, c[aL]
endloop
texld r1, v0, s0
mov oC0, r1
)");
  // The comment goes right after the version token, with a length of 2 that covers the two words
  // behind it. Prefixes of 2 and 3 tokens therefore end inside the comment, where a reader that
  // trusts the length would run past the buffer.
  whole.insert(whole.begin() + 1, {comment_token(2), 0x11111111, 0x22222222});
  std::string error;
  // The complete stream has to compile first; otherwise the refusals below could come from a
  // mistake in the program and say nothing about truncation.
  ASSERT_TRUE(shader_compile(whole.data(), whole.size(), ShaderKind::kPixel, &error)) << error;
  // Stops one short of the full size, so even the longest prefix lacks its end token and must be
  // refused. The first round passes a length of zero.
  for (size_t n = 0; n < whole.size(); ++n) {
    // A separate heap block for each length puts the end of the allocation right behind the last
    // token, which is what lets the sanitizer notice a read one past it; a pointer into the full
    // vector would hide that. Length 0 still allocates one element but is passed as 0.
    auto prefix = std::make_unique<DWORD[]>(n ? n : 1);
    std::copy(whole.begin(), whole.begin() + n, prefix.get());
    // Cleared each round so that a message left from the previous prefix cannot satisfy the check
    // that this one gave a reason.
    error.clear();
    EXPECT_EQ(shader_compile(prefix.get(), n, ShaderKind::kPixel, &error), nullptr) << n;
    EXPECT_FALSE(error.empty()) << n;
  }
}

// These streams are written as tokens because they break the encoding itself, which assembled text
// would not do.
TEST(ShaderCompile, MalformedStreams) {
  struct Row {
    const char* name;
    std::vector<DWORD> tokens;
    const char* fragment;
  };
  // The numbers in the messages come from the tokens: opcode 0x77 is 119 in decimal. An add needs
  // three operand tokens, a destination and two sources, so a length of 2 is too short, while a
  // mov needs two, so 3 is too long. The comment claims five words where only two remain.
  const Row rows[] = {
      {"unknown version", {D3DPS_VERSION(1, 4), kEndToken}, "unsupported version 1_4"},
      {"not a version", {0x12345678, kEndToken}, "not a version token"},
      {"unknown opcode", {kPixelVersion3, 0x00000077, kEndToken}, "unknown opcode 119"},
      {"length too short",
       {kPixelVersion3, instruction_token(Opcode::kAdd, 2), dst_token(RegisterType::kTemp, 0),
        src_token(RegisterType::kConst, 0), kEndToken},
       "fewer operand tokens"},
      {"length too long",
       {kPixelVersion3, instruction_token(Opcode::kMov, 3), dst_token(RegisterType::kTemp, 0),
        src_token(RegisterType::kConst, 0), src_token(RegisterType::kConst, 1), kEndToken},
       "length field says 3"},
      {"comment past the end", {kPixelVersion3, comment_token(5), 0, kEndToken}, "comment runs past"},
      {"no end token", {kPixelVersion3, instruction_token(Opcode::kNop, 0)}, "no end token"},
      {"operand where an instruction belongs", {kPixelVersion3, src_token(RegisterType::kConst, 0), kEndToken},
       "operand token where an instruction"},
  };
  for (const Row& row : rows) {
    std::string error;
    EXPECT_EQ(shader_compile(row.tokens.data(), row.tokens.size(), ShaderKind::kPixel, &error), nullptr) << row.name;
    EXPECT_NE(error.find(row.fragment), std::string::npos) << row.name << ": " << error;
  }
  std::string error;
  // A null pointer with length zero must also come back as a refusal, without being dereferenced.
  // Only the null result is required here, not a particular message.
  EXPECT_EQ(shader_compile(nullptr, 0, ShaderKind::kPixel, &error), nullptr);
}

}  // namespace
}  // namespace d3d9::testing
