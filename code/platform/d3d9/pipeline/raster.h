// Rasterisation of one screen tile: its commands in the order they were recorded (clears
// and triangles), each triangle walked in 2x2 quads with its integer edge functions
// stepped from quad to quad. A tile the binner found wholly inside a triangle skips the
// edge tests. One worker owns a tile for the whole flush, so tiles need no locking.
#pragma once

#include "platform/d3d9/pipeline/pipeline.h"
#include "platform/d3d9/pipeline/shade.h"

namespace d3d9 {

void rasterise_tile(const Frame& frame, unsigned tile, const RenderTarget& target, const RasterOptions& options,
                    ShadeScratch* scratch);

}  // namespace d3d9
