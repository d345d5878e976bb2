// The Direct3D 9 layer against the real device on an offscreen window: where uploads and
// textures land, shadowing across binds, declaration validation, and the transform the
// program's matrix convention gives.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "cg_test_support.h"
#include "offscreen_device/offscreen_device.h"
#include "platform/cg/cgD3D9.h"
#include "platform/d3d9/device_control.h"
#include "platform/window/win32.h"

namespace {

// The normal is declared but unused, which the validation test relies on. Adding eyePosition * 0
// refers to that uniform without changing the colour, and the shadowing tests read back its
// register.
const char* kVertexSource = R"(
struct In { float3 position : POSITION; float3 normal : NORMAL; float4 color : COLOR0; float2 uv : TEXCOORD0; };
struct Out { float4 position : POSITION; float4 color : COLOR0; float2 uv : TEXCOORD0; };
Out main(In IN, uniform float4x4 worldViewProj, uniform float4 eyePosition) {
  Out o;
  o.position = mul(worldViewProj, float4(IN.position, 1.0));
  o.color = IN.color + eyePosition * 0;
  o.uv = IN.uv;
  return o;
})";

const char* kPixelSource = R"(
float4 main(float2 uv : TEXCOORD0, uniform sampler2D testTexture, uniform samplerCUBE environmentMap) : COLOR {
  return tex2D(testTexture, uv) + texCUBE(environmentMap, float3(uv, 1));
})";

// The cube's vertex layout: position, normal, colour, one coordinate pair, from stream 0.
const D3DVERTEXELEMENT9 kCubeLayout[] = {
    {0, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
    {0, 12, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_NORMAL, 0},
    {0, 24, D3DDECLTYPE_D3DCOLOR, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_COLOR, 0},
    {0, 28, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 0},
    D3DDECL_END()};

// Each test gets its own window, device and context, so register contents and reference counts do
// not carry over from one test to the next.
class BindingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    offscreen::DeviceOptions options;
    options.width = options.height = 32;
    options.style = WS_POPUP;
    options.interval = D3DPRESENT_INTERVAL_IMMEDIATE;
    std::string error;
    // A fatal failure here skips the test body, but TearDown still runs, with device_ left null.
    ASSERT_TRUE(screen_.open(options, &error)) << error;
    device_ = screen_.device();
    d3d9::set_worker_count(device_, 0);
    // Detaching first makes the attach below start from no device, whatever state the process was
    // in.
    cgD3D9SetDevice(nullptr);
    cgD3D9SetDevice(device_);
    context_ = cgCreateContext();
  }

  void TearDown() override {
    // The order matters: the context goes first, then the layer lets go of the device, and only
    // then is the device closed and its leftover references counted.
    cgDestroyContext(context_);
    cgD3D9SetDevice(nullptr);
    // Every shader and texture reference the layer took has been given back.
    if (device_) {
      EXPECT_EQ(screen_.close().device, 0u);
    }
  }

  // The checks are non-fatal because a function that returns a value cannot use ASSERT; after a
  // failed compile the caller gets null.
  CGprogram load(const char* source, CGprofile profile, CGbool shadowing = CG_TRUE) {
    CGprogram p = cgCreateProgram(context_, CG_SOURCE, source, profile, "main", nullptr);
    EXPECT_NE(p, nullptr) << cgGetLastListing(context_);
    if (p) {
      EXPECT_EQ(cgD3D9LoadProgram(p, shadowing, 0), D3D_OK);
    }
    return p;
  }

  // Reads the device rather than the layer's stored values, so a test sees what was really
  // uploaded. The last argument counts registers of four floats, not floats.
  std::array<float, 4> vertex_constant(UINT reg) {
    std::array<float, 4> v{};
    device_->GetVertexShaderConstantF(reg, v.data(), 1);
    return v;
  }

  // The caller owns the single reference returned and must release it.
  IDirect3DTexture9* texture() {
    IDirect3DTexture9* t = nullptr;
    EXPECT_EQ(device_->CreateTexture(2, 2, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr), D3D_OK);
    return t;
  }

  offscreen::Device screen_;
  // Borrowed from screen_, which closes it; the fixture never releases this pointer itself.
  IDirect3DDevice9* device_ = nullptr;
  CGcontext context_ = nullptr;
};

