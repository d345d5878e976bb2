/*
 * Compiles Cg sources held as strings through the front end and checks what comes back: the dump
 * of the checked program, the diagnostics with their lines, and the entry's flattened inputs,
 * outputs and uniforms. The larger tests walk a table in one loop, often with a source joined from
 * a prologue and a body, so the expected line numbers depend on how many lines the prologue takes.
 * A warning leaves the result ok while an error does not, and the checked program is read once
 * ok() has been confirmed. The tests share source strings and helpers but no mutable state.
 */
#include "platform/cg/front_end/check.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "platform/cg/front_end_fixture.h"
#include "platform/cg/front_end/parse.h"

namespace {

using cg::DiagCode;
using cg::Profile;
using cg_test::codes;
using cg_test::compile;

// A pixel program around `body`, with inputs and uniforms of the common shapes.
std::string pixel_program(const std::string& globals, const std::string& body) {
  return globals +
         "\nfloat4 main(float4 c : COLOR0, float2 uv : TEXCOORD0, float3 nrm : TEXCOORD1,\n"
         "            uniform sampler2D s, uniform samplerCUBE sky, uniform float4x4 m,\n"
         "            uniform float3x3 n, uniform int k) : COLOR\n{\n" +
         body + "\n}\n";
}

// Matches a fragment and not the entire dump, so a row fixes one decision of the checker and stays
// valid when the rest of the dump changes. An expression prints as an operator, a colon and its
// result type, followed by its operands; a conversion the source did not write appears as convert
// with the target type first.
TEST(Check, ResolvesTypesConversionsAndCalls) {
  struct Row {
    const char* globals;
    const char* body;
    const char* fragment;  // must appear in the checked dump
  };
  // The dump uses one spelling for what the source may write in several: c.bgra becomes .zyxw, and
  // the one-based _11_12 becomes _m00_m01. r *= 2 is shown as an assignment holding the full
  // product, with 2 converted to float4. An array size left open comes from the list, so w[] = {1,
  // 2} is a float[2]. Overloads are picked by argument type, so f(c) + f(1.0) calls the float4
  // version and the float version, then widens the second result.
  const Row rows[] = {
      // constructors, promotion and truncation
      {"", "float3 v = c.xyz; return float4(v, 1);", "(construct float4 v:float3 (convert float 1:int))"},
      {"", "return c + 1;", "(+:float4 c:float4 (convert float4 1:int))"},
      {"", "float3 v = c; return c;", "local float3 v = (convert float3 c:float4)"},
      {"", "float4 a = 0.5; return a;", "local float4 a = (convert float4 0.5:float)"},
      {"", "return float4(0.5h, 1, true, k);",
       "(construct float4 (convert float 0.5:half) (convert float 1:int) (convert float true:bool) (convert float k:int))"},
      {"", "return float4(float2x2(1, 2, 3, 4));", "(construct float4 (construct float2x2"},
      {"", "return vector<float, 4>(matrix<float, 2, 2>(c));", "(construct float4 (construct float2x2 c:float4))"},
      // swizzles, on scalars too, and matrix swizzles in both spellings
      {"", "float f = 2.0; return f.xxxx;", "(.xxxx:float4 f:float)"},
      {"", "return c.bgra;", "(.zyxw:float4 c:float4)"},
      {"", "return m._m00_m11_m22_m33;", "(._m00_m11_m22_m33:float4 m:float4x4)"},
      {"", "return float4(m._11_12, m._44, 1);", "(._m00_m01:float2 m:float4x4)"},
      {"", "float4 r = c; r.zx = uv; return r;", "(=:float2 (.zx:float2 r:float4) uv:float2)"},
      {"", "return m[2];", "([]:float4 m:float4x4 2:int)"},
      {"", "return c[k].xxxx;", "([]:float c:float4 k:int)"},
      // every form of mul
      {"", "return mul(m, c);", "(mul[matrix_vector]:float4 m:float4x4 c:float4)"},
      {"", "return mul(c, m);", "(mul[vector_matrix]:float4 c:float4 m:float4x4)"},
      {"", "return float4(mul(n, nrm), 1);", "(mul[matrix_vector]:float3 n:float3x3 nrm:float3)"},
      {"", "return mul(m, m)[0];", "(mul[matrix_matrix]:float4x4 m:float4x4 m:float4x4)"},
      {"", "return mul(2, c);", "(mul[scalar_vector]:float4 (convert float 2:int) c:float4)"},
      {"", "return mul(c, c).xxxx;", "(mul[vector_vector]:float c:float4 c:float4)"},
      {"", "return mul(float2x4(c, c), m)[0].xxxx;", "(mul[matrix_matrix]:float2x4"},
      // operators
      {"", "return (c > 0.5) ? c : 1 - c;", "(?::float4 (>:bool4 c:float4 (convert float4 0.5:float)) c:float4"},
      {"", "float a = (c.x, 2.0); return a;", "(,:float (.x:float c:float4) 2.0:float)"},
      {"", "float4 r = c; r *= 2; return r;",
       "(*=:float4 r:float4 (*:float4 r:float4 (convert float4 2:int)))"},
      {"", "int i = 0; i++; --i; return c;", "(post++:int i:int)"},
      {"", "return !(c.x < 1) ? c : -c;", "(!:bool (<:bool"},
      {"", "int b = k << 2 | 1; return c;", "(|:int (<<:int k:int 2:int) 1:int)"},
      {"", "return c * (k == 2 && true);", "(&&:bool (==:bool k:int 2:int) true:bool)"},
      {"", "return ((float2)c.xyzw.xyxy).xyxy;", "(cast float2 (.xyxy:float4"},
      {"", "return float4(c.xy * (int2)uv, 0, 1);", "(cast int2 uv:float2)"},
      // initialiser lists
      {"", "float4 q = {1, 2, 3, 4}; return q;", "local float4 q = (construct float4 (convert float 1:int)"},
      {"", "float w[3] = {1, 2, 3}; return w[1];", "local float[3] w = ({}:float[3] (convert float 1:int)"},
      {"", "float w[] = {1, 2}; return w[1];", "local float[2] w"},
      {"static const float3 table[2] = { {1, 0, 0}, float3(0, 1, 0) };", "return table[1].xyzz;",
       "global static const float3[2] table = ({}:float3[2] (construct float3"},
      {"struct L { float3 d; float4 col; };", "L l = { nrm, c }; return l.col;",
       "local L l = ({}:L nrm:float3 c:float4)"},
      // library calls: per-component shapes, fixed shapes, texture forms
      {"", "return lerp(c, 1 - c, 0.25);", "(lerp:float4 c:float4 (-:float4"},
      {"", "return saturate(c * 2);", "(saturate:float4"},
      {"", "return smoothstep(0, 1, c);", "(smoothstep:float4 (convert float4 0:int) (convert float4 1:int) c:float4)"},
      {"", "return abs(k).xxxx;", "(abs:int k:int)"},
      {"", "return sin(k).xxxx;", "(sin:float (convert float k:int))"},
      {"", "return max(c, 0);", "(max:float4 c:float4 (convert float4 0:int))"},
      {"", "return dot(nrm, c.xyz).xxxx;", "(dot:float nrm:float3 (.xyz:float3 c:float4))"},
      {"", "return float4(cross(nrm, c.xyz), length(nrm));", "(cross:float3 nrm:float3"},
      {"", "return float4(refract(nrm, c.xyz, 0.9), 1);", "(refract:float3 nrm:float3 (.xyz:float3 c:float4) 0.9:float)"},
      {"", "return float4(transpose(n)[0], determinant(n));", "(transpose:float3x3 n:float3x3)"},
      {"", "float a, b; sincos(c.x, a, b); return float4(a, b, 0, 1);", "(sincos:void (.x:float c:float4) a:float b:float)"},
      {"", "return lit(c.x, c.y, 8);", "(lit:float4 (.x:float c:float4) (.y:float c:float4) (convert float 8:int))"},
      {"", "return tex2D(s, uv);", "(tex2D:float4 s:sampler2D uv:float2)"},
      {"", "return tex2Dproj(s, c);", "(tex2Dproj:float4 s:sampler2D c:float4)"},
      {"", "return tex2Dlod(s, float4(uv, 0, 2));", "(tex2Dlod:float4 s:sampler2D (construct float4"},
      {"", "return tex2Dbias(s, float4(uv, 0, -1));", "(tex2Dbias:float4"},
      {"", "return tex2D(s, uv, ddx(uv), ddy(uv));", "(tex2Dgrad:float4 s:sampler2D uv:float2 (ddx:float2 uv:float2)"},
      {"", "return texCUBE(sky, nrm) * fwidth(uv.x);", "(texCUBE:float4 sky:samplerCUBE nrm:float3)"},
      {"", "clip(c.a - 0.5); return c;", "(clip:void (-:float (.w:float c:float4) 0.5:float))"},
      // user functions: overloads by argument type, out parameters, prototypes
      {"float f(float x) { return x; } float4 f(float4 x) { return x * 2; }", "return f(c) + f(1.0);",
       "(+:float4 (call f:float4 c:float4) (convert float4 (call f:float 1.0:float)))"},
      {"void split(float4 v, out float3 rgb, out float a) { rgb = v.rgb; a = v.a; }",
       "float3 x; float y; split(c, x, y); return float4(x, y);", "(call split:void c:float4 x:float3 y:float)"},
      {"float3 shade(float3 n);\nfloat3 shade(float3 n) { return n * 0.5 + 0.5; }",
       "return float4(shade(nrm), 1);", "(call shade:float3 nrm:float3)"},
      {"inline float twice(float x) { return 2 * x; }", "return twice(c.x).xxxx;", "(call twice:float (.x:float c:float4))"},
      // defaults written on uniforms and parameters
      {"uniform float4 tint = {1, 0.5, 0, 1};\nfloat4 scaled(float4 v, uniform float4 k = {2, 2, 2, 2}) { return v * k; }",
       "return scaled(c, tint);", "uniform param float4 k = (construct float4 (convert float 2:int)"},
  };
  for (const Row& r : rows) {
    cg::FrontEndResult res = compile(pixel_program(r.globals, r.body));
    // Stops at the first row that fails to compile, since the dump needs a program. Truncating
    // rows such as float3 v = c still pass, because they draw a warning and not an error.
    ASSERT_TRUE(res.ok()) << r.body << "\n" << res.listing;
    std::string dump = res.program->dump();
    EXPECT_NE(dump.find(r.fragment), std::string::npos) << r.body << "\n" << dump;
  }
}

TEST(Check, TruncationWarnsAndStillCompiles) {
  cg::FrontEndResult r = compile(pixel_program("", "float3 v = c;\nfloat2 w = c.xyz + uv.xyy;\nreturn c;"));
  ASSERT_TRUE(r.ok()) << r.listing;
  // An entry is code@line, and equality with the list also rules out extra diagnostics.
  EXPECT_EQ(codes(r), (std::vector<std::string>{"7002@6", "7002@7"}));
  EXPECT_NE(r.listing.find("implicit truncation of float4 to float3"), std::string::npos) << r.listing;
}

struct WrongProgram {
  const char* name;
  Profile profile;
  std::string source;
  DiagCode code;
  // Counted from 1 in the assembled source; 0 where the error has no position, as when the entry
  // function is missing.
  unsigned line;
  const char* fragment;
};

TEST(Check, WrongProgramsGiveTheirDiagnostic) {
  // Each starts a pixel (or vertex) entry on line 1; the body follows from line 2.
  const std::string ps = "float4 main(float4 c : COLOR0, uniform sampler2D s) : COLOR {\n";
  // Vertex counterpart of ps. Its POSITION output is there because a vertex program without one is
  // rejected on its own account.
  const std::string vs = "float4 main(float4 p : POSITION, uniform float4x4 m) : POSITION {\n";
  const std::string ps_after = "float4 main(float4 c : COLOR0) : COLOR {\n";
  const WrongProgram rows[] = {
      {"undeclared", Profile::kPs30, ps + "return colr;\n}", DiagCode::kUndeclared, 2, "undeclared identifier 'colr'"},
      {"no overload", Profile::kPs30, ps + "return float4(normalize(s), 1);\n}", DiagCode::kNoOverload, 2,
       "normalize: argument 1 is sampler2D"},
      {"user no overload", Profile::kPs30,
       "float f(float2 x) { return x.x; }\n" + ps_after + "return f(float4x4(c, c, c, c)).xxxx;\n}",
       DiagCode::kNoOverload, 3, "no overload of 'f' takes (float4x4)"},
      {"ambiguous", Profile::kPs30,
       "float f(float3 x) { return x.x; }\nfloat f(float2 x) { return x.x; }\n" + ps_after + "return f(1).xxxx;\n}",
       DiagCode::kAmbiguous, 4, "'f(int)' is ambiguous"},
      {"assign const uniform", Profile::kPs30, "const uniform float4 u;\n" + ps_after + "u = c; return c;\n}",
       DiagCode::kNotLvalue, 3, "const 'u' cannot be assigned"},
      {"repeated write mask", Profile::kPs30, ps + "float4 r = c;\nr.xx = c.xy; return r;\n}", DiagCode::kNotLvalue, 3,
       "repeats a component"},
      {"assign const", Profile::kPs30, "static const float K = 1;\n" + ps_after + "K = 2; return c;\n}",
       DiagCode::kNotLvalue, 3, "const 'K' cannot be assigned"},
      {"out argument", Profile::kPs30, "void get(out float x) { x = 1; }\n" + ps_after + "get(c.x + 1); return c;\n}",
       DiagCode::kNotLvalue, 3, "must be assignable"},
      {"bad swizzle letter", Profile::kPs30, ps + "return c.xyzq;\n}", DiagCode::kBadSwizzle, 2, "invalid swizzle '.xyzq'"},
      {"mixed swizzle sets", Profile::kPs30, ps + "return c.xg;\n}", DiagCode::kBadSwizzle, 2, "xyzw and rgba cannot mix"},
      {"swizzle past size", Profile::kPs30, ps + "float3 v = c.xyz;\nreturn v.wwww;\n}", DiagCode::kBadSwizzle, 3,
       "reads component w of a float3"},
      {"matrix swizzle range", Profile::kPs30, ps + "float3x3 q = float3x3(c.xyz, c.xyz, c.xyz);\nreturn q._m33.xxxx;\n}",
       DiagCode::kBadSwizzle, 3, "outside a float3x3"},
      {"no member", Profile::kPs30, "struct V { float4 color; };\n" + ps_after + "V v; v.color = c; return v.colour;\n}",
       DiagCode::kNoMember, 3, "'colour' is not a member of V"},
      {"index range", Profile::kPs30, ps + "return c[4].xxxx;\n}", DiagCode::kBadIndex, 2, "index 4 is outside float4"},
      {"index scalar", Profile::kPs30, ps + "float f = c.x;\nreturn f[0];\n}", DiagCode::kBadIndex, 3,
       "a float cannot be indexed"},
      {"constructor count", Profile::kPs30, ps + "return float4(1, 2, 3);\n}", DiagCode::kBadConstructor, 2,
       "float4 needs 4 components, given 3"},
      {"recursion", Profile::kPs30,
       "float g(float x);\nfloat f(float x) { return g(x); }\nfloat g(float x) { return f(x); }\n" + ps_after +
           "return f(c.x).xxxx;\n}",
       DiagCode::kRecursion, 3, "recursive call: f -> g -> f"},
      {"missing return", Profile::kPs30, "float f(float x) { x = 1; }\n" + ps_after + "return f(c.x).xxxx;\n}",
       DiagCode::kMissingReturn, 1, "must return a float"},
      {"break outside loop", Profile::kPs30, ps + "break;\nreturn c;\n}", DiagCode::kBadStatement, 2,
       "'break' outside a loop"},
      {"non-scalar condition", Profile::kPs30, ps + "if (c) return c;\nreturn 0;\n}", DiagCode::kTypeMismatch, 2,
       "use any() or all()"},
      {"bitwise float", Profile::kPs30, ps + "return c & 1;\n}", DiagCode::kTypeMismatch, 2, "operator & needs integers"},
      {"matrix times vector operator", Profile::kPs30, ps + "float4x4 q = float4x4(c, c, c, c);\nreturn q * c;\n}",
       DiagCode::kTypeMismatch, 3, "use mul()"},
      {"mul sizes", Profile::kPs30, ps + "float3x3 q = float3x3(c.xyz, c.xyz, c.xyz);\nreturn mul(c, q);\n}",
       DiagCode::kNoOverload, 3, "needs a matrix of 4 rows"},
      {"sampler to number", Profile::kPs30, ps + "float4 x = s; return x;\n}", DiagCode::kTypeMismatch, 2,
       "cannot convert sampler2D to float4"},
      {"widening", Profile::kPs30, ps + "float4 x = c.xy; return x;\n}", DiagCode::kTypeMismatch, 2,
       "cannot convert float2 to float4"},
      {"initialiser count", Profile::kPs30, ps + "float w[2] = {1, 2, 3}; return c;\n}", DiagCode::kBadInitializer, 2,
       "float[2] needs 2 values, given 3"},
      {"intrinsic arity", Profile::kPs30, ps + "return lerp(c, c);\n}", DiagCode::kNoOverload, 2,
       "lerp takes 3 arguments, given 2"},
      {"wrong sampler", Profile::kPs30, ps + "return texCUBE(s, c.xyz);\n}", DiagCode::kNoOverload, 2,
       "texCUBE needs a samplerCUBE, given sampler2D"},
      {"void return value", Profile::kPs30, "void f() { return 1; }\n" + ps_after + "f(); return c;\n}",
       DiagCode::kTypeMismatch, 1, "a void function returns no value"},
      {"no entry", Profile::kPs30, "float4 other() : COLOR { return 1; }", DiagCode::kNoEntry, 0,
       "entry function 'main' not found"},
      {"result without a semantic", Profile::kPs30, "float4 main(float4 c : COLOR0) { return c; }",
       DiagCode::kBadSemantic, 1, "return value has no semantic"},
      {"unknown semantic", Profile::kPs30, "float4 main(float4 c : FOOBAR) : COLOR { return c; }",
       DiagCode::kBadSemantic, 1, "semantic FOOBAR is not a pixel program input"},
      // Other languages' spellings name the Cg one, where this side of the program has it.
      {"HLSL face semantic", Profile::kPs30, "float4 main(float f : VFACE) : COLOR { return f; }",
       DiagCode::kBadSemantic, 1, "semantic VFACE is not a pixel program input in ps_3_0; Cg spells it FACE"},
      {"Direct3D 10 target semantic", Profile::kPs30, "float4 main(float4 c : COLOR0) : SV_Target { return c; }",
       DiagCode::kBadSemantic, 1, "SV_Target is not a pixel program output in ps_3_0; Cg spells it COLOR"},
      {"GLSL texture lookup", Profile::kPs30, ps + "return texture(s, c.xy);\n}", DiagCode::kUndeclared, 2,
       "undeclared function 'texture'; Cg names a texture lookup after the sampler's kind: tex2D, texCUBE"},
      {"GLSL inverse square root", Profile::kPs30, ps + "return inversesqrt(c);\n}", DiagCode::kUndeclared, 2,
       "undeclared function 'inversesqrt'; Cg calls it 'rsqrt'"},
      {"texcoord range", Profile::kPs30, "float4 main(float4 c : TEXCOORD10) : COLOR { return c; }",
       DiagCode::kBadSemantic, 1, "out of range"},
      {"duplicate semantic", Profile::kPs30,
       "float4 main(float4 a : TEXCOORD0, float4 b : TEXCOORD0) : COLOR { return a + b; }", DiagCode::kBadSemantic, 1,
       "used by both 'a' and 'b'"},
      {"no return semantic", Profile::kPs30, "float4 main(float4 c : COLOR0) { return c; }", DiagCode::kBadSemantic, 1,
       "return value has no semantic"},
      {"unbound varying past the texture coordinates", Profile::kPs30,
       "struct V { float4 a : TEXCOORD0; float4 b : TEXCOORD1; float4 c : TEXCOORD2; float4 d : TEXCOORD3;\n"
       "  float4 e : TEXCOORD4; float4 f : TEXCOORD5; float4 g : TEXCOORD6; float4 h : TEXCOORD7;\n"
       "  float4 i : TEXCOORD8; float4 j : TEXCOORD9; float4 extra; };\n"
       "float4 main(V v) : COLOR { return v.a + v.j + v.extra; }",
       DiagCode::kBadSemantic, 3, "TEXCOORD10 is out of range"},
      {"vertex without position", Profile::kVs30, "float4 main(float4 p : POSITION) : COLOR0 { return p; }",
       DiagCode::kBadSemantic, 1, "must write a POSITION output"},
      {"discard in vertex", Profile::kVs30, vs + "discard;\nreturn p;\n}", DiagCode::kBadStatement, 2,
       "only allowed in a pixel program"},
      {"tex2Dbias in vertex", Profile::kVs30,
       "sampler2D t;\nfloat4 main(float4 p : POSITION) : POSITION {\nreturn p + tex2Dbias(t, p);\n}",
       DiagCode::kProfileLimit, 3, "use the lod form"},
      {"tex2Dlod in ps_2_0", Profile::kPs20, ps + "return tex2Dlod(s, c);\n}", DiagCode::kProfileLimit, 2,
       "not available in ps_2_0"},
      {"ddx in vertex", Profile::kVs30, vs + "return ddx(p);\n}", DiagCode::kProfileLimit, 2,
       "screen-space derivatives"},
      {"sampler register range", Profile::kPs30,
       "sampler2D t : register(s16);\nfloat4 main(float2 uv : TEXCOORD0) : COLOR { return tex2D(t, uv); }",
       DiagCode::kBadSemantic, 1, "asks for unit 16, beyond the 16 of the ps_3_0 profile"},
      {"vertex sampler units are the vertex profile's", Profile::kVs30,
       "sampler2D t : register(s4);\nfloat4 main(float4 p : POSITION) : POSITION { return tex2Dlod(t, p); }",
       DiagCode::kBadSemantic, 1, "asks for unit 4, beyond the 4 of the vs_3_0 profile"},
  };
  for (const WrongProgram& r : rows) {
    cg::FrontEndResult res = compile(r.source, r.profile);
    EXPECT_FALSE(res.ok()) << r.name << "\n" << r.source;
    // The first error is the one judged. Warnings ahead of it are skipped, and later errors are
    // ignored because one mistake may lead to others.
    const cg::Diagnostic* d = nullptr;
    for (const cg::Diagnostic& x : res.diagnostics) {
      if (x.severity == cg::Severity::kError) {
        d = &x;
        break;
      }
    }
    ASSERT_NE(d, nullptr) << r.name;
    EXPECT_EQ(d->code, r.code) << r.name << ": " << d->message << "\n" << r.source;
    EXPECT_EQ(d->loc.line, r.line) << r.name << ": " << d->message << "\n" << r.source;
    EXPECT_NE(d->message.find(r.fragment), std::string::npos) << r.name << ": " << d->message;
  }
}

TEST(Check, SeveralErrorsInOneCompileEachOnce) {
  cg::FrontEndResult r = compile(pixel_program("",
                                               "float4 a = undefined1;\n"    // 6
                                               "float4 b = a + undefined2;\n"  // 7: no follow-on for b
                                               "float4 d = b.xyzq;\n"          // 8
                                               "return float3(1, 2);\n"));     // 9
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(codes(r), (std::vector<std::string>{"4001@6", "4001@7", "4007@8", "4010@9"}));
}

TEST(Check, LinesAreTrueThroughIncludesAndMacros) {
  cg::MemoryIncludeResolver files;
  files.add("lighting.cg", "\n\nfloat3 shade(float3 n) { return n * undefined_scale; }\n");
  cg::FrontEndResult r = compile(
      "#include \"lighting.cg\"\n"
      "#define BAD(x) (x + missing_value)\n"
      "float4 main(float4 c : COLOR0) : COLOR {\n"
      "  float4 v = c;\n"
      "  return BAD(v);\n"
      "}\n",
      Profile::kPs30, "main", files);
  ASSERT_EQ(r.diagnostics.size(), 2u) << r.listing;
  // loc.file is an index into r.files, so the name shows which file a line number belongs to.
  EXPECT_EQ(r.files[r.diagnostics[0].loc.file].name, "lighting.cg");
  EXPECT_EQ(r.diagnostics[0].loc.line, 3u);
  EXPECT_EQ(r.files[r.diagnostics[1].loc.file].name, "test.cg");
  EXPECT_EQ(r.diagnostics[1].loc.line, 5u);
  EXPECT_EQ(r.diagnostics[1].loc.column, 10u);  // the macro's use
}

TEST(Check, EntryInterfaceFlattensVaryingsAndUniforms) {
  // The source mixes the forms that need flattening or placing: a struct input with an array
  // member, a struct uniform, an out parameter beside a struct result, a global array of structs,
  // registers asked for by register(c8), C40 and TEXUNIT3, a global that goes unread, and a static
  // one.
  const char* source =
      "struct Light { float3 dir; float4 color; };\n"
      "struct Material { float4 diffuse; float power; };\n"
      "struct In { float4 pos : POSITION; float3 n : NORMAL; float2 uv[2] : TEXCOORD0; };\n"
      "struct Out { float4 pos : POSITION; float4 col : COLOR0; };\n"
      "uniform Light lights[2];\n"
      "float4x4 mvp : register(c8);\n"
      "float4 unused_global;\n"
      "float4 tint : C40;\n"
      "sampler2D ramp : TEXUNIT3;\n"
      "static float scale = 2;\n"
      "Out main(In IN, uniform Material mat, out float fog : FOG, uniform float4 extra[3]) {\n"
      "  Out o;\n"
      "  o.pos = mul(mvp, IN.pos);\n"
      "  float3 l = lights[0].color.rgb * max(dot(IN.n, lights[1].dir), 0) + tint.rgb + extra[2].xyz;\n"
      "  o.col = float4(l, 1) * mat.diffuse * tex2Dlod(ramp, float4(IN.uv[1], 0, 0)) * scale;\n"
      "  fog = mat.power;\n"
      "  return o;\n"
      "}\n";
  cg::FrontEndResult r = compile(source, Profile::kVs30);
  ASSERT_TRUE(r.ok()) << r.listing;
  std::string inputs, outputs, uniforms;
  // Inputs print the semantic as text, while outputs print base and index. The difference shows in
  // uv[1], whose text is still TEXCOORD0 while its index is 1, which is why that index is checked
  // separately.
  for (const cg::Varying& v : r.program->inputs) inputs += v.name + ":" + std::string(v.semantic.text) + " ";
  for (const cg::Varying& v : r.program->outputs) outputs += v.name + ":" + std::string(v.semantic.base) + std::to_string(v.semantic.index) + " ";
  for (const cg::UniformParameter& u : r.program->uniforms) {
    // An unread uniform stays in the list and is marked, so its presence and its use are tested
    // apart.
    uniforms += u.name + ":" + u.type->name() + (u.referenced ? "" : "(unused)");
    if (u.placement.constant_register >= 0) uniforms += "@c" + std::to_string(u.placement.constant_register);
    if (u.placement.sampler_register >= 0) uniforms += "@s" + std::to_string(u.placement.sampler_register);
    uniforms += " ";
  }
  EXPECT_EQ(inputs, "IN.pos:POSITION IN.n:NORMAL IN.uv[0]:TEXCOORD0 IN.uv[1]:TEXCOORD0 ");
  EXPECT_EQ(r.program->inputs[3].semantic.index, 1);
  // The out parameter comes before the members of the returned struct, which are named after
  // return.
  EXPECT_EQ(outputs, "fog:FOG0 return.pos:POSITION0 return.col:COLOR0 ");
  // Entry parameters come first, then the globals in their order; the static scale is no uniform
  // and is absent. Structs and arrays of structs are split into members, but extra, an array of
  // plain float4, stays one entry. lights[0].dir is not read by the source, yet it carries no
  // unused mark: reading part of lights counts for the whole array.
  EXPECT_EQ(uniforms,
            "mat.diffuse:float4 mat.power:float extra:float4[3] "
            "lights[0].dir:float3 lights[0].color:float4 lights[1].dir:float3 lights[1].color:float4 "
            "mvp:float4x4@c8 unused_global:float4(unused) tint:float4@c40 ramp:sampler2D@s3 ");
  EXPECT_EQ(r.program->entry->name, "main");
}

TEST(Check, EntryOfAnyNameAndProfiles) {
  // Both stages live in one source, and the entry name picks which function is checked as the
  // program; the one not chosen does not have to fit the profile.
  const char* source =
      "float4 vmain(float4 p : POSITION) : POSITION { return p; }\n"
      "float4 pmain(float4 c : COLOR0) : COLOR { return c; }\n";
  EXPECT_TRUE(compile(source, Profile::kVs30, "vmain").ok());
  EXPECT_TRUE(compile(source, Profile::kVs20, "vmain").ok());
  EXPECT_TRUE(compile(source, Profile::kPs30, "pmain").ok());
  EXPECT_TRUE(compile(source, Profile::kPs20, "pmain").ok());
  // The pixel entry has no POSITION output, so it is no vertex program.
  EXPECT_FALSE(compile(source, Profile::kVs30, "pmain").ok());
}

TEST(Check, UniformRegisterLimit) {
  // Builds a table of n float4 values, one register apiece, plus the int: 255 + 1 = 256 fits
  // exactly, and 256 + 1 = 257 is one too many.
  auto program = [](int n) {
    return "float4 table[" + std::to_string(n) + "];\n"
           "float4 main(float4 p : POSITION, uniform int i) : POSITION { return p + table[i]; }\n";
  };
  // The uniform int takes one register of the 256.
  EXPECT_TRUE(compile(program(255), Profile::kVs30).ok());
  cg::FrontEndResult past = compile(program(256), Profile::kVs30);
  ASSERT_FALSE(past.ok());
  EXPECT_EQ(past.diagnostics[0].code, DiagCode::kProfileLimit);
  EXPECT_NE(past.diagnostics[0].message.find("need 257 constant registers; vs_3_0 has 256"), std::string::npos)
      << past.diagnostics[0].message;
}

TEST(Check, CallDepthLimit) {
  // f0 calls f1 ... calls fN-1; the entry adds one more level.
  auto program = [](int n) {
    // The deepest function is written first, so a callee is defined before its caller and no
    // prototypes are needed. With n = 3 the text holds f2, then f1 calling f2, then f0 calling f1.
    std::string s = "float f" + std::to_string(n - 1) + "(float x) { return x; }\n";
    for (int i = n - 2; i >= 0; --i) {
      s += "float f" + std::to_string(i) + "(float x) { return f" + std::to_string(i + 1) + "(x) + 1; }\n";
    }
    return s + "float4 main(float4 c : COLOR0) : COLOR { return f0(c.x).xxxx; }\n";
  };
  // With the entry counted, kMaxCallDepth - 1 functions make a chain of exactly kMaxCallDepth
  // levels, the longest accepted; one more function goes past it.
  EXPECT_TRUE(compile(program(cg::kMaxCallDepth - 1)).ok());
  cg::FrontEndResult past = compile(program(cg::kMaxCallDepth));
  ASSERT_FALSE(past.ok());
  // Too deep a chain shares its code with true recursion, so the message is what tells them apart.
  EXPECT_EQ(past.diagnostics[0].code, DiagCode::kRecursion);
  EXPECT_NE(past.diagnostics[0].message.find("nested more than"), std::string::npos);
}

TEST(Check, RecursionOnlyMattersWhenReached) {
  // Functions are inlined into the entry, so recursion the entry never reaches is
  // harmless; reached, it is refused at the call that closes the cycle.
  const char* source =
      "float r(float x) { return r(x - 1); }\n"
      "float4 main(float4 c : COLOR0) : COLOR { return c; }\n";
  EXPECT_TRUE(compile(source).ok());
  const char* reached =
      "float r(float x) { return x > 0 ? r(x - 1) : 0; }\n"
      "float4 main(float4 c : COLOR0) : COLOR { return r(c.x).xxxx; }\n";
  cg::FrontEndResult r = compile(reached);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.diagnostics[0].code, DiagCode::kRecursion);
  EXPECT_EQ(r.diagnostics[0].loc.line, 1u);
}

