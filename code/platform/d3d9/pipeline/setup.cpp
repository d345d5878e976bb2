/*
 * Turns clipped triangles into records that can be rasterised, in one pass per triangle. Vertices
 * go through the divide and viewport mapping into ScreenVertex, and from the snap onward coverage
 * is worked out in integers. Rejections all come before the first write to the frame, so a dropped
 * triangle leaves no planes behind. A survivor appends its planes, then its record, then is binned
 * by index.
 */
#include "platform/d3d9/pipeline/setup.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "platform/d3d9/pipeline/bin.h"

namespace d3d9 {
namespace {

struct ScreenVertex {
  int64_t x, y;  // n.8
  float z, inv_w;
  const float* record;
};

// Solves for the two screen gradients from the edge vectors v0-v1 and v0-v2 by Cramer's rule; the
// value is anchored at vertex 0, so evaluation needs positions relative to it.
Plane plane_through(float a0, float a1, float a2, float d1x, float d1y, float d2x, float d2y, float inv_det) {
  Plane p;
  p.value = a0;
  p.dx = ((a1 - a0) * d2y - (a2 - a0) * d1y) * inv_det;
  p.dy = ((a2 - a0) * d1x - (a1 - a0) * d2x) * inv_det;
  return p;
}

}  // namespace

size_t setup_triangles(const ClippedTriangles& triangles, const ScreenMapping& m, DWORD cull_mode, uint32_t draw,
                       const std::vector<Interpolant>& interpolants, Frame* frame) {
  size_t kept = 0;
  const unsigned stride = triangles.stride;
  for (size_t t = 0; t < triangles.count(); ++t) {
    ScreenVertex v[3];
    bool usable = true;
    for (int i = 0; i < 3; ++i) {
      const float* r = triangles.data.data() + (3 * t + i) * stride;
      // Written as a negated test so that a NaN w is rejected along with zero and negative ones.
      if (!(r[3] > 0)) {
        usable = false;
        break;
      }
      float inv_w = 1.0f / r[3];
      float xs = m.x + (r[0] * inv_w + 1.0f) * m.half_width;
      float ys = m.y + (1.0f - r[1] * inv_w) * m.half_height;
      // Also catches NaN and infinity; below 1e6 pixels the n.8 products stay well inside 64 bits.
      if (!(std::fabs(xs) < 1e6f && std::fabs(ys) < 1e6f)) {
        usable = false;
        break;
      }
      v[i] = {std::llrint(double(xs) * kSubpixelScale), std::llrint(double(ys) * kSubpixelScale),
              m.min_z + r[2] * inv_w * m.z_range, inv_w, r};
    }
    if (!usable) continue;
    int64_t area = (v[1].x - v[0].x) * (v[2].y - v[0].y) - (v[2].x - v[0].x) * (v[1].y - v[0].y);
    // Snapping can collapse a thin triangle to zero area, which would divide by zero in inv_det.
    if (area == 0) continue;
    // Positive area is clockwise on a y-down screen: the front face.
    if (cull_mode == D3DCULL_CCW && area < 0) continue;
    if (cull_mode == D3DCULL_CW && area > 0) continue;
    SetupTriangle tri;
    tri.draw = draw;
    tri.face = area > 0 ? 1.0f : -1.0f;
    // Swapping 1 and 2 keeps vertex 0, the source of flat values, in place; the face sign is
    // already taken.
    if (area < 0) std::swap(v[1], v[2]), area = -area;

    int64_t min_x = std::min({v[0].x, v[1].x, v[2].x}), max_x = std::max({v[0].x, v[1].x, v[2].x});
    int64_t min_y = std::min({v[0].y, v[1].y, v[2].y}), max_y = std::max({v[0].y, v[1].y, v[2].y});
    // Pixel centres i * 256 inside [min, max]: ceil for the low end, floor for the high.
    tri.min_x = int(std::max<int64_t>((min_x + kSubpixelScale - 1) >> kSubpixelBits, m.clip_x0));
    // A minimum of 257 gives (257 + 255) >> 8 = 2, while exactly 256 gives 1.
    tri.min_y = int(std::max<int64_t>((min_y + kSubpixelScale - 1) >> kSubpixelBits, m.clip_y0));
    tri.max_x = int(std::min<int64_t>(max_x >> kSubpixelBits, m.clip_x1 - 1));
    tri.max_y = int(std::min<int64_t>(max_y >> kSubpixelBits, m.clip_y1 - 1));
    if (tri.min_x > tri.max_x || tri.min_y > tri.max_y) continue;

    for (int k = 0; k < 3; ++k) {
      const ScreenVertex& a = v[k];
      const ScreenVertex& b = v[(k + 1) % 3];
      int64_t dx = b.x - a.x, dy = b.y - a.y;
      // Clockwise on screen, a top edge runs right along a horizontal line and a left
      // edge runs upward; pixel centres exactly on other edges belong to the neighbour.
      bool top = dy == 0 && dx > 0, left = dy < 0;
      EdgeFunction& e = tri.edges[k];
      e.x_step = -dy * kSubpixelScale;
      e.y_step = dx * kSubpixelScale;
      // Edge values are integers, so the -1 turns an exact 0 negative and leaves other signs
      // unchanged.
      e.at_origin = dy * a.x - dx * a.y + ((top || left) ? 0 : -1);
    }

    const float p0x = float(v[0].x) / kSubpixelScale, p0y = float(v[0].y) / kSubpixelScale;
    const float d1x = float(v[1].x - v[0].x) / kSubpixelScale, d1y = float(v[1].y - v[0].y) / kSubpixelScale;
    const float d2x = float(v[2].x - v[0].x) / kSubpixelScale, d2y = float(v[2].y - v[0].y) / kSubpixelScale;
    // The area is in squared subpixels: legs of two pixels give 262144, hence 65536 / 262144 =
    // 0.25.
    const float inv_det = float(double(kSubpixelScale) * kSubpixelScale / double(area));
    tri.origin_x = p0x, tri.origin_y = p0y;
    // shade.cpp indexes from here: depth, 1/w, then interpolant i at 2 + i, so a flat one must
    // still take a slot.
    tri.planes = uint32_t(frame->planes.size());
    frame->planes.push_back(plane_through(v[0].z, v[1].z, v[2].z, d1x, d1y, d2x, d2y, inv_det));
    frame->planes.push_back(plane_through(v[0].inv_w, v[1].inv_w, v[2].inv_w, d1x, d1y, d2x, d2y, inv_det));
    for (const Interpolant& in : interpolants) {
      if (in.flat) {
        frame->planes.push_back({v[0].record[in.offset], 0, 0});
        continue;
      }
      // Value over w is linear on screen; shading multiplies by w to recover the value.
      frame->planes.push_back(plane_through(v[0].record[in.offset] * v[0].inv_w, v[1].record[in.offset] * v[1].inv_w,
                                            v[2].record[in.offset] * v[2].inv_w, d1x, d1y, d2x, d2y, inv_det));
    }
    frame->triangles.push_back(tri);
    bin_triangle(frame, uint32_t(frame->triangles.size() - 1));
    ++kept;
  }
  return kept;
}

}  // namespace d3d9
