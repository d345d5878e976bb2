// Draws through vertex and pixel programs: inputs bound from the declaration by usage,
// vertex outputs matched to pixel inputs by usage and index, oC0 to the output merge,
// texkill and oDepth; creation refuses malformed programs.
#include <cstring>
#include <string>

#include "device_fixture.h"
#include "platform/d3d9/program_forms.h"
#include "platform/d3d9/resources.h"
#include "platform/d3d9/shader/assembler.h"

namespace {

// Draws small scenes through assembled programs on a real device and compares colour and depth
// read back with values worked out by hand or drawn by the fixed path. The fixture turns program
// text into tokens and shader objects, and its quad helper binds a vertex program, a declaration
// and the caller's pixel program for one draw, then unbinds them, so a later draw in the same test
// can use the fixed path. Other tests check which tokens creation accepts, when a form made ahead
// is taken, which draws are refused, and that ranges of one buffer see current constants and
// bytes.
struct ClipVertex {
  float x, y, z, w;
  float u, v;
};

// The offsets follow ClipVertex: the position's four floats fill bytes 0 to 15, so the texture
// coordinate starts at 16. A change to the struct's layout must be made here too.
const D3DVERTEXELEMENT9 kElements[] = {{0, 0, D3DDECLTYPE_FLOAT4, 0, D3DDECLUSAGE_POSITION, 0},
                                       {0, 16, D3DDECLTYPE_FLOAT2, 0, D3DDECLUSAGE_TEXCOORD, 0},
                                       D3DDECL_END()};

// Positions pass through; the texture coordinate goes out as TEXCOORD3 in o2, so only a
// match by usage and index finds it.
const char kVertexProgram[] = R"(vs_3_0
dcl_position v0
dcl_texcoord0 v1
dcl_position o0
dcl_color0 o1
dcl_texcoord3 o2.xy
def c0, 0.25, 0.5, 0.75, 1
mov o0, v0
mov o1, c0
mov o2.xy, v1
)";

class ProgramPathTest : public DeviceTest {
 protected:
  // A failed assembly is recorded but does not stop the test, so the caller goes on with whatever
  // tokens were produced.
  std::vector<DWORD> assemble(const char* text) {
    std::vector<DWORD> tokens;
    std::string error;
    EXPECT_TRUE(d3d9::shader_assemble(text, &tokens, &error)) << error;
    return tokens;
  }
  // The caller owns the returned shader and must release it.
  IDirect3DPixelShader9* pixel_program(const char* text) {
    std::vector<DWORD> tokens = assemble(text);
    IDirect3DPixelShader9* shader = nullptr;
    EXPECT_EQ(device_->CreatePixelShader(tokens.data(), &shader), D3D_OK) << text;
    return shader;
  }
  // A quad over the whole target, texture coordinates u 0..1 left to right, v likewise.
  void draw_quad(IDirect3DPixelShader9* ps, float z = 0.5f) {
    // The ASSERTs in this helper return from the helper alone; the calling test carries on after a
    // failure. The pixel program stays the caller's, while the vertex program and declaration are
    // made and released within each call.
    std::vector<DWORD> vs_tokens = assemble(kVertexProgram);
    IDirect3DVertexShader9* vs = nullptr;
    ASSERT_EQ(device_->CreateVertexShader(vs_tokens.data(), &vs), D3D_OK);
    IDirect3DVertexDeclaration9* decl = nullptr;
    ASSERT_EQ(device_->CreateVertexDeclaration(kElements, &decl), D3D_OK);
    // With w = 1 the clip coordinates are already the normalised ones: y = 1 is the top edge, so v
    // = 0 belongs there. The corners go round the quad, as a fan of two triangles needs.
    const ClipVertex quad[] = {{-1, 1, z, 1, 0, 0}, {1, 1, z, 1, 1, 0}, {1, -1, z, 1, 1, 1}, {-1, -1, z, 1, 0, 1}};
    device_->SetVertexDeclaration(decl);
    device_->SetVertexShader(vs);
    device_->SetPixelShader(ps);
    ASSERT_EQ(device_->BeginScene(), D3D_OK);
    EXPECT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, quad, sizeof(ClipVertex)), D3D_OK);
    ASSERT_EQ(device_->EndScene(), D3D_OK);
    // Unbound before the releases, and so that a later draw without programs takes the fixed path.
    device_->SetVertexShader(nullptr);
    device_->SetPixelShader(nullptr);
    device_->SetVertexDeclaration(nullptr);
    vs->Release();
    decl->Release();
  }
};

