// Shaders written the way third-party Cg is (post-processing passes, engine and game
// materials; tests/platform/cg/shaders/), compiled for the profiles they target and run
// on the executor; and the language's constructs and relaxed rules one row each.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cg_test_support.h"

namespace {

using cg_test::Float4;

// Reads a shader by its name relative to the shaders directory under GLIMMER_SOURCE_DIR. A file
// that can't be opened gives an empty string and no failure here, so callers learn of it only
// through their checks on the compiled program.
std::string shader(const std::string& name) {
  std::ifstream in(std::string(GLIMMER_SOURCE_DIR) + "/tests/platform/cg/shaders/" + name);
  std::stringstream s;
  // Copies the whole stream buffer, line breaks included, so the compiler gets the file's own line
  // structure.
  s << in.rdbuf();
  return s.str();
}

// Compares the four components separately, each within the tolerance as an absolute difference.
// EXPECT lets a mismatch in one component be reported along with the others, and the label says
// which row and which component it came from.
void expect_near(const Float4& got, const Float4& want, float tolerance, const std::string& what) {
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(got[i], want[i], tolerance) << what << " component " << i;
}

// One compilation to try: a shader file, the function to start from and the profile for its stage.
// A file that holds both a vertex and a fragment function has a row for each, since one
// compilation covers one entry.
struct Entry {
  const char* file;
  const char* entry;
  CGprofile profile;
};

// A new shader file gets a row here for each of its entries. The profile has to match the entry's
// stage: vertex functions go with CG_PROFILE_VS_3_0 and pixel functions with CG_PROFILE_PS_3_0.
// Rows here are only compiled; a row in runs() is what checks the values.
const Entry kEntries[] = {
    {"crt_scanlines.cg", "main_vertex", CG_PROFILE_VS_3_0},
    {"crt_scanlines.cg", "main_fragment", CG_PROFILE_PS_3_0},
    {"edge_scaler.cg", "main_vertex", CG_PROFILE_VS_3_0},
    {"edge_scaler.cg", "main_fragment", CG_PROFILE_PS_3_0},
    {"ntsc_feedback.cg", "main_vertex", CG_PROFILE_VS_3_0},
    {"ntsc_feedback.cg", "main_fragment", CG_PROFILE_PS_3_0},
    {"sharp_bilinear.cg", "main_vertex", CG_PROFILE_VS_3_0},
    {"sharp_bilinear.cg", "main_fragment", CG_PROFILE_PS_3_0},
    {"blur_taps.cg", "vert_blur", CG_PROFILE_VS_3_0},
    {"blur_taps.cg", "frag_blur", CG_PROFILE_PS_3_0},
    {"blur_taps.cg", "frag_wide", CG_PROFILE_PS_3_0},
    {"skinned_normal_map.cg", "main_vertex", CG_PROFILE_VS_3_0},
    {"skinned_normal_map.cg", "main_fragment", CG_PROFILE_PS_3_0},
    {"parallax_loop.cg", "main", CG_PROFILE_PS_3_0},
    {"water_surface.cg", "waterVS", CG_PROFILE_VS_3_0},
    {"water_surface.cg", "waterPS", CG_PROFILE_PS_3_0},
    {"terrain_splat.cg", "terrainVS", CG_PROFILE_VS_3_0},
    {"terrain_splat.cg", "terrainPS", CG_PROFILE_PS_3_0},
    {"ported_effects.cg", "ported", CG_PROFILE_PS_3_0},
    {"ported_effects.cg", "portedVS", CG_PROFILE_VS_3_0},
    {"constructs.cg", "constructs", CG_PROFILE_PS_3_0},
};

// Walks the table with EXPECT throughout, so an entry that fails doesn't hide the result of those
// after it.
TEST(ShaderStyles, EveryEntryCompilesForItsProfile) {
  for (const Entry& e : kEntries) {
    std::string listing;
    // The shader is read again for each row, so two entries of one file are compiled independently
    // of each other.
    auto program = cg_test::compile(shader(e.file), e.profile, &listing, e.entry);
    EXPECT_TRUE(program) << e.file << " " << e.entry << "\n" << listing;
    // A program alone is not enough: its listing must also be free of error lines. Warnings are
    // let through, because the relaxed language rules report themselves that way.
    EXPECT_EQ(listing.find(": error"), std::string::npos) << listing;
  }
}

// What the passes compute, on the test picture (red, green / blue, white, wrapping).
struct PassRun {
  // Printed with every failure of the row, so it says what the row proves rather than which shader
  // it runs.
  const char* name;
  const char* file;
  const char* entry;
  CGprofile profile;
  // Interpolated or vertex values, keyed by semantic such as TEXCOORD0. A value with fewer
  // meaningful components is padded with zeros to four.
  std::vector<cg::EvalInput> inputs;
  // Keyed by parameter name, with a struct's members written with a dot, as in IN.texture_size.
  // Samplers are not listed in any row; those reads see the test picture.
  std::vector<cg::EvalUniform> uniforms;
  // Semantic of the one output to compare. A pass with several outputs worth checking takes one
  // row per output, as the two crt_scanlines.cg rows do for TEXCOORD1 and TEXCOORD2.
  const char* output;
  // Some rows leave this as a sum, one term per part of the shader, so a wrong component can be
  // traced to a part. In the GLSL spellings row the first is 2.5 + 2 + 1 + 0.25 = 5.75, where 2.5
  // is twice the input's 1.25.
  Float4 expected;
};

// The identity reads the same by rows and by columns, so the rows that use it don't depend on the
// matrix layout.
std::vector<float> identity4() { return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}; }

