// Format table and expansion. Narrow channels widen by bit replication, so 0 and the
// largest code map exactly to 0 and 255. DXTn blocks decode as the block-compression
// documents give them: 565 endpoints widened to 8 bits before interpolation, DXT1's
// three-colour mode when color_0 <= color_1 (index 3 transparent black), DXT2-5 colour
// always in four-colour mode.
#include "platform/d3d9/pipeline/texel_formats.h"

#include <cstring>

namespace d3d9 {
namespace {

constexpr TexelFormat kFormats[] = {
    {D3DFMT_A8R8G8B8, 4, 0, true, 0},
    {D3DFMT_X8R8G8B8, 4, 0, true, 0xFF000000u},
    {D3DFMT_A8B8G8R8, 4, 0, false, 0},
    {D3DFMT_X8B8G8R8, 4, 0, false, 0},
    {D3DFMT_A2R10G10B10, 4, 0, false, 0},
    {D3DFMT_A2B10G10R10, 4, 0, false, 0},
    {D3DFMT_R8G8B8, 3, 0, false, 0},
    {D3DFMT_R5G6B5, 2, 0, false, 0},
    {D3DFMT_X1R5G5B5, 2, 0, false, 0},
    {D3DFMT_A1R5G5B5, 2, 0, false, 0},
    {D3DFMT_A4R4G4B4, 2, 0, false, 0},
    {D3DFMT_X4R4G4B4, 2, 0, false, 0},
    {D3DFMT_A8R3G3B2, 2, 0, false, 0},
    {D3DFMT_A8L8, 2, 0, false, 0},
    {D3DFMT_L16, 2, 0, false, 0},
    {D3DFMT_R3G3B2, 1, 0, false, 0},
    {D3DFMT_A8, 1, 0, false, 0},
    {D3DFMT_L8, 1, 0, false, 0},
    {D3DFMT_A4L4, 1, 0, false, 0},
    {D3DFMT_DXT1, 0, 8, false, 0},
    {D3DFMT_DXT2, 0, 16, false, 0},
    {D3DFMT_DXT3, 0, 16, false, 0},
    {D3DFMT_DXT4, 0, 16, false, 0},
    {D3DFMT_DXT5, 0, 16, false, 0},
};

// Widens the `bits`-bit code v to 8 bits by replicating its top bits into the low ones.
constexpr uint32_t widen(uint32_t v, unsigned bits) {
  uint32_t out = v << (8 - bits);
  for (unsigned filled = bits; filled < 8; filled += bits) out |= out >> filled;
  return out & 0xFF;
}

constexpr uint32_t argb(uint32_t a, uint32_t r, uint32_t g, uint32_t b) {
  return (a << 24) | (r << 16) | (g << 8) | b;
}

uint32_t load16(const uint8_t* p) { return uint32_t(p[0]) | (uint32_t(p[1]) << 8); }
uint32_t load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

uint32_t expand_one(D3DFORMAT format, const uint8_t* p) {
  switch (format) {
    case D3DFMT_A8R8G8B8: return load32(p);
    case D3DFMT_X8R8G8B8: return load32(p) | 0xFF000000u;
    case D3DFMT_A8B8G8R8: {
      uint32_t v = load32(p);
      return (v & 0xFF00FF00u) | ((v & 0xFF) << 16) | ((v >> 16) & 0xFF);
    }
    case D3DFMT_X8B8G8R8: {
      uint32_t v = load32(p);
      return 0xFF000000u | (v & 0x0000FF00u) | ((v & 0xFF) << 16) | ((v >> 16) & 0xFF);
    }
    case D3DFMT_A2R10G10B10: {
      uint32_t v = load32(p);
      return argb(widen(v >> 30, 2), (v >> 22) & 0xFF, (v >> 12) & 0xFF, (v >> 2) & 0xFF);
    }
    case D3DFMT_A2B10G10R10: {
      uint32_t v = load32(p);
      return argb(widen(v >> 30, 2), (v >> 2) & 0xFF, (v >> 12) & 0xFF, (v >> 22) & 0xFF);
    }
    case D3DFMT_R8G8B8: return argb(0xFF, p[2], p[1], p[0]);
    case D3DFMT_R5G6B5: {
      uint32_t v = load16(p);
      return argb(0xFF, widen(v >> 11, 5), widen((v >> 5) & 63, 6), widen(v & 31, 5));
    }
    case D3DFMT_X1R5G5B5:
    case D3DFMT_A1R5G5B5: {
      uint32_t v = load16(p);
      uint32_t a = (format == D3DFMT_X1R5G5B5 || (v & 0x8000)) ? 0xFF : 0;
      return argb(a, widen((v >> 10) & 31, 5), widen((v >> 5) & 31, 5), widen(v & 31, 5));
    }
    case D3DFMT_A4R4G4B4:
    case D3DFMT_X4R4G4B4: {
      uint32_t v = load16(p);
      uint32_t a = format == D3DFMT_X4R4G4B4 ? 0xFF : widen(v >> 12, 4);
      return argb(a, widen((v >> 8) & 15, 4), widen((v >> 4) & 15, 4), widen(v & 15, 4));
    }
    case D3DFMT_A8R3G3B2: {
      uint32_t v = load16(p);
      return argb(v >> 8, widen((v >> 5) & 7, 3), widen((v >> 2) & 7, 3), widen(v & 3, 2));
    }
    case D3DFMT_R3G3B2: {
      uint32_t v = p[0];
      return argb(0xFF, widen(v >> 5, 3), widen((v >> 2) & 7, 3), widen(v & 3, 2));
    }
    case D3DFMT_A8L8: return argb(p[1], p[0], p[0], p[0]);
    case D3DFMT_L16: {
      uint32_t l = load16(p) >> 8;
      return argb(0xFF, l, l, l);
    }
    case D3DFMT_A8: return argb(p[0], 0, 0, 0);
    case D3DFMT_L8: return argb(0xFF, p[0], p[0], p[0]);
    case D3DFMT_A4L4: {
      uint32_t l = widen(p[0] & 15, 4);
      return argb(widen(p[0] >> 4, 4), l, l, l);
    }
    default: return 0;
  }
}

// The four colours of a DXT colour block, with DXT1's three-colour mode when allowed.
void block_palette(const uint8_t* block, bool allow_three_colour, uint32_t palette[4]) {
  uint32_t c0 = load16(block), c1 = load16(block + 2);
  uint32_t r[4], g[4], b[4], a[4] = {255, 255, 255, 255};
  r[0] = widen(c0 >> 11, 5), g[0] = widen((c0 >> 5) & 63, 6), b[0] = widen(c0 & 31, 5);
  r[1] = widen(c1 >> 11, 5), g[1] = widen((c1 >> 5) & 63, 6), b[1] = widen(c1 & 31, 5);
  if (c0 > c1 || !allow_three_colour) {
    r[2] = (2 * r[0] + r[1] + 1) / 3, g[2] = (2 * g[0] + g[1] + 1) / 3, b[2] = (2 * b[0] + b[1] + 1) / 3;
    r[3] = (r[0] + 2 * r[1] + 1) / 3, g[3] = (g[0] + 2 * g[1] + 1) / 3, b[3] = (b[0] + 2 * b[1] + 1) / 3;
  } else {
    r[2] = (r[0] + r[1]) / 2, g[2] = (g[0] + g[1]) / 2, b[2] = (b[0] + b[1]) / 2;
    r[3] = g[3] = b[3] = a[3] = 0;
  }
  for (int i = 0; i < 4; ++i) palette[i] = argb(a[i], r[i], g[i], b[i]);
}

// One 4x4 block into out[16] (row-major).
void decode_block(D3DFORMAT format, const uint8_t* block, uint32_t out[16]) {
  const uint8_t* colour = format == D3DFMT_DXT1 ? block : block + 8;
  uint32_t palette[4];
  block_palette(colour, format == D3DFMT_DXT1, palette);
  uint32_t indices = load32(colour + 4);
  for (int t = 0; t < 16; ++t) out[t] = palette[(indices >> (2 * t)) & 3];
  if (format == D3DFMT_DXT2 || format == D3DFMT_DXT3) {
    for (int t = 0; t < 16; ++t) {
      uint32_t a = (block[t / 2] >> (4 * (t & 1))) & 15;
      out[t] = (out[t] & 0x00FFFFFFu) | (widen(a, 4) << 24);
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

}  // namespace

const TexelFormat* texel_format(D3DFORMAT format) {
  for (const TexelFormat& f : kFormats)
    if (f.format == format) return &f;
  return nullptr;
}

size_t storage_pitch(const TexelFormat& format, unsigned width) {
  if (format.block_bytes) return size_t((width + 3) / 4) * format.block_bytes;
  return size_t(width) * format.bytes_per_texel;
}

unsigned storage_rows(const TexelFormat& format, unsigned height) {
  return format.block_bytes ? (height + 3) / 4 : height;
}

void expand_texels(const TexelFormat& format, const uint8_t* bytes, size_t pitch, unsigned width,
                   unsigned height, uint32_t* texels) {
  if (format.block_bytes) {
    uint32_t block[16];
    for (unsigned by = 0; by < (height + 3) / 4; ++by) {
      for (unsigned bx = 0; bx < (width + 3) / 4; ++bx) {
        decode_block(format.format, bytes + by * pitch + size_t(bx) * format.block_bytes, block);
        // Levels smaller than a block still occupy a whole one; keep only what exists.
        for (unsigned y = 0; y < 4 && by * 4 + y < height; ++y)
          for (unsigned x = 0; x < 4 && bx * 4 + x < width; ++x)
            texels[size_t(by * 4 + y) * width + bx * 4 + x] = block[y * 4 + x];
      }
    }
    return;
  }
  for (unsigned y = 0; y < height; ++y) {
    const uint8_t* row = bytes + y * pitch;
    uint32_t* out = texels + size_t(y) * width;
    for (unsigned x = 0; x < width; ++x) out[x] = expand_one(format.format, row + size_t(x) * format.bytes_per_texel);
  }
}

}  // namespace d3d9