TEST_F(ProgramPathTest, ProgramsDrawWhatTheFixedPathDraws) {
  std::vector<uint32_t> texels(16 * 16);
  // The factor is odd, so all 256 texels differ in their low 24 bits. From i = 254 the product
  // carries into bit 24, which the opaque alpha already has set.
  for (size_t i = 0; i < texels.size(); ++i) texels[i] = 0xFF000000u | uint32_t(i * 0x010307);
  IDirect3DTexture9* texture = make_texture(16, 16, texels);
  device_->SetTexture(0, texture);
  IDirect3DPixelShader9* ps = pixel_program(R"(ps_3_0
dcl_texcoord3 v0.xy
dcl_2d s0
texld r0, v0, s0
mov oC0, r0
)");
  clear(0);
  draw_quad(ps);
  std::vector<uint32_t> programmable = pixels();

  // The fixed path must put out the texel alone, as the pixel program does.
  device_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  const TexturedVertex quad[] = {{-0.5f, -0.5f, 0.5f, 1, 0, 0},
                                 {kWidth - 0.5f, -0.5f, 0.5f, 1, 1, 0},
                                 {kWidth - 0.5f, kHeight - 0.5f, 0.5f, 1, 1, 1},
                                 {-0.5f, kHeight - 0.5f, 0.5f, 1, 0, 1}};
  clear(0);
  draw_textured(std::vector<TexturedVertex>(quad, quad + 4));
  std::vector<uint32_t> fixed = pixels();
  // The clip-space quad spans pixel edges at 0 and 64, the screen quad at -0.5 and 63.5:
  // both put u = (x + 0.5) / 64 at pixel x, so the pictures agree exactly.
  EXPECT_EQ(programmable, fixed);
  // Two blank pictures would be equal as well; this shows that the texture was really drawn across
  // the row.
  EXPECT_NE(programmable[0], programmable[kWidth - 1]);

  // The vertex program's COLOR0 (0.25, 0.5, 0.75, 1) reaches a program that reads it.
  IDirect3DPixelShader9* colour = pixel_program("ps_3_0\ndcl_color0 v0\nmov oC0, v0\n");
  // Nothing is cleared first: this quad lies at the same depth, 0.5, as the one before it, and the
  // default LESSEQUAL comparison lets equal depth through.
  draw_quad(colour);
  // Scaled by 255 and rounded: 63.75 gives 0x40, 127.5 gives 0x80 and 191.25 gives 0xBF.
  EXPECT_EQ(pixel(5, 5), 0x4080BFu);
  device_->SetTexture(0, nullptr);
  colour->Release();
  ps->Release();
  texture->Release();
}

TEST_F(ProgramPathTest, TexkillAndDepthOutput) {
  // Pixels whose u is below 0.5 are discarded: colour and depth stay as cleared.
  IDirect3DPixelShader9* kill = pixel_program(R"(ps_3_0
def c0, 0.5, 0, 0, 0
def c1, 1, 0, 0, 1
dcl_texcoord3 v0.xy
add r0, v0.x, -c0.x
texkill r0
mov oC0, c1
)");
  clear(0xFF000000);
  draw_quad(kill, 0.25f);
  // At x = 10, u is 10.5 / 64 = 0.164, so r0 is about -0.336 and texkill, which discards on a
  // negative component, drops the pixel. At x = 50, u is 0.789 and the pixel stays.
  EXPECT_EQ(pixel(10, 10), 0u);
  EXPECT_EQ(depth()[10 * kWidth + 10], 65535);
  EXPECT_EQ(pixel(50, 10), 0xFF0000u);
  // 0.25 * 65535 = 16383.75, which rounds to 16384; the discarded pixel above keeps the cleared
  // 1.0 as 65535.
  EXPECT_EQ(depth()[10 * kWidth + 50], 16384);
  kill->Release();

  // The swizzle wzzw picks 1, 0, 0, 1 from c0, which is opaque red.
  IDirect3DPixelShader9* deep = pixel_program(R"(ps_3_0
def c0, 0.75, 1.5, 0, 1
mov oC0, c0.wzzw
mov oDepth, c0.x
)");
  clear(0xFF000000);
  draw_quad(deep, 0.25f);
  // 0.75 * 65535 = 49151.25 rounds to 49151; the quad's own 0.25 would have left 16384.
  EXPECT_EQ(depth()[10 * kWidth + 10], 49151) << "oDepth replaces the interpolated depth";
  EXPECT_EQ(pixel(10, 10), 0xFF0000u);
  deep->Release();
}

