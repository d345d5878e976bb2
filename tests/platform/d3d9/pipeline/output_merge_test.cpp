// Blending arithmetic and the colour write mask, on an X8R8G8B8 back buffer (whose alpha
// reads as 1).
#include "device_fixture.h"

namespace {

using BlendTest = DeviceTest;

// In "source alpha over", alpha 0x80 is 128/255, so red becomes 255 * 128/255 = 128 (0x80) and
// blue keeps 255 * 127/255 = 127 (0x7F). In "modulate by destination", red is 128 * 128/255 =
// 64.25, stored as 0x40.
TEST_F(BlendTest, FactorsAndOperations) {
  const struct {
    const char* name;
    DWORD src, dst, op;
    // The pixel is compared with expected unmasked, so the unused top byte has to read as 0
    // whatever alpha the blend gives.
    D3DCOLOR source, destination, expected;
  } rows[] = {
      {"opaque default", D3DBLEND_ONE, D3DBLEND_ZERO, D3DBLENDOP_ADD, 0x80102030, 0xFF405060, 0x102030},
      {"source alpha over", D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, D3DBLENDOP_ADD, 0x80FF0000, 0xFF0000FF, 0x80007F},
      {"additive saturates", D3DBLEND_ONE, D3DBLEND_ONE, D3DBLENDOP_ADD, 0xFF64C800, 0xFFC86400, 0xFFFF00},
      {"subtract clamps at 0", D3DBLEND_ONE, D3DBLEND_ONE, D3DBLENDOP_SUBTRACT, 0xFF326400, 0xFF640032, 0x006400},
      {"reverse subtract", D3DBLEND_ONE, D3DBLEND_ONE, D3DBLENDOP_REVSUBTRACT, 0xFF326400, 0xFF640032, 0x320032},
      {"min ignores factors", D3DBLEND_ZERO, D3DBLEND_ZERO, D3DBLENDOP_MIN, 0xFF3264C8, 0xFF643232, 0x323232},
      {"max", D3DBLEND_ZERO, D3DBLEND_ZERO, D3DBLENDOP_MAX, 0xFF3264C8, 0xFF643232, 0x6464C8},
      {"modulate by destination", D3DBLEND_DESTCOLOR, D3DBLEND_ZERO, D3DBLENDOP_ADD, 0xFF808080, 0xFF80FF00, 0x408000},
      {"source colour squared", D3DBLEND_SRCCOLOR, D3DBLEND_ZERO, D3DBLENDOP_ADD, 0xFF80FF00, 0xFF000000, 0x40FF00},
      {"inverse source colour", D3DBLEND_ZERO, D3DBLEND_INVSRCCOLOR, D3DBLENDOP_ADD, 0xFF00FF80, 0xFFFFFFFF, 0xFF007F},
      {"destination alpha is 1", D3DBLEND_DESTALPHA, D3DBLEND_ZERO, D3DBLENDOP_ADD, 0x00204060, 0xFF000000, 0x204060},
      {"inverse destination alpha is 0", D3DBLEND_INVDESTALPHA, D3DBLEND_ONE, D3DBLENDOP_ADD, 0xFFFFFFFF, 0xFF102030,
       0x102030},
      {"source alpha saturate", D3DBLEND_SRCALPHASAT, D3DBLEND_ONE, D3DBLENDOP_ADD, 0xFFFFFFFF, 0xFF102030, 0x102030},
      {"both source alpha", D3DBLEND_BOTHSRCALPHA, D3DBLEND_ZERO, D3DBLENDOP_ADD, 0x40FFFFFF, 0xFF000000, 0x404040},
      {"inverse destination colour", D3DBLEND_INVDESTCOLOR, D3DBLEND_ZERO, D3DBLENDOP_ADD, 0xFFFFFFFF, 0xFF00FF40,
       0xFF00BF},
  };
  device_->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  for (const auto& row : rows) {
    // Each row sets both factors and the operation, so no row inherits state from the one before.
    device_->SetRenderState(D3DRS_SRCBLEND, row.src);
    device_->SetRenderState(D3DRS_DESTBLEND, row.dst);
    device_->SetRenderState(D3DRS_BLENDOP, row.op);
    // The clear must store the destination unblended although blending is already on.
    clear(row.destination);
    // The legs are 8 pixels long, which puts pixel (1, 1) inside and off the edges; one colour on
    // all three vertices takes interpolation out of the result.
    draw_screen({{0, 0, 0.5f, 1, row.source}, {8, 0, 0.5f, 1, row.source}, {0, 8, 0.5f, 1, row.source}});
    EXPECT_EQ(pixel(1, 1), row.expected) << row.name;
  }
}

TEST_F(BlendTest, BlendFactorConstantAndWriteMask) {
  device_->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  device_->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_BLENDFACTOR);
  device_->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVBLENDFACTOR);
  // The constant is red 1, green 128/255, blue 0. White over blue then gives red 255, green 128
  // and blue 0 + 255 * (1 - 0) = 255, hence 0xFF80FF.
  device_->SetRenderState(D3DRS_BLENDFACTOR, 0x00FF8000);
  clear(0xFF0000FF);
  draw_screen({{0, 0, 0.5f, 1, 0xFFFFFFFF}, {8, 0, 0.5f, 1, 0xFFFFFFFF}, {0, 8, 0.5f, 1, 0xFFFFFFFF}});
  EXPECT_EQ(pixel(1, 1), 0xFF80FFu);

  device_->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
  device_->SetRenderState(D3DRS_COLORWRITEENABLE, 0x2 | 0x8);  // green and alpha
  // The clear has to ignore the write mask: red 0x10 and blue 0x30 in the result come from here,
  // and only green is taken from the white triangle.
  clear(0xFF102030);
  draw_screen({{0, 0, 0.5f, 1, 0xFFFFFFFF}, {8, 0, 0.5f, 1, 0xFFFFFFFF}, {0, 8, 0.5f, 1, 0xFFFFFFFF}});
  EXPECT_EQ(pixel(1, 1), 0x10FF30u);
}

}  // namespace
