// The runtime's bookkeeping without a device: contexts, programs and parameters, their
// descriptions, error reporting, and what null or stale handles do.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <fstream>
#include <string>

#include "platform/cg/cg.h"
#include "platform/cg/cgD3D9.h"
#include "platform/cg/back_end/compile.h"

namespace {

// The program's own pair, as the shader contract describes it.
const char* kVertexSource = R"(
struct VertexIn { float3 position : POSITION; float3 normal : NORMAL; float4 color : COLOR0; float2 texcoord : TEXCOORD0; };
struct VertexOut { float4 position : POSITION; float4 color : COLOR0; float2 texcoord : TEXCOORD0; float3 light : TEXCOORD1; };
VertexOut main(VertexIn IN, uniform float4x4 worldViewProj, uniform float4x4 worldViewInv,
               uniform float4 eyePosition, uniform float4 lightVector) {
  VertexOut OUT;
  OUT.position = mul(worldViewProj, float4(IN.position, 1.0));
  OUT.color = IN.color;
  OUT.texcoord = IN.texcoord;
  OUT.light = mul(float4(lightVector.xyz, 0), worldViewInv).xyz + eyePosition.xyz * dot(IN.normal, IN.normal);
  return OUT;
})";

// The two samplers are declared in the order the parameter test relies on: testTexture gets unit 0
// and environmentMap unit 1.
const char* kPixelSource = R"(
float4 main(float4 color : COLOR0, float2 uv : TEXCOORD0, float3 r : TEXCOORD1,
            uniform sampler2D testTexture, uniform samplerCUBE environmentMap) : COLOR {
  return tex2D(testTexture, uv) * color + texCUBE(environmentMap, r);
})";

// One expected parameter. The size counts scalar components, so a float4x4 is 16 and a sampler 0.
// The index is relative to the resource: a sampler on unit 3 is CG_TEXUNIT0 with index 3, not
// another resource value.
struct Row {
  const char* name;
  CGtype type;
  DWORD size;
  CGresource resource;
  unsigned long index;
};

// Looks each row up by name and compares what the runtime says about it; rows may be in any order
// and need not cover the whole program. The ASSERT leaves only this helper, so a missing parameter
// skips the remaining rows while the calling test carries on. Every row must be a uniform, as
// varyings would fail the last check.
void expect_parameters(CGprogram program, const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    CGparameter p = cgGetNamedParameter(program, row.name);
    ASSERT_NE(p, nullptr) << row.name;
    EXPECT_STREQ(cgGetParameterName(p), row.name);
    EXPECT_EQ(cgGetParameterType(p), row.type) << row.name;
    EXPECT_EQ(cgD3D9TypeToSize(cgGetParameterType(p)), row.size) << row.name;
    EXPECT_EQ(cgGetParameterResource(p), row.resource) << row.name;
    EXPECT_EQ(cgGetParameterResourceIndex(p), row.index) << row.name;
    EXPECT_EQ(cgGetParameterVariability(p), CG_UNIFORM) << row.name;
  }
}