// Builds the bone palette for the skinning rows: 48 bones of 12 floats, each bone being three rows
// of four. Only bone 0 is filled in and the others stay zero, so the vertices have to give it
// their full weight, as BLENDWEIGHT {1, 0, 0, 0} with index 0 does.
std::vector<float> first_bone_identity() {
  std::vector<float> bones(48 * 12, 0.0f);
  // Sets floats 0, 5 and 10, the diagonal of the three rows, which leaves x, y and z unscaled.
  for (int r = 0; r < 3; ++r) bones[static_cast<std::size_t>(r * 4 + r)] = 1;
  // Float 3 ends the first row and is multiplied by the position's w. For (1, 2, 3, 1) x becomes 1
  // + 10 * 1 = 11, hence the expected {11, 2, 3, 1}. A normal or tangent with the same matrix must
  // not pick this up, which the tangent-space light row checks.
  bones[3] = 10;  // translate x
  return bones;
}

// Builds the table on the first call and hands out the same one afterwards, so the reference stays
// valid. Texture coordinates here mostly sit at texel centres of the two by two picture: 0.25 or
// 0.75 on each axis, where (0.25, 0.25) is red and (0.75, 0.25) is green.
const std::vector<PassRun>& runs() {
  static const std::vector<PassRun> rows = {
      {"unbound varying gets the reciprocal texture size", "crt_scanlines.cg", "main_vertex", CG_PROFILE_VS_3_0,
       {{"POSITION", {1, 2, 3, 1}}, {"TEXCOORD0", {0.5f, 0.5f, 0, 0}}},
       {{"modelViewProj", identity4()}, {"IN.texture_size", {256, 224}}, {"IN.video_size", {256, 224}},
        {"IN.output_size", {512, 448}}},
       "TEXCOORD1", {1 / 256.0f, 1 / 224.0f, 0, 0}},
      {"unbound varying in order after it", "crt_scanlines.cg", "main_vertex", CG_PROFILE_VS_3_0,
       {{"POSITION", {1, 2, 3, 1}}, {"TEXCOORD0", {0.5f, 0.5f, 0, 0}}},
       {{"modelViewProj", identity4()}, {"IN.texture_size", {256, 224}}, {"IN.video_size", {256, 224}},
        {"IN.output_size", {512, 448}}},
       "TEXCOORD2", {256, 0, 0, 0}},
      {"scaler of a flat area keeps its colour", "edge_scaler.cg", "main_fragment", CG_PROFILE_PS_3_0,
       {{"TEXCOORD0", {0.25f, 0.25f, 0, 0}}, {"TEXCOORD1", {0.25f, 1.25f, 2.25f, 0.25f}},
        {"TEXCOORD2", {0.25f, 1.25f, 2.25f, 0.25f}}, {"TEXCOORD3", {0.25f, 1.25f, 2.25f, 0.25f}}},
       {{"IN.texture_size", {2, 2}}},
       "COLOR", {1, 0, 0, 1}},
      {"seven taps weighted", "blur_taps.cg", "frag_blur", CG_PROFILE_PS_3_0,
       {{"TEXCOORD0", {0.25f, 0.25f, 0, 0}}, {"TEXCOORD1", {0.75f, 0.25f, 0.25f, 0.75f}},
        {"TEXCOORD2", {1.25f, 0.25f, 1.25f, 0.25f}}, {"TEXCOORD3", {0.25f, 1.25f, 0.25f, 1.25f}}},
       {},
       "COLOR", {0.7f, 0.15f, 0.15f, 1}},
      {"nine taps over a threshold", "blur_taps.cg", "frag_wide", CG_PROFILE_PS_3_0,
       {{"TEXCOORD0", {0.25f, 0.25f, 0, 0}}},
       {{"step", {1, 0}}, {"threshold", {0.5f}}},
       "COLOR", {0.4998f, 0, 0, 0.4998f}},
      {"skinned position through bone 0", "skinned_normal_map.cg", "main_vertex", CG_PROFILE_VS_3_0,
       {{"POSITION", {1, 2, 3, 1}}, {"NORMAL", {0, 1, 0, 0}}, {"TANGENT", {1, 0, 0, 1}},
        {"BLENDWEIGHT", {1, 0, 0, 0}}, {"BLENDINDICES", {0, 0, 0, 0}}},
       {{"g.viewProj", identity4()}, {"g.shadowMatrix", identity4()}, {"bones", first_bone_identity()},
        {"g.lightDirection", {0, -1, 0}}},
       "POSITION", {11, 2, 3, 1}},
      {"tangent-space light of the skinned vertex", "skinned_normal_map.cg", "main_vertex", CG_PROFILE_VS_3_0,
       {{"POSITION", {1, 2, 3, 1}}, {"NORMAL", {0, 1, 0, 0}}, {"TANGENT", {1, 0, 0, 1}},
        {"BLENDWEIGHT", {1, 0, 0, 0}}, {"BLENDINDICES", {0, 0, 0, 0}}},
       {{"g.viewProj", identity4()}, {"g.shadowMatrix", identity4()}, {"bones", first_bone_identity()},
        {"g.lightDirection", {0, -1, 0}}},
       "TEXCOORD1", {0, 0, 1, 0}},
      {"material in full fog is the fog colour, alpha from its struct", "skinned_normal_map.cg", "main_fragment",
       CG_PROFILE_PS_3_0,
       {{"TEXCOORD0", {0.25f, 0.25f, 0, 0}}, {"TEXCOORD1", {0, 0, 1, 0}}, {"TEXCOORD2", {0, 0, 1, 0}},
        {"TEXCOORD3", {0.25f, 0.25f, 0, 1}}, {"TEXCOORD4", {0, 0, 0, 0}}},
       {{"material.diffuseColor", {1, 1, 1, 0.5f}}, {"material.specularPower", {8}}, {"fogColor", {0.1f, 0.2f, 0.3f}},
        {"lightColor", {1, 1, 1}}, {"shadowTexel", {0, 0}}},
       "COLOR", {0.1f, 0.2f, 0.3f, 0.5f}},
      {"parallax search through an aliased sampler", "parallax_loop.cg", "main", CG_PROFILE_PS_3_0,
       {{"TEXCOORD0", {0.75f, 0.25f, 0, 0}}, {"TEXCOORD1", {0, 0, 1, 0}}},
       {{"heightScale", {0.1f}}, {"steps", {8}}},
       "COLOR", {0, 1, 0, 1}},
      {"previous frames of one colour keep it", "ntsc_feedback.cg", "main_fragment", CG_PROFILE_PS_3_0,
       {{"TEXCOORD0", {0.25f, 0.75f, 0, 0}}, {"TEXCOORD1", {0.25f, 0.75f, 0, 0}}, {"TEXCOORD2", {0.25f, 0.75f, 0, 0}}},
       {},
       "COLOR", {0, 0, 1, 1}},
      {"sharp bilinear at a texel centre", "sharp_bilinear.cg", "main_fragment", CG_PROFILE_PS_3_0,
       {{"TEXCOORD0", {0.75f, 0.75f, 0, 0}}},
       {{"IN.texture_size", {2, 2}}, {"sharpness", {2}}},
       "COLOR", {1, 1, 1, 1}},
      {"bicubic weights sum to one", "sharp_bilinear.cg", "main_fragment", CG_PROFILE_PS_3_0,
       {{"TEXCOORD0", {0.25f, 0.25f, 0, 0}}},
       {{"IN.texture_size", {1, 1}}, {"sharpness", {8}}},
       "COLOR", {1, 1, 1, 1}},
      {"vertex program reads its height map at level 0", "terrain_splat.cg", "terrainVS", CG_PROFILE_VS_3_0,
       {{"POSITION", {1, 2, 3, 1}}, {"TEXCOORD0", {0.25f, 0.25f, 0, 0}}},
       {{"worldViewProj", identity4()}, {"heightScale", {10}}},
       "POSITION", {1, 12, 3, 1}},
      {"splat weights normalised over four layers", "terrain_splat.cg", "terrainPS", CG_PROFILE_PS_3_0,
       {{"TEXCOORD0", {0.25f, 0.25f, 0, 0}}},
       {{"layers.tiling", {1, 1, 1, 1}}},
       "COLOR", {1, 0, 0, 1}},
      {"GLSL spellings, double, qualified overloads", "ported_effects.cg", "ported", CG_PROFILE_PS_3_0,
       {{"TEXCOORD0", {1.25f, 3.5f, 0.5f, 2}}},
       {{"matrix", identity4()}, {"light.color", {1, 1, 1, 1}}},
       "COLOR", {2.5f + 2 + 1 + 0.25f, 7 + 2 + 1 + 1.5f, 1 + 2 + 1 + 1.5f, 4 + 2 + 1 + 1}},
      {"vertex overload of the same name", "ported_effects.cg", "portedVS", CG_PROFILE_VS_3_0,
       {{"POSITION", {1, 2, 3, 1}}},
       {{"matrix", identity4()}},
       "POSITION", {3, 6, 9, 3}},
      {"constructors, casts and elided braces", "constructs.cg", "constructs", CG_PROFILE_PS_3_0,
       {{"TEXCOORD0", {1, 2, 3, 4}}},
       {{"m", {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}}},
       "COLOR", {4 + 0 + 3 + 0.34f + 1, 1 + 2, 4, 3}},
  };
  return rows;
}

