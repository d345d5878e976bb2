// Binning: setup -> tile command lists. Takes a triangle or clear already in the frame and
// appends its command to every tile it may touch.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/d3d9/pipeline/pipeline.h"

namespace d3d9 {

// Appends the triangle's commands to the tiles its box touches: none where an edge
// excludes the whole tile, kCovered where every edge includes it.
void bin_triangle(Frame* frame, uint32_t index);
void bin_clear(Frame* frame, const ClearRecord& clear);

}  // namespace d3d9
