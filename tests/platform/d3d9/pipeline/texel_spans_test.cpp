// The span path for point-sampled, wrap-addressed texels written as they are, and the
// tile clear it draws over, against the reference path pixel for pixel and depth for
// depth: screen-aligned rectangles (the background's case) with partial groups at both
// ends of a row, rows that end past the last whole eight, depth failing for part of a
// row, every comparison, textures too narrow or too minified for a window of texels, and
// clears that are held back, replaced, partial or not there at all.
#include <string>

#include "device_fixture.h"
#include "platform/d3d9/device_control.h"

namespace {

enum class Clears { kBoth, kColourOnly, kTwice, kPartThenBoth, kNone };

struct SpanCase {
  const char* name;
  int width = 96, height = 40;
  bool depth_buffer = true;
  // The rectangle's edges in pixels, and its texture coordinates at those edges.
  float left = 0, top = 0, right = 96, bottom = 40;
  float u0 = 0, u1 = 1, v0 = 0, v1 = 1;
  int texture_width = 64, texture_height = 32;
  float z = 0.5f;
  // 1/w at the right-hand corners; anything but 1 tilts the rectangle away from the eye.
  float right_rhw = 1.0f;
  DWORD zfunc = D3DCMP_LESSEQUAL;
  BOOL zwrite = TRUE, zenable = TRUE;
  bool blend = true;  // SRCALPHA over INVSRCALPHA, as the program draws it
  Clears clears = Clears::kBoth;
  float clear_z = 1.0f;
  // The first rectangle drawn as its left and right thirds: a gap between two runs of a row.
  bool split = false;
  // The plain triangle drawn first as well, so the rectangle meets a clear held back only
  // outside the triangle's box.
  bool plain_first = false;
  DWORD address = D3DTADDRESS_WRAP;
};

class TexelSpansTest : public DeviceTest {
 protected:
  // Clears, the rectangle, a plain triangle in front of part of it, then the rectangle again
  // a texel to the side: held-back pixels first, then pixels in memory that partly fail.
  // Drawn first, the plain triangle's box leaves the left of the first tiles held back.
  void draw_case(const SpanCase& c, IDirect3DTexture9* texture) {
    const DWORD both = D3DCLEAR_TARGET | (c.depth_buffer ? D3DCLEAR_ZBUFFER : 0);
    switch (c.clears) {
      case Clears::kBoth: ASSERT_EQ(device_->Clear(0, nullptr, both, 0xFF204060, c.clear_z, 0), D3D_OK); break;
      case Clears::kColourOnly:
        // Depth set in an earlier flush, so every run starts from the same.
        ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, c.clear_z, 0), D3D_OK);
        d3d9::finish_recorded_work(device_);
        ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF204060, 1.0f, 0), D3D_OK);
        break;
      case Clears::kTwice:
        clear(0xFF000000, 0.0f);
        clear(0xFF204060, c.clear_z);
        break;
      case Clears::kPartThenBoth: {
        clear(0xFF204060, c.clear_z);
        const D3DRECT part{5, 3, c.width - 7, c.height / 2};
        ASSERT_EQ(device_->Clear(1, &part, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF806040, 0.75f, 0), D3D_OK);
        break;
      }
      case Clears::kNone:
        // Drawn in an earlier flush, so the rectangle's tiles start with no clear.
        clear(0xFF204060, c.clear_z);
        d3d9::finish_recorded_work(device_);
        break;
    }
    device_->SetRenderState(D3DRS_ZENABLE, c.zenable ? D3DZB_TRUE : D3DZB_FALSE);
    device_->SetRenderState(D3DRS_ZFUNC, c.zfunc);
    device_->SetRenderState(D3DRS_ZWRITEENABLE, c.zwrite);
    device_->SetRenderState(D3DRS_ALPHABLENDENABLE, c.blend);
    device_->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    device_->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    device_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    device_->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    device_->SetSamplerState(0, D3DSAMP_ADDRESSU, c.address);
    device_->SetSamplerState(0, D3DSAMP_ADDRESSV, c.address);
    auto plain = [&] {
      device_->SetTexture(0, nullptr);
      const float w = float(c.width), h = float(c.height);
      draw_screen({{0.3f * w, -1, 0.25f, 1, 0xFFC03010}, {w + 1, 0.6f * h, 0.25f, 1, 0xFFC03010},
                   {0.1f * w, h + 1, 0.7f, 1, 0x80C03010}});
    };
    if (c.plain_first) plain();
    const float du = (c.u1 - c.u0) / float(c.texture_width);
    auto rectangle = [&](float left, float right, float shift) {
      const float ul = c.u0 + (c.u1 - c.u0) * (left - c.left) / (c.right - c.left) + shift;
      const float ur = c.u0 + (c.u1 - c.u0) * (right - c.left) / (c.right - c.left) + shift;
      const float l = left - 0.5f, t = c.top - 0.5f, r = right - 0.5f, b = c.bottom - 0.5f, rw = c.right_rhw;
      draw_textured({{l, t, c.z, 1, ul, c.v0}, {r, t, c.z, rw, ur, c.v0}, {r, b, c.z, rw, ur, c.v1},
                     {l, b, c.z, 1, ul, c.v1}});
    };
    for (float shift : {0.0f, du}) {
      device_->SetTexture(0, texture);
      if (c.split && shift == 0.0f) {
        const float third = (c.right - c.left) / 3;
        rectangle(c.left, c.left + third, shift);
        rectangle(c.right - third, c.right, shift);
      } else {
        rectangle(c.left, c.right, shift);
      }
      if (shift != 0.0f) break;
      plain();
    }
  }
};

