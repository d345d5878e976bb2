// Setup and binning as text against a golden file: clip-space triangles through clipping,
// setup (culling, winding, edges, planes) and binning into the frame's tile commands.
// GLIMMER_UPDATE_GOLDEN=1 rewrites tests/golden/setup_and_bin.txt (review the diff).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/d3d9/pipeline/bin.h"
#include "platform/d3d9/pipeline/clip.h"
#include "platform/d3d9/pipeline/setup.h"
#include "platform/d3d9/shader/executor.h"

namespace d3d9 {
namespace {

constexpr int kWidth = 200, kHeight = 150;  // several tiles, those at the edges partial

// Position (x, y, z, w) and one colour varying, per vertex.
ShadedVertices scene() {
  ShadedVertices v;
  v.stride = 8;
  v.varyings = {{uint8_t(D3DDECLUSAGE_COLOR), 0, 15, 4}};
  auto add = [&](float x, float y, float z, float w, float r) {
    for (float f : {x, y, z, w, r, 1 - r, 0.5f, 1.0f}) v.data.push_back(f);
  };
  add(-0.9f, 0.9f, 0.5f, 1, 0), add(0.9f, 0.9f, 0.5f, 1, 1), add(-0.9f, -0.9f, 0.5f, 1, 0.5f);  // large, clockwise
  add(0.5f, -0.5f, 0.2f, 1, 0), add(0.5f, -0.55f, 0.2f, 1, 1), add(0.55f, -0.5f, 0.2f, 1, 0);  // small, inside one tile
  add(0.5f, -0.5f, 0.2f, 1, 0), add(0.55f, -0.5f, 0.2f, 1, 0), add(0.5f, -0.55f, 0.2f, 1, 1);  // the same, turned: culled
  add(0, 0, -0.5f, 1, 0), add(0, 0.5f, 0.5f, 1, 0), add(0.5f, 0, 0.5f, 2, 1);                   // through the near plane
  return v;
}

TEST(SetupAndBin, MatchesTheGoldenText) {
  ShadedVertices vertices = scene();
  const uint32_t indices[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  ClipVolume volume;
  ClippedTriangles clipped;
  clip_triangles(vertices, indices, 4, volume, &clipped);

  ScreenMapping mapping;
  mapping.half_width = kWidth * 0.5f, mapping.half_height = kHeight * 0.5f;
  mapping.clip_x1 = kWidth, mapping.clip_y1 = kHeight;
  Frame frame;
  frame.resize(kWidth, kHeight);
  bin_clear(&frame, ClearRecord{0, 0, 100, 60, true, false, 0xFF336699u, 0});
  frame.draws.emplace_back();
  const std::vector<Interpolant> interpolants = {{4, false}, {5, true}};
  size_t kept = setup_triangles(clipped, mapping, D3DCULL_CCW, 0, interpolants, &frame);

  std::ostringstream text;
  text << "---- vertices\n" << vertices.dump();
  text << "---- setup: " << clipped.count() << " clipped, " << kept << " kept\n";
  for (const SetupTriangle& t : frame.triangles) text << t.dump() << "\n";
  text << "---- bins\n" << frame.dump();

  const std::string golden = std::string(GLIMMER_SOURCE_DIR) + "/tests/golden/setup_and_bin.txt";
  if (std::getenv("GLIMMER_UPDATE_GOLDEN")) {
    std::ofstream(golden, std::ios::binary) << text.str();
    GTEST_SKIP() << "rewrote " << golden;
  }
  std::ifstream in(golden, std::ios::binary);
  ASSERT_TRUE(in) << "no golden text " << golden << " (GLIMMER_UPDATE_GOLDEN=1 makes it)";
  std::stringstream expected;
  expected << in.rdbuf();
  EXPECT_EQ(text.str(), expected.str());
}

}  // namespace
}  // namespace d3d9
