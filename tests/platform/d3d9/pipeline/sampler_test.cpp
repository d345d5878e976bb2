// Texture reads at known texel positions: point and linear filtering, the address modes,
// mip selection, format expansion, and cube face selection.
#include <cmath>
#include <limits>

#include "device_fixture.h"
#include "platform/d3d9/pipeline/sampler.h"
#include "platform/d3d9/pipeline/sampler_lanes.h"
#include "platform/d3d9/pipeline/texel_formats.h"
#include "platform/d3d9/pipeline/texture_storage.h"

namespace {

// A quad over pixels [x0, x1) x [0, height) with texture coordinates 0..u1, 0..v1: with
// the pixel-centre convention, corners at -0.5 map pixel centres to texel centres.
std::vector<TexturedVertex> quad(float width, float height, float u1 = 1, float v1 = 1) {
  // The corners run round the perimeter. Pixel i gets u = (i + 0.5) / width * u1, so for quad(4,
  // 4) pixel 2 has u = 0.625, which on four texels is 2.5, the centre of texel 2. Depth 0.5 and a
  // fourth component of 1 at every corner keep the interpolation linear, with no perspective.
  return {{-0.5f, -0.5f, 0.5f, 1, 0, 0},
          {width - 0.5f, -0.5f, 0.5f, 1, u1, 0},
          {width - 0.5f, height - 0.5f, 0.5f, 1, u1, v1},
          {-0.5f, height - 0.5f, 0.5f, 1, 0, v1}};
}

// Binds a known 4 x 4 ramp to stage 0 and makes the stage pass the texel through, so a test can
// read texel values straight from the render target. Tests that need another texture bind their
// own over it and release it themselves; the ramp stays owned by the fixture until TearDown.
class SamplerTest : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    // Red = 64 * x, green = 64 * y: a 4 x 4 ramp.
    std::vector<uint32_t> texels;
    // Rows are the outer loop, so the texels are in row-major order. The largest channel value is
    // 64 * 3 = 192, which fits a byte, and texel (3, 2) becomes 0xFFC08000, so each position has
    // its own colour.
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x) texels.push_back(0xFF000000u | uint32_t(64 * x) << 16 | uint32_t(64 * y) << 8);
    texture_ = make_texture(4, 4, texels);
    device_->SetTexture(0, texture_);
    // SELECTARG1 takes the first argument unmodified, which by Direct3D default is the texture.
    // With a modulating stage the vertex colour would enter the expected values.
    device_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  }
  // The order mirrors SetUp in reverse: the texture is unbound first, then the fixture's reference
  // is dropped, and the base class goes last because device_ is still needed here.
  void TearDown() override {
    device_->SetTexture(0, nullptr);
    if (texture_) texture_->Release();
    DeviceTest::TearDown();
  }
  // Returned as a signed int so that differences taken by EXPECT_NEAR can go below zero.
  int red(int x, int y) { return int((pixel(x, y) >> 16) & 0xFF); }
  IDirect3DTexture9* texture_ = nullptr;
};

TEST_F(SamplerTest, PointSamplingReadsTheTexelUnderThePixelCentre) {
  clear(0);
  draw_textured(quad(4, 4));
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(pixel(x, y) & 0xFFFFFF, uint32_t(64 * x) << 16 | uint32_t(64 * y) << 8);
  // Eight pixels over four texels: u = (i + 0.5) / 8 lands in texel floor(u * 4) = i / 2.
  clear(0);
  // With a height of 1 the single row has v = 0.5, on the edge between texel rows 1 and 2. Red
  // does not depend on y, so the check below holds for either row.
  draw_textured(quad(8, 1));
  // Pixel 5, for example, has u = 5.5 / 8, so u * 4 = 2.75 falls in texel 2 and red is 128.
  for (int x = 0; x < 8; ++x) EXPECT_EQ(red(x, 0), 64 * (x / 2)) << x;
}

