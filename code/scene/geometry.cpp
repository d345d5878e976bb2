/*
 * Supplies the scene's fixed shapes: the cube's vertex table, the declaration that tells the
 * device how to read it, and the textured background quad. The table and the declaration describe
 * the same bytes, so a change to the vertex layout must be made in both.
 */
#include "scene/geometry.h"

constexpr D3DCOLOR kWhite = 0xFFFFFFFF;

// Each face has four vertices of its own, 24 rather than 8 shared corners, because a corner's
// normal and texture coordinates differ from face to face. Within a face the order forms a strip
// whose first triangle runs clockwise seen from outside, so counter-clockwise culling keeps it;
// reordering rows can make a face vanish.
const CubeVertex cube_vertices[24] = {
    // z = -1
    {{-1, 1, -1}, {0, 0, -1}, kWhite, {0, 0}},
    {{1, 1, -1}, {0, 0, -1}, kWhite, {1, 0}},
    {{-1, -1, -1}, {0, 0, -1}, kWhite, {0, 1}},
    {{1, -1, -1}, {0, 0, -1}, kWhite, {1, 1}},
    // z = +1
    {{-1, 1, 1}, {0, 0, 1}, kWhite, {1, 0}},
    {{-1, -1, 1}, {0, 0, 1}, kWhite, {1, 1}},
    {{1, 1, 1}, {0, 0, 1}, kWhite, {0, 0}},
    {{1, -1, 1}, {0, 0, 1}, kWhite, {0, 1}},
    // y = +1
    {{-1, 1, 1}, {0, 1, 0}, kWhite, {0, 0}},
    {{1, 1, 1}, {0, 1, 0}, kWhite, {1, 0}},
    {{-1, 1, -1}, {0, 1, 0}, kWhite, {0, 1}},
    {{1, 1, -1}, {0, 1, 0}, kWhite, {1, 1}},
    // y = -1
    {{-1, -1, 1}, {0, -1, 0}, kWhite, {0, 0}},
    {{-1, -1, -1}, {0, -1, 0}, kWhite, {0, 1}},
    {{1, -1, 1}, {0, -1, 0}, kWhite, {1, 0}},
    {{1, -1, -1}, {0, -1, 0}, kWhite, {1, 1}},
    // x = +1
    {{1, 1, -1}, {1, 0, 0}, kWhite, {0, 0}},
    {{1, 1, 1}, {1, 0, 0}, kWhite, {1, 0}},
    {{1, -1, -1}, {1, 0, 0}, kWhite, {0, 1}},
    {{1, -1, 1}, {1, 0, 0}, kWhite, {1, 1}},
    // x = -1
    {{-1, 1, -1}, {-1, 0, 0}, kWhite, {1, 0}},
    {{-1, -1, -1}, {-1, 0, 0}, kWhite, {1, 1}},
    {{-1, 1, 1}, {-1, 0, 0}, kWhite, {0, 0}},
    {{-1, -1, 1}, {-1, 0, 0}, kWhite, {0, 1}},
};

namespace scene {

// Each offset is the sum of the sizes before it: position 12 bytes, normal 12, colour 4, so the
// texture coordinates start at 28 and the vertex ends at 36.
Declaration declaration() {
  return Declaration{{
      {0, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
      {0, 12, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_NORMAL, 0},
      {0, 24, D3DDECLTYPE_D3DCOLOR, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_COLOR, 0},
      {0, 28, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 0},
      D3DDECL_END(),
  }};
}

// The corners run round the edge, as a triangle fan needs; read as a strip they would cross over.
Quad background_quad() {
  return Quad{{
      {{0, 0, 0}, {0, 0}},
      {{kQuadWidth, 0, 0}, {1, 0}},
      {{kQuadWidth, kQuadHeight, 0}, {1, 1}},
      {{0, kQuadHeight, 0}, {0, 1}},
  }};
}

}  // namespace scene
