// Format table and conversions. Uncompressed formats go through their bit masks, so one
// pair of loops serves them all; DXT blocks decode as the block-compression rules give and
// encode through stb_dxt (a 4x4 block at a time, edge texels repeated into partial blocks).
#include "platform/d3dx/pixel_format.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "platform/d3d9/texture_layout.h"
#include "platform/d3dx/byte_order.h"
#include <stb_dxt.h>

namespace d3dx {
namespace {

// Searched by format in mask_layout and by masks in format_from_masks. No two rows share the same
// bits, masks and luminance flag, so the order of rows does not matter. A new uncompressed format
// needs a row here and a case in format_name.
constexpr MaskLayout kLayouts[] = {
    {D3DFMT_A8R8G8B8, 32, 0xff0000, 0xff00, 0xff, 0xff000000, false},
    {D3DFMT_X8R8G8B8, 32, 0xff0000, 0xff00, 0xff, 0, false},
    {D3DFMT_A8B8G8R8, 32, 0xff, 0xff00, 0xff0000, 0xff000000, false},
    {D3DFMT_X8B8G8R8, 32, 0xff, 0xff00, 0xff0000, 0, false},
    {D3DFMT_A2B10G10R10, 32, 0x3ff, 0xffc00, 0x3ff00000, 0xc0000000, false},
    {D3DFMT_A2R10G10B10, 32, 0x3ff00000, 0xffc00, 0x3ff, 0xc0000000, false},
    {D3DFMT_R8G8B8, 24, 0xff0000, 0xff00, 0xff, 0, false},
    {D3DFMT_R5G6B5, 16, 0xf800, 0x7e0, 0x1f, 0, false},
    {D3DFMT_X1R5G5B5, 16, 0x7c00, 0x3e0, 0x1f, 0, false},
    {D3DFMT_A1R5G5B5, 16, 0x7c00, 0x3e0, 0x1f, 0x8000, false},
    {D3DFMT_A4R4G4B4, 16, 0xf00, 0xf0, 0xf, 0xf000, false},
    {D3DFMT_X4R4G4B4, 16, 0xf00, 0xf0, 0xf, 0, false},
    {D3DFMT_A8R3G3B2, 16, 0xe0, 0x1c, 0x3, 0xff00, false},
    {D3DFMT_R3G3B2, 8, 0xe0, 0x1c, 0x3, 0, false},
    {D3DFMT_A8, 8, 0, 0, 0, 0xff, false},
    {D3DFMT_L8, 8, 0xff, 0, 0, 0, true},
    {D3DFMT_A8L8, 16, 0xff, 0, 0, 0xff00, true},
    {D3DFMT_A4L4, 8, 0xf, 0, 0, 0xf0, true},
    {D3DFMT_L16, 16, 0xffff, 0, 0, 0, true},
};

// One colour channel of a pixel: shift brings its lowest bit to bit 0, and max is both its largest
// value and the mask to apply after shifting.
struct Channel {
  std::uint32_t shift = 0;
  std::uint32_t max = 0;  // 0: the channel is absent
};

// Expects the mask's bits to be contiguous: 0x7e0 gives shift 5 and max 63. A zero mask returns
// early because its trailing zero count is 32, too large a shift for a 32-bit value.
Channel channel_of(std::uint32_t mask) {
  if (!mask) return {};
  std::uint32_t shift = std::countr_zero(mask);
  return {shift, mask >> shift};
}

std::uint32_t read_pixel(const std::uint8_t* p, std::uint32_t bytes) {
  switch (bytes) {
    case 1: return p[0];
    case 2: return le16(p);
    // Built from single bytes so that the last 24-bit pixel of a buffer does not cause a read past
    // its end.
    case 3: return p[0] | (p[1] << 8) | (std::uint32_t(p[2]) << 16);
    default: return le32(p);
  }
}

// Lowest byte first, the mirror of read_pixel; bits above the pixel's size are dropped.
void write_pixel(std::uint8_t* p, std::uint32_t bytes, std::uint32_t v) {
  for (std::uint32_t i = 0; i < bytes; ++i) p[i] = std::uint8_t(v >> (8 * i));
}

// Scales a channel value to 0..255, rounding to nearest: 16 of 31 gives (4080 + 15) / 31 = 132.
// The channel must be present, since max is the divisor.
std::uint8_t expand(std::uint32_t v, const Channel& c) {
  return std::uint8_t((std::uint64_t(v) * 255 + c.max / 2) / c.max);
}

// The inverse of expand, also rounded: 132 into five bits gives (4092 + 127) / 255 = 16, the value
// it came from. An absent channel would give 0.
std::uint32_t narrow(std::uint8_t v, const Channel& c) {
  return std::uint32_t((std::uint64_t(v) * c.max + 127) / 255);
}

// The device's decoding; its 0xAARRGGBB texels are B, G, R, A bytes little-endian.
void decode_block(D3DFORMAT format, const std::uint8_t* block, std::uint8_t out[16][4]) {
  std::uint32_t texels[16];
  d3d9::decode_dxt_block(format, block, texels);
  for (int t = 0; t < 16; ++t)
    for (int c = 0; c < 4; ++c) out[t][c] = std::uint8_t(texels[t] >> (8 * c));
}

std::uint32_t block_bytes(D3DFORMAT format) { return d3d9::dxt_block_bytes(format); }

// Encodes 16 texels given row by row. stb_dxt wants R, G, B, A order, so red and blue are swapped
// into a copy first. The block receives 8 bytes for DXT1 and 16 for the others.
void encode_block(D3DFORMAT format, const std::uint8_t bgra[16][4], std::uint8_t* block) {
  std::uint8_t rgba[16][4];
  for (int t = 0; t < 16; ++t) {
    rgba[t][0] = bgra[t][2];
    rgba[t][1] = bgra[t][1];
    rgba[t][2] = bgra[t][0];
    rgba[t][3] = bgra[t][3];
  }
  switch (format) {
    // The zero argument asks for a colour block alone, so the texels' alpha is not stored.
    case D3DFMT_DXT1: stb_compress_dxt_block(block, &rgba[0][0], 0, STB_DXT_HIGHQUAL); break;
    // DXT4 shares DXT5's block layout. Colour is not multiplied by alpha here, nor for DXT2 below.
    case D3DFMT_DXT4:
    case D3DFMT_DXT5: stb_compress_dxt_block(block, &rgba[0][0], 1, STB_DXT_HIGHQUAL); break;
    default: {
      // Explicit 4-bit alpha, then a colour block, which stb writes as the tail of DXT5.
      std::uint8_t dxt5[16];
      // DXT2 and DXT3 come here. The encoder writes all 16 bytes, so it works in a scratch block
      // of which only the second half is kept.
      stb_compress_dxt_block(dxt5, &rgba[0][0], 1, STB_DXT_HIGHQUAL);
      for (int i = 0; i < 8; ++i) {
        // Each byte packs two texels, the even one in the low four bits. Alpha 128 becomes (1920 +
        // 127) / 255 = 8, and 255 becomes 15.
        std::uint32_t lo = (rgba[2 * i][3] * 15u + 127) / 255, hi = (rgba[2 * i + 1][3] * 15u + 127) / 255;
        block[i] = std::uint8_t(lo | (hi << 4));
      }
      std::memcpy(block + 8, dxt5 + 8, 8);
    }
  }
}

}  // namespace

std::optional<MaskLayout> mask_layout(D3DFORMAT format) {
  for (const MaskLayout& l : kLayouts)
    if (l.format == format) return l;
  return std::nullopt;
}

D3DFORMAT format_from_masks(std::uint32_t bits, std::uint32_t r, std::uint32_t g, std::uint32_t b,
                            std::uint32_t a, bool luminance) {
  // The luminance flag takes part in the match, so an 8-bit layout with only a red mask of 0xff is
  // not taken for L8.
  for (const MaskLayout& l : kLayouts)
    if (l.bits == bits && l.r == r && l.g == g && l.b == b && l.a == a && l.luminance == luminance)
      return l.format;
  return D3DFMT_UNKNOWN;
}

bool is_supported_format(D3DFORMAT format) {
  return is_block_compressed(format) || mask_layout(format).has_value();
}

bool has_alpha(D3DFORMAT format) {
  // DXT1 counts as having alpha too, because its blocks can hold transparent texels.
  if (is_block_compressed(format)) return true;
  auto l = mask_layout(format);
  return l && l->a != 0;
}

const char* format_name(D3DFORMAT format) {
  switch (format) {
    case D3DFMT_A8R8G8B8: return "A8R8G8B8";
    case D3DFMT_X8R8G8B8: return "X8R8G8B8";
    case D3DFMT_A8B8G8R8: return "A8B8G8R8";
    case D3DFMT_X8B8G8R8: return "X8B8G8R8";
    case D3DFMT_A2B10G10R10: return "A2B10G10R10";
    case D3DFMT_A2R10G10B10: return "A2R10G10B10";
    case D3DFMT_R8G8B8: return "R8G8B8";
    case D3DFMT_R5G6B5: return "R5G6B5";
    case D3DFMT_X1R5G5B5: return "X1R5G5B5";
    case D3DFMT_A1R5G5B5: return "A1R5G5B5";
    case D3DFMT_A4R4G4B4: return "A4R4G4B4";
    case D3DFMT_X4R4G4B4: return "X4R4G4B4";
    case D3DFMT_A8R3G3B2: return "A8R3G3B2";
    case D3DFMT_R3G3B2: return "R3G3B2";
    case D3DFMT_A8: return "A8";
    case D3DFMT_L8: return "L8";
    case D3DFMT_A8L8: return "A8L8";
    case D3DFMT_A4L4: return "A4L4";
    case D3DFMT_L16: return "L16";
    case D3DFMT_DXT1: return "DXT1";
    case D3DFMT_DXT2: return "DXT2";
    case D3DFMT_DXT3: return "DXT3";
    case D3DFMT_DXT4: return "DXT4";
    case D3DFMT_DXT5: return "DXT5";
    default: return "UNKNOWN";
  }
}

std::uint64_t row_bytes(D3DFORMAT format, std::uint32_t width) {
  // A partial block takes a whole one, so a width of 5 needs two blocks. Width 0 still counts as
  // one.
  if (is_block_compressed(format)) return std::uint64_t((width + 3) / 4 > 0 ? (width + 3) / 4 : 1) * block_bytes(format);
  auto l = mask_layout(format);
  return l ? (std::uint64_t(width) * l->bits + 7) / 8 : 0;
}

std::uint32_t row_count(D3DFORMAT format, std::uint32_t height) {
  // Rounded up like the width: a height of 10 gives 3 rows of blocks, and 0 gives 1.
  if (is_block_compressed(format)) return height ? (height + 3) / 4 : 1;
  return height;
}

// For example, a 5x5 DXT5 level is two rows of two 16-byte blocks, 64 bytes.
std::uint64_t surface_bytes(D3DFORMAT format, std::uint32_t width, std::uint32_t height) {
  return row_bytes(format, width) * row_count(format, height);
}

// The format must be one that is_supported_format accepts. Compressed data goes block by block,
// the commonest layouts by direct copy, and the rest through their masks.
void to_bgra8(D3DFORMAT format, const std::uint8_t* src, std::uint32_t width, std::uint32_t height,
              std::uint8_t* bgra) {
  if (is_block_compressed(format)) {
    std::uint32_t bw = (width + 3) / 4, bb = block_bytes(format);
    for (std::uint32_t by = 0; by * 4 < height; ++by)
      for (std::uint32_t bx = 0; bx < bw; ++bx) {
        std::uint8_t texels[16][4];
        decode_block(format, src + (std::uint64_t(by) * bw + bx) * bb, texels);
        for (std::uint32_t t = 0; t < 16; ++t) {
          std::uint32_t x = bx * 4 + t % 4, y = by * 4 + t / 4;
          // Blocks at the right and bottom edges reach past the picture, and those texels are
          // dropped. At width 5, the second block contributes only column 4.
          if (x < width && y < height) std::memcpy(bgra + (std::uint64_t(y) * width + x) * 4, texels[t], 4);
        }
      }
    return;
  }
  std::uint64_t count = std::uint64_t(width) * height;
  // The formats every picture passes through take a straight copy.
  switch (format) {
    case D3DFMT_A8R8G8B8: std::memcpy(bgra, src, count * 4); return;
    case D3DFMT_X8R8G8B8:
      std::memcpy(bgra, src, count * 4);
      // The source's X byte carries no meaning, so it is overwritten to make the pixel opaque.
      for (std::uint64_t i = 0; i < count; ++i) bgra[4 * i + 3] = 255;
      return;
    case D3DFMT_L8:
      for (std::uint64_t i = 0; i < count; ++i) {
        bgra[4 * i] = bgra[4 * i + 1] = bgra[4 * i + 2] = src[i];
        bgra[4 * i + 3] = 255;
      }
      return;
    default: break;
  }
  // Dereferenced without a test: by this point the format must have a row in kLayouts.
  MaskLayout l = *mask_layout(format);
  std::uint32_t bytes = l.bits / 8;
  Channel r = channel_of(l.r), g = channel_of(l.g), b = channel_of(l.b), a = channel_of(l.a);
  for (std::uint64_t i = 0; i < count; ++i) {
    std::uint32_t v = read_pixel(src + i * bytes, bytes);
    std::uint8_t* o = bgra + i * 4;
    // Absent channels are never passed to expand, which would divide by zero. A8 has no colour
    // masks and so reads as black with its own alpha.
    std::uint8_t red = r.max ? expand((v >> r.shift) & r.max, r) : 0;
    if (l.luminance) {
      o[0] = o[1] = o[2] = red;
    } else {
      o[0] = b.max ? expand((v >> b.shift) & b.max, b) : 0;
      o[1] = g.max ? expand((v >> g.shift) & g.max, g) : 0;
      o[2] = red;
    }
    o[3] = a.max ? expand((v >> a.shift) & a.max, a) : 255;
  }
}

// Takes the same three routes as to_bgra8. L8 has no shortcut here, because its value must be
// weighed from three colours.
void from_bgra8(D3DFORMAT format, const std::uint8_t* bgra, std::uint32_t width,
                std::uint32_t height, std::uint8_t* dst) {
  if (is_block_compressed(format)) {
    std::uint32_t bw = (width + 3) / 4, bb = block_bytes(format);
    std::uint32_t bh = height ? (height + 3) / 4 : 1;
    for (std::uint32_t by = 0; by < bh; ++by)
      for (std::uint32_t bx = 0; bx < bw; ++bx) {
        std::uint8_t texels[16][4];
        for (std::uint32_t t = 0; t < 16; ++t) {
          // Clamping repeats the last column and row into partial blocks, so the encoder gets 16
          // real texels. At width 5, columns 4 to 7 of the second block all read column 4.
          std::uint32_t x = std::min(bx * 4 + t % 4, width - 1), y = std::min(by * 4 + t / 4, height - 1);
          std::memcpy(texels[t], bgra + (std::uint64_t(y) * width + x) * 4, 4);
        }
        encode_block(format, texels, dst + (std::uint64_t(by) * bw + bx) * bb);
      }
    return;
  }
  std::uint64_t count = std::uint64_t(width) * height;
  switch (format) {
    case D3DFMT_A8R8G8B8: std::memcpy(dst, bgra, count * 4); return;
    case D3DFMT_X8R8G8B8:
      std::memcpy(dst, bgra, count * 4);
      for (std::uint64_t i = 0; i < count; ++i) dst[4 * i + 3] = 0;
      return;
    default: break;
  }
  MaskLayout l = *mask_layout(format);
  std::uint32_t bytes = l.bits / 8;
  Channel r = channel_of(l.r), g = channel_of(l.g), b = channel_of(l.b), a = channel_of(l.a);
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint8_t* p = bgra + i * 4;
    std::uint32_t v = 0;
    if (l.luminance) {
      // Weights summing to 256 keep a grey pixel's value exactly.
      std::uint8_t lum = std::uint8_t((p[2] * 77u + p[1] * 150u + p[0] * 29u + 128) >> 8);
      // The weights are 77 red, 150 green and 29 blue: pure red 255 gives (19635 + 128) >> 8 = 77,
      // while white stays 255.
      v |= narrow(lum, r) << r.shift;
    } else {
      if (r.max) v |= narrow(p[2], r) << r.shift;
      if (g.max) v |= narrow(p[1], g) << g.shift;
      if (b.max) v |= narrow(p[0], b) << b.shift;
    }
    // Applies to luminance formats with alpha as well. Where there is no alpha mask the bits stay
    // 0, which is how X channels come to be zero.
    if (a.max) v |= narrow(p[3], a) << a.shift;
    write_pixel(dst + i * bytes, bytes, v);
  }
}

}  // namespace d3dx