TEST(RuntimeTest, ParameterTableOfTheProgramsPair) {
  cgGetError();  // an earlier test's error
  CGcontext context = cgCreateContext();
  CGprogram vertex = cgCreateProgram(context, CG_SOURCE, kVertexSource, CG_PROFILE_VS_3_0, "main", nullptr);
  ASSERT_NE(vertex, nullptr) << cgGetLastListing(context);
  // Registers follow declaration order, and a 4x4 matrix takes four: worldViewProj fills c0 to c3,
  // worldViewInv c4 to c7, and the two vectors land on c8 and c9.
  expect_parameters(vertex, {{"worldViewProj", CG_FLOAT4x4, 16, CG_C, 0},
                             {"worldViewInv", CG_FLOAT4x4, 16, CG_C, 4},
                             {"eyePosition", CG_FLOAT4, 4, CG_C, 8},
                             {"lightVector", CG_FLOAT4, 4, CG_C, 9}});
  CGprogram pixel = cgCreateProgram(context, CG_SOURCE, kPixelSource, CG_PROFILE_PS_3_0, "main", nullptr);
  ASSERT_NE(pixel, nullptr) << cgGetLastListing(context);
  expect_parameters(pixel, {{"testTexture", CG_SAMPLER2D, 0, CG_TEXUNIT0, 0},
                            {"environmentMap", CG_SAMPLERCUBE, 0, CG_TEXUNIT0, 1}});
  // The name exists only in the vertex program. Looking it up in a live program that lacks it
  // gives null but raises no error, as the next check shows; only a bad program handle does that.
  EXPECT_EQ(cgGetNamedParameter(pixel, "worldViewProj"), nullptr);
  EXPECT_EQ(cgGetError(), CG_NO_ERROR);

  // Iteration visits every parameter once, varyings included, with their semantics.
  int count = 0;
  // The checks inside the loop run only if the input position turns up, so without this flag a
  // program that lost it would pass unnoticed.
  bool saw_position = false;
  for (CGparameter p = cgGetFirstParameter(vertex, CG_PROGRAM); p; p = cgGetNextParameter(p)) {
    ++count;
    // The semantic alone is not enough, since the output struct has a POSITION too, a float4; the
    // direction picks the input. Building a std::string needs a non-null pointer, so the semantic
    // must be a real string even for uniforms, which have none in the source.
    if (std::string(cgGetParameterSemantic(p)) == "POSITION" && cgGetParameterDirection(p) == CG_IN) {
      saw_position = true;
      EXPECT_EQ(cgGetParameterVariability(p), CG_VARYING);
      EXPECT_STREQ(cgGetParameterName(p), "IN.position");
      EXPECT_EQ(cgGetParameterType(p), CG_FLOAT3);
    }
  }
  // Four fields of VertexIn, four uniforms and four fields of VertexOut. Struct members count one
  // by one, and the structs themselves do not count.
  EXPECT_EQ(count, 4 + 4 + 4);
  EXPECT_TRUE(saw_position);
  cgDestroyContext(context);
}

TEST(RuntimeTest, PlacementsFromTheSourceAndUnreadParameters) {
  // Mixes explicit placements with automatic ones. `unused` is declared first on purpose: if an
  // unread uniform took a register it would get c0, and `m` could not start there. The samplers
  // cover both ways of naming a unit, TEXUNIT3 and register(s1).
  const char* source = R"(
    uniform float4 unused;
    uniform float3 tint : register(c7);
    uniform float2x3 m;
    uniform sampler2D second : TEXUNIT3;
    uniform sampler2D first : register(s1);
    uniform sampler2D any;
    float4 main(float2 uv : TEXCOORD0) : COLOR {
      return tex2D(second, uv) + tex2D(first, uv) + tex2D(any, uv) + float4(tint, 1) + float4(mul(m, float3(uv, 1)), 0, 0);
    })";
  CGcontext context = cgCreateContext();
  CGprogram program = cgCreateProgram(context, CG_SOURCE, source, CG_PROFILE_PS_3_0, "main", nullptr);
  ASSERT_NE(program, nullptr) << cgGetLastListing(context);
  // tint and the two named samplers stay where the source puts them. The rest take the lowest free
  // place: `m` starts at c0, and `any` gets unit 0 because only 1 and 3 are taken.
  expect_parameters(program, {{"tint", CG_FLOAT3, 3, CG_C, 7},
                              {"m", CG_FLOAT2x3, 6, CG_C, 0},
                              {"second", CG_SAMPLER2D, 0, CG_TEXUNIT0, 3},
                              {"first", CG_SAMPLER2D, 0, CG_TEXUNIT0, 1},
                              {"any", CG_SAMPLER2D, 0, CG_TEXUNIT0, 0}});
  // An unread uniform has no register to report, so its resource is CG_UNDEFINED rather than CG_C
  // with some index.
  CGparameter unused = cgGetNamedParameter(program, "unused");
  EXPECT_EQ(cgIsParameterReferenced(unused), CG_FALSE);
  EXPECT_EQ(cgGetParameterResource(unused), CG_UNDEFINED);
  EXPECT_EQ(cgIsParameterReferenced(cgGetNamedParameter(program, "tint")), CG_TRUE);
  cgDestroyContext(context);
}

