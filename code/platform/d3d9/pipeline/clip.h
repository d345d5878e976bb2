// Clipping in homogeneous space, before the divide by w: always against the near plane
// z = 0 (which also removes every w <= 0 point) and the far plane z = w; against the guard
// band's sides only when a triangle reaches past them. New vertices interpolate every
// float of the record linearly in clip space, which keeps interpolation perspective-correct.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/d3d9/pipeline/pipeline.h"

namespace d3d9 {

struct ClipVolume {
  float guard_x = 1, guard_y = 1;  // |x| <= guard_x * w, |y| <= guard_y * w
  // Floats of the record that are shaded flat: every output vertex keeps the first
  // input vertex's value.
  std::vector<uint16_t> flat_offsets;
};

// indices: three per triangle, into vertices. Appends to out (out->stride set from vertices).
void clip_triangles(const ShadedVertices& vertices, const uint32_t* indices, size_t triangle_count,
                    const ClipVolume& volume, ClippedTriangles* out);

}  // namespace d3d9