TEST_F(BindingTest, ProfilesFollowTheAttachedDevice) {
  EXPECT_EQ(cgD3D9GetLatestVertexProfile(), CG_PROFILE_VS_3_0);
  EXPECT_EQ(cgD3D9GetLatestPixelProfile(), CG_PROFILE_PS_3_0);
  EXPECT_EQ(cgD3D9GetDevice(), device_);
  cgD3D9SetDevice(nullptr);
  EXPECT_EQ(cgD3D9GetLatestVertexProfile(), CG_PROFILE_UNKNOWN);
  // Compiling works with no device attached; only loading and binding need one.
  CGprogram p = cgCreateProgram(context_, CG_SOURCE, kPixelSource, CG_PROFILE_PS_3_0, "main", nullptr);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(cgD3D9LoadProgram(p, CG_TRUE, 0), CGD3D9ERR_NODEVICE);
  EXPECT_EQ(cgD3D9BindProgram(p), CGD3D9ERR_NOTLOADED);
  // A failed bind is reported twice, by its return value and through the core runtime's error.
  EXPECT_EQ(cgGetError(), CG_PROGRAM_NOT_LOADED_ERROR);
}

TEST_F(BindingTest, ValidationMatchesInputsByUsageAndIndex) {
  CGprogram vertex = load(kVertexSource, CG_PROFILE_VS_3_0);
  EXPECT_EQ(cgD3D9ValidateVertexDeclaration(vertex, kCubeLayout), CG_TRUE);
  // The normal is declared but never read: a layout without it still serves.
  const D3DVERTEXELEMENT9 no_normal[] = {kCubeLayout[0], kCubeLayout[2], kCubeLayout[3], D3DDECL_END()};
  EXPECT_EQ(cgD3D9ValidateVertexDeclaration(vertex, no_normal), CG_TRUE);
  const D3DVERTEXELEMENT9 no_uv[] = {kCubeLayout[0], kCubeLayout[1], kCubeLayout[2], D3DDECL_END()};
  EXPECT_EQ(cgD3D9ValidateVertexDeclaration(vertex, no_uv), CG_FALSE);
  // Four elements plus the end marker, the same size as kCubeLayout, which is const and so has to
  // be copied before it can be altered.
  D3DVERTEXELEMENT9 wrong_index[5];
  std::memcpy(wrong_index, kCubeLayout, sizeof kCubeLayout);
  // Turns TEXCOORD0 into TEXCOORD1: the usage still matches but the index does not, and that alone
  // must fail.
  wrong_index[3].UsageIndex = 1;
  EXPECT_EQ(cgD3D9ValidateVertexDeclaration(vertex, wrong_index), CG_FALSE);

  const char* needs_tangent = R"(
    float4 main(float4 p : POSITION, float3 t : TANGENT, out float4 c : COLOR0) : POSITION { c = float4(t, 1); return p; })";
  CGprogram tangent = load(needs_tangent, CG_PROFILE_VS_3_0);
  EXPECT_EQ(cgD3D9ValidateVertexDeclaration(tangent, kCubeLayout), CG_FALSE);
  EXPECT_EQ(cgD3D9ValidateVertexDeclaration(tangent, nullptr), CG_FALSE);
}

TEST_F(BindingTest, ShadowedValuesArriveWhenTheProgramIsBound) {
  CGprogram a = load(kVertexSource, CG_PROFILE_VS_3_0);
  CGprogram b = load(kVertexSource, CG_PROFILE_VS_3_0);
  CGparameter eye_a = cgGetNamedParameter(a, "eyePosition");
  CGparameter eye_b = cgGetNamedParameter(b, "eyePosition");
  // Read from program a but used for b as well, which holds because both are compiled from the
  // same source and profile. Their values therefore compete for one register.
  UINT reg = static_cast<UINT>(cgGetParameterResourceIndex(eye_a));
  const float one[4] = {1, 2, 3, 4}, two[4] = {5, 6, 7, 8};
  ASSERT_EQ(cgD3D9SetUniform(eye_a, one), D3D_OK);
  ASSERT_EQ(cgD3D9SetUniform(eye_b, two), D3D_OK);
  EXPECT_EQ(vertex_constant(reg), (std::array<float, 4>{0, 0, 0, 0})) << "nothing reaches the device before a bind";
  ASSERT_EQ(cgD3D9BindProgram(a), D3D_OK);
  EXPECT_EQ(vertex_constant(reg), (std::array<float, 4>{1, 2, 3, 4}));
  ASSERT_EQ(cgD3D9BindProgram(b), D3D_OK);
  EXPECT_EQ(vertex_constant(reg), (std::array<float, 4>{5, 6, 7, 8}));
  // Binding b has overwritten the register, so a's value can return only if the bind uploads it
  // again.
  ASSERT_EQ(cgD3D9BindProgram(a), D3D_OK);
  EXPECT_EQ(vertex_constant(reg), (std::array<float, 4>{1, 2, 3, 4})) << "re-applied on every bind";
  // While bound, a write goes through at once.
  const float three[4] = {9, 9, 9, 9};
  ASSERT_EQ(cgD3D9SetUniform(eye_a, three), D3D_OK);
  EXPECT_EQ(vertex_constant(reg), (std::array<float, 4>{9, 9, 9, 9}));
}

