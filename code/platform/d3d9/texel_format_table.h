// Every texture format the device stores and the loaders read and write, one row each:
// its name, its layout (channel masks over a little-endian texel, or the bytes of a DXTn
// block), the DXGI code a DDS file's DX10 header names it by, and the one rule that turns
// a stored channel into the 8 bits the samplers read. The device's expansion, the loaders'
// conversions, the DDS reader and writer, the names and the opaque test all read this
// table, so a new format is one row. Header-only, for the layers that link only the
// device's declarations.
//
// A channel of n bits is an unsigned normalised value, code / (2^n - 1), and becomes the
// nearest 8-bit code, as the platform's conversion rules give (UNORM to float, then float
// to UNORM rounding to nearest); DXTn endpoints are R5G6B5 values and follow it too. For
// 1 to 4, 7 and 8 bits that is bit replication; at 5 bits replication is one off for 4
// codes of 32 (3 gives 24, exactly 24.68) and at 6 bits for 10 of 64, and keeping the top
// 8 bits of 10 or 16 is one low for 170 of 1024 and 16,256 of 65,536 codes. Channels a
// format lacks read as 1, except colour in a format of alpha alone (A8), which reads as 0.
#pragma once

#include <array>
#include <bit>
#include <cstdint>

#include "platform/d3d9/d3d9.h"