// Takes each row from source text to output value: read, compile for the profile, run with the
// row's inputs and uniforms, then compare one output.
TEST(ShaderStyles, PassesComputeWhatTheyShould) {
  for (const PassRun& r : runs()) {
    std::string listing;
    auto program = cg_test::compile(shader(r.file), r.profile, &listing, r.entry);
    // ASSERT, because the program is dereferenced next. It also ends the test, so rows after one
    // that doesn't compile are not run.
    ASSERT_TRUE(program) << r.name << "\n" << listing;
    cg::EvalResult result = cg_test::run(*program, r.inputs, r.uniforms);
    // The colour-space tables are given to three places, so their round trip is close only.
    expect_near(cg_test::output(result, r.output), r.expected, 2e-3f, r.name);
  }
}

// One construct per row, each a pixel program returning its float4 from t = (1, 2, 3, 4).
struct Construct {
  const char* name;
  // A complete program whose entry is main, since the test passes no entry name. Uniforms may only
  // be called m, k or light, the names for which the test has values; any other would run without
  // one.
  const char* source;
  // Worked out by hand from t = (1, 2, 3, 4). For the default parameters row, scale(1) is 1 * 0.5
  // + 1 = 1.5, scale(2, 2) is 2 * 2 + 1 = 5 and scale(3, 2, 0) is 3 * 2 + 0 = 6.
  Float4 expected;
};

