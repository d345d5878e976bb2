// Small reference pictures: the fixed-function textured quad in perspective, and a scene
// with texturing, blending and depth testing together. The same scene must come out
// identically on the reference path and on several workers.
#include <cmath>

#include "device_fixture.h"
#include "platform/d3d9/device_control.h"

namespace {

// Rendering differences within this much per channel are rounding, not faults.
constexpr int kTolerance = 2;

// The memory layout of D3DFVF_XYZ | D3DFVF_TEX1: position first, then one coordinate pair. The
// order and the stride passed when drawing must match that format.
struct QuadVertex {
  float x, y, z;
  float u, v;
};

// A left-handed projection for row vectors: w takes the view z, and depth runs from 0 at zn to 1
// at zf. With 1 and 100, q is 100/99; z = 1 gives q - q = 0, and z = 100 gives 99q / 100 = 1. zn
// and zf must differ.
D3DMATRIX perspective(float fov_y, float aspect, float zn, float zf) {
  float ys = 1.0f / std::tan(fov_y / 2), xs = ys / aspect, q = zf / (zf - zn);
  return {{{xs, 0, 0, 0}, {0, ys, 0, 0}, {0, 0, q, 1}, {0, 0, -zn * q, 0}}};
}

// Turns about the y axis, then moves, with the translation in the bottom row. All zeros give the
// identity.
D3DMATRIX rotate_y_translate(float angle, float x, float y, float z) {
  float c = std::cos(angle), s = std::sin(angle);
  return {{{c, 0, -s, 0}, {0, 1, 0, 0}, {s, 0, c, 0}, {x, y, z, 1}}};
}

class GoldenTest : public DeviceTest {
 protected:
  // Odd cells share one colour, while even cells shift with column and row, so a lookup that is
  // off by a whole period of the pattern still changes the picture. The caller owns the returned
  // reference and must release it.
  IDirect3DTexture9* checker() {
    std::vector<uint32_t> texels(8 * 8);
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x)
        texels[size_t(y) * 8 + x] = ((x + y) & 1) ? 0xFFE0C020u : 0xFF2040A0u + uint32_t(x * 0x100000 + y * 0x10);
    return make_texture(8, 8, texels);
  }

  // Draws a square of side 2 * size about the origin, with v = 0 at the top edge. The caller sets
  // projection and texture and opens the scene; the world matrix stays set afterwards.
  void draw_quad(const D3DMATRIX& world, float size) {
    const QuadVertex quad[] = {{-size, -size, 0, 0, 1}, {size, -size, 0, 1, 1}, {size, size, 0, 1, 0},
                               {-size, size, 0, 0, 0}};
    device_->SetTransform(D3DTS_WORLD, &world);
    device_->SetFVF(D3DFVF_XYZ | D3DFVF_TEX1);
    EXPECT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, quad, sizeof(QuadVertex)), D3D_OK);
  }

  // Sets the states it relies on and clears first, so it can be run repeatedly on one device and
  // compared. Blending and linear filtering remain on when it returns.
  void draw_blended_scene() {
    const D3DMATRIX projection = perspective(0.8f, 1.0f, 1.0f, 100.0f);
    device_->SetTransform(D3DTS_PROJECTION, &projection);
    device_->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    device_->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    device_->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    device_->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
    device_->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
    IDirect3DTexture9* texture = checker();
    clear(0xFF004C4C);
    device_->BeginScene();
    // A tilted textured wall, then a translucent red triangle in front of it and a green
    // one that passes through it, half hidden.
    device_->SetTexture(0, texture);
    device_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    draw_quad(rotate_y_translate(0.5f, 0, 0, 6), 2.0f);
    device_->SetTexture(0, nullptr);
    struct Coloured {
      float x, y, z;
      D3DCOLOR colour;
    };
    const Coloured front[] = {{-1.5f, -1.2f, 4, 0x80FF2020}, {0.5f, 1.5f, 4, 0x80FF2020}, {1.2f, -1.0f, 4, 0x20FFFFFF}};
    const Coloured through[] = {{-2.5f, 0.5f, 3, 0xFF20FF20}, {2.5f, 0.0f, 9, 0xFF20FF20}, {-2.0f, -1.0f, 9, 0xFF2020FF}};
    // Undoes the wall's world matrix, since the triangles below are given directly in view space.
    const D3DMATRIX identity = rotate_y_translate(0, 0, 0, 0);
    device_->SetTransform(D3DTS_WORLD, &identity);
    device_->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE);
    // Drawn before the translucent triangle, which blends with what is already there. In the other
    // order its parts behind z = 4 would fail the depth test and be missing from the blend.
    device_->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, through, sizeof(Coloured));
    device_->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, front, sizeof(Coloured));
    device_->EndScene();
    texture->Release();
  }
};