TEST_F(ProgramPathTest, CreationValidatesAndGetFunctionReturnsTheTokens) {
  std::vector<DWORD> tokens = assemble("ps_3_0\ndef c0, 1, 0, 0, 1\nmov oC0, c0\n");
  IDirect3DPixelShader9* ps = nullptr;
  ASSERT_EQ(device_->CreatePixelShader(tokens.data(), &ps), D3D_OK);
  UINT size = 0;
  // Without a buffer the call only reports the size, in bytes rather than tokens; the second call
  // then copies.
  ASSERT_EQ(ps->GetFunction(nullptr, &size), D3D_OK);
  EXPECT_EQ(size, tokens.size() * sizeof(DWORD));
  std::vector<DWORD> back(tokens.size());
  ASSERT_EQ(ps->GetFunction(back.data(), &size), D3D_OK);
  EXPECT_EQ(back, tokens);
  ps->Release();

  IDirect3DVertexShader9* vs = nullptr;
  EXPECT_EQ(device_->CreateVertexShader(tokens.data(), &vs), D3DERR_INVALIDCALL) << "a pixel program";
  // The second token's length field says 3, which covers 1, 2 and 3 and leads exactly to the end
  // token, so the opcode is the only thing to refuse.
  std::vector<DWORD> garbage = {D3DPS_VERSION(3, 0), 0x0300FFF0u, 1, 2, 3, d3d9::kEndToken};
  EXPECT_EQ(device_->CreatePixelShader(garbage.data(), &ps), D3DERR_INVALIDCALL) << "unknown opcode";
  std::vector<DWORD> unended(tokens.begin(), tokens.end() - 1);
  // Each filler token claims 15 more tokens, but only 8 follow the first one, so stepping by
  // length passes over the end token added below.
  unended.resize(unended.size() + 8, 0x0F000000u);  // length fields that run on
  unended.push_back(d3d9::kEndToken);
  EXPECT_EQ(device_->CreatePixelShader(unended.data(), &ps), D3DERR_INVALIDCALL);
  EXPECT_EQ(device_->CreatePixelShader(nullptr, &ps), D3DERR_INVALIDCALL);
}

// A form made ahead is what creation makes; it is taken only for the very tokens it was
// offered with and its own kind, and every refusal stays as it is without an offer.
TEST_F(ProgramPathTest, AFormMadeAheadIsTakenOnlyByItsOwnCreateCall) {
  std::vector<DWORD> tokens = assemble("ps_3_0\ndef c0, 1, 0, 0, 1\nmov oC0, c0\n");
  // Equal contents at another address, to tell a match by pointer from a match by value.
  std::vector<DWORD> copy = tokens;
  std::shared_ptr<const d3d9::ShaderProgram> form = d3d9::make_program_form(tokens.data(), d3d9::ShaderKind::kPixel);
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(form->tokens, tokens);
  EXPECT_EQ(d3d9::make_program_form(tokens.data(), d3d9::ShaderKind::kVertex), nullptr);
  // Reaches the device's own object behind the interface, so the tests below compare which form is
  // held, not whether two forms are alike.
  auto program_of = [](IDirect3DPixelShader9* ps) { return static_cast<d3d9::PixelProgramObject*>(ps)->program(); };
  {
    const d3d9::OfferedProgramForm offer(tokens.data(), form);
    IDirect3DVertexShader9* vs = nullptr;
    EXPECT_EQ(device_->CreateVertexShader(tokens.data(), &vs), D3DERR_INVALIDCALL) << "a pixel program";
    EXPECT_EQ(device_->CreatePixelShader(tokens.data(), nullptr), D3DERR_INVALIDCALL);
    IDirect3DPixelShader9* other = nullptr;
    ASSERT_EQ(device_->CreatePixelShader(copy.data(), &other), D3D_OK);
    EXPECT_NE(program_of(other), form) << "other tokens, equal or not, make their own";
    other->Release();
    IDirect3DPixelShader9* ps = nullptr;
    // Comes after two refused calls and one with other tokens, so it also shows that none of them
    // used up the offer.
    ASSERT_EQ(device_->CreatePixelShader(tokens.data(), &ps), D3D_OK);
    EXPECT_EQ(program_of(ps), form);
    ps->Release();
  }
  IDirect3DPixelShader9* after = nullptr;
  ASSERT_EQ(device_->CreatePixelShader(tokens.data(), &after), D3D_OK);
  EXPECT_NE(program_of(after), form) << "the offer ended with its scope";
  after->Release();
}