// Inputs are chosen so that a wrong rule gives a different number. With t.x = 1, mod(-1, 3) floors
// to 2 while fmod(-1, 3) keeps -1. In the overload row g gives 10 from the exact profile, h gives
// 5 from the pixel wildcard and not 7 from the vertex one, and k gives 1 because its vs_3_0
// version doesn't apply to a pixel program.
const Construct kConstructs[] = {
    {"uniform global assigned", "uniform float4 k;\nfloat4 main(float4 t : TEXCOORD0) : COLOR { k = normalize(k); k *= t; return k; }",
     {0, 2, 0, 0}},
    {"uniform parameter assigned", "float4 main(float4 t : TEXCOORD0, uniform float4 light) : COLOR { light = light + t; return light; }",
     {1, 3, 3, 4}},
    {"struct constructor", "struct S { float a; float3 b; };\nfloat4 main(float4 t : TEXCOORD0) : COLOR { S s = S(t.x, t.yzw); return float4(s.b, s.a); }",
     {2, 3, 4, 1}},
    {"cast of 0 zeroes a struct", "struct S { float a; float2 b; int c; };\nfloat4 main(float4 t : TEXCOORD0) : COLOR { S s = (S)0; return float4(s.a, s.b, s.c) + t.x; }",
     {1, 1, 1, 1}},
    {"array constructor", "float4 main(float4 t : TEXCOORD0) : COLOR { float a[] = float[](t.w, t.z, t.y); return float4(a[0], a[1], a[2], 0); }",
     {4, 3, 2, 0}},
    {"sized array constructor", "float4 main(float4 t : TEXCOORD0) : COLOR { float2 a[2] = float2[2](t.xy, t.zw); return float4(a[1], a[0]); }",
     {3, 4, 1, 2}},
    {"brace elision", "static const float2 o[3] = { 1, 2, 3, 4, 5, 6 };\nfloat4 main(float4 t : TEXCOORD0) : COLOR { return float4(o[0], o[2]); }",
     {1, 2, 5, 6}},
    {"brace elision into a struct array", "struct P { float2 a; float b; };\nstatic const P p[2] = { 1, 2, 3, 4, 5, 6 };\n"
     "float4 main(float4 t : TEXCOORD0) : COLOR { return float4(p[0].b, p[1].a, p[1].b); }",
     {3, 4, 5, 6}},
    {"upper-left part of a matrix", "float4 main(float4 t : TEXCOORD0, uniform float4x4 m) : COLOR { float2x2 r = float2x2(m); return float4(r[0], r[1]); }",
     {1, 2, 5, 6}},
    {"1xN matrix is a vector", "float4 main(float4 t : TEXCOORD0) : COLOR { float1x4 r = float1x4(t); float4 v = r; float4x1 c = t; float4 w = c; return v + w; }",
     {2, 4, 6, 8}},
    {"cast between shapes of one size", "float4 main(float4 t : TEXCOORD0) : COLOR { float2x2 m = (float2x2)t; return float4(m[1], m[0]); }",
     {3, 4, 1, 2}},
    {"local sampler alias", "float4 main(float4 t : TEXCOORD0, uniform sampler2D s) : COLOR { const sampler2D a = s; return tex2D(a, float2(0.75, 0.25)); }",
     {0, 1, 0, 1}},
    {"sampler to a helper in a data-dependent loop",
     "float4 at(sampler2D s, float2 uv) { return tex2D(s, uv); }\n"
     "float4 main(float4 t : TEXCOORD0, uniform sampler2D s) : COLOR { float4 sum = 0; for (int i = 0; i < (int)t.y; i++) sum += at(s, float2(0.25, 0.25)); return sum; }",
     {2, 0, 0, 2}},
    {"trailing parameters take their defaults, prototypes' too",
     "float scale(float x, float k = 0.5, float b = 1);\nfloat scale(float x, float k, float b) { return x * k + b; }\n"
     "float4 main(float4 t : TEXCOORD0) : COLOR { return float4(scale(t.x), scale(t.y, 2), scale(t.z, 2, 0), 0); }",
     {1.5f, 5, 6, 0}},
    {"variable named as its struct", "struct L { float4 c; };\nfloat4 main(float4 t : TEXCOORD0) : COLOR { L L; L.c = t; return L.c; }",
     {1, 2, 3, 4}},
    {"double computes as float", "double f(double x) { return x / 3; }\nfloat4 main(float4 t : TEXCOORD0) : COLOR { return f(t.z); }",
     {1, 1, 1, 1}},
    {"GLSL mod floors, fmod truncates", "float4 main(float4 t : TEXCOORD0) : COLOR { return float4(mod(-t.x, 3.0), fmod(-t.x, 3.0), fract(-t.x * 0.25), mix(t.x, t.w, 0.5)); }",
     {2, -1, 0.75f, 2.5f}},
    {"sin and cos of one angle", "float4 main(float4 t : TEXCOORD0) : COLOR { return float4(sin(t.x), cos(t.x), sin(t.x) * cos(t.x), 0); }",
     {std::sin(1.0f), std::cos(1.0f), std::sin(1.0f) * std::cos(1.0f), 0}},
    {"profile-qualified overloads: exact, then wildcard, then open",
     "ps_3_0 float g(float x) { return x * 10; }\nfloat g(float x) { return x; }\npa float g(float x) { return x * 5; }\n"
     "pa float h(float x) { return x * 5; }\nfloat h(float x) { return x; }\nva float h(float x) { return x * 7; }\n"
     "vs_3_0 float k(float x) { return x * 3; }\nfloat k(float x) { return x; }\n"
     "float4 main(float4 t : TEXCOORD0) : COLOR { return float4(g(t.x), h(t.x), k(t.x), 0); }",
     {10, 5, 1, 0}},
};