TEST_F(GoldenTest, FixedFunctionQuad) {
  const D3DMATRIX projection = perspective(0.9f, 1.0f, 1.0f, 100.0f);
  device_->SetTransform(D3DTS_PROJECTION, &projection);
  IDirect3DTexture9* texture = checker();
  device_->SetTexture(0, texture);
  device_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  clear(0xFF000000);
  device_->BeginScene();
  // Turned by 0.9, the quad runs from about z = 3.4 at its right edge to 6.6 at its left, so
  // texture coordinates must be interpolated with perspective to match.
  draw_quad(rotate_y_translate(0.9f, 0, 0, 5), 2.0f);
  device_->EndScene();
  EXPECT_TRUE(matches_golden("d3d9_fixed_quad", pixels(), kWidth, kHeight, kTolerance));
  device_->SetTexture(0, nullptr);
  texture->Release();
}

TEST_F(GoldenTest, TexturedBlendedDepthTestedScene) {
  draw_blended_scene();
  EXPECT_TRUE(matches_golden("d3d9_blended_scene", pixels(), kWidth, kHeight, kTolerance));
}

TEST_F(GoldenTest, FastPathAndWorkersMatchTheReference) {
  // The reference frame comes first, on the fixture's zero workers. The fast path is then compared
  // exactly, without the golden tolerance, on the calling thread and on three workers.
  d3d9::set_reference_path(device_, true);
  draw_blended_scene();
  std::vector<uint32_t> reference = pixels();
  d3d9::set_reference_path(device_, false);
  for (unsigned workers : {0u, 3u}) {
    d3d9::set_worker_count(device_, workers);
    draw_blended_scene();
    EXPECT_EQ(pixels(), reference) << workers << " workers";
  }
}

TEST_F(GoldenTest, TexelSpansMatchTheReference) {
  // The background pass's case: an opaque texture, point-sampled with wrap addressing
  // (coordinates run past 1), blended over with SRCALPHA/INVSRCALPHA, depth-tested, in
  // perspective: the span path must draw exactly what the quad path draws.
  std::vector<uint32_t> texels(16 * 8);
  // The step gives 128 different colours within 24 bits, so picking a neighbouring texel can't go
  // unnoticed.
  for (size_t i = 0; i < texels.size(); ++i) texels[i] = uint32_t(i * 0x0102F3u) | 0xFF000000u;
  IDirect3DTexture9* texture = make_texture(16, 8, texels, D3DFMT_X8R8G8B8);
  const D3DMATRIX projection = perspective(0.9f, 1.0f, 1.0f, 100.0f);
  auto draw = [&] {
    device_->SetTransform(D3DTS_PROJECTION, &projection);
    device_->SetTexture(0, texture);
    device_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    device_->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    device_->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    device_->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    clear(0xFF000000, 0.95f);
    // u starts at -0.3, so wrapping is needed below 0 as well: -0.3 reads the same texel as 0.7.
    const QuadVertex quad[] = {{-2, -2, 0, -0.3f, 2.2f}, {2, -2, 0, 1.7f, 2.2f}, {2, 2, 0, 1.7f, 0}, {-2, 2, 0, -0.3f, 0}};
    device_->SetFVF(D3DFVF_XYZ | D3DFVF_TEX1);
    device_->BeginScene();
    // Turned away from the eye (w varies), then facing it (w constant), half hidden.
    for (const D3DMATRIX& world : {rotate_y_translate(0.7f, 0.2f, 0.1f, 5), rotate_y_translate(0, -1.3f, -0.9f, 5.5f)}) {
      device_->SetTransform(D3DTS_WORLD, &world);
      device_->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, quad, sizeof(QuadVertex));
    }
    device_->EndScene();
  };
  d3d9::set_reference_path(device_, true);
  draw();
  std::vector<uint32_t> reference = pixels();
  // Depth is compared too, because a wrong depth value need not show in the colours.
  std::vector<uint16_t> reference_depth = depth();
  d3d9::set_reference_path(device_, false);
  draw();
  EXPECT_EQ(pixels(), reference);
  EXPECT_EQ(depth(), reference_depth);
  // Two empty frames would also be equal, so the count makes sure a good part of the 4096 pixels
  // was covered. The background reads as 0 because this format returns no alpha.
  int drawn = 0;
  for (uint32_t p : reference) drawn += p != 0;
  EXPECT_GT(drawn, 1000) << "the depth test against 0.95 cuts the far side";
  EXPECT_LT(drawn, kWidth * kHeight);
  // Unbound first, so the Release below isn't left waiting on the device's reference.
  device_->SetTexture(0, nullptr);
  texture->Release();
}

}  // namespace
