// The device's view of the format table, and expansion: uncompressed texels through the
// table's decode_texel, DXTn blocks as texture_layout.h gives them.
#include "platform/d3d9/pipeline/texel_formats.h"

#include <array>
#include <cstring>

#include "platform/d3d9/texture_layout.h"

namespace d3d9 {
namespace {

// Turns the shared format table into device entries at compile time, then answers lookups, level
// sizes and expansion from them. A caller finds an entry by format, sizes a level with its pitch
// and row count, and passes the stored bytes on for expansion. A nonzero block size selects
// whole-block arithmetic throughout; otherwise each texel is addressed singly.
constexpr TexelFormat device_view(const TexelFormatRow& row) {
  const bool in_place = stored_as_argb(row);
  // Without alpha bits, a texel stored as 0x00123456 must read as 0xFF123456, hence the mask.
  return {&row, row.format, row.bits / 8, row.block_bytes, in_place, in_place && !row.a ? 0xFF000000u : 0};
}

constexpr auto kFormats = [] {
  std::array<TexelFormat, std::size(kTexelFormats)> formats{};
  for (size_t i = 0; i < formats.size(); ++i) formats[i] = device_view(kTexelFormats[i]);
  return formats;
}();

}  // namespace

// The result points into the static table, so callers never free it.
const TexelFormat* texel_format(D3DFORMAT format) {
  for (const TexelFormat& f : kFormats)
    if (f.format == format) return &f;
  return nullptr;
}

// Partial blocks round up: width 5 with 8-byte blocks takes 2 blocks, 16 bytes.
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
        // Here pitch steps a whole row of blocks, four texel rows, not one.
        decode_dxt_block(format.format, bytes + by * pitch + size_t(bx) * format.block_bytes, block);
        // Levels smaller than a block still occupy a whole one; keep only what exists.
        for (unsigned y = 0; y < 4 && by * 4 + y < height; ++y)
          for (unsigned x = 0; x < 4 && bx * 4 + x < width; ++x)
            texels[size_t(by * 4 + y) * width + bx * 4 + x] = block[y * 4 + x];
      }
    }
    return;
  }
  const TexelFormatRow& row = *format.row;
  for (unsigned y = 0; y < height; ++y) {
    const uint8_t* stored = bytes + y * pitch;
    uint32_t* out = texels + size_t(y) * width;
    for (unsigned x = 0; x < width; ++x) out[x] = decode_texel(row, load_texel(row, stored + size_t(x) * format.bytes_per_texel));
  }
}

}  // namespace d3d9