TEST_F(SamplerTest, LinearFilteringAndAddressModes) {
  // Both filters are set because quad(8, 1) steps half a texel per pixel across but four texels
  // down, so the footprint counts as minified although the u direction alone is magnified.
  device_->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
  device_->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
  // Pixel i of 8 reads s = u * 4 - 0.5 = i / 2 - 0.25: pixel 0 mixes texels -1 and 0.
  const struct {
    DWORD mode;
    // Expected red. Pixel 0 is at s = -0.25, a quarter of texel -1 and three quarters of texel 0:
    // wrapping gives 0.25 * 192 = 48. Pixel 1 is at s = 0.25, which stays inside the texture and
    // gives 0.25 * 64 = 16 in every mode. Pixel 7 is at s = 3.25: 0.75 * 192 = 144 plus a quarter
    // of whatever stands for texel 4.
    int pixel0, pixel1, pixel7;
  } rows[] = {
      {D3DTADDRESS_WRAP, 48, 16, 144},   // texel -1 is texel 3 (192); texel 4 is texel 0
      {D3DTADDRESS_CLAMP, 0, 16, 192},   // edges repeat
      {D3DTADDRESS_MIRROR, 0, 16, 192},  // texel -1 mirrors to texel 0, texel 4 to texel 3
      {D3DTADDRESS_BORDER, 0, 16, 144},  // border colour 0
      {D3DTADDRESS_MIRRORONCE, 0, 16, 192},
  };
  for (const auto& row : rows) {
    // Only U varies. In V the filter mixes texel rows 1 and 2, both inside the texture and equal
    // in red, so the V mode has no influence.
    device_->SetSamplerState(0, D3DSAMP_ADDRESSU, row.mode);
    clear(0);
    draw_textured(quad(8, 1));
    EXPECT_NEAR(red(0, 0), row.pixel0, 1) << "mode " << row.mode;
    EXPECT_NEAR(red(1, 0), row.pixel1, 1) << "mode " << row.mode;
    EXPECT_NEAR(red(7, 0), row.pixel7, 1) << "mode " << row.mode;
  }
  device_->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_BORDER);
  // Set after the loop because the border row of the table relies on a border colour of 0. Texel 0
  // has no red, so pixel 0 becomes 0.25 * 255 = 63.75, rounded to 64.
  device_->SetSamplerState(0, D3DSAMP_BORDERCOLOR, 0xFFFF0000);
  clear(0);
  draw_textured(quad(8, 1));
  EXPECT_NEAR(red(0, 0), 64, 1) << "a quarter of the red border and three quarters of texel 0";
}

TEST_F(SamplerTest, WrapAndMirrorRepeatTheTexture) {
  device_->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_MIRROR);
  clear(0);
  draw_textured(quad(8, 1, 2, 1));  // u runs to 2: the second copy is mirrored
  // One texel per pixel over two copies. Pixel 4 has u = 4.5 / 4 = 1.125, which mirrors to 0.875
  // and reads texel 3, so 192 appears twice in the middle.
  const int expected[] = {0, 64, 128, 192, 192, 128, 64, 0};
  for (int x = 0; x < 8; ++x) EXPECT_EQ(red(x, 0), expected[x]) << x;
  device_->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_WRAP);
  clear(0);
  draw_textured(quad(8, 1, 2, 1));
  // Pixel 5 has u = 1.375, whose fraction 0.375 reads texel 1, hence 64.
  for (int x = 0; x < 8; ++x) EXPECT_EQ(red(x, 0), 64 * (x % 4)) << x;
}

