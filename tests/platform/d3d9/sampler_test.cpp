// Texture reads at known texel positions: point and linear filtering, the address modes,
// mip selection, format expansion, and cube face selection.
#include <cmath>
#include <limits>

#include "device_fixture.h"
#include "platform/d3d9/pipeline/sampler.h"
#include "platform/d3d9/pipeline/texel_formats.h"
#include "platform/d3d9/pipeline/texture_storage.h"

namespace {

// A quad over pixels [x0, x1) x [0, height) with texture coordinates 0..u1, 0..v1: with
// the pixel-centre convention, corners at -0.5 map pixel centres to texel centres.
std::vector<TexturedVertex> quad(float width, float height, float u1 = 1, float v1 = 1) {
  // Pixel x interpolates to u = (x + 0.5) / width * u1, so a four-pixel quad over the 4 x 4 ramp
  // reads texel x exactly, with no weight on its neighbours once filtering is linear. Depth 0.5
  // and w 1 are the same at each corner, which keeps the interpolation affine.
  return {{-0.5f, -0.5f, 0.5f, 1, 0, 0},
          {width - 0.5f, -0.5f, 0.5f, 1, u1, 0},
          {width - 0.5f, height - 0.5f, 0.5f, 1, u1, v1},
          {-0.5f, height - 0.5f, 0.5f, 1, 0, v1}};
}

// Binds a known ramp to stage 0 for each test. A test changes only the sampler or blend states it
// is about and predicts pixels from texel positions; one that binds its own texture leaves
// texture_ alone, since TearDown still releases it.
class SamplerTest : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    // Red = 64 * x, green = 64 * y: a 4 x 4 ramp.
    std::vector<uint32_t> texels;
    // Rows are pushed top to bottom, x fastest, so texel (x, y) is element 4 * y + x. Steps of 64
    // keep the largest value, 192, inside a byte and make a quarter-texel blend worth a whole 16.
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x) texels.push_back(0xFF000000u | uint32_t(64 * x) << 16 | uint32_t(64 * y) << 8);
    texture_ = make_texture(4, 4, texels);
    device_->SetTexture(0, texture_);
    // Selecting the first argument, by default the texture, makes the drawn colour the sampled
    // texel itself; the usual modulate would multiply the second argument into it.
    device_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  }
  // The stage lets go of the texture before the test's own reference is released, and the base
  // tear-down comes last because the lines before it still use device_. The null check covers a
  // set-up that never got its texture.
  void TearDown() override {
    device_->SetTexture(0, nullptr);
    if (texture_) texture_->Release();
    DeviceTest::TearDown();
  }
  // Shifts bits 16 to 23 of an 0xAARRGGBB pixel down, giving the channel that encodes the ramp's
  // x.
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
  // With height 1 the single row has v = 0.5 and reads texel row 2, so green is constant here and
  // only red can tell which column was read.
  draw_textured(quad(8, 1));
  for (int x = 0; x < 8; ++x) EXPECT_EQ(red(x, 0), 64 * (x / 2)) << x;
}