// Compiles every construct for ps_3_0 and runs it on one shared input, so a new row needs no code
// here unless it brings a new uniform.
TEST(ShaderStyles, ConstructsComputeTheirValues) {
  // Sixteen different values show which element ended up where. They are taken row by row: the
  // upper-left two by two part is expected as 1, 2, 5, 6, where a column order would give 1, 5, 2,
  // 6.
  const std::vector<float> m = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  for (const Construct& c : kConstructs) {
    std::string listing;
    auto program = cg_test::compile(c.source, CG_PROFILE_PS_3_0, &listing);
    ASSERT_TRUE(program) << c.name << "\n" << listing;
    std::vector<cg::EvalUniform> uniforms;
    // Supplies only those uniforms the compiled program itself lists. Names that are merely local,
    // such as the matrix m in the shape cast row or the function k in the overload row, must not
    // be given a value.
    for (const cg::ProgramParameter& p : program->program.parameters) {
      if (p.name == "m") uniforms.push_back({"m", m});
      // Already of unit length, so normalize leaves it alone and k *= t gives (0, 2, 0, 0).
      if (p.name == "k") uniforms.push_back({"k", {0, 1, 0, 0}});
      // Added to t this gives (1, 3, 3, 4), which shows that the assignment starts from the bound
      // value and not from zero.
      if (p.name == "light") uniforms.push_back({"light", {0, 1, 0, 0}});
    }
    cg::EvalResult r = cg_test::run(*program, {{"TEXCOORD0", {1, 2, 3, 4}}}, uniforms);
    // Tighter than for the passes, as these rows need only a few operations each.
    expect_near(cg_test::output(r, "COLOR"), c.expected, 1e-4f, c.name);
  }
}

