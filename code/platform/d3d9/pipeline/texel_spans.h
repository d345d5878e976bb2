// The fast path for draws whose pixels are point-sampled, wrap-addressed texels written
// as they are (the background pass): the triangle is cut into row spans from its edge
// functions, and each span is interpolated, sampled, depth-tested and written in one pass
// over eight pixels at a time. It computes every value with the same operations, in the
// same order, as the general quad path, so the pixels are identical. A screen-aligned
// rectangle at one depth (the background itself) finds each column's and each row's texel
// once per tile, so its pixels are a depth compare, a load and a store; lanes that fail
// the depth test fetch nothing.
#pragma once

#include "platform/d3d9/pipeline/pipeline.h"
#include "platform/d3d9/pipeline/tile_clear.h"

namespace d3d9 {

// Whether a recorded draw qualifies; the recording sets DrawRecord::texel_spans from it.
bool texel_spans_apply(const DrawRecord& draw, const RenderTarget& target);

// Draws the triangle's pixels inside [x0, x1] x [y0, y1] (inclusive) of the tile whose
// held-back clear is `pending`.
void draw_texel_spans(const Frame& frame, const SetupTriangle& triangle, int x0, int y0, int x1, int y1,
                      const RenderTarget& target, PendingClear* pending);

}  // namespace d3d9