// Each row is drawn as eight pixels over four texels, so the two end pixels blend across the
// texture's edge and expose the address mode, while pixel 1 stays inside and must come out alike
// in each mode.
TEST_F(SamplerTest, LinearFilteringAndAddressModes) {
  // Both filters are set because the footprint is uneven: half a texel per pixel along u, but all
  // four texels in the one pixel along v. The result then does not depend on which of the two
  // filters is picked.
  device_->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
  device_->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
  // Pixel i of 8 reads s = u * 4 - 0.5 = i / 2 - 0.25: pixel 0 mixes texels -1 and 0.
  const struct {
    DWORD mode;
    // Pixel 0 is a quarter of texel -1 plus three quarters of texel 0; for wrap that is 192 / 4 =
    // 48. Pixel 1 sits at s = 0.25, giving 64 / 4 = 16. Pixel 7 sits at s = 3.25: three quarters
    // of 192 is 144, plus a quarter of whatever texel 4 resolves to.
    int pixel0, pixel1, pixel7;
  } rows[] = {
      {D3DTADDRESS_WRAP, 48, 16, 144},   // texel -1 is texel 3 (192); texel 4 is texel 0
      {D3DTADDRESS_CLAMP, 0, 16, 192},   // edges repeat
      {D3DTADDRESS_MIRROR, 0, 16, 192},  // texel -1 mirrors to texel 0, texel 4 to texel 3
      {D3DTADDRESS_BORDER, 0, 16, 144},  // border colour 0
      {D3DTADDRESS_MIRRORONCE, 0, 16, 192},
  };
  for (const auto& row : rows) {
    device_->SetSamplerState(0, D3DSAMP_ADDRESSU, row.mode);
    clear(0);
    draw_textured(quad(8, 1));
    // One step of tolerance leaves room for rounding; the modes to be told apart differ by 48.
    EXPECT_NEAR(red(0, 0), row.pixel0, 1) << "mode " << row.mode;
    EXPECT_NEAR(red(1, 0), row.pixel1, 1) << "mode " << row.mode;
    EXPECT_NEAR(red(7, 0), row.pixel7, 1) << "mode " << row.mode;
  }
  device_->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_BORDER);
  // An opaque red border replaces the default zero, so border texels now add to the blend: 255 / 4
  // = 63.75 at pixel 0, where texel 0 itself is 0. This proves that the border colour is read, not
  // just that the edge is black.
  device_->SetSamplerState(0, D3DSAMP_BORDERCOLOR, 0xFFFF0000);
  clear(0);
  draw_textured(quad(8, 1));
  EXPECT_NEAR(red(0, 0), 64, 1) << "a quarter of the red border and three quarters of texel 0";
}

TEST_F(SamplerTest, WrapAndMirrorRepeatTheTexture) {
  device_->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_MIRROR);
  clear(0);
  // Eight pixels now span two copies of four texels, so pixel x lands on the centre of unwrapped
  // texel x. Mirroring maps texels 4 to 7 back to 3 to 0, hence 192 twice in the middle; wrapping
  // restarts at 0.
  draw_textured(quad(8, 1, 2, 1));  // u runs to 2: the second copy is mirrored
  const int expected[] = {0, 64, 128, 192, 192, 128, 64, 0};
  for (int x = 0; x < 8; ++x) EXPECT_EQ(red(x, 0), expected[x]) << x;
  device_->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_WRAP);
  clear(0);
  draw_textured(quad(8, 1, 2, 1));
  for (int x = 0; x < 8; ++x) EXPECT_EQ(red(x, 0), 64 * (x % 4)) << x;
}