TEST(RuntimeTest, TypeSizes) {
  // A numeric type's size is rows times columns whatever its base type, so float2x4 gives 8 and
  // fixed3 gives 3. Types without components give 0, and so does a value that is no CGtype at all.
  struct {
    CGtype type;
    DWORD size;
  } rows[] = {{CG_FLOAT4x4, 16}, {CG_FLOAT4, 4}, {CG_FLOAT3, 3}, {CG_FLOAT, 1}, {CG_FLOAT1, 1},
              {CG_FLOAT3x3, 9}, {CG_FLOAT2x4, 8}, {CG_HALF4, 4}, {CG_FIXED3, 3}, {CG_INT2, 2},
              {CG_BOOL4, 4}, {CG_HALF4x4, 16}, {CG_INT4x4, 16}, {CG_SAMPLER2D, 0}, {CG_SAMPLERCUBE, 0},
              {CG_STRUCT, 0}, {CG_ARRAY, 0}, {CG_UNKNOWN_TYPE, 0}, {static_cast<CGtype>(99999), 0}};
  for (const auto& r : rows) EXPECT_EQ(cgD3D9TypeToSize(r.type), r.size) << cgGetTypeString(r.type);
  EXPECT_STREQ(cgGetTypeString(CG_FLOAT4x4), "float4x4");
  EXPECT_STREQ(cgGetTypeString(CG_INT1), "int1");
}

TEST(RuntimeTest, NullAndStaleHandlesFailCleanly) {
  cgGetError();
  CGcontext context = cgCreateContext();
  CGprogram program = cgCreateProgram(context, CG_SOURCE, kPixelSource, CG_PROFILE_PS_3_0, "main", nullptr);
  ASSERT_NE(program, nullptr);
  CGparameter parameter = cgGetNamedParameter(program, "testTexture");
  ASSERT_NE(parameter, nullptr);
  cgDestroyContext(context);  // the program and its parameters go with it

  EXPECT_EQ(cgIsContext(context), CG_FALSE);
  EXPECT_EQ(cgIsProgram(program), CG_FALSE);
  EXPECT_EQ(cgIsParameter(parameter), CG_FALSE);

  // Each entry makes one call on a handle that died with the context and says whether it returned
  // its own failure value: null, CG_UNKNOWN_TYPE, CG_FALSE or anything but D3D_OK. The error
  // beside it depends on the kind of handle passed, not on the function.
  struct {
    const char* call;
    std::function<bool()> fails;
    CGerror error;
  } calls[] = {
      {"cgGetNamedParameter", [&] { return cgGetNamedParameter(program, "x") == nullptr; }, CG_INVALID_PROGRAM_HANDLE_ERROR},
      {"cgGetFirstParameter", [&] { return cgGetFirstParameter(program, CG_PROGRAM) == nullptr; }, CG_INVALID_PROGRAM_HANDLE_ERROR},
      {"cgGetParameterType", [&] { return cgGetParameterType(parameter) == CG_UNKNOWN_TYPE; }, CG_INVALID_PARAM_HANDLE_ERROR},
      {"cgGetParameterName", [&] { return cgGetParameterName(parameter) == nullptr; }, CG_INVALID_PARAM_HANDLE_ERROR},
      {"cgGetNextParameter", [&] { return cgGetNextParameter(parameter) == nullptr; }, CG_INVALID_PARAM_HANDLE_ERROR},
      {"cgGetLastListing", [&] { return cgGetLastListing(context) == nullptr; }, CG_INVALID_CONTEXT_HANDLE_ERROR},
      {"cgCreateProgram", [&] { return cgCreateProgram(context, CG_SOURCE, kPixelSource, CG_PROFILE_PS_3_0, "main", nullptr) == nullptr; },
       CG_INVALID_CONTEXT_HANDLE_ERROR},
      {"cgD3D9SetUniform", [&] { float f[4] = {}; return cgD3D9SetUniform(parameter, f) != D3D_OK; }, CG_INVALID_PARAM_HANDLE_ERROR},
      {"cgD3D9SetUniformMatrix", [&] { D3DMATRIX m{}; return cgD3D9SetUniformMatrix(parameter, &m) != D3D_OK; }, CG_INVALID_PARAM_HANDLE_ERROR},
      {"cgD3D9SetTexture", [&] { return cgD3D9SetTexture(parameter, nullptr) != D3D_OK; }, CG_INVALID_PARAM_HANDLE_ERROR},
      {"cgD3D9LoadProgram", [&] { return cgD3D9LoadProgram(program, CG_TRUE, 0) != D3D_OK; }, CG_INVALID_PROGRAM_HANDLE_ERROR},
      {"cgD3D9BindProgram", [&] { return cgD3D9BindProgram(program) != D3D_OK; }, CG_INVALID_PROGRAM_HANDLE_ERROR},
      {"cgD3D9ValidateVertexDeclaration", [&] { D3DVERTEXELEMENT9 end[] = {D3DDECL_END()}; return cgD3D9ValidateVertexDeclaration(program, end) == CG_FALSE; },
       CG_INVALID_PROGRAM_HANDLE_ERROR},
  };
  // The call must come before the first cgGetError. The second read matters because neighbouring
  // rows expect the same code: an error left standing would let a later call that raised nothing
  // pass.
  for (auto& c : calls) {
    EXPECT_TRUE(c.fails()) << c.call;
    EXPECT_EQ(cgGetError(), c.error) << c.call;
    EXPECT_EQ(cgGetError(), CG_NO_ERROR) << c.call << ": reading the error clears it";
  }
  // Null handles behave like stale ones, and destroying twice is harmless.
  EXPECT_EQ(cgGetNamedParameter(nullptr, "x"), nullptr);
  // Reading the error here also clears it, so the one checked after the destroy calls must come
  // from them.
  EXPECT_EQ(cgGetError(), CG_INVALID_PROGRAM_HANDLE_ERROR);
  cgDestroyProgram(nullptr);
  cgDestroyProgram(program);
  cgDestroyContext(context);
  cgDestroyContext(nullptr);
  // Four destroy calls ran since the last read, programs first. Whatever the program calls left,
  // the context error is the one that must be reported.
  EXPECT_EQ(cgGetError(), CG_INVALID_CONTEXT_HANDLE_ERROR);
  EXPECT_EQ(cgGetParameterType(nullptr), CG_UNKNOWN_TYPE);
  EXPECT_STREQ(cgGetErrorString(CG_INVALID_PARAM_HANDLE_ERROR), "Invalid parameter handle.");
}

