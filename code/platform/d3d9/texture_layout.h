// How texture data is laid out, for the device that stores and samples it and for the
// loaders that fill it: DXTn blocks (their size, and their decoding as the block-compression
// documents give it) and the length of a full mip chain. Header-only, so a layer that
// links only the device's declarations can use it.
//
// A block decodes to 16 texels, row-major, each 0xAARRGGBB (bytes B, G, R, A in memory):
// 565 endpoints (and DXT2/3's 4-bit alpha) widened to 8 bits by the format table's rule
// before interpolation; DXT1 uses three colours and transparent black when
// color_0 <= color_1, DXT2-5 always four colours.
#pragma once

#include <cstdint>
#include <cstring>

#include "platform/d3d9/d3d9.h"
#include "platform/d3d9/texel_format_table.h"

namespace d3d9 {

constexpr bool is_block_compressed(D3DFORMAT format) {
  const TexelFormatRow* row = find_texel_format(format);
  return row && is_block_compressed(*row);
}

// Bytes of one 4x4 block of a block-compressed format.
constexpr unsigned dxt_block_bytes(D3DFORMAT format) { return find_texel_format(format)->block_bytes; }

// Levels of a full chain: halving the larger side down to 1.
constexpr unsigned full_chain_levels(unsigned width, unsigned height) {
  unsigned side = width > height ? width : height, levels = 1;
  while (side > 1) side >>= 1, ++levels;
  return levels;
}

namespace texture_layout {

constexpr uint32_t argb(uint32_t a, uint32_t r, uint32_t g, uint32_t b) { return (a << 24) | (r << 16) | (g << 8) | b; }

inline uint32_t load16(const uint8_t* p) { return uint32_t(p[0]) | (uint32_t(p[1]) << 8); }
inline uint32_t load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// The four colours of a DXT colour block, with DXT1's three-colour mode when allowed.
inline void block_palette(const uint8_t* block, bool allow_three_colour, uint32_t palette[4]) {
  uint32_t c0 = load16(block), c1 = load16(block + 2);
  uint32_t r[4], g[4], b[4], a[4] = {255, 255, 255, 255};
  r[0] = widen_channel(c0 >> 11, 5), g[0] = widen_channel((c0 >> 5) & 63, 6), b[0] = widen_channel(c0 & 31, 5);
  r[1] = widen_channel(c1 >> 11, 5), g[1] = widen_channel((c1 >> 5) & 63, 6), b[1] = widen_channel(c1 & 31, 5);
  if (c0 > c1 || !allow_three_colour) {
    r[2] = (2 * r[0] + r[1] + 1) / 3, g[2] = (2 * g[0] + g[1] + 1) / 3, b[2] = (2 * b[0] + b[1] + 1) / 3;
    r[3] = (r[0] + 2 * r[1] + 1) / 3, g[3] = (g[0] + 2 * g[1] + 1) / 3, b[3] = (b[0] + 2 * b[1] + 1) / 3;
  } else {
    r[2] = (r[0] + r[1]) / 2, g[2] = (g[0] + g[1]) / 2, b[2] = (b[0] + b[1]) / 2;
    r[3] = g[3] = b[3] = a[3] = 0;
  }
  for (int i = 0; i < 4; ++i) palette[i] = argb(a[i], r[i], g[i], b[i]);
}

}  // namespace texture_layout

// One block of a DXTn format into out[16].
inline void decode_dxt_block(D3DFORMAT format, const uint8_t* block, uint32_t out[16]) {
  using namespace texture_layout;
  const uint8_t* colour = format == D3DFMT_DXT1 ? block : block + 8;
  uint32_t palette[4];
  block_palette(colour, format == D3DFMT_DXT1, palette);
  uint32_t indices = load32(colour + 4);
  for (int t = 0; t < 16; ++t) out[t] = palette[(indices >> (2 * t)) & 3];
  if (format == D3DFMT_DXT2 || format == D3DFMT_DXT3) {
    for (int t = 0; t < 16; ++t) {
      uint32_t a = (block[t / 2] >> (4 * (t & 1))) & 15;
      out[t] = (out[t] & 0x00FFFFFFu) | (widen_channel(a, 4) << 24);
    }
  } else if (format == D3DFMT_DXT4 || format == D3DFMT_DXT5) {
    uint32_t a0 = block[0], a1 = block[1], alpha[8] = {a0, a1};
    if (a0 > a1) {
      for (uint32_t i = 2; i < 8; ++i) alpha[i] = ((8 - i) * a0 + (i - 1) * a1 + 3) / 7;
    } else {
      for (uint32_t i = 2; i < 6; ++i) alpha[i] = ((6 - i) * a0 + (i - 1) * a1 + 2) / 5;
      alpha[6] = 0, alpha[7] = 255;
    }
    uint64_t bits = 0;
    for (int i = 0; i < 6; ++i) bits |= uint64_t(block[2 + i]) << (8 * i);
    for (int t = 0; t < 16; ++t) out[t] = (out[t] & 0x00FFFFFFu) | (alpha[(bits >> (3 * t)) & 7] << 24);
  }
}

}  // namespace d3d9