TEST_F(SamplerTest, MipLevelFollowsTheFootprint) {
  // Levels of an 8 x 8 texture in three flat colours; a 2 x 2 quad over it reads four
  // texels per pixel, the level-2 footprint.
  IDirect3DTexture9* mipped = nullptr;
  // A level count of 0 asks for the full chain, 8, 4, 2 and 1 texels wide, which matches the four
  // colours below.
  ASSERT_EQ(device_->CreateTexture(8, 8, 0, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, &mipped, nullptr), D3D_OK);
  const uint32_t colours[] = {0x0000FF, 0x00FF00, 0xFF0000, 0xFFFFFF};
  for (DWORD level = 0; level < 4; ++level) {
    D3DLOCKED_RECT locked{};
    ASSERT_EQ(mipped->LockRect(level, &locked, nullptr, 0), D3D_OK);
    // Rows advance by Pitch bytes, not by the level's width, since a locked level may have padding
    // after its texels. The pointer is therefore moved as bytes and only then viewed as 32-bit
    // texels.
    for (int y = 0; y < (8 >> level); ++y)
      for (int x = 0; x < (8 >> level); ++x)
        static_cast<uint32_t*>(static_cast<void*>(static_cast<uint8_t*>(locked.pBits) + y * locked.Pitch))[x] =
            colours[level];
    mipped->UnlockRect(level);
  }
  device_->SetTexture(0, mipped);
  const struct {
    DWORD mip;
    DWORD max_level;
    // The footprint is 8 / 2 = 4 texels, so the level of detail is log2(4) = 2. Without mip
    // filtering the footprint is ignored and the level named by max_level is read: 0 is blue, 1 is
    // green. With point mip filtering, level 2 gives red, and a max_level of 3 holds the choice at
    // the smallest level, white.
    uint32_t expected;
  } rows[] = {{D3DTEXF_NONE, 0, 0x0000FF}, {D3DTEXF_POINT, 0, 0xFF0000}, {D3DTEXF_NONE, 1, 0x00FF00},
              {D3DTEXF_POINT, 3, 0xFFFFFF}};
  for (const auto& row : rows) {
    device_->SetSamplerState(0, D3DSAMP_MIPFILTER, row.mip);
    device_->SetSamplerState(0, D3DSAMP_MAXMIPLEVEL, row.max_level);
    clear(0);
    draw_textured(quad(2, 2));
    EXPECT_EQ(pixel(0, 0) & 0xFFFFFF, row.expected) << "mip " << row.mip << " max level " << row.max_level;
  }
  device_->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_LINEAR);
  device_->SetSamplerState(0, D3DSAMP_MAXMIPLEVEL, 0);
  clear(0);
  draw_textured(quad(3, 3));  // footprint 8/3 texels: lod log2(2.67) = 1.415 between levels 1 and 2
  uint32_t p = pixel(1, 1);
  // Red belongs to level 2 and green to level 1, so the channels show the two blend weights
  // directly: about 105 and 149. Flat levels make the position inside each level irrelevant, and
  // the tolerance of 3 leaves room for rounding of the fraction.
  EXPECT_NEAR(int((p >> 16) & 0xFF), int(0.415 * 255), 3);
  EXPECT_NEAR(int((p >> 8) & 0xFF), int(0.585 * 255), 3);
  // The texture is unbound before its reference is dropped; TearDown later releases texture_,
  // which is a separate object.
  device_->SetTexture(0, nullptr);
  mipped->Release();
}

TEST_F(SamplerTest, FormatsExpandWithMissingChannelsAsDocumented) {
  struct Row {
    D3DFORMAT format;
    // In memory order, so multi-byte formats are little-endian: {0x21, 0x43} is the word 0x4321,
    // with A = 4, R = 3, G = 2, B = 1. Each nibble is repeated to fill a byte, giving 0x44332211.
    // In the same way 0x7C00 has all five red bits set and a clear top bit, which is alpha 0 for
    // A1R5G5B5 but ignored for X1R5G5B5.
    std::vector<uint8_t> bytes;  // one texel
    uint32_t expected;           // 0xAARRGGBB after expansion
  };
  const Row rows[] = {
      {D3DFMT_X8R8G8B8, {0x30, 0x20, 0x10, 0x00}, 0xFF102030},
      {D3DFMT_R8G8B8, {0x30, 0x20, 0x10}, 0xFF102030},
      {D3DFMT_R5G6B5, {0xFF, 0xFF}, 0xFFFFFFFF},
      {D3DFMT_R5G6B5, {0x1F, 0x00}, 0xFF0000FF},
      {D3DFMT_A1R5G5B5, {0x00, 0x7C}, 0x00FF0000},
      {D3DFMT_X1R5G5B5, {0x00, 0x7C}, 0xFFFF0000},
      {D3DFMT_A4R4G4B4, {0x21, 0x43}, 0x44332211},
      {D3DFMT_L8, {0x80}, 0xFF808080},
      {D3DFMT_A8L8, {0x80, 0x40}, 0x40808080},
      {D3DFMT_A8, {0x80}, 0x80000000},
  };
  device_->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
  device_->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  // ONE and ZERO replace the target with the source, so the first draw of each row shows the
  // colour without alpha scaling it.
  device_->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
  device_->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ZERO);
  for (const Row& row : rows) {
    IDirect3DTexture9* t = nullptr;
    ASSERT_EQ(device_->CreateTexture(1, 1, 1, 0, row.format, D3DPOOL_MANAGED, &t, nullptr), D3D_OK);
    D3DLOCKED_RECT locked{};
    t->LockRect(0, &locked, nullptr, 0);
    std::copy(row.bytes.begin(), row.bytes.end(), static_cast<uint8_t*>(locked.pBits));
    t->UnlockRect(0);
    device_->SetTexture(0, t);
    // Colour and alpha of the texel: colour straight, alpha through the blend factor.
    clear(0);
    draw_textured(quad(1, 1));
    EXPECT_EQ(pixel(0, 0), row.expected & 0xFFFFFF) << "format " << row.format;
    // The second draw makes alpha visible as colour: the source contributes nothing and the white
    // target is multiplied by the source alpha. For A8L8 with alpha 0x40, white 255 becomes 0x40,
    // which is read from the blue channel.
    device_->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ZERO);
    device_->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_SRCALPHA);
    clear(0xFFFFFFFF);
    draw_textured(quad(1, 1));
    EXPECT_EQ(pixel(0, 0) & 0xFF, row.expected >> 24) << "alpha of format " << row.format;
    // Restores the factors for the next row, whose first draw needs plain replacement again.
    device_->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
    device_->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ZERO);
    device_->SetTexture(0, nullptr);
    t->Release();
  }
}