TEST_F(ProgramPathTest, BadDrawsAreRefused) {
  const ScreenVertex v[3] = {};
  // The format is set first, so that the missing scene is the reason for the first refusal.
  device_->SetFVF(kScreenFvf);
  EXPECT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, v, sizeof(ScreenVertex)), D3DERR_INVALIDCALL)
      << "outside a scene";
  device_->BeginScene();
  EXPECT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 0, v, sizeof(ScreenVertex)), D3DERR_INVALIDCALL);
  EXPECT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, nullptr, sizeof(ScreenVertex)), D3DERR_INVALIDCALL);
  EXPECT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, v, 8), D3DERR_INVALIDCALL) << "stride below the vertex";
  EXPECT_EQ(device_->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1), D3DERR_INVALIDCALL) << "no stream";
  D3DCAPS9 caps{};
  device_->GetDeviceCaps(&caps);
  // The array holds only three vertices, so the count has to be refused before any vertices are
  // read.
  EXPECT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, caps.MaxPrimitiveCount + 1, v, sizeof(ScreenVertex)),
            D3DERR_INVALIDCALL)
      << "more primitives than the caps allow";
  EXPECT_EQ(device_->DrawPrimitiveUP(D3DPT_LINELIST, 1, v, sizeof(ScreenVertex)), D3DERR_INVALIDCALL)
      << "lines are not drawn";

  IDirect3DVertexBuffer9* buffer = nullptr;
  // A strip of n triangles reads n + 2 vertices: with five in the buffer, 3 triangles fit exactly
  // and 4 would need a sixth.
  ASSERT_EQ(device_->CreateVertexBuffer(5 * sizeof(ScreenVertex), 0, kScreenFvf, D3DPOOL_MANAGED, &buffer, nullptr),
            D3D_OK);
  device_->SetStreamSource(0, buffer, 0, sizeof(ScreenVertex));
  EXPECT_EQ(device_->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 3), D3D_OK);
  EXPECT_EQ(device_->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 4), D3DERR_INVALIDCALL) << "past the end";
  EXPECT_EQ(device_->DrawPrimitive(D3DPT_TRIANGLELIST, 0xFFFFFFF0u, 1), D3DERR_INVALIDCALL) << "start wraps";
  // Three triangles used the whole buffer from offset 0, so an offset of 4 bytes puts the last
  // vertex 4 bytes over.
  device_->SetStreamSource(0, buffer, 4, sizeof(ScreenVertex));
  EXPECT_EQ(device_->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 3), D3DERR_INVALIDCALL) << "offset pushes past the end";
  device_->SetFVF(0);
  // One triangle needs three vertices and fits even at offset 4, which leaves the missing format
  // as the only reason to refuse.
  EXPECT_EQ(device_->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 1), D3DERR_INVALIDCALL) << "no vertex format";
  device_->EndScene();
  device_->SetStreamSource(0, nullptr, 0, 0);
  buffer->Release();
}