TEST_F(SamplerTest, MipLevelFollowsTheFootprint) {
  // Levels of an 8 x 8 texture in three flat colours; a 2 x 2 quad over it reads four
  // texels per pixel, the level-2 footprint.
  IDirect3DTexture9* mipped = nullptr;
  // A level count of 0 asks for the full chain, which for 8 x 8 is the four levels 8, 4, 2 and 1
  // that the loop below fills.
  ASSERT_EQ(device_->CreateTexture(8, 8, 0, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, &mipped, nullptr), D3D_OK);
  // Each level is one flat colour, blue, green, red, then white, so a pixel names the level it
  // came from whatever the coordinates or the filter within a level.
  const uint32_t colours[] = {0x0000FF, 0x00FF00, 0xFF0000, 0xFFFFFF};
  for (DWORD level = 0; level < 4; ++level) {
    D3DLOCKED_RECT locked{};
    ASSERT_EQ(mipped->LockRect(level, &locked, nullptr, 0), D3D_OK);
    // Rows are stepped by Pitch in bytes, as a locked level's rows may be further apart than its
    // width; only x is scaled to 32-bit texels.
    for (int y = 0; y < (8 >> level); ++y)
      for (int x = 0; x < (8 >> level); ++x)
        static_cast<uint32_t*>(static_cast<void*>(static_cast<uint8_t*>(locked.pBits) + y * locked.Pitch))[x] =
            colours[level];
    mipped->UnlockRect(level);
  }
  device_->SetTexture(0, mipped);
  const struct {
    DWORD mip;
    // D3DSAMP_MAXMIPLEVEL is the index of the most detailed level allowed, so it is a lower bound
    // on the level. The footprint's level 2 is kept with bound 0 but raised to 3 with bound 3.
    // With no mip filter the bound itself is the level read: 0 gives blue and 1 gives green.
    DWORD max_level;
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
  // The level fraction 0.415 is the weight of level 2, which is red, and the remaining 0.585 that
  // of level 1, which is green: about 105 and 149 of 255. The tolerance of 3 allows for the
  // precision of the level computation and for rounding.
  EXPECT_NEAR(int((p >> 16) & 0xFF), int(0.415 * 255), 3);
  EXPECT_NEAR(int((p >> 8) & 0xFF), int(0.585 * 255), 3);
  device_->SetTexture(0, nullptr);
  mipped->Release();
}

TEST_F(SamplerTest, FormatsExpandWithMissingChannelsAsDocumented) {
  struct Row {
    D3DFORMAT format;
    // Bytes are in memory order, low byte first: {0x21, 0x43} is the word 0x4321, so alpha 4, red
    // 3, green 2 and blue 1 widen by repeating the digit to 0x44332211.
    std::vector<uint8_t> bytes;  // one texel
    // Formats without alpha read as 0xFF there, luminance is copied to red, green and blue, and an
    // alpha-only texel has black colour. A1R5G5B5 and X1R5G5B5 share the same bytes to show that
    // only the former takes its top bit as alpha.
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
  // Routes the texture's alpha through the stage as well, since the second draw below measures it
  // as a blend factor.
  device_->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
  device_->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  // One times the source plus zero times the target writes the colour unscaled, so a texel with
  // alpha 0 still shows its colour.
  device_->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
  device_->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ZERO);
  for (const Row& row : rows) {
    IDirect3DTexture9* t = nullptr;
    ASSERT_EQ(device_->CreateTexture(1, 1, 1, 0, row.format, D3DPOOL_MANAGED, &t, nullptr), D3D_OK);
    D3DLOCKED_RECT locked{};
    t->LockRect(0, &locked, nullptr, 0);
    // The texture is a single texel, so its bytes go straight to the start of the lock and no
    // pitch is needed.
    std::copy(row.bytes.begin(), row.bytes.end(), static_cast<uint8_t*>(locked.pBits));
    t->UnlockRect(0);
    device_->SetTexture(0, t);
    // Colour and alpha of the texel: colour straight, alpha through the blend factor.
    clear(0);
    draw_textured(quad(1, 1));
    EXPECT_EQ(pixel(0, 0), row.expected & 0xFFFFFF) << "format " << row.format;
    // Now the source adds nothing and the target is multiplied by the source alpha. Over a white
    // clear each channel becomes 255 * alpha: a stored 0x80 reads back as 0x80, which makes alpha
    // visible in the blue byte.
    device_->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ZERO);
    device_->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_SRCALPHA);
    clear(0xFFFFFFFF);
    draw_textured(quad(1, 1));
    EXPECT_EQ(pixel(0, 0) & 0xFF, row.expected >> 24) << "alpha of format " << row.format;
    // The straight-copy factors are put back so that the next row's colour draw does not inherit
    // the alpha measurement.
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
    // A DXT1 block is eight bytes of colour. DXT3 and DXT5 put eight bytes of alpha in front. DXT3
    // stores four bits per texel, low nibble first, so 0x0F, 0xF0 gives alphas F, 0, 0, F. DXT5
    // stores two end values and then three-bit indices, low bits first, so 0x08 gives texel 0
    // index 0 and texel 1 index 1.
    std::vector<uint8_t> block;
    // In the four-colour block, indices 2 and 3 are thirds between the ends: two parts red to one
    // blue is 0xAA0055. In the three-colour block, index 2 is the midpoint, 0x7F007F.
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
  // With the default reference of 0 the test passes any alpha above zero, so it separates only
  // zero from non-zero; the table accordingly uses just 0x00 and 0xFF.
  device_->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATER);
  for (const auto& row : rows) {
    IDirect3DTexture9* t = nullptr;
    ASSERT_EQ(device_->CreateTexture(4, 4, 1, 0, row.format, D3DPOOL_MANAGED, &t, nullptr), D3D_OK);
    D3DLOCKED_RECT locked{};
    t->LockRect(0, &locked, nullptr, 0);
    std::copy(row.block.begin(), row.block.end(), static_cast<uint8_t*>(locked.pBits));
    t->UnlockRect(0);
    device_->SetTexture(0, t);
    // The clear colour matches none of the decoded ones, so a rejected texel cannot be mistaken
    // for a drawn one.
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

// Calls the face selection directly, without a device. The rows go through the six axes, then
// off-axis directions that fix the orientation of s and t, then ties. For (1, 0.5, -0.5) the major
// axis is +x, s = (0.5 + 1) / 2 = 0.75 and t = (-0.5 + 1) / 2 = 0.25.
TEST(CubeFaceTest, MajorAxisWithTiesToZThenY) {
  const struct {
    float x, y, z;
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
    // Both start outside the 0 to 1 range of face coordinates, so an output left unwritten fails
    // the comparison.
    float s = -1, t = -1;
    EXPECT_EQ(d3d9::cube_face(row.x, row.y, row.z, &s, &t), row.face) << row.x << "," << row.y << "," << row.z;
    EXPECT_FLOAT_EQ(s, row.s) << row.x << "," << row.y << "," << row.z;
    EXPECT_FLOAT_EQ(t, row.t) << row.x << "," << row.y << "," << row.z;
  }
  float s, t;
  // No axis is larger than another here and dividing by the major component would be 0 / 0, so the
  // expected centre value shows that the division's NaN does not get out.
  d3d9::cube_face(0, 0, 0, &s, &t);
  EXPECT_EQ(s, 0.5f) << "a zero direction reads a defined texel";
}

TEST_F(SamplerTest, NullTextureStageLeavesTheDiffuseColour) {
  device_->SetTexture(0, nullptr);
  clear(0);
  // The legs are eight pixels long from the origin, which puts pixel (1, 1) well inside. The stage
  // still selects its texture argument from SetUp, yet the vertex colour has to arrive.
  draw_screen({{0, 0, 0.5f, 1, 0xFF336699}, {8, 0, 0.5f, 1, 0xFF336699}, {0, 8, 0.5f, 1, 0xFF336699}});
  EXPECT_EQ(pixel(1, 1), 0x336699u);
}

}  // namespace

