// Which pixels a triangle covers, and what reaches them: the pixel-centre convention and
// top-left rule, culling by winding, clipping at the near plane, perspective-correct
// interpolation, 16-bit depth and its comparisons.
#include <cmath>

#include "device_fixture.h"
#include "platform/d3d9/device_control.h"

namespace {

constexpr D3DCOLOR kBlack = 0xFF000000;
constexpr D3DCOLOR kWhite = 0xFFFFFFFF;

ScreenVertex at(float x, float y, D3DCOLOR colour = kWhite, float z = 0.5f) { return {x, y, z, 1.0f, colour}; }

using RasterTest = DeviceTest;

TEST_F(RasterTest, DocumentedCoverageExamples) {
  // A 5 x 5 square, and its two halves along the diagonal.
  const struct {
    const char* name;
    std::vector<ScreenVertex> vertices;
    int pixels;
  } rows[] = {
      {"square", {at(0, 0), at(5, 0), at(5, 5), at(0, 0), at(5, 5), at(0, 5)}, 25},
      {"upper right half", {at(0, 0), at(5, 0), at(5, 5)}, 15},
      {"lower left half", {at(0, 5), at(0, 0), at(5, 5)}, 10},
  };
  for (const auto& row : rows) {
    clear(kBlack);
    draw_screen(row.vertices);
    EXPECT_EQ(count_not(kBlack), row.pixels) << row.name;
  }
  clear(kBlack);
  draw_screen({at(0, 0), at(5, 0), at(5, 5)});
  EXPECT_EQ(pixel(0, 0) & 0xFFFFFF, 0xFFFFFFu) << "top and left edges belong to the triangle";
  EXPECT_EQ(pixel(4, 4) & 0xFFFFFF, 0xFFFFFFu) << "the diagonal is this triangle's left edge";
  EXPECT_EQ(pixel(5, 2) & 0xFFFFFF, 0u) << "right edge excluded";
}

TEST_F(RasterTest, FillRuleOnEdgesAndVertices) {
  const struct {
    const char* name;
    std::vector<ScreenVertex> triangle;
    int x, y;
    bool covered;
  } rows[] = {
      {"top edge", {at(0, 0), at(4, 0), at(0, 4)}, 2, 0, true},
      {"left edge", {at(0, 0), at(4, 0), at(0, 4)}, 0, 2, true},
      {"top-left vertex", {at(0, 0), at(4, 0), at(0, 4)}, 0, 0, true},
      {"right diagonal", {at(0, 0), at(4, 0), at(0, 4)}, 2, 2, false},
      {"vertex shared by right edges", {at(0, 0), at(4, 0), at(0, 4)}, 4, 0, false},
      {"bottom edge", {at(0, 0), at(4, 4), at(0, 4)}, 2, 4, false},
      {"left diagonal is right here", {at(0, 0), at(4, 4), at(0, 4)}, 2, 2, false},
      {"inside", {at(0, 0), at(4, 4), at(0, 4)}, 1, 3, true},
      {"vertical right edge", {at(0, 0), at(4, 0), at(4, 4)}, 4, 2, false},
      {"diagonal as left edge", {at(0, 0), at(4, 0), at(4, 4)}, 2, 2, true},
      {"just inside after snapping", {at(2.0f - 1.0f / 512, 0), at(6, 0), at(2.0f - 1.0f / 512, 4)}, 2, 1, true},
      {"just outside after snapping", {at(2.0f + 1.0f / 256, 0), at(6, 0), at(2.0f + 1.0f / 256, 4)}, 2, 1, false},
      {"counter-clockwise input behaves the same", {at(0, 0), at(0, 4), at(4, 0)}, 2, 2, false},
  };
  for (const auto& row : rows) {
    clear(kBlack);
    draw_screen(row.triangle);
    EXPECT_EQ((pixel(row.x, row.y) & 0xFFFFFF) != 0, row.covered) << row.name;
  }
}

// Adds 0x10 to red per covering triangle, so a pixel's red counts how often it was hit.
class CountingTest : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    device_->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    device_->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
    device_->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
    device_->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
  }
  std::vector<int> hits() {
    std::vector<int> out;
    for (uint32_t p : pixels()) out.push_back(int((p >> 16) & 0xFF) / 0x10);
    return out;
  }
};