// ---- programs written the way other people's shaders are ------------------------------

const char* const kPhongVertex = R"(
// Per-pixel Phong: the vertex program hands over world-space position and normal.
struct AppData {
  float4 position : POSITION;
  float3 normal   : NORMAL;
  float2 uv       : TEXCOORD0;
};
struct V2F {
  float4 hpos     : POSITION;
  float3 worldPos : TEXCOORD0;
  float3 worldN   : TEXCOORD1;
  float2 uv       : TEXCOORD2;
};
uniform float4x4 ModelViewProj;
uniform float4x4 World;
uniform float4x4 WorldIT;

V2F main(AppData IN)
{
  V2F OUT;
  OUT.hpos = mul(ModelViewProj, IN.position);
  OUT.worldPos = mul(World, IN.position).xyz;
  OUT.worldN = normalize(mul((float3x3)WorldIT, IN.normal));
  OUT.uv = IN.uv;
  return OUT;
}
)";

const char* const kPhongPixel = R"(
struct Light {
  float3 position;
  float3 color;
  float  range;
};
struct Material {
  float3 Ka, Kd, Ks;
  float  shininess;
};
#define NUM_LIGHTS 2

float3 phong(Light light, Material m, float3 P, float3 N, float3 eye)
{
  float3 L = light.position - P;
  float d = length(L);
  L /= d;
  float atten = saturate(1.0 - d / light.range);
  float3 V = normalize(eye - P);
  float3 H = normalize(L + V);
  float4 c = lit(dot(N, L), dot(N, H), m.shininess);
  return light.color * atten * (m.Kd * c.y + m.Ks * c.z);
}