// The point paths (eight lanes at a time, then the tails) against the general per-lane
// loop on coordinates that stress them: signed zeros, the zero vector, tiny and huge
// values, infinities, NaN, and lanes the request marks dead. Cube rows also stress face
// choice and its ties; 2-D rows wrap on a non-square texture.
TEST(PointSamplingTest, VectorPathsMatchTheGeneralLoop) {
  using namespace d3d9;
  const float inf = std::numeric_limits<float>::infinity(), nan = std::nanf("");
  const float values[] = {0.0f, -0.0f, 1.0f, -1.0f, 0.5f, -0.25f, 1e-30f, 3e38f, inf, -inf, nan, 0.9999f, 7.3f};
  std::vector<float> x, y, z;
  for (float a : values)
    for (float b : values)
      for (float c : values) x.push_back(a), y.push_back(b), z.push_back(c);
  const size_t lanes = x.size();  // not a multiple of 8: the tail takes the narrower forms
  std::vector<uint8_t> live(lanes);
  for (size_t i = 0; i < lanes; ++i) live[i] = i % 7 != 3;
  for (bool cube : {true, false}) {
    const unsigned width = cube ? 4 : 8, height = 4, faces = cube ? 6 : 1;
    auto storage = TextureStorage::create(*texel_format(D3DFMT_A8R8G8B8), width, height, 1, faces);
    ASSERT_TRUE(storage);
    for (unsigned f = 0; f < faces; ++f) {
      StoredLevel& level = storage->level(f, 0);
      for (unsigned i = 0; i < width * height; ++i) level.bytes[i] = 0xFF000000u | f << 16 | i * 7;
      storage->refresh(f, 0);
    }
    SamplerSetup setup;
    setup.texture = storage;
    setup.cube = cube;
    SampleRequest request;
    request.type = cube ? SamplerType::kCube : SamplerType::k2D;
    request.lanes = lanes;
    request.coord[0] = x.data(), request.coord[1] = y.data(), request.coord[2] = z.data();
    request.live = cube ? live.data() : nullptr;  // the 2-D point path reads every lane
    std::vector<float> fast(4 * lanes), reference(4 * lanes);
    sample_lanes(setup, request, fast.data(), false);
    sample_lanes(setup, request, reference.data(), true);
    for (size_t i = 0; i < lanes; ++i)
      for (unsigned c = 0; c < 4; ++c)
        ASSERT_EQ(fast[c * lanes + i], reference[c * lanes + i])
            << (cube ? "cube " : "2-D ") << x[i] << "," << y[i] << "," << z[i] << " c" << c;
  }
}
