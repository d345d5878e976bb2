// The texture formats the device stores (every row of texel_format_table.h), and their
// expansion to the one layout the samplers read: 32-bit 0xAARRGGBB texels (bytes B, G, R,
// A in memory), channel by channel as the table's rule gives.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/d3d9/d3d9.h"
#include "platform/d3d9/texel_format_table.h"

namespace d3d9 {

struct TexelFormat {
  const TexelFormatRow* row;
  D3DFORMAT format;
  unsigned bytes_per_texel;  // 0 for block-compressed formats
  unsigned block_bytes;      // bytes per 4x4 block: 8 (DXT1) or 16 (DXT2-5); 0 otherwise
  // True when the stored bytes already are 0xAARRGGBB texels (after or_mask), so the
  // samplers read them in place instead of from an expanded copy.
  bool samples_in_place;
  uint32_t or_mask;  // forced bits when sampled in place (X8R8G8B8: opaque alpha)
};

// Null for a format the device does not store as a texture.
const TexelFormat* texel_format(D3DFORMAT format);

// Bytes of one row of storage (a row of blocks for compressed formats), and the number
// of such rows, for a level of the given size.
size_t storage_pitch(const TexelFormat& format, unsigned width);
unsigned storage_rows(const TexelFormat& format, unsigned height);

// Writes width x height texels, tightly packed, from a level's stored bytes.
void expand_texels(const TexelFormat& format, const uint8_t* bytes, size_t pitch, unsigned width,
                   unsigned height, uint32_t* texels);

}  // namespace d3d9