TEST(RuntimeTest, DestroyingOneProgramLeavesTheOthers) {
  CGcontext context = cgCreateContext();
  CGprogram a = cgCreateProgram(context, CG_SOURCE, kPixelSource, CG_PROFILE_PS_3_0, "main", nullptr);
  CGprogram b = cgCreateProgram(context, CG_SOURCE, kVertexSource, CG_PROFILE_VS_3_0, "main", nullptr);
  ASSERT_TRUE(a && b);
  // Fetched while its program is alive, so that the handle is a real one that goes stale with
  // cgDestroyProgram.
  CGparameter pa = cgGetNamedParameter(a, "testTexture");
  cgDestroyProgram(a);
  EXPECT_EQ(cgIsParameter(pa), CG_FALSE);
  // Both programs share a context, so the lookup shows that removing the first did not disturb the
  // second's parameters.
  EXPECT_NE(cgGetNamedParameter(b, "worldViewProj"), nullptr);
  cgDestroyContext(context);
  EXPECT_EQ(cgIsProgram(b), CG_FALSE);
}

// Captures what the runtime writes to standard error while `run` runs.
std::string captured_stderr(const std::function<void()>& run) {
  // Only one capture of stderr can be active at a time, so `run` must not call this function
  // itself. Failed EXPECTs inside `run` are still seen, as gtest prints them to stdout.
  testing::internal::CaptureStderr();
  run();
  return testing::internal::GetCapturedStderr();
}

