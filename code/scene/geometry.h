// The geometry the frame draws, as fixed data: the cube's vertex record, its 24-vertex
// table of six two-triangle strips and its vertex layout, and the background quad.
// Every cube triangle is wound clockwise seen from outside, so counter-clockwise culling
// keeps exactly the faces turned towards the camera.
#pragma once

#include <array>
#include <cstddef>

#include "platform/d3d9/d3d9.h"

struct CubeVertex {
  float position[3];
  float normal[3];
  D3DCOLOR diffuse;  // 0xAARRGGBB
  float texcoord[2];
};
static_assert(sizeof(CubeVertex) == 36, "the vertex layout and the buffer rely on 36 bytes");
static_assert(offsetof(CubeVertex, normal) == 12 && offsetof(CubeVertex, diffuse) == 24 &&
              offsetof(CubeVertex, texcoord) == 28);

extern const CubeVertex cube_vertices[24];
static_assert(sizeof(cube_vertices) == 864);

struct QuadVertex {
  float position[3];
  float texcoord[2];
};
static_assert(sizeof(QuadVertex) == 20);

namespace scene {

constexpr DWORD kCubeFVF = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE | D3DFVF_TEX1;  // 0x152
constexpr UINT kCubeStride = sizeof(CubeVertex);
constexpr UINT kCubeBufferLength = sizeof(cube_vertices);
constexpr DWORD kCubeBufferUsage = D3DUSAGE_WRITEONLY;
constexpr D3DPOOL kCubeBufferPool = D3DPOOL_DEFAULT;

// Six strips of two triangles each, one per face, in table order.
struct DrawRange {
  UINT start_vertex;
  UINT primitive_count;
};
constexpr D3DPRIMITIVETYPE kCubePrimitive = D3DPT_TRIANGLESTRIP;
constexpr std::array<DrawRange, 6> kCubeDraws{{{0, 2}, {4, 2}, {8, 2}, {12, 2}, {16, 2}, {20, 2}}};

// The cube's vertex layout: position, normal, colour and one texture coordinate pair from
// stream 0, then the end marker.
using Declaration = std::array<D3DVERTEXELEMENT9, 5>;
Declaration declaration();

constexpr DWORD kQuadFVF = D3DFVF_XYZ | D3DFVF_TEX1;  // 0x102
constexpr UINT kQuadStride = sizeof(QuadVertex);
constexpr D3DPRIMITIVETYPE kQuadPrimitive = D3DPT_TRIANGLEFAN;
constexpr UINT kQuadPrimitiveCount = 2;
constexpr float kQuadWidth = 30.0f;
constexpr float kQuadHeight = 20.0f;

// The background quad in fan order; texcoord (0, 0) sits at its lower-left corner, so the
// picture (row 0 at its top) shows upside down.
using Quad = std::array<QuadVertex, 4>;
Quad background_quad();

}  // namespace scene
