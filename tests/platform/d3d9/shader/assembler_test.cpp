// The assembler and the printer read the same table, so text -> tokens -> text must come
// back unchanged, and each syntax error names its line.
#include <gtest/gtest.h>

#include "platform/d3d9/shader/printer.h"
#include "test_harness.h"

namespace d3d9::testing {
namespace {

// Printer spelling: one form per construct, so the text is its own expected output.
const char kEveryForm[] = R"(vs_3_0
def c0, 1, -0.5, 3.25e-05, 1e+20
defi i0, 3, -1, 2, 0
defb b2, true
dcl_position0 v0
dcl_texcoord3 v1.xy
dcl_position0 o0
dcl_texcoord0 o1.xy
dcl_texcoord1 o1.zw
dcl_2d s0
mova a0.x, v1.x
mov o0, c[a0.x + 4]
add_sat r0.xyz, -v0_abs.yzxw, c0.x
mad r1, r0, c1, -r0
m4x4 r2, v0, c4
setp_ge p0.xy, r0, c0
(p0.x) mov r3, r0
(!p0.y) mov r3.w, c0.y
loop aL, i0
mov r4, c[aL + 2]
break_lt r4.x, c0.y
endloop
if b2
rep i0
breakp !p0.x
endrep
else
if_ne r0.x, r1.y
texldl r5, v1, s0
endif
endif
sincos r6.xy, r0.x
mov o1, r5
)";

// The expected output is the input string itself, so the printer has to spell each number, mask,
// swizzle and suffix exactly as kEveryForm does. Compiling the same text as well means the sample
// has to obey the semantic rules too: registers declared before use, blocks balanced, p0 written
// by setp_ge before the predicated moves read it.
TEST(ShaderAssembler, PrintsWhatItReads) {
  std::vector<DWORD> tokens = assemble(kEveryForm);
  ASSERT_FALSE(tokens.empty());
  std::string error;
  // The printer fills error when it fails, and streaming it into the assertion shows that reason
  // beside the text difference.
  EXPECT_EQ(shader_print(tokens.data(), tokens.size(), &error), kEveryForm) << error;
  EXPECT_TRUE(compile(kEveryForm));
}

// Covers what a vertex program can't hold: vPos and vFace declared without a usage, the texld
// variants, derivatives, texkill and the oC0 and oDepth outputs.
TEST(ShaderAssembler, PixelForms) {
  const char text[] = R"(ps_3_0
dcl_color0 v0
dcl vPos.xy
dcl vFace
dcl_cube s3
dcl_volume s4
texld r0, v0, s3
texldp r1, v0, s4
texldb r2, v0, s3
texldd r3, v0, s4, r0, r1
dsx r4, v0
dsy_sat r5.zw, vPos.xyxy
texkill r4.xyzz
cmp oC0, vFace.x, r0, r1
mov oDepth, r2.x
)";
  std::vector<DWORD> tokens = assemble(text);
  std::string error;
  EXPECT_EQ(shader_print(tokens.data(), tokens.size(), &error), text) << error;
  EXPECT_TRUE(compile(text));
}

// Compares tokens instead of printed text, since the printer would turn both spellings into the
// same form. In the first program v0.rg means v0.xy, and repeating the last letter fills it out to
// xyyy, which the second program writes in full. Both comment styles, // and ;, must leave no
// trace in the tokens.
TEST(ShaderAssembler, AcceptsEquivalentSpellings) {
  // Component letters rgba, a short swizzle repeating its last letter, usage index 0
  // written out, comments.
  std::vector<DWORD> a = assemble("ps_3_0 // version\ndcl_texcoord0 v0\nmov oC0, v0.rg ; comment\n");
  std::vector<DWORD> b = assemble("ps_3_0\ndcl_texcoord v0\nmov oC0, v0.xyyy\n");
  EXPECT_EQ(a, b);
}

TEST(ShaderAssembler, ErrorsNameTheLine) {
  struct Row {
    const char* text;
    const char* fragment;
  };
  const Row rows[] = {
      {"mov r0, c0", "line 1: expected a version"},
      {"ps_3_0\nfrobnicate r0, c0", "line 2: unknown instruction 'frobnicate'"},
      {"ps_3_0\nmov r0", "line 2: mov takes 2 operands, not 1"},
      {"ps_3_0\nmov r0, q0", "line 2: unknown register 'q0'"},
      {"ps_3_0\n\nmov r0.xq, c0", "line 3: bad component 'q'"},
      {"ps_3_0\nmov r0, c[r0.x]", "relative addressing needs a0 or aL"},
      {"ps_3_0\nmov_foo r0, c0", "unknown suffix '_foo'"},
      {"ps_3_0\ndcl_texcoord16 v0", "usage index out of range"},
      {"ps_3_0\ndcl s0", "a sampler dcl needs _2d, _cube or _volume"},
      {"ps_3_0\ndef c0, 1, 2, x, 4", "bad value 'x'"},
      {"ps_3_0\ndefb b0, maybe", "bad value 'maybe'"},
      {"ps_3_0\nmov -r0, c0", "a destination takes no modifier"},
  };
  for (const Row& row : rows) {
    // Declared inside the loop so that the emptiness check below speaks for this row alone.
    std::vector<DWORD> tokens;
    std::string error;
    EXPECT_FALSE(shader_assemble(row.text, &tokens, &error)) << row.text;
    EXPECT_NE(error.find(row.fragment), std::string::npos) << row.text << " -> " << error;
    EXPECT_TRUE(tokens.empty());
  }
}

}  // namespace
}  // namespace d3d9::testing
