// Conversions over the device's format table. Uncompressed formats go through their bit
// masks and the table's channel rule, so one pair of loops serves them all; DXT blocks
// decode as the device decodes them and encode through stb_dxt (a 4x4 block at a time,
// edge texels repeated into partial blocks).
#include "platform/d3dx/pixel_format.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "platform/d3d9/texture_layout.h"
#include "platform/d3dx/byte_order.h"
#include <stb_dxt.h>

namespace d3dx {
namespace {

// Moves pixels between stored texture formats and packed B,G,R,A bytes, and works out how many
// bytes a format's rows and levels take. Everything starts from a lookup in the device's format
// table. Both converters then pick one of three paths: 4x4 blocks for compressed formats, a bulk
// copy for layouts already stored as ARGB, and a per-texel loop over the masks for the rest. The
// lookups answer an unknown format with null, zero, false or a placeholder, but the converters
// dereference the row they find, so callers must pass a supported format.
void write_pixel(std::uint8_t* p, std::uint32_t bytes, std::uint32_t v) {
  for (std::uint32_t i = 0; i < bytes; ++i) p[i] = std::uint8_t(v >> (8 * i));
}

// The `mask` channel's share of a texel holding the 8-bit code v.
std::uint32_t narrow(std::uint8_t v, std::uint32_t mask) {
  return d3d9::narrow_channel(v, unsigned(std::popcount(mask))) << std::countr_zero(mask);
}

// The device's decoding; its 0xAARRGGBB texels are B, G, R, A bytes little-endian.
void decode_block(D3DFORMAT format, const std::uint8_t* block, std::uint8_t out[16][4]) {
  std::uint32_t texels[16];
  d3d9::decode_dxt_block(format, block, texels);
  for (int t = 0; t < 16; ++t)
    for (int c = 0; c < 4; ++c) out[t][c] = std::uint8_t(texels[t] >> (8 * c));
}

std::uint32_t block_bytes(D3DFORMAT format) { return d3d9::dxt_block_bytes(format); }

// stb_dxt reads R,G,B,A, so red and blue change places first. DXT1 fills 8 bytes of block, the
// other formats 16.
void encode_block(D3DFORMAT format, const std::uint8_t bgra[16][4], std::uint8_t* block) {
  std::uint8_t rgba[16][4];
  for (int t = 0; t < 16; ++t) {
    rgba[t][0] = bgra[t][2];
    rgba[t][1] = bgra[t][1];
    rgba[t][2] = bgra[t][0];
    rgba[t][3] = bgra[t][3];
  }
  switch (format) {
    // The 0 asks for a colour block alone, so the texels' alpha isn't stored.
    case D3DFMT_DXT1: stb_compress_dxt_block(block, &rgba[0][0], 0, STB_DXT_HIGHQUAL); break;
    case D3DFMT_DXT4:
    // DXT4 and DXT5 share one bit layout; they differ only in whether colour is taken as
    // premultiplied, and nothing here multiplies it.
    case D3DFMT_DXT5: stb_compress_dxt_block(block, &rgba[0][0], 1, STB_DXT_HIGHQUAL); break;
    default: {
      // Explicit 4-bit alpha, then a colour block, which stb writes as the tail of DXT5.
      std::uint8_t dxt5[16];
      // Goes to a scratch block because its first 8 bytes hold interpolated alpha, which this
      // layout doesn't use.
      stb_compress_dxt_block(dxt5, &rgba[0][0], 1, STB_DXT_HIGHQUAL);
      for (int i = 0; i < 8; ++i) {
        // Two texels to a byte, the earlier in the low half: if texel 0 narrows to 15 and texel 1
        // to 0, the first byte is 0x0F.
        std::uint32_t lo = d3d9::narrow_channel(rgba[2 * i][3], 4), hi = d3d9::narrow_channel(rgba[2 * i + 1][3], 4);
        block[i] = std::uint8_t(lo | (hi << 4));
      }
      std::memcpy(block + 8, dxt5 + 8, 8);
    }
  }
}

}  // namespace

const MaskLayout* mask_layout(D3DFORMAT format) {
  const d3d9::TexelFormatRow* row = d3d9::find_texel_format(format);
  return row && !d3d9::is_block_compressed(*row) ? row : nullptr;
}

D3DFORMAT format_from_masks(std::uint32_t bits, std::uint32_t r, std::uint32_t g, std::uint32_t b,
                            std::uint32_t a, bool luminance) {
  // Rows with bits 0 are passed over, so a query of all zeros can't match one. If several rows
  // fit, the first in table order wins.
  for (const MaskLayout& l : d3d9::kTexelFormats)
    if (l.bits && l.bits == bits && l.r == r && l.g == g && l.b == b && l.a == a && l.luminance == luminance)
      return l.format;
  return D3DFMT_UNKNOWN;
}

bool is_supported_format(D3DFORMAT format) { return d3d9::find_texel_format(format) != nullptr; }

bool has_alpha(D3DFORMAT format) {
  const d3d9::TexelFormatRow* row = d3d9::find_texel_format(format);
  return row && !d3d9::always_opaque(*row);
}

const char* format_name(D3DFORMAT format) {
  const d3d9::TexelFormatRow* row = d3d9::find_texel_format(format);
  return row ? row->name : "UNKNOWN";
}

std::uint64_t row_bytes(D3DFORMAT format, std::uint32_t width) {
  const d3d9::TexelFormatRow* row = d3d9::find_texel_format(format);
  if (!row) return 0;
  // Partial blocks count whole and there is at least one: a DXT1 row 5 wide takes (5 + 3) / 4 = 2
  // blocks of 8 bytes, 16 in all.
  if (row->block_bytes) return std::uint64_t(std::max(1u, (width + 3) / 4)) * row->block_bytes;
  // Rounds up to whole bytes.
  return (std::uint64_t(width) * row->bits + 7) / 8;
}

std::uint32_t row_count(D3DFORMAT format, std::uint32_t height) {
  // An unknown format gets its height back, yet surface_bytes is still 0 because row_bytes is.
  if (is_block_compressed(format)) return std::max(1u, (height + 3) / 4);
  return height;
}

std::uint64_t surface_bytes(D3DFORMAT format, std::uint32_t width, std::uint32_t height) {
  return row_bytes(format, width) * row_count(format, height);
}

void to_bgra8(D3DFORMAT format, const std::uint8_t* src, std::uint32_t width, std::uint32_t height,
              std::uint8_t* bgra) {
  if (is_block_compressed(format)) {
    std::uint32_t bw = (width + 3) / 4, bb = block_bytes(format);
    for (std::uint32_t by = 0; by * 4 < height; ++by)
      for (std::uint32_t bx = 0; bx < bw; ++bx) {
        std::uint8_t texels[16][4];
        decode_block(format, src + (std::uint64_t(by) * bw + bx) * bb, texels);
        for (std::uint32_t t = 0; t < 16; ++t) {
          // Texels run row by row within a block: t = 6 is column 2 of row 1.
          std::uint32_t x = bx * 4 + t % 4, y = by * 4 + t / 4;
          // Texels beyond the picture are dropped; at width 5 the second block gives only its
          // first column. Without the test they would spill into the next row or past the buffer.
          if (x < width && y < height) std::memcpy(bgra + (std::uint64_t(y) * width + x) * 4, texels[t], 4);
        }
      }
    return;
  }
  const MaskLayout& l = *mask_layout(format);
  std::uint64_t count = std::uint64_t(width) * height;
  // The layout every picture passes through takes a straight copy.
  if (d3d9::stored_as_argb(l)) {
    std::memcpy(bgra, src, count * 4);
    // With no alpha mask the copied fourth byte is the X channel, whose content means nothing, so
    // it is overwritten as opaque.
    if (!l.a)
      for (std::uint64_t i = 0; i < count; ++i) bgra[4 * i + 3] = 255;
    return;
  }
  std::uint32_t bytes = l.bits / 8;
  // decode_texel gives 0xAARRGGBB, and storing that low byte first yields B,G,R,A.
  for (std::uint64_t i = 0; i < count; ++i) put_le32(bgra + i * 4, d3d9::decode_texel(l, d3d9::load_texel(l, src + i * bytes)));
}

void from_bgra8(D3DFORMAT format, const std::uint8_t* bgra, std::uint32_t width,
                std::uint32_t height, std::uint8_t* dst) {
  if (is_block_compressed(format)) {
    std::uint32_t bw = (width + 3) / 4, bb = block_bytes(format);
    std::uint32_t bh = height ? (height + 3) / 4 : 1;
    for (std::uint32_t by = 0; by < bh; ++by)
      for (std::uint32_t bx = 0; bx < bw; ++bx) {
        std::uint8_t texels[16][4];
        for (std::uint32_t t = 0; t < 16; ++t) {
          // Clamping repeats the last column and row: at width 5, column 7 reads column 4. The
          // padding thus adds no foreign colours to the block's palette.
          std::uint32_t x = std::min(bx * 4 + t % 4, width - 1), y = std::min(by * 4 + t / 4, height - 1);
          std::memcpy(texels[t], bgra + (std::uint64_t(y) * width + x) * 4, 4);
        }
        encode_block(format, texels, dst + (std::uint64_t(by) * bw + bx) * bb);
      }
    return;
  }
  const MaskLayout& l = *mask_layout(format);
  std::uint64_t count = std::uint64_t(width) * height;
  if (d3d9::stored_as_argb(l)) {
    std::memcpy(dst, bgra, count * 4);
    // The X byte must be 0, so the alpha just copied is cleared.
    if (!l.a)
      for (std::uint64_t i = 0; i < count; ++i) dst[4 * i + 3] = 0;
    return;
  }
  std::uint32_t bytes = l.bits / 8;
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint8_t* p = bgra + i * 4;
    std::uint32_t v = 0;
    // Grey 10 gives 10 * 256 + 128 = 2688, and shifted by 8 that is 10 again. White gives 65408
    // and so 255, which still fits the byte.
    if (l.luminance) {
      // Weights summing to 256 keep a grey pixel's value exactly.
      std::uint8_t lum = std::uint8_t((p[2] * 77u + p[1] * 150u + p[0] * 29u + 128) >> 8);
      // A luminance row keeps its single channel's mask in r.
      v |= narrow(lum, l.r);
    } else {
      // An absent channel must be skipped: countr_zero of a zero mask is 32, and narrow would
      // shift a 32-bit value by its full width.
      if (l.r) v |= narrow(p[2], l.r);
      if (l.g) v |= narrow(p[1], l.g);
      if (l.b) v |= narrow(p[0], l.b);
    }
    if (l.a) v |= narrow(p[3], l.a);
    write_pixel(dst + i * bytes, bytes, v);
  }
}

}  // namespace d3dx