TEST_F(CountingTest, TrianglesSharingEdgesCoverEachPixelOnce) {
  // An irregular polygon cut into fans around two different points: each cut covers every
  // pixel of the polygon exactly once, so both give the same picture.
  const float outline[][2] = {{10.3f, 4.0f}, {40.7f, 6.5f}, {58.0f, 30.0f}, {44.0f, 59.25f},
                              {12.5f, 52.0f}, {3.0f, 30.0f}};
  const D3DCOLOR c = 0x00100000;
  auto fan_around = [&](float cx, float cy) {
    std::vector<ScreenVertex> v;
    for (int i = 0; i < 6; ++i) {
      const float* a = outline[i];
      const float* b = outline[(i + 1) % 6];
      v.push_back(at(cx, cy, c));
      v.push_back(at(a[0], a[1], c));
      v.push_back(at(b[0], b[1], c));
    }
    return v;
  };
  clear(kBlack);
  draw_screen(fan_around(30.0f, 30.0f));  // the centre on a pixel centre
  std::vector<int> first = hits();
  clear(kBlack);
  draw_screen(fan_around(21.37f, 40.11f));
  std::vector<int> second = hits();
  int covered = 0;
  for (size_t i = 0; i < first.size(); ++i) {
    ASSERT_LE(first[i], 1) << "pixel " << i % kWidth << "," << i / kWidth << " hit twice";
    ASSERT_LE(second[i], 1) << "pixel " << i % kWidth << "," << i / kWidth << " hit twice";
    ASSERT_EQ(first[i], second[i]) << "pixel " << i % kWidth << "," << i / kWidth;
    covered += first[i];
  }
  EXPECT_GT(covered, 1500);
}

TEST_F(CountingTest, StripsAndFansShareTheirEdges) {
  std::vector<ScreenVertex> strip;
  for (int i = 0; i < 8; ++i) strip.push_back(at(3.3f + 7.1f * float(i / 2), (i % 2) ? 50.5f : 7.25f, 0x00100000));
  clear(kBlack);
  draw_screen(strip, D3DPT_TRIANGLESTRIP);
  for (int h : hits()) ASSERT_LE(h, 1);
  EXPECT_EQ(pixel(10, 20) & 0xFFFFFF, 0x100000u);
}

TEST_F(RasterTest, CullingFollowsScreenWinding) {
  const std::vector<ScreenVertex> clockwise = {at(2, 2), at(20, 2), at(2, 20)};
  const std::vector<ScreenVertex> counter = {at(2, 2), at(2, 20), at(20, 2)};
  const struct {
    DWORD mode;
    bool clockwise_drawn, counter_drawn;
  } rows[] = {{D3DCULL_CCW, true, false}, {D3DCULL_CW, false, true}, {D3DCULL_NONE, true, true}};
  for (const auto& row : rows) {
    device_->SetRenderState(D3DRS_CULLMODE, row.mode);
    clear(kBlack);
    draw_screen(clockwise);
    EXPECT_EQ(count_not(kBlack) > 0, row.clockwise_drawn) << "cull mode " << row.mode;
    clear(kBlack);
    draw_screen(counter);
    EXPECT_EQ(count_not(kBlack) > 0, row.counter_drawn) << "cull mode " << row.mode;
  }
  clear(kBlack);
  draw_screen({at(1, 1), at(30, 30), at(60, 60)});
  EXPECT_EQ(count_not(kBlack), 0) << "a zero-area triangle draws nothing";
}

TEST_F(RasterTest, NearPlaneClipsTriangleBehindTheEye) {
  // Perspective with near 1, far 101; the third vertex lies in front of the near plane.
  const float n = 1, f = 101, q = f / (f - n);
  const D3DMATRIX projection = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, q, 1}, {0, 0, -n * q, 0}}};
  device_->SetTransform(D3DTS_PROJECTION, &projection);
  struct Vertex {
    float x, y, z;
    D3DCOLOR colour;
  };
  const Vertex triangle[] = {{-1, -1, 2, kWhite}, {1, -1, 2, kWhite}, {0, 1, 0.5f, kWhite}};
  clear(kBlack);
  device_->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE);
  device_->BeginScene();
  ASSERT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, triangle, sizeof(Vertex)), D3D_OK);
  device_->EndScene();
  // Clipped at z = 1 the triangle becomes the quad (16,48) (48,48) (42.7,21.3) (21.3,21.3).
  std::vector<uint32_t> p = pixels();
  int top = kHeight, bottom = -1, covered = 0;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      if (p[size_t(y) * kWidth + x] & 0xFFFFFF) top = std::min(top, y), bottom = std::max(bottom, y), ++covered;
  EXPECT_EQ(top, 22);
  EXPECT_EQ(bottom, 47);
  EXPECT_NE(pixel(32, 30) & 0xFFFFFF, 0u);
  // Trapezoid area (32 + 21.3) / 2 * 26.7 = 711.
  EXPECT_NEAR(covered, 711, 30);
  std::vector<uint16_t> z = depth();
  EXPECT_LT(z[22 * kWidth + 32], 2000) << "depth reaches the near plane at the clipped edge";
}