TEST_F(SamplerTest, CompressedBlocksDecode) {
  // DXT1 four-colour block: color_0 red > color_1 blue; indices 0, 1, 2, 3 along row 0.
  // DXT1 three-colour block: color_0 < color_1; index 3 is transparent black.
  const struct {
    D3DFORMAT format;
    // The colours are little-endian 5:6:5 words: 0xF800 is red, 0x001F blue. Index byte 0xE4 is 11
    // 10 01 00 in binary and is read from the low bits up, so texels 0 to 3 take indices 0 to 3.
    // DXT3 and DXT5 put eight alpha bytes first: in DXT3 0x0F, 0xF0 are the nibbles F, 0, 0, F,
    // and in DXT5 0x08 holds three-bit index 0 for texel 0 and 1 for texel 1.
    std::vector<uint8_t> block;
    // Index 2 in the four-colour block is two thirds red and one third blue, 170 and 85, or
    // 0xAA0055. In the three-colour block it is the plain average, 0x7F007F.
    uint32_t row0[4];
  } rows[] = {
      {D3DFMT_DXT1, {0x00, 0xF8, 0x1F, 0x00, 0xE4, 0, 0, 0}, {0xFFFF0000, 0xFF0000FF, 0xFFAA0055, 0xFF5500AA}},
      {D3DFMT_DXT1, {0x1F, 0x00, 0x00, 0xF8, 0xE4, 0, 0, 0}, {0xFF0000FF, 0xFFFF0000, 0xFF7F007F, 0x00000000}},
      {D3DFMT_DXT3,
       {0x0F, 0xF0, 0, 0, 0, 0, 0, 0, 0x00, 0xF8, 0x1F, 0x00, 0x00, 0, 0, 0},
       {0xFFFF0000, 0x00FF0000, 0x00FF0000, 0xFFFF0000}},
      {D3DFMT_DXT5,
       {0xFF, 0x00, 0x08, 0x00, 0, 0, 0, 0, 0x00, 0xF8, 0x1F, 0x00, 0x00, 0, 0, 0},  // texel 1 uses alpha_1
       {0xFFFF0000, 0x00FF0000, 0xFFFF0000, 0xFFFF0000}},
  };
  device_->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
  device_->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
  // The reference stays at its Direct3D default of 0, so texels with any alpha above 0 pass. That
  // is enough here because the expected alphas are either 0x00 or 0xFF.
  device_->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATER);
  for (const auto& row : rows) {
    IDirect3DTexture9* t = nullptr;
    // A 4 x 4 texture is exactly one block, so the whole level is the 8 or 16 bytes copied in
    // below.
    ASSERT_EQ(device_->CreateTexture(4, 4, 1, 0, row.format, D3DPOOL_MANAGED, &t, nullptr), D3D_OK);
    D3DLOCKED_RECT locked{};
    t->LockRect(0, &locked, nullptr, 0);
    std::copy(row.block.begin(), row.block.end(), static_cast<uint8_t*>(locked.pBits));
    t->UnlockRect(0);
    device_->SetTexture(0, t);
    // A clear colour other than black tells a rejected texel apart from one drawn as opaque black,
    // which matters for the transparent black of the three-colour block.
    clear(0xFF123456);
    draw_textured(quad(4, 4));
    for (int x = 0; x < 4; ++x) {
      // Transparent texels fail the alpha test and leave the clear colour.
      uint32_t expected = (row.row0[x] >> 24) ? row.row0[x] & 0xFFFFFF : 0x123456;
      EXPECT_EQ(pixel(x, 0), expected) << "format " << row.format << " texel " << x;
    }
    device_->SetTexture(0, nullptr);
    t->Release();
  }
}