float4 main(float3 P : TEXCOORD0, float3 N : TEXCOORD1, float2 uv : TEXCOORD2,
            uniform Light lights[NUM_LIGHTS],
            uniform Material material,
            uniform float3 eyePos,
            uniform float3 globalAmbient,
            uniform sampler2D diffuseMap : TEXUNIT0) : COLOR
{
  N = normalize(N);
  float3 color = material.Ka * globalAmbient;
  for (int i = 0; i < NUM_LIGHTS; i++)
    color += phong(lights[i], material, P, N, eyePos);
  return float4(color, 1) * tex2D(diffuseMap, uv);
}
)";

// Outputs go through out parameters instead of a returned struct, and POSITION serves as an input
// and an output semantic at once without counting as a duplicate. The matrix is built from
// tangent, binormal and normal as rows, so mul(rotation, v) takes the dot product of v with each
// of them and gives the light direction in tangent space.
const char* const kNormalMapVertex = R"(
void main(float4 position : POSITION,
          float3 normal   : NORMAL,
          float3 tangent  : TANGENT,
          float3 binormal : BINORMAL,
          float2 texCoord : TEXCOORD0,
          out float4 oPosition : POSITION,
          out float2 oTexCoord : TEXCOORD0,
          out float3 lightDirection : TEXCOORD1,
          uniform float3 lightPosition,   // object space
          uniform float4x4 modelViewProj)
{
  oPosition = mul(modelViewProj, position);
  oTexCoord = texCoord;
  float3x3 rotation = float3x3(tangent, binormal, normal);
  lightDirection = mul(rotation, lightPosition - position.xyz);
}
)";

