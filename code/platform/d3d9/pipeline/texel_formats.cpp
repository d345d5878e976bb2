// Format table and expansion. Narrow channels widen by bit replication, so 0 and the
// largest code map exactly to 0 and 255; DXTn blocks decode as texture_layout.h gives them.
#include "platform/d3d9/pipeline/texel_formats.h"

#include <cstring>

#include "platform/d3d9/texture_layout.h"

namespace d3d9 {
namespace {

// Describes how each D3D format is laid out in storage and turns a stored level into packed 32-bit
// texels. An entry found by texel_format feeds storage_pitch and storage_rows, which size the
// level, and then expand_texels, which fills the output. A nonzero block_bytes sends a level down
// the block decoder; otherwise expand_one converts it texel by texel. The table is constant and
// nothing else is kept between calls, so entry pointers stay valid for the whole run.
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
    {D3DFMT_DXT1, 0, dxt_block_bytes(D3DFMT_DXT1), false, 0},
    {D3DFMT_DXT2, 0, dxt_block_bytes(D3DFMT_DXT2), false, 0},
    {D3DFMT_DXT3, 0, dxt_block_bytes(D3DFMT_DXT3), false, 0},
    {D3DFMT_DXT4, 0, dxt_block_bytes(D3DFMT_DXT4), false, 0},
    {D3DFMT_DXT5, 0, dxt_block_bytes(D3DFMT_DXT5), false, 0},
};

using texture_layout::argb;
using texture_layout::load16;
using texture_layout::load32;
using texture_layout::widen;

// Needs a case for each uncompressed entry in kFormats: a format added there alone would expand to
// 0, transparent black.
uint32_t expand_one(D3DFORMAT format, const uint8_t* p) {
  switch (format) {
    case D3DFMT_A8R8G8B8: return load32(p);
    case D3DFMT_X8R8G8B8: return load32(p) | 0xFF000000u;
    // Swaps red and blue while alpha and green stay put: 0x11223344 becomes 0x11443322.
    case D3DFMT_A8B8G8R8: {
      uint32_t v = load32(p);
      return (v & 0xFF00FF00u) | ((v & 0xFF) << 16) | ((v >> 16) & 0xFF);
    }
    case D3DFMT_X8B8G8R8: {
      uint32_t v = load32(p);
      return 0xFF000000u | (v & 0x0000FF00u) | ((v & 0xFF) << 16) | ((v >> 16) & 0xFF);
    }
    // Ten-bit channels keep their top eight bits, so 1023 gives 255 and 512 gives 128; alpha code
    // 2 widens to 0xAA.
    case D3DFMT_A2R10G10B10: {
      uint32_t v = load32(p);
      return argb(widen(v >> 30, 2), (v >> 22) & 0xFF, (v >> 12) & 0xFF, (v >> 2) & 0xFF);
    }
    case D3DFMT_A2B10G10R10: {
      uint32_t v = load32(p);
      return argb(widen(v >> 30, 2), (v >> 2) & 0xFF, (v >> 12) & 0xFF, (v >> 22) & 0xFF);
    }
    // Read by bytes because a 32-bit load of the last texel would run one byte past the row.
    case D3DFMT_R8G8B8: return argb(0xFF, p[2], p[1], p[0]);
    case D3DFMT_R5G6B5: {
      uint32_t v = load16(p);
      return argb(0xFF, widen(v >> 11, 5), widen((v >> 5) & 63, 6), widen(v & 31, 5));
    }
    case D3DFMT_X1R5G5B5:
    case D3DFMT_A1R5G5B5: {
      uint32_t v = load16(p);
      // 0x7C00 gives 0x00FF0000 as A1R5G5B5 but 0xFFFF0000 as X1R5G5B5, whose top bit is ignored.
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
      // Truncates rather than rounds: 0x80FF gives 0x80.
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

}  // namespace

const TexelFormat* texel_format(D3DFORMAT format) {
  for (const TexelFormat& f : kFormats)
    if (f.format == format) return &f;
  return nullptr;
}

// Partial blocks count as whole ones: a DXT1 row 5 texels wide takes 2 blocks, 16 bytes.
// Uncompressed rows get no alignment padding, so R8G8B8 at width 3 is 9 bytes.
size_t storage_pitch(const TexelFormat& format, unsigned width) {
  if (format.block_bytes) return size_t((width + 3) / 4) * format.block_bytes;
  return size_t(width) * format.bytes_per_texel;
}

unsigned storage_rows(const TexelFormat& format, unsigned height) {
  return format.block_bytes ? (height + 3) / 4 : height;
}

// The pitch steps between stored rows, or rows of blocks when compressed, and may exceed
// storage_pitch; output rows are exactly width apart, so texels needs room for width * height
// entries.
void expand_texels(const TexelFormat& format, const uint8_t* bytes, size_t pitch, unsigned width,
                   unsigned height, uint32_t* texels) {
  if (format.block_bytes) {
    uint32_t block[16];
    for (unsigned by = 0; by < (height + 3) / 4; ++by) {
      for (unsigned bx = 0; bx < (width + 3) / 4; ++bx) {
        // Decodes into a local block first, since writing 16 texels straight out would overrun the
        // edges. At height 6, block row 1 copies only its rows 0 and 1.
        decode_dxt_block(format.format, bytes + by * pitch + size_t(bx) * format.block_bytes, block);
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