TEST(CubeFaceTest, MajorAxisWithTiesToZThenY) {
  const struct {
    float x, y, z;
    // Faces count +X, -X, +Y, -Y, +Z, -Z from 0. For (1, 0.5, -0.5) the major axis is +X, s = (-z
    // / 1 + 1) / 2 = 0.75 and t = (-y / 1 + 1) / 2 = 0.25. The last five rows are ties: (1, 1, 0)
    // goes to Y over X, and (0, -1, -1) to Z over Y.
    unsigned face;
    float s, t;
  } rows[] = {
      {1, 0, 0, 0, 0.5f, 0.5f},        {-1, 0, 0, 1, 0.5f, 0.5f},      {0, 1, 0, 2, 0.5f, 0.5f},
      {0, -1, 0, 3, 0.5f, 0.5f},       {0, 0, 1, 4, 0.5f, 0.5f},       {0, 0, -1, 5, 0.5f, 0.5f},
      {1, 0.5f, -0.5f, 0, 0.75f, 0.25f}, {-1, 0.5f, -0.5f, 1, 0.25f, 0.25f}, {0.5f, 1, 0.5f, 2, 0.75f, 0.75f},
      {0.5f, -1, 0.5f, 3, 0.75f, 0.25f}, {0.5f, 0.5f, 1, 4, 0.75f, 0.25f}, {0.5f, 0.5f, -1, 5, 0.25f, 0.25f},
      {1, 1, 0, 2, 1.0f, 0.5f},        {1, 0, 1, 4, 1.0f, 0.5f},       {0, -1, -1, 5, 0.5f, 1.0f},
      {1, 1, 1, 4, 1.0f, 0.0f},        {-1, -1, 0, 3, 0.0f, 0.5f},
  };
  for (const auto& row : rows) {
    // Starting values outside [0, 1] make an output that was never written fail the comparison.
    float s = -1, t = -1;
    EXPECT_EQ(d3d9::cube_face(row.x, row.y, row.z, &s, &t), row.face) << row.x << "," << row.y << "," << row.z;
    EXPECT_FLOAT_EQ(s, row.s) << row.x << "," << row.y << "," << row.z;
    EXPECT_FLOAT_EQ(t, row.t) << row.x << "," << row.y << "," << row.z;
  }
  float s, t;
  // Dividing by a zero major axis would give NaN, which compares unequal to everything, so the
  // check on s also excludes that.
  d3d9::cube_face(0, 0, 0, &s, &t);
  EXPECT_EQ(s, 0.5f) << "a zero direction reads a defined texel";
}

TEST_F(SamplerTest, NullTextureStageLeavesTheDiffuseColour) {
  device_->SetTexture(0, nullptr);
  clear(0);
  // All three vertices share one colour, so interpolation cannot change it, and pixel (1, 1) lies
  // well inside the triangle. The stage still selects its texture argument from SetUp; with no
  // texture bound, the diffuse colour must come through.
  draw_screen({{0, 0, 0.5f, 1, 0xFF336699}, {8, 0, 0.5f, 1, 0xFF336699}, {0, 8, 0.5f, 1, 0xFF336699}});
  EXPECT_EQ(pixel(1, 1), 0x336699u);
}

}  // namespace