// Draws of several ranges from one vertex buffer share one shading of the whole buffer;
// each still sees the constants set before it and the bytes written before it.
TEST_F(ProgramPathTest, RangesOfOneBufferSeeTheirOwnConstantsAndBytes) {
  // The colour comes from c0 alone, so each pixel shows which constants its vertices were shaded
  // with.
  std::vector<DWORD> vs_tokens = assemble("vs_3_0\ndcl_position v0\ndcl_position o0\ndcl_color0 o1\nmov o0, v0\nmov o1, c0\n");
  IDirect3DVertexShader9* vs = nullptr;
  ASSERT_EQ(device_->CreateVertexShader(vs_tokens.data(), &vs), D3D_OK);
  IDirect3DPixelShader9* ps = pixel_program("ps_3_0\ndcl_color0 v0\nmov oC0, v0\n");
  IDirect3DVertexDeclaration9* decl = nullptr;
  ASSERT_EQ(device_->CreateVertexDeclaration(kElements, &decl), D3D_OK);
  // Two strips: the left half of the target, then the right half.
  const ClipVertex halves[] = {{-1, 1, 0.5f, 1, 0, 0}, {0, 1, 0.5f, 1, 0, 0}, {-1, -1, 0.5f, 1, 0, 0}, {0, -1, 0.5f, 1, 0, 0},
                               {0, 1, 0.5f, 1, 0, 0},  {1, 1, 0.5f, 1, 0, 0}, {0, -1, 0.5f, 1, 0, 0},  {1, -1, 0.5f, 1, 0, 0}};
  IDirect3DVertexBuffer9* buffer = nullptr;
  ASSERT_EQ(device_->CreateVertexBuffer(sizeof halves, 0, 0, D3DPOOL_MANAGED, &buffer, nullptr), D3D_OK);
  // Rewrites the whole buffer: a strip starting at vertex 0 reads the first four vertices, one
  // starting at 4 reads the second four.
  auto fill = [&](const ClipVertex* first, const ClipVertex* second) {
    void* bytes = nullptr;
    ASSERT_EQ(buffer->Lock(0, 0, &bytes, 0), D3D_OK);
    std::memcpy(bytes, first, 4 * sizeof(ClipVertex));
    std::memcpy(static_cast<ClipVertex*>(bytes) + 4, second, 4 * sizeof(ClipVertex));
    buffer->Unlock();
  };
  const float red[4] = {1, 0, 0, 1}, green[4] = {0, 1, 0, 1};
  fill(halves, halves + 4);
  device_->SetVertexDeclaration(decl);
  device_->SetVertexShader(vs);
  device_->SetPixelShader(ps);
  device_->SetStreamSource(0, buffer, 0, sizeof(ClipVertex));
  clear(0);
  device_->BeginScene();
  device_->SetVertexShaderConstantF(0, red, 1);
  EXPECT_EQ(device_->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), D3D_OK);
  // Changed between two draws of one scene with no readback between them: the first strip must
  // stay red and the second must not reuse vertices shaded with red.
  device_->SetVertexShaderConstantF(0, green, 1);
  EXPECT_EQ(device_->DrawPrimitive(D3DPT_TRIANGLESTRIP, 4, 2), D3D_OK);
  device_->EndScene();
  EXPECT_EQ(pixel(10, 30), 0xFF0000u);
  EXPECT_EQ(pixel(50, 30), 0x00FF00u) << "the second range drew with the first range's constants";

  fill(halves + 4, halves);  // the first strip now covers the right half; constants as they were
  clear(0);
  device_->BeginScene();
  // The range, program and constants match an earlier state of the buffer, so only its new bytes
  // can move the strip; vertices kept from before would turn the left half green.
  EXPECT_EQ(device_->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), D3D_OK);
  device_->EndScene();
  EXPECT_EQ(pixel(10, 30), 0u) << "drew the buffer's bytes from before the lock";
  EXPECT_EQ(pixel(50, 30), 0x00FF00u);

  // Everything is unbound before the test gives up its own references.
  device_->SetStreamSource(0, nullptr, 0, 0);
  device_->SetVertexShader(nullptr);
  device_->SetPixelShader(nullptr);
  device_->SetVertexDeclaration(nullptr);
  buffer->Release();
  decl->Release();
  ps->Release();
  vs->Release();
}

}  // namespace