// Mixes half and float: the texture results are float4, the variables half3, and the scalar dot
// product is returned as a float4. None of this may draw a warning. expand maps the stored range 0
// to 1 onto -1 to 1, so 0.5 becomes 0 and 1 stays 1.
const char* const kNormalMapPixel = R"(
half3 expand(half3 v) { return (v - 0.5) * 2; }

float4 main(float2 normalMapTexCoord : TEXCOORD0,
            float3 lightDirection    : TEXCOORD1,
            uniform sampler2D normalMap,
            uniform samplerCUBE normalizeCube) : COLOR
{
  half3 normalTex = tex2D(normalMap, normalMapTexCoord).xyz;
  half3 normal = expand(normalTex);
  half3 light = expand(texCUBE(normalizeCube, lightDirection).xyz);
  return dot(normal, light);
}
)";

// The bone number comes from a vertex input, cast to int, so the uniform array is indexed by a
// value unknown at compile time. bones[bone] is a float3x4: times the float4 position it gives a
// float3, and the explicit cast to float3x3 drops the fourth column for the normal without a
// truncation warning.
const char* const kSkinning = R"(
#define MAX_BONES 24
struct VIn {
  float4 pos     : POSITION;
  float3 normal  : NORMAL;
  float4 weights : BLENDWEIGHT;
  float4 indices : BLENDINDICES;
  float2 uv      : TEXCOORD0;
};
struct VOut {
  float4 pos : POSITION;
  float4 col : COLOR0;
  float2 uv  : TEXCOORD0;
};

