// Resizing an 8-bit B,G,R,A picture with a triangle filter, and halving one for the next
// mip level. Both run on SSE2 vectors (one pixel, or a pixel pair's 16-bit sums, each).
#pragma once

#include <cstdint>

namespace d3dx {

// Fills dst (dst_width x dst_height) from src so that the two span the same area: each
// destination pixel is the tent-weighted mean of the source pixels under it (plain
// bilinear when enlarging), then quantised with a 4x4 ordered dither. The weights of
// every pixel sum to one, so a flat picture stays exactly flat.
void resample_bgra8(const std::uint8_t* src, std::uint32_t src_width, std::uint32_t src_height,
                    std::uint8_t* dst, std::uint32_t dst_width, std::uint32_t dst_height);

// The next mip level: each pixel the rounded mean of a 2x2 block (1x2 or 2x1 once a side
// is 1). dst is max(1, w/2) x max(1, h/2). Sides must be powers of two or 1.
void halve_bgra8(const std::uint8_t* src, std::uint32_t width, std::uint32_t height, std::uint8_t* dst);

}  // namespace d3dx