TEST_F(RasterTest, AttributesInterpolatePerspectiveCorrectly) {
  // Red runs 0 -> 255 from x = 0 (w = 1) to x = 32 (w = 3): at x = 16 it is 255 / 4, not 128.
  std::vector<ScreenVertex> v = {{0, 0, 0.5f, 1.0f, 0xFF000000}, {32, 0, 0.5f, 1.0f / 3, 0xFFFF0000},
                                 {0, 8, 0.5f, 1.0f, 0xFF000000}, {32, 8, 0.5f, 1.0f / 3, 0xFFFF0000}};
  clear(kBlack);
  draw_screen(v, D3DPT_TRIANGLESTRIP);
  EXPECT_NEAR(int((pixel(16, 4) >> 16) & 0xFF), 64, 1);
  EXPECT_NEAR(int((pixel(8, 4) >> 16) & 0xFF), 26, 1);  // t = 1/4: (1/12) / (5/6) = 0.1
}

TEST_F(RasterTest, DepthIsQuantisedToSixteenBits) {
  const struct {
    float z;
    uint16_t stored;
  } rows[] = {{0.0f, 0}, {1.0f, 65535}, {0.5f, 32768}, {0.25f, 16384}, {1.0f / 65535 * 0.49f, 0},
              {1.0f / 65535 * 0.51f, 1}, {0.75f, 49151}};
  for (const auto& row : rows) {
    clear(kBlack);
    draw_screen({at(0, 0, kWhite, row.z), at(8, 0, kWhite, row.z), at(0, 8, kWhite, row.z)});
    EXPECT_EQ(depth()[1 * kWidth + 1], row.stored) << "z " << row.z;
  }
  ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 0.5f, 0), D3D_OK);
  EXPECT_EQ(depth()[0], 32768);
}

TEST_F(RasterTest, DepthComparisonsOnQuantisedValues) {
  // The second triangle is nearer by less than half a step of the 16-bit buffer: its depth
  // quantises to the same value as the first's.
  const float z = 19661.0f / 65535, tie = z - 0.2f / 65535;
  const struct {
    DWORD func;
    float second_z;
    bool second_wins;
  } rows[] = {{D3DCMP_LESSEQUAL, z, true},   {D3DCMP_LESSEQUAL, tie, true}, {D3DCMP_LESS, tie, false},
              {D3DCMP_LESS, 0.2f, true},     {D3DCMP_LESSEQUAL, 0.4f, false}, {D3DCMP_GREATER, 0.4f, true},
              {D3DCMP_EQUAL, tie, true},     {D3DCMP_NEVER, 0.0f, false},   {D3DCMP_ALWAYS, 0.9f, true}};
  for (const auto& row : rows) {
    device_->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
    clear(kBlack);
    draw_screen({at(0, 0, 0xFFFF0000, z), at(8, 0, 0xFFFF0000, z), at(0, 8, 0xFFFF0000, z)});
    device_->SetRenderState(D3DRS_ZFUNC, row.func);
    draw_screen({at(0, 0, 0xFF00FF00, row.second_z), at(8, 0, 0xFF00FF00, row.second_z),
                 at(0, 8, 0xFF00FF00, row.second_z)});
    EXPECT_EQ(pixel(1, 1) & 0xFFFFFF, row.second_wins ? 0x00FF00u : 0xFF0000u) << "func " << row.func;
  }
  device_->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
  device_->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
  clear(kBlack);
  draw_screen({at(0, 0, kWhite, 0.2f), at(8, 0, kWhite, 0.2f), at(0, 8, kWhite, 0.2f)});
  EXPECT_EQ(depth()[kWidth + 1], 65535) << "ZWRITEENABLE off keeps the buffer";
  device_->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
  device_->SetRenderState(D3DRS_ZWRITEENABLE, TRUE);
  draw_screen({at(0, 0, kWhite, 0.2f), at(8, 0, kWhite, 0.2f), at(0, 8, kWhite, 0.2f)});
  EXPECT_EQ(depth()[kWidth + 1], 65535) << "no depth writes without the depth test";
}

TEST_F(RasterTest, AlphaTestDiscardsColourAndDepth) {
  device_->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
  device_->SetRenderState(D3DRS_ALPHAREF, 0x80);
  const struct {
    DWORD func;
    D3DCOLOR colour;
    bool drawn;
  } rows[] = {{D3DCMP_GREATEREQUAL, 0x80FFFFFF, true}, {D3DCMP_GREATER, 0x80FFFFFF, false},
              {D3DCMP_LESS, 0x7FFFFFFF, true},          {D3DCMP_ALWAYS, 0x00FFFFFF, true}};
  for (const auto& row : rows) {
    device_->SetRenderState(D3DRS_ALPHAFUNC, row.func);
    clear(kBlack);
    draw_screen({at(0, 0, row.colour, 0.2f), at(8, 0, row.colour, 0.2f), at(0, 8, row.colour, 0.2f)});
    EXPECT_EQ((pixel(1, 1) & 0xFFFFFF) != 0, row.drawn) << "func " << row.func;
    EXPECT_EQ(depth()[kWidth + 1] != 65535, row.drawn) << "func " << row.func;
  }
}