// Every relaxed rule says what it did; every profile-only feature the entry reaches is
// refused naming the profile.
struct Diagnosed {
  // Names the row in failure messages; the listing is printed with it, since the wording is what
  // usually differs.
  const char* name;
  CGprofile profile;
  const char* source;
  // Whether a program must come back. A relaxed rule still gives one and leaves a warning, while a
  // feature the profile lacks gives none.
  bool compiles;
  // Text that must occur somewhere in the listing. It is matched exactly, so changing a message in
  // the compiler means changing it here.
  const char* fragment;
};

// Several rows come in pairs that differ in one thing only: the same bad call reached or unreached
// from main, or the same source for vs_3_0 and vs_2_0. In the row without a semantic, TEXCOORD0
// and TEXCOORD1 are taken by a and c, so b gets TEXCOORD2 even though c is declared after it.
const Diagnosed kDiagnosed[] = {
    {"error in an unreached function", CG_PROFILE_PS_3_0,
     "float4 unused(float2 uv) { return missing(uv); }\nfloat4 main(float4 t : TEXCOORD0) : COLOR { return t; }", true,
     "warning C4001: undeclared function 'missing' (in 'unused', which the entry does not call)"},
    {"the same error reached", CG_PROFILE_PS_3_0,
     "float4 used(float2 uv) { return missing(uv); }\nfloat4 main(float4 t : TEXCOORD0) : COLOR { return used(t.xy); }", false,
     "error C4001: undeclared function 'missing'"},
    {"texel offset reached", CG_PROFILE_PS_3_0,
     "sampler2D s;\nfloat4 main(float4 t : TEXCOORD0) : COLOR { return tex2D(s, t.xy, int2(1, 0)); }", false,
     "tex2D with a texel offset is not available in the ps_3_0 profile"},
    {"texel offset unreached", CG_PROFILE_PS_3_0,
     "sampler2D s;\nfloat4 f(float2 uv) { return tex2D(s, uv, int2(1, 0)); }\nfloat4 main(float4 t : TEXCOORD0) : COLOR { return t; }",
     true, "which the entry does not call"},
    {"fetch of a later profile reached", CG_PROFILE_PS_3_0,
     "sampler2D s;\nfloat4 main(float4 t : TEXCOORD0) : COLOR { return tex2Dfetch(s, int4(0, 0, 0, 0)); }", false,
     "'tex2Dfetch' is not available in the ps_3_0 profile"},
    {"varying bound without a semantic", CG_PROFILE_PS_3_0,
     "struct V { float4 a : TEXCOORD0; float4 b; float4 c : TEXCOORD1; bool dummy; };\n"
     "float4 main(V v) : COLOR { return v.a + v.b + v.c; }",
     true, "input 'v.b' has no semantic; bound to TEXCOORD2"},
    {"GLSL spelling", CG_PROFILE_PS_3_0, "float4 main(float4 t : TEXCOORD0) : COLOR { return fract(t); }", true,
     "warning C7004: 'fract' is GLSL's spelling; the Cg library calls it 'frac'"},
    {"GLSL mod", CG_PROFILE_PS_3_0, "float4 main(float4 t : TEXCOORD0) : COLOR { return mod(t, 2); }", true,
     "'mod' is GLSL's"},
    {"double", CG_PROFILE_PS_3_0, "float4 main(float4 t : TEXCOORD0) : COLOR { double d = t.x; return d; }", true,
     "'double' is computed as float"},
    {"tex2D in a vertex program", CG_PROFILE_VS_3_0,
     "sampler2D s;\nfloat4 main(float4 p : POSITION) : POSITION { return p + tex2D(s, p.xy); }", true, ""},
    {"tex2D in vs_2_0", CG_PROFILE_VS_2_0,
     "sampler2D s;\nfloat4 main(float4 p : POSITION) : POSITION { return p + tex2D(s, p.xy); }", false,
     "vs_2_0 cannot read textures"},
};