namespace {

// Sampler input as separate arrays, one entry per lane in each vector, so that a SampleRequest can
// point straight at them. The vectors must stay the same length; size() takes it from live.
struct Lanes {
  std::vector<float> coord[3], ddx[3], ddy[3], lod;
  std::vector<uint8_t> live;
  size_t size() const { return live.size(); }
};

// Coordinates that stress addressing: texel centres and edges of a 4- or 8-texel level,
// the wrap seam at 0 and 1, signed zeros, clamp borders past both ends, huge values,
// infinities and NaN. Derivatives and explicit levels sweep the level of detail across
// magnification, each level, the clamps, and the non-finite values.
Lanes stress_lanes(bool cube) {
  const float inf = std::numeric_limits<float>::infinity(), nan = std::nanf("");
  // On eight texels 0.0625 and 0.1875 are centres and 0.125 an edge; on four texels 0.125 is a
  // centre and 0.25 an edge.
  const float coords[] = {0.0f,  -0.0f, 0.0625f, 0.125f, 0.1875f, 0.25f, 0.5f,   0.999f,  1.0f,   1.0625f, -0.0625f,
                          -0.5f, 1.5f,  -1.0f,   2.75f,  1e-30f,  3e38f, -3e38f, inf,     -inf,   nan,     7.3f};
  const float cube_coords[] = {1.0f,  -1.0f, 0.0f, -0.0f, 0.5f, -0.5f, 0.999f, 1.001f,
                               0.25f, 3e38f, inf,  -inf,  nan,  1e-30f};
  const float derivatives[] = {0.0f, 0.01f, 0.03f, -0.06f, 0.125f, 0.2f, 0.26f, 0.5f, 1.0f, 4.0f, 1e-20f, 1e30f, inf, nan};
  const float levels[] = {-inf, -1.0f, 0.0f, 0.25f, 0.5f, 0.75f, 1.0f, 1.5f, 2.0f, 2.5f, 2.99f, 3.0f, 100.0f, inf, nan};
  Lanes l;
  size_t n = 0;
  auto push = [&](float x, float y, float z) {
    l.coord[0].push_back(x), l.coord[1].push_back(y), l.coord[2].push_back(z);
    const size_t d = sizeof(derivatives) / sizeof(float);
    for (unsigned k = 0; k < 3; ++k) {
      // Each component steps through the table at its own stride, so the derivatives do not move
      // together, and the n / 5 term shifts the pattern so that it does not simply repeat with the
      // table length. For n = 5 and k = 0 the index is (15 + 1) % 14 = 2, which is 0.03.
      l.ddx[k].push_back(derivatives[(n * (k + 3) + n / 5) % d]);
      l.ddy[k].push_back(derivatives[(n * (2 * k + 1) + n / 3) % d]);
    }
    l.lod.push_back(levels[(n * 7 + n / 11) % (sizeof(levels) / sizeof(float))]);
    // One lane in thirteen is dead, the first being lane 5. As 13 shares no factor with 8, the
    // dead lane falls on different positions within the groups of eight.
    l.live.push_back(n % 13 != 5);
    ++n;
  };
  if (cube) {
    for (float x : cube_coords)
      for (float y : cube_coords)
        for (float z : cube_coords) push(x, y, z);
  } else {
    // The third coordinate is a filler for 2-D. The 22 * 22 = 484 lanes make 60 groups of eight
    // with four left over.
    for (float u : coords)
      for (float v : coords) push(u, v, 0.0f);
  }
  return l;  // neither count is a multiple of 8: the tails take the per-lane loop
}

struct SamplerRow {
  const char* name;
  bool cube;
  D3DFORMAT format;
  unsigned width, height, levels;
  DWORD mag, min, mip, address_u, address_v;
  float bias = 0;
  unsigned max_mip_level = 0;
};

std::shared_ptr<d3d9::TextureStorage> stress_texture(const SamplerRow& row) {
  using namespace d3d9;
  const unsigned faces = row.cube ? 6 : 1;
  auto storage = TextureStorage::create(*texel_format(row.format), row.width, row.height, row.levels, faces);
  if (!storage) return nullptr;
  // A fixed seed gives the same texels on every run, so a failure can be reproduced. It is not
  // reset between levels or faces, so the sequence carries on and reading the wrong level or face
  // is likely to show.
  uint32_t seed = 12345;
  for (unsigned f = 0; f < faces; ++f)
    for (unsigned level = 0; level < storage->levels(); ++level) {
      StoredLevel& stored = storage->level(f, level);
      for (uint32_t& word : stored.bytes) word = seed = seed * 1664525u + 1013904223u;
      // Must follow the fill, since it is told which face and level have just had their words
      // changed.
      storage->refresh(f, level);
    }
  return storage;
}

}  // namespace