TEST_F(BindingTest, WithoutShadowingValuesGoStraightToTheDevice) {
  CGprogram a = load(kVertexSource, CG_PROFILE_VS_3_0, CG_FALSE);
  CGparameter eye = cgGetNamedParameter(a, "eyePosition");
  const float v[4] = {1, 2, 3, 4};
  // The program is loaded but never bound, so the value can reach the register only through this
  // call.
  ASSERT_EQ(cgD3D9SetUniform(eye, v), D3D_OK);
  EXPECT_EQ(vertex_constant(static_cast<UINT>(cgGetParameterResourceIndex(eye))), (std::array<float, 4>{1, 2, 3, 4}));
  EXPECT_EQ(cgD3D9IsParameterShadowingEnabled(a), CG_FALSE);
}

TEST_F(BindingTest, WrongKindsOfParameterAreRefused) {
  CGprogram vertex = load(kVertexSource, CG_PROFILE_VS_3_0);
  CGprogram pixel = load(kPixelSource, CG_PROFILE_PS_3_0);
  const float v[16] = {};
  EXPECT_EQ(cgD3D9SetUniform(cgGetNamedParameter(pixel, "testTexture"), v), CGD3D9ERR_INVALIDPARAM);
  // A null texture is accepted for a real sampler, so this refusal must come from the kind of
  // parameter.
  EXPECT_EQ(cgD3D9SetTexture(cgGetNamedParameter(vertex, "eyePosition"), nullptr), CGD3D9ERR_NOTSAMPLER);
  D3DMATRIX m{};
  EXPECT_EQ(cgD3D9SetUniformMatrix(cgGetNamedParameter(vertex, "eyePosition"), &m), CGD3D9ERR_NOTMATRIX);
  // Has to be read before the next call, which could set an error of its own.
  EXPECT_EQ(cgGetError(), CG_NOT_MATRIX_PARAM_ERROR);
  EXPECT_EQ(cgD3D9SetUniform(cgGetNamedParameter(vertex, "eyePosition"), nullptr), CGD3D9ERR_NULLVALUE);
}

TEST_F(BindingTest, TexturesGoToTheAssignedSamplerAndNullUnbinds) {
  CGprogram pixel = load(kPixelSource, CG_PROFILE_PS_3_0);
  CGparameter picture = cgGetNamedParameter(pixel, "testTexture");
  CGparameter sky = cgGetNamedParameter(pixel, "environmentMap");
  IDirect3DTexture9* a = texture();
  IDirect3DTexture9* stale = texture();
  // For a sampler parameter the resource index is the texture unit it was assigned.
  DWORD unit = static_cast<DWORD>(cgGetParameterResourceIndex(picture));
  // Something left in the unit by an earlier pass must not survive a null binding.
  device_->SetTexture(unit, stale);
  EXPECT_EQ(cgD3D9SetTexture(picture, nullptr), D3D_OK);
  EXPECT_EQ(cgD3D9SetTexture(sky, nullptr), D3D_OK);
  // The stored nulls are applied at this bind, which must clear the stale texture from the unit.
  ASSERT_EQ(cgD3D9BindProgram(pixel), D3D_OK);
  IDirect3DBaseTexture9* bound = nullptr;
  device_->GetTexture(unit, &bound);
  EXPECT_EQ(bound, nullptr);
  // The program is bound now, so the texture reaches the device at once without another bind.
  EXPECT_EQ(cgD3D9SetTexture(picture, a), D3D_OK);
  device_->GetTexture(unit, &bound);
  EXPECT_EQ(bound, a);
  // GetTexture adds a reference; without this release the final counts would not reach zero.
  if (bound) bound->Release();
  // Clears the unit behind the layer's back, so only the layer's stored texture can bring it back
  // on the next bind.
  device_->SetTexture(unit, nullptr);
  device_->GetTexture(unit, &bound);
  EXPECT_EQ(bound, nullptr);
  ASSERT_EQ(cgD3D9BindProgram(pixel), D3D_OK);
  device_->GetTexture(unit, &bound);
  EXPECT_EQ(bound, a) << "the shadowed texture is bound again";
  if (bound) bound->Release();
  // The device holds a reference to a texture while it is set, so the unit is emptied before the
  // counts are checked.
  device_->SetTexture(unit, nullptr);
  cgDestroyProgram(pixel);  // gives back its reference
  // Zero here shows that neither the layer nor the device still holds the texture.
  EXPECT_EQ(a->Release(), 0u);
  EXPECT_EQ(stale->Release(), 0u);
}