TEST(ShaderStyles, RelaxedRulesWarnAndProfileFeaturesNameTheProfile) {
  for (const Diagnosed& d : kDiagnosed) {
    std::string listing;
    auto program = cg_test::compile(d.source, d.profile, &listing);
    // Compares both ways, so a source that should be refused but compiles fails as well. Nothing
    // is run, so a null program needs no early exit.
    EXPECT_EQ(program != nullptr, d.compiles) << d.name << "\n" << listing;
    EXPECT_NE(listing.find(d.fragment), std::string::npos) << d.name << "\n" << listing;
  }
}

// Checks that resources follow use and not declaration, for varyings and samplers together in one
// vertex program.
TEST(ShaderStyles, UnusedPartsTakeNoRegisterOrUnit) {
  // The struct mixes members that are read (a, read) with ones that aren't, both with a semantic
  // (ignored) and without (unused, dummy). The entry names four samplers and leaves out never.
  const char* source = R"(
    struct V { float4 a : TEXCOORD0; float4 unused; bool dummy; float4 read : TEXCOORD3; float4 ignored : TEXCOORD5; };
    sampler2D first, second, third, fourth, never;
    float4 main(V v) : POSITION {
      return v.a + v.read + tex2Dlod(first, v.a) + tex2Dlod(second, v.a) + tex2Dlod(third, v.a) + tex2Dlod(fourth, v.a);
    })";
  std::string listing;
  // Five samplers declared, four read: the vertex profile's four units suffice.
  auto program = cg_test::compile(source, CG_PROFILE_VS_3_0, &listing);
  ASSERT_TRUE(program) << listing;
  EXPECT_EQ(program->program.samplers.size(), 4u);
  // Declared inputs: only the two the program reads.
  ASSERT_EQ(program->program.inputs.size(), 2u);
  // The inputs keep their own semantic numbers, TEXCOORD0 and TEXCOORD3; dropping the members
  // between them must not renumber the second to 1. The size check above has to come first, as it
  // guards the indexing.
  EXPECT_EQ(program->program.inputs[0].usage_index, 0);
  EXPECT_EQ(program->program.inputs[1].usage_index, 3);
  for (const cg::ProgramParameter& p : program->program.parameters) {
    // Members without a semantic that nobody reads must not show up as parameters at all.
    EXPECT_NE(p.name, "v.unused");
    EXPECT_NE(p.name, "v.dummy");
    // An unread sampler may stay in the parameter list, but then it must be marked as not
    // referenced.
    if (p.name == "never") {
      EXPECT_FALSE(p.referenced);
    }
  }
}

