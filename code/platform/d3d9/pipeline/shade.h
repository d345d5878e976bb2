// Pixel work for a batch of quads of one triangle: interpolate the draw's inputs
// (perspective-correct, depth linear in screen space), run the pixel stage (the fixed
// texture stages or the program), then output merge.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/d3d9/pipeline/output_merge.h"
#include "platform/d3d9/pipeline/pipeline.h"
#include "platform/d3d9/shader/executor.h"

namespace d3d9 {

// Per-worker lane arrays, reused from batch to batch.
struct ShadeScratch {
  std::vector<float> inputs, outputs, colour, depth, inv_w;
  std::vector<PixelInputPlanes::Row> plane_rows;
  // Lane positions relative to the triangle's plane origin.
  std::vector<float> dx_lane, dy_lane;
  std::vector<uint8_t> live, killed;
};

// live_masks[q]: bit n set for a covered pixel of quad q (lane order as QuadPosition's).
void shade_quads(const Frame& frame, const SetupTriangle& triangle, const QuadPosition* quads,
                 const uint8_t* live_masks, size_t quad_count, const RenderTarget& target,
                 const RasterOptions& options, ShadeScratch* scratch);

}  // namespace d3d9