// The program uploads the transpose of its row-vector transform T with
// cgD3D9SetUniformMatrix; mul(worldViewProj, float4(p, 1)) must then equal (p, 1) * T.
TEST_F(BindingTest, TransposedUploadGivesTheRowVectorTransform) {
  CGprogram vertex = load(kVertexSource, CG_PROFILE_VS_3_0);
  // A perspective-like transform with a translation, none of it symmetric.
  const float t[4][4] = {{1.5f, 0.2f, 0.1f, 0}, {-0.3f, 2, 0.4f, 0}, {0.25f, 0.5f, 1.001f, 1}, {3, -2, 4.9f, 5}};
  D3DMATRIX transposed;
  // Moves the translation from t's last row to the last column: transposed.m[0][3] is t[3][0],
  // which is 3.
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) transposed.m[r][c] = t[c][r];
  ASSERT_EQ(cgD3D9SetUniformMatrix(cgGetNamedParameter(vertex, "worldViewProj"), &transposed), D3D_OK);
  ASSERT_EQ(cgD3D9BindProgram(vertex), D3D_OK);

  // Registers as the device now holds them: each row of the uploaded memory in one.
  UINT base = static_cast<UINT>(cgGetParameterResourceIndex(cgGetNamedParameter(vertex, "worldViewProj")));
  std::vector<float> registers;
  // The matrix fills four consecutive registers; the first must hold 1.5, -0.3, 0.25, 3, the first
  // column of t.
  for (UINT r = 0; r < 4; ++r) {
    auto row = vertex_constant(base + r);
    for (int c = 0; c < 4; ++c) EXPECT_EQ(row[c], transposed.m[r][c]);
    registers.insert(registers.end(), row.begin(), row.end());
  }
  auto compiled = cg_test::compile(kVertexSource, CG_PROFILE_VS_3_0);
  ASSERT_TRUE(compiled);
  const float p[3] = {0.5f, -1.25f, 2};
  // Evaluates a separately compiled copy with the values read back from the device, so the upload
  // layout and the compiler's mul are tested together.
  cg::EvalResult r = cg_test::run(*compiled, {{"POSITION", {p[0], p[1], p[2], 1}}}, {{"worldViewProj", registers}});
  std::array<float, 4> clip = cg_test::output(r, "POSITION");
  for (int c = 0; c < 4; ++c) {
    // The point's w is 1, so t's last row is added unscaled. For x this is 0.75 + 0.375 + 0.5 + 3
    // = 4.625.
    float expected = p[0] * t[0][c] + p[1] * t[1][c] + p[2] * t[2][c] + t[3][c];
    EXPECT_NEAR(clip[c], expected, 1e-5f) << "component " << c;
  }
}

TEST_F(BindingTest, DetachingUnloadsAndRebindingNeedsALoad) {
  CGprogram vertex = load(kVertexSource, CG_PROFILE_VS_3_0);
  ASSERT_EQ(cgD3D9BindProgram(vertex), D3D_OK);
  IDirect3DVertexShader9* shader = nullptr;
  device_->GetVertexShader(&shader);
  EXPECT_NE(shader, nullptr);
  if (shader) shader->Release();
  cgD3D9SetDevice(nullptr);
  EXPECT_EQ(cgD3D9IsProgramLoaded(vertex), CG_FALSE);
  // Attaching the same device again does not reload anything, so the bind fails until the program
  // is loaded once more.
  cgD3D9SetDevice(device_);
  EXPECT_EQ(cgD3D9BindProgram(vertex), CGD3D9ERR_NOTLOADED);
  EXPECT_EQ(cgD3D9LoadProgram(vertex, CG_TRUE, 0), D3D_OK);
  EXPECT_EQ(cgD3D9BindProgram(vertex), D3D_OK);
  // The device keeps a reference to the shader that is set, so it is taken out before the fixture
  // closes the device.
  device_->SetVertexShader(nullptr);
}

}  // namespace
