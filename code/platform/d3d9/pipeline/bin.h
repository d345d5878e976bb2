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

// Every tile of the frame, the costly first: those where a pixel program runs, then those
// with other work, then those with nothing recorded. A thread that takes the next tile in
// this order finishes the frame on short ones, so no thread waits long for another at the
// end; within each kind tiles keep screen order, which keeps one thread's reads and writes
// walking memory forwards.
void tiles_by_cost(const Frame& frame, std::vector<unsigned>* order);

}  // namespace d3d9