uniform float3x4 bones[MAX_BONES];
uniform float4x4 viewProj;
uniform float3 lightDir;

VOut main(VIn IN)
{
  VOut OUT;
  float3 p = 0;
  float3 n = 0;
  for (int i = 0; i < 4; ++i) {
    int bone = (int)IN.indices[i];
    float w = IN.weights[i];
    p += w * mul(bones[bone], IN.pos);
    n += w * mul((float3x3)bones[bone], IN.normal);
  }
  OUT.pos = mul(viewProj, float4(p, 1));
  float diffuse = max(0, dot(normalize(n), -lightDir));
  OUT.col = float4(diffuse.xxx, 1);
  OUT.uv = IN.uv;
  return OUT;
}
)";

// Covers static const data used as an array size and as weights, and the three loop forms. TAPS /
// 2 is the integer 3, so the offsets run from -3 to 3, and the weights add up to 1. The while loop
// halves l at most eight times, the do loop runs once, and in 1 / 2.2 the integer is converted so
// that the division is a float one.
const char* const kPostProcess = R"(
static const int TAPS = 7;
static const float weights[TAPS] = { 0.07, 0.13, 0.19, 0.22, 0.19, 0.13, 0.07 };

uniform sampler2D scene : register(s0);
uniform float2 texel;
uniform float exposure = 1.0;