namespace d3d9 {

struct TexelFormatRow {
  D3DFORMAT format;
  const char* name;
  uint32_t bits;         // bits per texel; 0 for block-compressed formats
  uint32_t block_bytes;  // bytes per 4x4 block; 0 for uncompressed formats
  uint32_t r, g, b, a;   // channel masks; 0 for a channel the format lacks
  bool luminance;        // r holds the luminance, read into red, green and blue
  uint32_t dxgi;         // DXGI_FORMAT of a DX10 DDS header; 0 when it has no twin there
};

inline constexpr TexelFormatRow kTexelFormats[] = {
    // format, name, bits, block bytes, masks r g b a, luminance, DXGI code
    {D3DFMT_A8R8G8B8, "A8R8G8B8", 32, 0, 0xff0000, 0xff00, 0xff, 0xff000000, false, 87},  // B8G8R8A8_UNORM
    {D3DFMT_X8R8G8B8, "X8R8G8B8", 32, 0, 0xff0000, 0xff00, 0xff, 0, false, 88},  // B8G8R8X8_UNORM
    {D3DFMT_A8B8G8R8, "A8B8G8R8", 32, 0, 0xff, 0xff00, 0xff0000, 0xff000000, false, 28},  // R8G8B8A8_UNORM
    {D3DFMT_X8B8G8R8, "X8B8G8R8", 32, 0, 0xff, 0xff00, 0xff0000, 0, false, 0},
    {D3DFMT_A2B10G10R10, "A2B10G10R10", 32, 0, 0x3ff, 0xffc00, 0x3ff00000, 0xc0000000, false, 24},  // R10G10B10A2_UNORM
    {D3DFMT_A2R10G10B10, "A2R10G10B10", 32, 0, 0x3ff00000, 0xffc00, 0x3ff, 0xc0000000, false, 0},
    {D3DFMT_R8G8B8, "R8G8B8", 24, 0, 0xff0000, 0xff00, 0xff, 0, false, 0},
    {D3DFMT_R5G6B5, "R5G6B5", 16, 0, 0xf800, 0x7e0, 0x1f, 0, false, 85},  // B5G6R5_UNORM
    {D3DFMT_X1R5G5B5, "X1R5G5B5", 16, 0, 0x7c00, 0x3e0, 0x1f, 0, false, 0},
    {D3DFMT_A1R5G5B5, "A1R5G5B5", 16, 0, 0x7c00, 0x3e0, 0x1f, 0x8000, false, 86},  // B5G5R5A1_UNORM
    {D3DFMT_A4R4G4B4, "A4R4G4B4", 16, 0, 0xf00, 0xf0, 0xf, 0xf000, false, 115},  // B4G4R4A4_UNORM
    {D3DFMT_X4R4G4B4, "X4R4G4B4", 16, 0, 0xf00, 0xf0, 0xf, 0, false, 0},
    {D3DFMT_A8R3G3B2, "A8R3G3B2", 16, 0, 0xe0, 0x1c, 0x3, 0xff00, false, 0},
    {D3DFMT_R3G3B2, "R3G3B2", 8, 0, 0xe0, 0x1c, 0x3, 0, false, 0},
    {D3DFMT_A8, "A8", 8, 0, 0, 0, 0, 0xff, false, 65},  // A8_UNORM
    {D3DFMT_L8, "L8", 8, 0, 0xff, 0, 0, 0, true, 0},
    {D3DFMT_A8L8, "A8L8", 16, 0, 0xff, 0, 0, 0xff00, true, 0},
    {D3DFMT_A4L4, "A4L4", 8, 0, 0xf, 0, 0, 0xf0, true, 0},
    {D3DFMT_L16, "L16", 16, 0, 0xffff, 0, 0, 0, true, 0},
    {D3DFMT_DXT1, "DXT1", 0, 8, 0, 0, 0, 0, false, 71},  // BC1_UNORM
    {D3DFMT_DXT2, "DXT2", 0, 16, 0, 0, 0, 0, false, 0},
    {D3DFMT_DXT3, "DXT3", 0, 16, 0, 0, 0, 0, false, 74},  // BC2_UNORM
    {D3DFMT_DXT4, "DXT4", 0, 16, 0, 0, 0, 0, false, 0},
    {D3DFMT_DXT5, "DXT5", 0, 16, 0, 0, 0, 0, false, 77},  // BC3_UNORM
};

// Null for a format the table does not hold.
constexpr const TexelFormatRow* find_texel_format(D3DFORMAT format) {
  for (const TexelFormatRow& row : kTexelFormats)
    if (row.format == format) return &row;
  return nullptr;
}

// The row a DX10 DDS header's DXGI code names, or null.
constexpr const TexelFormatRow* find_dxgi_format(uint32_t dxgi) {
  for (const TexelFormatRow& row : kTexelFormats)
    if (dxgi != 0 && row.dxgi == dxgi) return &row;
  return nullptr;
}

// The nearest 8-bit code to value / max, for any max > 0 (2^n - 1 for an n-bit channel,
// or a picture file's own maximum sample value). max is odd for every n-bit channel, so
// there are no ties to break.
constexpr uint8_t scale_to_byte(uint64_t value, uint64_t max) { return uint8_t((value * 255 + max / 2) / max); }

// scale_to_byte of every code of 1 to 7 bits, width by width: the codes of `bits` bits
// start at 2^bits - 2. Expansion and DXTn decoding widen every channel they read, and a
// lookup spares them a division each.
inline constexpr auto kNarrowChannelBytes = [] {
  std::array<uint8_t, 254> bytes{};
  for (unsigned bits = 1; bits < 8; ++bits)
    for (uint32_t code = 0; code < (1u << bits); ++code)
      bytes[(1u << bits) - 2 + code] = scale_to_byte(code, (1u << bits) - 1);
  return bytes;
}();

// The widening rule: the `bits`-bit code (1..32 bits) as an 8-bit code.
constexpr uint8_t widen_channel(uint32_t code, unsigned bits) {
  if (bits < 8) return kNarrowChannelBytes[(1u << bits) - 2 + code];
  return bits == 8 ? uint8_t(code) : scale_to_byte(code, (uint64_t(1) << bits) - 1);
}

// Its reverse: the nearest `bits`-bit code to the 8-bit code v.
constexpr uint32_t narrow_channel(uint8_t v, unsigned bits) {
  uint64_t max = (uint64_t(1) << bits) - 1;
  return uint32_t((v * max + 127) / 255);
}

// One channel of a stored texel, by its mask.
constexpr uint8_t channel_value(uint32_t texel, uint32_t mask) {
  return widen_channel((texel & mask) >> std::countr_zero(mask), unsigned(std::popcount(mask)));
}

// An uncompressed texel, read from its bits/8 little-endian bytes, as 0xAARRGGBB.
constexpr uint32_t decode_texel(const TexelFormatRow& row, uint32_t texel) {
  uint32_t r = 0, g = 0, b = 0, a = 0xFF;
  if (row.luminance) {
    r = g = b = channel_value(texel, row.r);
  } else {
    if (row.r) r = channel_value(texel, row.r);
    if (row.g) g = channel_value(texel, row.g);
    if (row.b) b = channel_value(texel, row.b);
  }
  if (row.a) a = channel_value(texel, row.a);
  return (a << 24) | (r << 16) | (g << 8) | b;
}

constexpr uint32_t load_texel(const TexelFormatRow& row, const uint8_t* p) {
  uint32_t v = 0;
  for (uint32_t i = 0; i < row.bits / 8; ++i) v |= uint32_t(p[i]) << (8 * i);
  return v;
}

constexpr bool is_block_compressed(const TexelFormatRow& row) { return row.block_bytes != 0; }

// Every texel has alpha 1: an uncompressed format without an alpha channel.
constexpr bool always_opaque(const TexelFormatRow& row) { return !is_block_compressed(row) && row.a == 0; }

// The stored bytes are 0xAARRGGBB texels already, once an absent alpha is forced to 1.
constexpr bool stored_as_argb(const TexelFormatRow& row) {
  return row.bits == 32 && row.r == 0xff0000 && row.g == 0xff00 && row.b == 0xff &&
         (row.a == 0xff000000 || row.a == 0);
}

}  // namespace d3d9
