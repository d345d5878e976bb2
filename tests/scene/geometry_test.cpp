/*
 * Checks the fixed cube and background data against the rules the renderer relies on: winding,
 * normals, vertex layout and where the background ends up. The small vector helpers work on copies
 * of the raw float arrays, and the background corners are put through the world matrix by hand.
 */
#include "scene/geometry.h"

#include <gtest/gtest.h>

#include <cmath>

#include "scene/animation.h"

namespace {

struct V3 {
  float x, y, z;
};
V3 at(const float* p) { return {p[0], p[1], p[2]}; }
V3 sub(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
V3 cross(V3 a, V3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
float dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// Rebuilds each triangle as the strip defines it and compares its winding with the stored normal,
// since a face wound the wrong way would be culled.
TEST(Geometry, EveryStripTriangleIsClockwiseFromOutside) {
  for (const scene::DrawRange& draw : scene::kCubeDraws) {
    for (UINT t = 0; t < draw.primitive_count; ++t) {
      // Strip rule: every second triangle takes its first two vertices swapped.
      UINT i0 = draw.start_vertex + t, i1 = i0 + 1, i2 = i0 + 2;
      // In a strip starting at vertex 4, triangle 1 is 5, 6, 7 and is taken as 6, 5, 7; without
      // the swap its cross product would point inwards.
      if (t % 2) std::swap(i0, i1);
      const V3 a = at(cube_vertices[i0].position), b = at(cube_vertices[i1].position),
               c = at(cube_vertices[i2].position);
      const V3 outward = at(cube_vertices[i0].normal);
      // In a left-handed system, clockwise seen from outside means (b-a) x (c-a) points out.
      EXPECT_GT(dot(cross(sub(b, a), sub(c, a)), outward), 0.0f)
          << "strip at " << draw.start_vertex << ", triangle " << t;
    }
  }
}

TEST(Geometry, NormalsAreUnitAndPointOutOfTheirFace) {
  // Six faces of four vertices each; corners are not shared, because each face needs its own
  // normal.
  for (int i = 0; i < 24; ++i) {
    const V3 n = at(cube_vertices[i].normal), p = at(cube_vertices[i].position);
    EXPECT_FLOAT_EQ(dot(n, n), 1.0f) << i;
    // The face's plane is where the position's component along the normal is 1.
    EXPECT_FLOAT_EQ(dot(n, p), 1.0f) << i;
    // Every coordinate is 1 or -1, so the cube is two units wide and centred on the origin.
    for (float c : cube_vertices[i].position) EXPECT_EQ(std::fabs(c), 1.0f);
    EXPECT_EQ(cube_vertices[i].diffuse, 0xFFFFFFFFu);
  }
}

TEST(Geometry, DeclarationMatchesTheVertexRecord) {
  const scene::Declaration d = scene::declaration();
  EXPECT_EQ(d[0].Offset, offsetof(CubeVertex, position));
  EXPECT_EQ(d[1].Offset, offsetof(CubeVertex, normal));
  EXPECT_EQ(d[2].Offset, offsetof(CubeVertex, diffuse));
  EXPECT_EQ(d[3].Offset, offsetof(CubeVertex, texcoord));
  // The fifth element is the end marker that Direct3D looks for, not a field of the vertex.
  EXPECT_EQ(d[4].Stream, 0xFF);
  EXPECT_EQ(d[4].Type, D3DDECLTYPE_UNUSED);
  EXPECT_EQ(scene::kCubeFVF, 0x152u);
  EXPECT_EQ(scene::kQuadFVF, 0x102u);
}

TEST(Geometry, QuadCornersLandBehindTheCube) {
  const Matrix w = scene::background_world();
  float min_x = 1e9f, max_x = -1e9f, min_y = 1e9f, max_y = -1e9f;
  for (const QuadVertex& v : scene::background_quad()) {
    // Row-vector convention with w taken as 1: the point is multiplied by the matrix columns, and
    // the fourth row adds the translation.
    const float x = v.position[0] * w.m[0][0] + v.position[1] * w.m[1][0] + v.position[2] * w.m[2][0] + w.m[3][0];
    const float y = v.position[0] * w.m[0][1] + v.position[1] * w.m[1][1] + v.position[2] * w.m[2][1] + w.m[3][1];
    const float z = v.position[0] * w.m[0][2] + v.position[1] * w.m[1][2] + v.position[2] * w.m[2][2] + w.m[3][2];
    EXPECT_EQ(z, 20.0f);
    min_x = std::min(min_x, x), max_x = std::max(max_x, x);
    min_y = std::min(min_y, y), max_y = std::max(max_y, y);
    // Texture row 0 (the picture's top) sits at the bottom: the picture shows upside down.
    if (v.texcoord[0] == 0 && v.texcoord[1] == 0) {
      EXPECT_EQ(x, -15.0f);
      EXPECT_EQ(y, -10.0f);
    }
  }
  // The extremes give a quad of 30 x 20, centred on the view axis.
  EXPECT_EQ(min_x, -15.0f);
  EXPECT_EQ(max_x, 15.0f);
  EXPECT_EQ(min_y, -10.0f);
  EXPECT_EQ(max_y, 10.0f);
}

}  // namespace