float luminance(float3 c) { return dot(c, float3(0.299, 0.587, 0.114)); }

float4 main(float2 uv : TEXCOORD0) : COLOR
{
  float3 sum = 0;
  for (int i = 0; i < TAPS; i++) {
    float2 offset = float2(i - TAPS / 2, 0) * texel;
    sum += weights[i] * tex2Dlod(scene, float4(uv + offset, 0, 0)).rgb;
  }
  int steps = 0;
  float l = luminance(sum);
  while (l > 1 && steps < 8) { l *= 0.5; steps++; }
  do { sum *= exposure; } while (false);
  float3 mapped = sum / (1 + luminance(sum));
  if (any(mapped > 1)) mapped = saturate(mapped); else mapped = pow(mapped, 1 / 2.2);
  return float4(mapped, 1);
}
)";

TEST(Check, ThirdPartyStyleShadersPass) {
  struct Row {
    const char* name;
    const char* source;
    Profile profile;
  };
  const Row rows[] = {
      {"phong vertex", kPhongVertex, Profile::kVs30},
      {"phong pixel", kPhongPixel, Profile::kPs30},
      {"normal map vertex", kNormalMapVertex, Profile::kVs30},
      {"normal map pixel", kNormalMapPixel, Profile::kPs30},
      {"normal map pixel, model 2", kNormalMapPixel, Profile::kPs20},
      {"skinning", kSkinning, Profile::kVs30},
      {"post-process", kPostProcess, Profile::kPs30},
  };
  for (const Row& r : rows) {
    cg::FrontEndResult res = compile(r.source, r.profile);
    EXPECT_TRUE(res.ok()) << r.name << "\n" << res.listing;
    // Stricter than ok(): a warning on ordinary code, such as one for an explicit cast or a half
    // assigned from a float, fails the row as well.
    EXPECT_TRUE(res.diagnostics.empty()) << r.name << "\n" << res.listing;
  }
  cg::FrontEndResult skin = compile(kSkinning, Profile::kVs30);
  ASSERT_TRUE(skin.ok());
  // The dump shows that indexing bones yields one float3x4 and that its product with the float4
  // position is a float3.
  EXPECT_NE(skin.program->dump().find("(mul[matrix_vector]:float3 ([]:float3x4 bones:float3x4[24]"),
            std::string::npos);
  cg::FrontEndResult phong = compile(kPhongPixel, Profile::kPs30);
  ASSERT_TRUE(phong.ok());
  EXPECT_EQ(phong.program->uniforms[0].name, "lights[0].position");
  EXPECT_EQ(phong.program->uniforms.back().placement.sampler_register, 0);
}