TEST_F(TexelSpansTest, DrawWhatTheReferencePathDraws) {
  const SpanCase cases[] = {
      {.name = "the background: full target, texture minified 1.6 times", .width = 312, .height = 220,
       .right = 312, .bottom = 220, .texture_width = 512, .texture_height = 256},
      {.name = "rows end past the last whole eight; tiles cut at both edges", .width = 301, .height = 37,
       .right = 301, .bottom = 37},
      {.name = "odd edges inside the target", .width = 300, .height = 40, .left = 3, .top = 1, .right = 291,
       .bottom = 38},
      {.name = "wrapping both ways, v reversed", .u0 = -0.3f, .u1 = 1.7f, .v0 = 2.2f, .v1 = 0},
      {.name = "clamped both ways: the general path's", .u0 = -0.3f, .u1 = 1.7f, .v0 = 2.2f, .v1 = 0,
       .address = D3DTADDRESS_CLAMP},
      {.name = "u reversed", .u0 = 1, .u1 = 0},
      {.name = "magnified", .texture_width = 16, .texture_height = 8},
      {.name = "minified ten times: no window of texels", .texture_width = 1024, .texture_height = 8},
      {.name = "texture narrower than a window", .texture_width = 8, .texture_height = 8},
      {.name = "LESS", .zfunc = D3DCMP_LESS},
      {.name = "EQUAL, clear at the rectangle's depth", .zfunc = D3DCMP_EQUAL, .clear_z = 0.5f},
      {.name = "GREATER", .zfunc = D3DCMP_GREATER, .clear_z = 0.0f},
      {.name = "NOTEQUAL", .zfunc = D3DCMP_NOTEQUAL},
      {.name = "GREATEREQUAL", .zfunc = D3DCMP_GREATEREQUAL, .clear_z = 0.5f},
      {.name = "NEVER", .zfunc = D3DCMP_NEVER},
      {.name = "ALWAYS without depth writes", .zfunc = D3DCMP_ALWAYS, .zwrite = FALSE},
      {.name = "depth tested, not written", .zwrite = FALSE},
      {.name = "no depth test", .zenable = FALSE},
      {.name = "no blending", .blend = false},
      {.name = "held-back clear fails the test", .clear_z = 0.2f},
      {.name = "colour cleared alone", .clears = Clears::kColourOnly},
      {.name = "a later clear replaces the first", .clears = Clears::kTwice},
      {.name = "a partial clear after a whole one", .width = 300, .height = 40, .right = 300,
       .clears = Clears::kPartThenBoth},
      {.name = "nothing cleared", .clears = Clears::kNone},
      {.name = "two runs on a row with a gap", .width = 300, .right = 300, .split = true},
      {.name = "a plain triangle first, the clear held back beside it", .width = 600, .height = 48, .right = 600,
       .bottom = 48, .plain_first = true},
      {.name = "no depth buffer", .depth_buffer = false},
      {.name = "turned away from the eye: w varies", .width = 200, .right = 200, .right_rhw = 0.5f},
  };
  for (const SpanCase& c : cases) {
    SCOPED_TRACE(c.name);
    make_device(c.width, c.height, c.depth_buffer);
    std::vector<uint32_t> texels(size_t(c.texture_width) * c.texture_height);
    for (size_t i = 0; i < texels.size(); ++i) texels[i] = uint32_t(i * 0x9E3779B1u) | 0xFF000000u;
    IDirect3DTexture9* texture = make_texture(c.texture_width, c.texture_height, texels, D3DFMT_X8R8G8B8);
    d3d9::set_reference_path(device_, true);
    draw_case(c, texture);
    const std::vector<uint32_t> reference = pixels();
    const std::vector<uint16_t> reference_depth = c.depth_buffer ? depth() : std::vector<uint16_t>{};
    d3d9::set_reference_path(device_, false);
    for (unsigned workers : {0u, 3u}) {
      d3d9::set_worker_count(device_, workers);
      draw_case(c, texture);
      EXPECT_EQ(pixels(), reference) << workers << " workers";
      if (c.depth_buffer) {
        EXPECT_EQ(depth(), reference_depth) << workers << " workers";
      }
    }
    texture->Release();
  }
}

}  // namespace