// A struct parameter can hold varyings, uniforms and samplers side by side. Each member must get
// its own variability and resource under the name of the parameter, ORIG, rather than that of the
// type.
TEST(ShaderStyles, MixedStructMembersAreParametersOfTheirOwn) {
  const char* source = R"(
    struct orig { float2 tex_coord : TEXCOORD1; uniform float2 texture_size; uniform sampler2D texture; };
    float4 main(float2 uv : TEXCOORD0, orig ORIG) : COLOR {
      return tex2D(ORIG.texture, ORIG.tex_coord * ORIG.texture_size) + float4(uv, 0, 0);
    })";
  std::string listing;
  auto program = cg_test::compile(source, CG_PROFILE_PS_3_0, &listing);
  ASSERT_TRUE(program) << listing;
  // Each flag turns true only when its parameter is found with the right properties, so a missing
  // parameter fails just like a wrong one.
  bool size = false, texture = false, coord = false;
  for (const cg::ProgramParameter& p : program->program.parameters) {
    if (p.name == "ORIG.texture_size") size = p.variability == CG_UNIFORM && p.resource == CG_C;
    if (p.name == "ORIG.texture") texture = p.variability == CG_UNIFORM && p.resource == CG_TEXUNIT0;
    if (p.name == "ORIG.tex_coord") coord = p.variability == CG_VARYING;
  }
  EXPECT_TRUE(size && texture && coord) << program->program.dump();
  // Only the size is supplied as a uniform. The coordinate (0.375, 0.125) times 2 is (0.75, 0.25),
  // the green texel; had the scale been lost, the lookup would land elsewhere. TEXCOORD0 is zero,
  // so uv adds nothing to the colour.
  cg::EvalResult r = cg_test::run(*program, {{"TEXCOORD0", {0, 0, 0, 0}}, {"TEXCOORD1", {0.375f, 0.125f, 0, 0}}},
                                  {{"ORIG.texture_size", {2, 2}}});
  expect_near(cg_test::output(r, "COLOR"), {0, 1, 0, 1}, 1e-5f, "green at (0.75, 0.25)");
}

}  // namespace
