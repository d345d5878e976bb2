// The forms shader files write beyond the core grammar: other languages' spellings,
// qualifiers and arrays where files put them, samplers assigned, geometry programs beside
// the vertex and pixel entries, long operator chains. Each row compiles a small program of
// that shape and checks what it computes, or the message that refuses it.
#include <gtest/gtest.h>

#include <string>

#include "cg_test_support.h"
#include "platform/cg/front_end/parse.h"

namespace {

using cg_test::Float4;

// The eight components of kA and kB all differ, so a row that reads the wrong input or the wrong
// component computes a different number.
constexpr Float4 kA{1, -2, 0.5f, 4};  // TEXCOORD0
constexpr Float4 kB{0.25f, 3, -1, 2};  // TEXCOORD1

// One accepted program: it must compile, and its COLOR output must equal `expected` in all four
// components. A null `warning` means the listing is not looked at.
struct ValueCase {
  const char* name;
  std::string source;  // a ps_3_0 program `main(float4 a : TEXCOORD0, float4 b : TEXCOORD1) : COLOR`
  Float4 expected;
  const char* warning = nullptr;  // a fragment the listing must hold
};

std::string pixel(const std::string& prelude, const std::string& body) {
  return prelude + "\nfloat4 main(float4 a : TEXCOORD0, float4 b : TEXCOORD1) : COLOR {\n" + body + "\n}\n";
}

// Builds a sum of `terms` copies of `a`, so it holds one operator fewer than `terms`: chain(3) is
// "return a + a + a;", with two.
std::string chain(int terms) {
  std::string s = "return a";
  for (int i = 1; i < terms; ++i) s += " + a";
  return s + ";";
}

TEST(LanguageForms, ComputeWhatTheyMean) {
  // The expected values follow from kA and kB. In the first row p is (a.x, b.y) = (1, 3), i.y is 4
  // and true converts to 1. The matrix has two rows of three, so m[1] is (4, 5, 6), and s scales y
  // by 2. sum3 adds 1 - 2 + 4 = 3. first_last gives 1 * 10 - 2 = 8 for two elements and 0.25 * 10
  // + 2 = 4.5 for four, which holds only if n and the array size follow each call. The mask is 6 &
  // 3 = 2, and 2 | 8 = 10.
  const ValueCase cases[] = {
      {"GLSL vector names", pixel("", "vec2 p = vec2(a.x, b.y); ivec2 i = ivec2(3, 4); bvec2 t = bvec2(true, false);\n"
                                     "return vec4(p, i.y, t.x);"),
       {1, 3, 4, 1}, "'vec2' is GLSL's spelling; Cg writes 'float2'"},
      {"GLSL matrix names keep their digits", pixel("", "mat2x3 m = mat2x3(1, 2, 3, 4, 5, 6); mat2 s = mat2(a.x, 0, 0, 2);\n"
                                                       "return float4(m[1], mul(s, float2(1, 1)).y);"),
       {4, 5, 6, 2}, "'mat2x3' is GLSL's spelling; Cg writes 'float2x3'"},
      {"a typedef of a GLSL name is the file's own", pixel("typedef float4 vec4;", "vec4 v = a; return v;"), kA},
      {"qualifier after the type", pixel("void twice(float4 in x, float4 out y) { y = x * 2; }",
                                         "float4 r; twice(a, r); return r;"),
       {2, -4, 1, 8}},
      {"array on the type", pixel("float sum3(float[3] t) { return t[0] + t[1] + t[2]; }",
                                  "float w[3] = {a.x, a.y, a.w}; return sum3(w);"),
       {3, 3, 3, 3}},
      {"unsized parameters take each call's size",
       pixel("float first_last(float p[], int n) { return p[0] * 10 + p[n - 1]; }\n"
             "float second(float2[] q) { return q[1].y; }",
             "float s[2] = {a.x, a.y}; float l[4] = {b.x, b.y, b.z, b.w}; float2 q[3] = {a.xy, b.xy, a.zw};\n"
             "return float4(first_last(s, 2), first_last(l, 4), second(q), 0);"),
       {8, 4.5f, 3, 0}},
      {"integer bit operators on constants fold", pixel("static const int kMask = 6 & 3;", "return (kMask | 8) + a * 0;"),
       {10, 10, 10, 10}},
      {"127 additions", pixel("", chain(127)), {127, -254, 63.5f, 508}},
      {"1000 additions", pixel("", chain(1000)), {1000, -2000, 500, 4000}},
      {"a struct defined twice alike is one type",
       pixel("struct S { float4 v; };\nstatic S keep;\nstruct S { float4 v; };", "S s; s.v = a; keep = s; return keep.v;"), kA},
  };
  for (const ValueCase& c : cases) {
    std::string listing;
    auto program = cg_test::compile(c.source, CG_PROFILE_PS_3_0, &listing);
    // A failed compile has to end the test here, because the program is dereferenced below. The
    // listing is printed to show the reason.
    ASSERT_TRUE(program) << c.name << "\n" << listing;
    if (c.warning) {
      EXPECT_NE(listing.find(c.warning), std::string::npos) << c.name << "\n" << listing;
    }
    // Inputs are bound by semantic name. Both are supplied for each row, including those whose
    // program reads just one of them.
    cg::EvalResult r = cg_test::run(*program, {{"TEXCOORD0", kA}, {"TEXCOORD1", kB}});
    Float4 got = cg_test::output(r, "COLOR");
    for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(got[i], c.expected[i]) << c.name << " component " << i;
  }
}

// One refused program, with a piece of its message and the line the error must be reported on.
struct ErrorCase {
  const char* name;
  std::string source;
  const char* message;  // a fragment of the first error
  int line;
  // The rows below all leave this at ps_3_0, and two of the messages name that profile.
  CGprofile profile = CG_PROFILE_PS_3_0;
};

TEST(LanguageForms, RefusedWithTheReason) {
  const ErrorCase cases[] = {
      {"stpq swizzle", pixel("", "return a.stpq;"), "GLSL's stpq letters are not Cg's; a swizzle takes xyzw or rgba ('.xyzw')", 3},
      {"integer operator on a run-time value", pixel("", "int n = int(a.x);\nreturn float4(n & 1, 0, 0, 0);"),
       "operator '&' needs integer operations the ps_3_0 profile does not have: 'n' is known only when the program runs",
       4},
      {"bit negation names its operand", pixel("", "return float4(~int(a.y), 0, 0, 0);"),
       "operator '~' needs integer operations the ps_3_0 profile does not have", 3},
      {"an index past this call's argument", pixel("float third(float p[]) { return p[2]; }",
                                                   "float s[2] = {a.x, a.y}; return third(s);"),
       "index 2 is out of bounds", 1},
      // The library's arity and out parameters are its rows'.
      {"a library call's arity", pixel("", "return lerp(a, b);"), "lerp takes 3 arguments, given 2", 3},
      {"a library out parameter", pixel("", "float4 c; sincos(a, c, b + 1); return c;"),
       "argument 3 of sincos is written and must be assignable", 3},
      {"operators past their depth", pixel("", chain(cg::kMaxOperatorDepth + 2)), "operators chained deeper than", 3},
  };
  for (const ErrorCase& c : cases) {
    std::string listing;
    auto program = cg_test::compile(c.source, c.profile, &listing);
    EXPECT_FALSE(program) << c.name;
    // The message is searched for from the first "error" onwards, so the same words in a warning
    // listed earlier do not satisfy the row.
    std::size_t error = listing.find("error");
    ASSERT_NE(error, std::string::npos) << c.name << "\n" << listing;
    EXPECT_NE(listing.find(c.message, error), std::string::npos) << c.name << "\n" << listing;
    EXPECT_NE(listing.find("test.cg(" + std::to_string(c.line) + ") : error"), std::string::npos)
        << c.name << "\n" << listing;
  }
}

// A sampler variable is another name for one of the program's samplers, settled when the
// program is compiled; the unit each lookup reads shows which.
TEST(LanguageForms, SamplersResolveWhenCompiled) {
  // `read` looks up through the global `source`, so an assignment made in main has to carry into a
  // function that main calls.
  const std::string prelude =
      "struct Pass { float2 size; sampler2D texture; };\n"
      "sampler2D source;\n"
      "float4 read(float2 uv) { return tex2D(source, uv); }\n";
  struct Case {
    const char* name;
    std::string body;
    // This also selects the kind of check: a name means the row must compile, null means it must
    // be refused with `message`.
    const char* read;  // the parameter whose unit the lookup reads; null when refused
    const char* message = nullptr;
  };
  // The condition 2 > 1 is known to the compiler, so that row settles on `other`. The refused rows
  // hang on a.x or a.w, which are run-time inputs, or do their lookup before `source` has been
  // assigned. In the loop row the first pass would read `other` and later passes PREV.texture, so
  // no single sampler fits the lookup.
  const Case cases[] = {
      {"a global assigned from a struct member", "source = PREV.texture; return read(a.xy);", "PREV.texture"},
      {"a global assigned from a parameter", "source = other; return read(a.xy);", "other"},
      {"a local chosen by a constant", "sampler2D t; if (2 > 1) t = other; else t = PREV.texture; return tex2D(t, a.xy);",
       "other"},
      {"chosen by a run-time value", "sampler2D t = other; if (a.x > 0) t = PREV.texture; return tex2D(t, a.xy);", nullptr,
       "sampler 't' is assigned where a run-time condition decides"},
      {"a conditional of two samplers", "source = a.x > 0 ? other : PREV.texture; return read(a.xy);", nullptr,
       "a sampler here would depend on run-time values"},
      {"changed in a run-time loop",
       "sampler2D t = other; float4 c = 0; for (int i = 0; i < int(a.w); ++i) { c += tex2D(t, a.xy); t = PREV.texture; }\n"
       "return c;",
       nullptr, "sampler 't' is assigned where a run-time condition decides"},
      {"read before it is given one", "float4 c = read(a.xy); source = other; return c;", nullptr,
       "is not one of the program's samplers"},
  };
  for (const Case& c : cases) {
    // `other` asks for a unit through TEXUNIT5, while PREV.texture names none. That is why the
    // expected unit is read from the compiled parameters below and not written into the table.
    std::string source = prelude +
                         "float4 main(float4 a : TEXCOORD0, uniform Pass PREV, uniform sampler2D other : TEXUNIT5) "
                         ": COLOR {\n" +
                         c.body + "\n}\n";
    std::string listing;
    auto program = cg_test::compile(source, CG_PROFILE_PS_3_0, &listing);
    // A refused row has no program to inspect, so it ends after its message is checked.
    if (!c.read) {
      EXPECT_FALSE(program) << c.name;
      EXPECT_NE(listing.find(c.message), std::string::npos) << c.name << "\n" << listing;
      continue;
    }
    ASSERT_TRUE(program) << c.name << "\n" << listing;
    std::string code = program->program.dump();
    // Stays -1 when no parameter has the expected name, which the ASSERT_GE below turns into a
    // failure before the number is used in a search.
    int unit = -1;
    for (const auto& p : program->program.parameters) {
      if (p.name == c.read) unit = p.resource_index;
      // An assigned global is no parameter of its own: it takes no unit.
      if (c.body.find("source =") != std::string::npos) {
        EXPECT_NE(p.name, "source") << c.name;
      }
    }
    ASSERT_GE(unit, 0) << c.name << "\n" << code;
    // The newline closes the number, so ", s1" cannot match inside ", s10". It also means the
    // sampler must be the last operand on its line.
    EXPECT_NE(code.find(", s" + std::to_string(unit) + "\n"), std::string::npos) << c.name << "\n" << code;
  }
}

// Geometry programs in a file whose vertex and pixel entries are compiled: checked, and
// an error only where the entry reaches them.
TEST(LanguageForms, GeometryProgramsBesideTheEntries) {
  const std::string file =
      "struct V { float4 p : POSITION; float2 uv : TEXCOORD0; };\n"
      "void send(float4 p, float2 uv) { emitVertex(p : POSITION, uv : TEXCOORD0); }\n"
      "TRIANGLE\n"
      "TRIANGLE_OUT\n"
      "void expand(AttribArray<float4> p : POSITION, AttribArray<float2> uv : TEXCOORD0) {\n"
      "  for (int i = 0; i < 3; i++) send(p[i] * 2, uv[i]);\n"
      "  restartStrip();\n"
      "}\n"
      "V vertex_main(float4 p : POSITION, float2 uv : TEXCOORD0) { V o; o.p = p; o.uv = uv; return o; }\n"
      "V vertex_emits(float4 p : POSITION) { V o; o.p = p; o.uv = 0; send(p, o.uv); return o; }\n";
  std::string listing;
  // vertex_main calls neither `send` nor `expand`, so both are reported as warnings and the
  // compile still succeeds.
  EXPECT_TRUE(cg_test::compile(file, CG_PROFILE_VS_3_0, &listing, "vertex_main")) << listing;
  EXPECT_NE(listing.find("test.cg(5) : warning C5001: 'expand' is a geometry program, which the vs_3_0 profile does "
                         "not run (the entry does not call it)"),
            std::string::npos)
      << listing;
  EXPECT_NE(listing.find("test.cg(2) : warning C5001: 'emitVertex' belongs to geometry programs, which the vs_3_0 "
                         "profile does not run (in 'send', which the entry does not call)"),
            std::string::npos)
      << listing;
  EXPECT_FALSE(cg_test::compile(file, CG_PROFILE_VS_3_0, &listing, "vertex_emits"));
  EXPECT_NE(listing.find("test.cg(2) : error C5001: 'emitVertex' belongs to geometry programs, which the vs_3_0 profile"),
            std::string::npos)
      << listing;
  EXPECT_FALSE(cg_test::compile(file, CG_PROFILE_VS_3_0, &listing, "expand"));
  EXPECT_NE(listing.find("test.cg(5) : error C5001: 'expand' is a geometry program"), std::string::npos) << listing;
}

// HPOS, COL1, TEX2, FOGC and PSIZ must come out as the declarations position0, color1, texcoord2,
// fog0 and psize0: the digit of a name becomes the usage index, and a name without one gets 0.
TEST(LanguageForms, OutputNamesOfTheGlProfiles) {
  const std::string source =
      "void main(float4 p : POSITION, out float4 h : HPOS, out float4 c : COL1, out float2 t : TEX2,\n"
      "          out float f : FOGC, out float s : PSIZ) { h = p; c = p.yxzw; t = p.zw; f = p.x; s = 2; }\n";
  std::string listing;
  auto program = cg_test::compile(source, CG_PROFILE_VS_3_0, &listing);
  ASSERT_TRUE(program) << listing;
  std::string code = program->program.dump();
  // The closing "o" asks for an output register, so a declaration of the input `p` does not count
  // for position0. The register number is left open, since the compiler may hand them out in
  // another order.
  for (const char* declared : {"dcl_position0 o", "dcl_color1 o", "dcl_texcoord2 o", "dcl_fog0 o", "dcl_psize0 o"})
    EXPECT_NE(code.find(declared), std::string::npos) << declared << "\n" << code;
}

// Editors on some systems start a file with the UTF-8 byte-order mark; main files and
// includes alike compile as if it were not there, and lines and columns are the text's.
TEST(LanguageForms, ByteOrderMarkIsNoText) {
  cg::MemoryIncludeResolver files;
  // The literal is split because a hex escape takes as many hex digits as follow: the "f" of
  // float4 would be read as part of \xBF. The mark before #include needs no split, as '#' is not a
  // hex digit.
  files.add("helper.cg", "\xEF\xBB\xBF" "float4 twice(float4 x) { return x * 2; }\n");
  cg::CompileOutcome ok = cg::compile_program("\xEF\xBB\xBF#include \"helper.cg\"\n"
                                              "float4 main(float4 a : TEXCOORD0) : COLOR { return twice(a); }\n",
                                              "test.cg", CG_PROFILE_PS_3_0, "main", {}, &files);
  EXPECT_TRUE(ok.program) << ok.listing;
  cg::CompileOutcome bad = cg::compile_program("\xEF\xBB\xBF" "float4 main() : COLOR { return oops; }\n", "test.cg",
                                               CG_PROFILE_PS_3_0, "main", {}, &files);
  EXPECT_NE(bad.listing.find("test.cg(1) : error C4001: undeclared identifier 'oops'"), std::string::npos)
      << bad.listing;
}

}  // namespace
