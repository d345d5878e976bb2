// The texture formats this layer reads and writes, as the device's format table gives
// them: their layout, their byte sizes, and conversion to and from 8-bit B,G,R,A (the
// byte order of A8R8G8B8, which every resampling and mip step works in).
#pragma once

#include <cstdint>

#include "platform/d3d9/d3d9.h"
#include "platform/d3d9/texel_format_table.h"
#include "platform/d3d9/texture_layout.h"

namespace d3dx {

// An uncompressed format as bit masks over a little-endian pixel of bits/8 bytes.
using MaskLayout = d3d9::TexelFormatRow;

// The layout of an uncompressed format; null for a block-compressed or unknown one.
const MaskLayout* mask_layout(D3DFORMAT format);
// The format whose layout has exactly these masks, or D3DFMT_UNKNOWN.
D3DFORMAT format_from_masks(std::uint32_t bits, std::uint32_t r, std::uint32_t g, std::uint32_t b,
                            std::uint32_t a, bool luminance);

using d3d9::is_block_compressed;
bool is_supported_format(D3DFORMAT format);
bool has_alpha(D3DFORMAT format);
const char* format_name(D3DFORMAT format);

// Bytes of one tightly packed level; 0 for an unknown format. Sides up to 2^24 and
// 32-bit pixels stay far inside 64 bits.
std::uint64_t surface_bytes(D3DFORMAT format, std::uint32_t width, std::uint32_t height);
// Bytes of one row (of blocks, when compressed).
std::uint64_t row_bytes(D3DFORMAT format, std::uint32_t width);
// Rows (of blocks, when compressed) in one level.
std::uint32_t row_count(D3DFORMAT format, std::uint32_t height);

// src holds surface_bytes(format, width, height); bgra receives width*height*4 bytes.
// Formats without alpha read as opaque.
void to_bgra8(D3DFORMAT format, const std::uint8_t* src, std::uint32_t width, std::uint32_t height,
              std::uint8_t* bgra);
// The reverse; dst receives surface_bytes(format, width, height). X channels are written 0.
void from_bgra8(D3DFORMAT format, const std::uint8_t* bgra, std::uint32_t width,
                std::uint32_t height, std::uint8_t* dst);

}  // namespace d3dx