// Every fast path (the eight-lane forms, the four-lane and per-lane tails) against
// the per-lane oracle, to the bit, on live lanes (dead ones are ignored by contract), over
// a table of states: both filters and their mix, each mip filter, every address mode,
// power-of-two and other sizes, formats read in place, with forced alpha, and expanded,
// level-of-detail clamps, for derivatives, biased derivatives and explicit levels.
TEST(SamplerPathsTest, AgreeWithThePerLaneOracle) {
  using namespace d3d9;
  constexpr DWORD P = D3DTEXF_POINT, L = D3DTEXF_LINEAR, N = D3DTEXF_NONE;
  constexpr DWORD W = D3DTADDRESS_WRAP, M = D3DTADDRESS_MIRROR, C = D3DTADDRESS_CLAMP, B = D3DTADDRESS_BORDER,
                  O = D3DTADDRESS_MIRRORONCE;
  // Lanes of one row can take different filters and levels, because the derivatives vary from lane
  // to lane: on an 8-texel level 0.01 spans 0.08 texels and is magnified, while 0.26 spans 2.08
  // and is minified. The optional last two values are the bias and the max level.
  const SamplerRow rows[] = {
      {"2-D point wrap", false, D3DFMT_A8R8G8B8, 8, 4, 1, P, P, N, W, W},
      {"2-D point wrap, X8 forced alpha", false, D3DFMT_X8R8G8B8, 4, 8, 1, P, P, N, W, W},
      {"2-D point wrap, 6 x 3", false, D3DFMT_A8R8G8B8, 6, 3, 1, P, P, N, W, W},
      {"2-D point mirror/border", false, D3DFMT_R5G6B5, 8, 4, 1, P, P, N, M, B},
      {"2-D point clamp/mirror once", false, D3DFMT_A8R8G8B8, 8, 4, 1, P, P, N, C, O},
      {"2-D linear wrap", false, D3DFMT_A8R8G8B8, 8, 4, 1, L, L, N, W, W},
      {"2-D linear wrap, 5 x 7", false, D3DFMT_X8R8G8B8, 5, 7, 1, L, L, N, W, W},
      {"2-D linear mirror, 6 x 3", false, D3DFMT_A8R8G8B8, 6, 3, 1, L, L, N, M, M},
      {"2-D linear clamp/border", false, D3DFMT_A8R8G8B8, 8, 4, 1, L, L, N, C, B},
      {"2-D linear mirror once/wrap", false, D3DFMT_DXT1, 8, 8, 1, L, L, N, O, W},
      {"2-D linear, unknown mode wraps", false, D3DFMT_A8R8G8B8, 8, 4, 1, L, L, N, 0, 9},
      {"2-D mag linear, min point", false, D3DFMT_A8R8G8B8, 8, 8, 1, L, P, N, W, C},
      {"2-D mip point", false, D3DFMT_A8R8G8B8, 8, 8, 0, P, P, P, W, W},
      {"2-D trilinear", false, D3DFMT_A8R8G8B8, 8, 8, 0, L, L, L, W, M},
      {"2-D trilinear, 12 x 5 chain", false, D3DFMT_X8R8G8B8, 12, 5, 0, L, L, L, M, C},
      {"2-D trilinear, bias and max level", false, D3DFMT_A8R8G8B8, 16, 8, 0, L, L, L, B, W, 0.75f, 1},
      {"2-D mip point, negative bias", false, D3DFMT_R5G6B5, 16, 16, 3, P, L, P, C, C, -1.5f},
      {"2-D anisotropic mip reads as linear", false, D3DFMT_A8R8G8B8, 8, 8, 0, L, L, D3DTEXF_ANISOTROPIC, W, W},
      {"cube point", true, D3DFMT_A8R8G8B8, 4, 4, 1, P, P, N, W, W},
      {"cube point, X8 forced alpha", true, D3DFMT_X8R8G8B8, 8, 8, 1, P, P, N, W, W},
      {"cube point, 6 x 6 faces", true, D3DFMT_A8R8G8B8, 6, 6, 1, P, P, N, W, W},
      {"cube point, 1 x 1 faces", true, D3DFMT_R5G6B5, 1, 1, 1, P, P, N, W, W},
      {"cube linear", true, D3DFMT_A8R8G8B8, 4, 4, 1, L, L, N, W, W},
      {"cube mag point, min linear", true, D3DFMT_R5G6B5, 8, 8, 1, P, L, N, W, W},
      {"cube mip point", true, D3DFMT_A8R8G8B8, 8, 8, 0, P, P, P, W, W},
      {"cube trilinear, bias", true, D3DFMT_A8R8G8B8, 8, 8, 0, L, L, L, W, W, 0.5f},
      {"cube trilinear, max level", true, D3DFMT_X8R8G8B8, 16, 16, 0, L, L, L, W, W, 0, 2},
  };
  const SampleRequest::Lod sources[] = {SampleRequest::Lod::kDerivatives, SampleRequest::Lod::kExplicit};
  for (const SamplerRow& row : rows) {
    SamplerSetup setup;
    setup.texture = stress_texture(row);
    ASSERT_TRUE(setup.texture) << row.name;
    setup.cube = row.cube;
    setup.address[0] = row.address_u, setup.address[1] = row.address_v;
    // The four bytes all differ, so channels in the wrong order would show up in the border rows.
    setup.border = 0x80C04020u;
    setup.mag = row.mag, setup.min = row.min, setup.mip = row.mip;
    setup.lod_bias = row.bias;
    setup.max_mip_level = row.max_mip_level;
    // The requests below hold raw pointers into these vectors, so the lanes must outlive them and
    // must not be resized.
    Lanes l = stress_lanes(row.cube);
    const size_t lanes = l.size();
    for (SampleRequest::Lod source : sources) {
      for (bool with_lod_row : {false, true}) {  // texldb adds lod[lane] to the derivatives' level
        SampleRequest request;
        request.type = row.cube ? SamplerType::kCube : SamplerType::k2D;
        request.lod_source = source;
        request.lanes = lanes;
        request.live = l.live.data();
        for (unsigned k = 0; k < 3; ++k) {
          request.coord[k] = l.coord[k].data();
          request.ddx[k] = l.ddx[k].data();
          request.ddy[k] = l.ddy[k].data();
        }
        if (!row.cube) request.ddx[2] = request.ddy[2] = nullptr;
        // The conditional applies to the whole "or": explicit sampling gets the row in both
        // passes, derivative sampling only when with_lod_row is set.
        request.lod = with_lod_row || source == SampleRequest::Lod::kExplicit ? l.lod.data() : nullptr;
        // Results are laid out by channel, four runs of one float per lane, so channel c of lane i
        // is at c * lanes + i.
        std::vector<float> fast(4 * lanes), reference(4 * lanes), eight(4 * lanes, -1.0f);
        sample_lanes(setup, request, reference.data(), true);
        sample_lanes(setup, request, fast.data(), false);
        // The eight-lane general form on every row, point states too.
        size_t covered = sampler_lanes::general_avx2(setup, request, eight.data());
        if (sampler_lanes::avx2_available()) {
          // The eight-lane form handles whole groups only and returns how many lanes it filled,
          // 480 of 484 for the 2-D rows. Lanes past that count are not compared below.
          ASSERT_EQ(covered, lanes & ~size_t(7)) << row.name;
        }
        for (size_t i = 0; i < lanes; ++i) {
          if (!l.live[i]) continue;
          for (unsigned c = 0; c < 4; ++c) {
            const float want = reference[c * lanes + i];
            // The comparison has no tolerance. NaN is unequal to itself, so a NaN result on a live
            // lane fails even if both paths produce it: infinite and NaN inputs must still lead to
            // ordinary numbers.
            ASSERT_EQ(fast[c * lanes + i], want)
                << row.name << (source == SampleRequest::Lod::kExplicit ? ", explicit lod " : ", derivatives ")
                << l.coord[0][i] << "," << l.coord[1][i] << "," << l.coord[2][i] << " lod row " << l.lod[i]
                << " channel " << c;
            if (i < covered) {
              ASSERT_EQ(eight[c * lanes + i], want)
                  << row.name << ", eight-lane general form at " << l.coord[0][i] << "," << l.coord[1][i] << ","
                  << l.coord[2][i] << " ddx " << l.ddx[0][i] << " lod row " << l.lod[i] << " channel " << c;
            }
          }
        }
      }
    }
  }
}