// A missing file gives an empty string, which the caller takes as a reason to skip.
std::string read_data(const char* name) {
  std::ifstream in(std::string(GLIMMER_SOURCE_DIR) + "/data/" + name);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(Check, ShippedShadersDeclareWhatTheProgramFeeds) {
  std::string vs = read_data("vertex_shader.cg");
  std::string ps = read_data("pixel_shader.cg");
  // Both files are needed, as the test goes on to compile them in turn; a tree without them skips
  // instead of failing.
  if (vs.empty() || ps.empty()) GTEST_SKIP() << "data shaders not present";
  cg::FrontEndResult v = compile(vs, Profile::kVs30);
  ASSERT_TRUE(v.ok()) << v.listing;
  EXPECT_TRUE(v.diagnostics.empty()) << v.listing;
  std::string params;
  for (const cg::UniformParameter& u : v.program->uniforms) {
    params += u.name + " " + std::to_string(u.type->float_size()) + "\n";
  }
  // The numbers are sizes in floats, 16 for a 4 x 4 matrix and 4 for a four-component vector.
  // Names, sizes and order are compared together, so renaming, resizing or adding a uniform in the
  // shader fails here.
  EXPECT_EQ(params, "worldViewProj 16\nworldViewInv 16\neyePosition 4\nlightVector 4\n");
  std::string inputs;
  for (const cg::Varying& in : v.program->inputs) inputs += std::string(in.semantic.base) + std::to_string(in.semantic.index) + " ";
  EXPECT_EQ(inputs, "POSITION0 NORMAL0 COLOR0 TEXCOORD0 ");

  cg::FrontEndResult p = compile(ps, Profile::kPs30);
  ASSERT_TRUE(p.ok()) << p.listing;
  std::string samplers;
  for (const cg::UniformParameter& u : p.program->uniforms) samplers += u.name + " " + u.type->name() + "\n";
  // Exactly two samplers: a numeric uniform added to the pixel shader would show up in this list
  // and fail the test.
  EXPECT_EQ(samplers, "testTexture sampler2D\nenvironmentMap samplerCUBE\n");
}

}  // namespace