TEST_F(RasterTest, ViewportScissorsAndMapsDepth) {
  clear(0xFF123456);
  D3DVIEWPORT9 vp{8, 8, 16, 16, 0.5f, 1.0f};
  ASSERT_EQ(device_->SetViewport(&vp), D3D_OK);
  clear(kBlack);
  EXPECT_EQ(count_not(0xFF123456), 16 * 16) << "clears reach only the viewport";
  draw_screen({at(-100, -100, kWhite, 0.0f), at(200, -100, kWhite, 0.0f), at(-100, 200, kWhite, 0.0f)});
  EXPECT_EQ(count_not(0xFF123456), 16 * 16) << "only the viewport is drawn";
  EXPECT_EQ(pixel(23, 23) & 0xFFFFFF, 0xFFFFFFu);
  EXPECT_EQ(depth()[10 * kWidth + 10], 0) << "pre-transformed depth is used as given";
  // Transformed geometry at z = 0 lands on MinZ.
  struct Vertex {
    float x, y, z;
  } const quad[] = {{-1, -1, 0}, {-1, 1, 0}, {1, 1, 0}, {1, -1, 0}};
  clear(kBlack);
  device_->SetFVF(D3DFVF_XYZ);
  device_->BeginScene();
  ASSERT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, quad, sizeof(Vertex)), D3D_OK);
  device_->EndScene();
  EXPECT_EQ(depth()[10 * kWidth + 10], 32768);
  EXPECT_EQ(depth()[4 * kWidth + 4], 65535);
}

}  // namespace

namespace {

TEST_F(RasterTest, OddSizedTargetsDrawTheirLastRowAndColumn) {
  // Quads on the last row and column of an odd-sized target reach past it; the pixels
  // inside are drawn and nothing outside is touched (the sanitizer build checks).
  make_device(37, 23);
  clear(0xFF000000);
  draw_screen({at(-10, -10, 0xFF00FF00), at(100, -10, 0xFF00FF00), at(-10, 100, 0xFF00FF00)});
  std::vector<uint32_t> p = pixels();
  ASSERT_EQ(p.size(), 37u * 23u);
  EXPECT_EQ(p[22 * 37 + 36] & 0xFFFFFF, 0x00FF00u);
  EXPECT_EQ(p[22 * 37 + 0] & 0xFFFFFF, 0x00FF00u);
  EXPECT_EQ(count_not(0xFF000000), 37 * 23);
  EXPECT_EQ(depth()[22 * 37 + 36], 32768);
}

// The fast walk skips the quads of a triangle's box that no edge test could pass; the slow
// path tests them all. Slivers, steep and flat edges, vertices far off screen and exactly
// on pixel centres: every triangle covers the same pixels on both.
TEST_F(RasterTest, TheFastWalkCoversWhatTheReferenceCovers) {
  make_device(300, 70);  // two tiles across, five down, the last ones partial
  uint32_t seed = 12345;
  auto next = [&] {
    seed = seed * 1664525u + 1013904223u;
    return float(seed >> 8) / float(1u << 24);
  };
  auto coordinate = [&](float span) {
    const float choice = next();
    if (choice < 0.2f) return std::floor(next() * span);    // on a pixel centre
    if (choice < 0.3f) return (next() - 0.5f) * 20 * span;  // far outside
    return next() * span;
  };
  std::vector<ScreenVertex> triangles;
  for (uint32_t t = 0; t < 300; ++t) {
    const D3DCOLOR colour = 0xFF000000u | (t * 0x9E3779u & 0xFFFFFFu);
    const float x = coordinate(300), y = coordinate(70);
    for (int v = 0; v < 3; ++v) {
      // A third of the triangles are slivers: the other two vertices close to a line.
      const bool sliver = t % 3 == 0 && v > 0;
      triangles.push_back(at(sliver ? x + (next() - 0.5f) * 300 : coordinate(300),
                             sliver ? y + (next() - 0.5f) * 2 : coordinate(70), colour));
    }
  }
  for (size_t first = 0; first < triangles.size(); first += 30) {
    const std::vector<ScreenVertex> some(triangles.begin() + ptrdiff_t(first), triangles.begin() + ptrdiff_t(first + 30));
    std::vector<uint32_t> drawn[2];
    for (bool reference : {false, true}) {
      ASSERT_TRUE(d3d9::set_reference_path(device_, reference));
      clear(kBlack);
      draw_screen(some);
      drawn[reference] = pixels();
    }
    ASSERT_EQ(drawn[0], drawn[1]) << "triangles " << first << " to " << first + 29;
  }
}

}  // namespace