// The level of detail's log2: exact at powers of two (the levels' own footprints), close
// to the true value between them, defined for denormals and infinity.
TEST(SamplerPathsTest, LodLog2) {
  using d3d9::sampler_lanes::lod_log2;
  // The range covers every power of two a float can hold, from the smallest denormal, 2^-149, to
  // 2^127. An inexact result here could tip a footprint of exactly 2 or 4 texels into the
  // neighbouring level.
  for (int e = -149; e < 128; ++e) ASSERT_EQ(lod_log2(std::ldexp(1.0f, e)), float(e)) << e;
  EXPECT_EQ(lod_log2(std::numeric_limits<float>::infinity()), 128.0f);
  // The values include both sides of the square root of 2, a denormal, one near the largest float,
  // and one just above 1, where the logarithm is almost 0.
  const float values[] = {1.5f, 1.4142135f, 1.4142137f, 0.7071f, 3.0f, 10.0f, 1e-3f, 1e-40f, 3e38f, 1.0000001f};
  // The tolerance is absolute while the logarithm is at most 1 in size and relative beyond that:
  // for 1e-40 the true value is about -132.9, which allows an error of roughly 5.3e-5.
  for (float x : values) EXPECT_NEAR(lod_log2(x), std::log2(double(x)), 4e-7 * std::max(1.0, std::fabs(std::log2(double(x))))) << x;
}