namespace {

// Counted limits, each at the limit and one past it.
TEST(Check, CountLimits) {
  auto overloads = [](int n) {
    // f() .. f(float, ... n - 1 floats): n distinct signatures.
    std::string s;
    // For n = 3 this writes f(), f(float a0) and f(float a0, float a1). The parameter count keeps
    // the signatures distinct, so the error past the limit is about the number of overloads and
    // not about a repeated signature.
    for (int i = 0; i < n; ++i) {
      s += "float f(";
      for (int j = 0; j < i; ++j) s += (j ? ", float a" : "float a") + std::to_string(j);
      s += ") { return 1; }\n";
    }
    return s + "float4 main(float4 c : COLOR0) : COLOR { return c; }\n";
  };
  auto inputs = [](int n) {
    // Inputs over TEXCOORD0..9 and COLOR0..1 run out early, so use every vertex input.
    const char* kinds[] = {"POSITION", "BLENDWEIGHT", "BLENDINDICES", "NORMAL", "PSIZE", "TEXCOORD",
                           "TANGENT", "BINORMAL"};
    std::string s = "float4 main(";
    // Eight kinds times an index give semantics that do not repeat: v7 is BINORMAL0, v8 is
    // POSITION1, v31 is BINORMAL3 and v32, the one too many, is POSITION4. A repeated semantic
    // would be refused with a different code.
    for (int i = 0; i < n; ++i) s += "float4 v" + std::to_string(i) + " : " + kinds[i % 8] + std::to_string(i / 8) + ", ";
    return s + "uniform float4x4 m) : POSITION { return mul(m, v0); }\n";
  };
  // The body touches just m0, so the size of the struct declaration is what is tested.
  auto members = [](std::size_t n) {
    std::string s = "struct Big {\n";
    for (std::size_t i = 0; i < n; ++i) s += "  float m" + std::to_string(i) + ";\n";
    return s + "};\nfloat4 main(float4 c : COLOR0) : COLOR { Big b; b.m0 = c.x; return b.m0; }\n";
  };
  auto errors = [](std::size_t n) {
    std::string s = "float4 main(float4 c : COLOR0) : COLOR {\n";
    // A fresh name on its own line makes one error per line, and c keeps its declared type
    // throughout, so no line adds a second error.
    for (std::size_t i = 0; i < n; ++i) s += "  c = c + nope" + std::to_string(i) + ";\n";
    return s + "  return c;\n}\n";
  };
  struct Row {
    const char* name;
    std::string at;
    std::string past;
    cg::DiagCode code;
    Profile profile;
  };
  // Two limits reuse a code made for a related mistake: the 65th overload reports kRedeclared, and
  // one struct member too many reports kArraySize. The limits of 64 overloads and 32 varyings are
  // written as numbers, so a change to either in the front end needs one here.
  const Row rows[] = {
      {"overloads", overloads(64), overloads(65), DiagCode::kRedeclared, Profile::kPs30},
      {"varyings", inputs(32), inputs(33), DiagCode::kProfileLimit, Profile::kVs30},
      {"struct members", members(cg::kMaxStructMembers), members(cg::kMaxStructMembers + 1), DiagCode::kArraySize,
       Profile::kPs30},
  };
  for (const Row& r : rows) {
    cg::FrontEndResult at = compile(r.at, r.profile);
    // The listing is cut to 400 characters because these generated programs could fill the output
    // with errors.
    EXPECT_TRUE(at.ok()) << r.name << "\n" << at.listing.substr(0, 400);
    cg::FrontEndResult past = compile(r.past, r.profile);
    ASSERT_FALSE(past.ok()) << r.name;
    EXPECT_EQ(past.diagnostics[0].code, r.code) << r.name << ": " << past.diagnostics[0].message;
  }
  // Diagnostics: all kept up to the cap, then one note and silence.
  cg::FrontEndResult at = compile(errors(cg::kMaxDiagnostics));
  EXPECT_EQ(at.diagnostics.size(), cg::kMaxDiagnostics);
  cg::FrontEndResult past = compile(errors(cg::kMaxDiagnostics + 50));
  // The 50 errors past the cap leave no trace but the closing note, hence the cap plus one.
  ASSERT_EQ(past.diagnostics.size(), cg::kMaxDiagnostics + 1);
  EXPECT_EQ(past.diagnostics.back().code, DiagCode::kTooManyDiagnostics);
}

TEST(Check, HugeUniformIsRefusedWithoutFlattening) {
  cg::FrontEndResult r = compile(
      "struct L { float4 a; float4 b; };\n"
      "L lights[60000];\n"
      "float4 main(float4 c : COLOR0) : COLOR { return c; }\n");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.diagnostics[0].code, DiagCode::kProfileLimit);
  EXPECT_EQ(r.diagnostics[0].loc.line, 2u);
  EXPECT_NE(r.diagnostics[0].message.find("needs 120000 constant registers"), std::string::npos)
      << r.diagnostics[0].message;
}

}  // namespace
