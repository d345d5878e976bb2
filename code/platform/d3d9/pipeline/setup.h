// Triangle setup: divide by w, map to the viewport, snap to n.8 fixed point, cull by the
// sign of the snapped area, turn every survivor clockwise (one case downstream), build
// edge functions with the top-left rule as a bias, and the planes of depth, 1/w and each
// interpolant. Appends to the frame and bins each triangle (bin.h).
#pragma once

#include <cstdint>
#include <vector>

#include "platform/d3d9/pipeline/pipeline.h"

namespace d3d9 {

struct ScreenMapping {
  float x = 0, y = 0, half_width = 0, half_height = 0, min_z = 0, z_range = 1;
  // Pixels that may be written: [clip_x0, clip_x1) x [clip_y0, clip_y1).
  int clip_x0 = 0, clip_y0 = 0, clip_x1 = 0, clip_y1 = 0;
};

// Returns the number of triangles that survived culling.
size_t setup_triangles(const ClippedTriangles& triangles, const ScreenMapping& mapping, DWORD cull_mode,
                       uint32_t draw, const std::vector<Interpolant>& interpolants, Frame* frame);

}  // namespace d3d9
