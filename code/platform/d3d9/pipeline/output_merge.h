// Output merge for a batch of shaded quads, per pixel in this order: alpha test, depth test
// (and depth write), blend, colour write mask, store. A pixel that fails a test writes
// nothing. Colours arrive as floats and are stored as 8-bit channels, depths as 16 bits,
// by pixel_rules.h's rules, which the compare functions come from too.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/d3d9/pipeline/pipeline.h"
#include "platform/d3d9/shader/executor.h"

namespace d3d9 {

struct QuadPosition {
  int x = 0, y = 0;  // the top-left pixel; lanes 0..3 are (x, y), (x+1, y), (x, y+1), (x+1, y+1)
};

// colour: rows r, g, b, a of 4 * quad_count lanes; depth: one float per lane, the depth
// before quantisation; live: one byte per lane, cleared for pixels that fail a test.
void merge_quads(const MergeSetup& merge, const RenderTarget& target, const QuadPosition* quads,
                 size_t quad_count, const float* colour, const float* depth, uint8_t* live, bool reference);

// The merge as the fused pixel path performs it, for this state and target, or false where
// that path does not cover the state (blends other than none, copy and SRCALPHA over).
bool fused_merge(const MergeSetup& merge, const RenderTarget& target, int colour_slot, FusedPixelMerge* out);

}  // namespace d3d9