TEST(RuntimeTest, CompileFailureListingIsKeptAndPrintedOncePerDistinctFailure) {
  // Named for this process: other test runs on the machine write the same kind of file.
  std::string path = testing::TempDir() + "cg_runtime_broken_" + std::to_string(getpid()) + ".cg";
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // next compile opens the file. Each call replaces the whole contents.
  auto write = [&](const char* text) { std::ofstream(path, std::ios::binary) << text; };
  write("float4 main() : COLOR {\n  return undefined_name;\n}\n");
  CGcontext context = cgCreateContext();
  std::string first = captured_stderr([&] {
    EXPECT_EQ(cgCreateProgramFromFile(context, CG_SOURCE, path.c_str(), CG_PROFILE_PS_3_0, "main", nullptr), nullptr);
  });
  EXPECT_EQ(cgGetError(), CG_COMPILER_ERROR);
  ASSERT_NE(cgGetLastListing(context), nullptr);
  // Copied, because the later compiles in this context are compared with this first listing.
  std::string listing = cgGetLastListing(context);
  // The bad name stands on the second line of the text written above, hence the (2).
  EXPECT_NE(listing.find("(2) : error C"), std::string::npos) << listing;
  EXPECT_NE(listing.find("undefined_name"), std::string::npos) << listing;
  EXPECT_EQ(first, listing);

  // The same failure in the next frame is not printed again...
  std::string again = captured_stderr([&] {
    EXPECT_EQ(cgCreateProgramFromFile(context, CG_SOURCE, path.c_str(), CG_PROFILE_PS_3_0, "main", nullptr), nullptr);
  });
  // Only the printing is suppressed: the call still fails and the listing is still there to be
  // read.
  EXPECT_EQ(again, "");
  EXPECT_STREQ(cgGetLastListing(context), listing.c_str());

  // ...a different one is, and after a fix the old mistake is news again.
  write("float4 main() : COLOR {\n  return 1\n}\n");
  EXPECT_NE(captured_stderr([&] {
              cgCreateProgramFromFile(context, CG_SOURCE, path.c_str(), CG_PROFILE_PS_3_0, "main", nullptr);
            }),
            "");
  write("float4 main() : COLOR { return 1; }\n");
  // A successful compile makes the runtime forget the failure it last printed, which the next step
  // depends on.
  CGprogram fixed = cgCreateProgramFromFile(context, CG_SOURCE, path.c_str(), CG_PROFILE_PS_3_0, "main", nullptr);
  EXPECT_NE(fixed, nullptr);
  write("float4 main() : COLOR {\n  return undefined_name;\n}\n");
  // Same text at the same path as the first failure, so the output must equal the first listing
  // exactly.
  EXPECT_EQ(captured_stderr([&] {
              cgCreateProgramFromFile(context, CG_SOURCE, path.c_str(), CG_PROFILE_PS_3_0, "main", nullptr);
            }),
            listing);

  // Removed first in case something left such a file behind, since the test needs the path not to
  // exist.
  std::string missing = testing::TempDir() + "cg_runtime_no_such_file.cg";
  std::remove(missing.c_str());
  captured_stderr([&] {
    EXPECT_EQ(cgCreateProgramFromFile(context, CG_SOURCE, missing.c_str(), CG_PROFILE_PS_3_0, "main", nullptr), nullptr);
  });
  // The later compile failures were never read, so this also requires the newest error to replace
  // an older one.
  EXPECT_EQ(cgGetError(), CG_FILE_READ_ERROR);
  cgDestroyContext(context);
  std::remove(path.c_str());
}

TEST(RuntimeTest, ArgumentsAndProfiles) {
  CGcontext context = cgCreateContext();
  const char* source = "float4 main() : COLOR { return VALUE; }";
  // The argument list ends with a null pointer. The source compiles only if the define reaches the
  // compiler, because VALUE is not declared in it.
  const char* args[] = {"-DVALUE=float4(1, 2, 3, 4)", nullptr};
  EXPECT_NE(cgCreateProgram(context, CG_SOURCE, source, CG_PROFILE_PS_3_0, "main", args), nullptr);
  const char* bad[] = {"--no-such-option", nullptr};
  captured_stderr([&] { EXPECT_EQ(cgCreateProgram(context, CG_SOURCE, source, CG_PROFILE_PS_3_0, "main", bad), nullptr); });
  EXPECT_EQ(cgGetError(), CG_COMPILER_ERROR);
  // No define is passed here, so compiling this source would fail with CG_COMPILER_ERROR. Getting
  // the profile error instead shows that the profile is rejected first; the CG_OBJECT call below
  // does the same for the program type.
  EXPECT_EQ(cgCreateProgram(context, CG_SOURCE, source, CG_PROFILE_UNKNOWN, "main", nullptr), nullptr);
  EXPECT_EQ(cgGetError(), CG_INVALID_PROFILE_ERROR);
  EXPECT_EQ(cgCreateProgram(context, CG_OBJECT, source, CG_PROFILE_PS_3_0, "main", nullptr), nullptr);
  EXPECT_EQ(cgGetError(), CG_INVALID_ENUMERANT_ERROR);
  EXPECT_EQ(cgGetProfile("ps_3_0"), CG_PROFILE_PS_3_0);
  EXPECT_STREQ(cgGetProfileString(CG_PROFILE_VS_3_0), "vs_3_0");
  cgDestroyContext(context);
}

}  // namespace
