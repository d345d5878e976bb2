// BMP and bare DIB writing in every header, depth and compression the decoder reads. RLE
// streams use encoded runs only, one end-of-line per row and an end-of-bitmap mark.
#include <bit>

#include "platform/d3dx/byte_order.h"
#include "picture_writers/picture_writers.h"

namespace d3dx {
namespace {

// Writes the low 16 bits, low byte first: 0x1234 becomes 34 12. Higher bits are dropped, which
// push32 relies on for its two halves.
void push16(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.push_back(std::uint8_t(v));
  out.push_back(std::uint8_t(v >> 8));
}
void push32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  push16(out, v & 0xffff);
  push16(out, v >> 16);
}

// File header, info header, masks and palette; pixel data is appended by the caller.
std::vector<std::uint8_t> header(std::uint32_t width, std::uint32_t height, const BmpLayout& layout,
                                 const std::vector<std::uint32_t>& palette, std::uint32_t image_bytes) {
  std::vector<std::uint8_t> out;
  const bool core = layout.header == BmpHeader::kCore;
  const std::uint32_t header_size = std::uint32_t(layout.header);
  // A plain info header has no room for masks, so bit fields add three after it. The V4 and V5
  // headers hold theirs inside, already counted in header_size.
  const bool extra_masks = layout.header == BmpHeader::kInfo && layout.compression == BmpCompression::kBitfields;
  const std::uint32_t palette_bytes = std::uint32_t(palette.size()) * (core ? 3 : 4);
  // Where the pixel data starts. With a file header, an info header and 256 palette entries this
  // is 14 + 40 + 0 + 1024 = 1078.
  const std::uint32_t offset = (layout.file_header ? 14 : 0) + header_size + (extra_masks ? 12 : 0) + palette_bytes;
  if (layout.file_header) {
    out.push_back('B');
    out.push_back('M');
    push32(out, offset + image_bytes);
    push32(out, 0);
    push32(out, offset);
  }
  push32(out, header_size);
  if (core) {
    push16(out, width);
    push16(out, height);
    push16(out, 1);
    push16(out, layout.bits);
  } else {
    push32(out, width);
    // A negative height marks rows stored top first; a height of 2 is written as 0xFFFFFFFE.
    push32(out, layout.top_down ? std::uint32_t(-std::int32_t(height)) : height);
    push16(out, 1);
    push16(out, layout.bits);
    push32(out, std::uint32_t(layout.compression));
    push32(out, image_bytes);
    push32(out, 2835);  // 72 dpi
    push32(out, 2835);
    push32(out, std::uint32_t(palette.size()));
    push32(out, 0);
    // The fields must add up to the size announced in header_size: 40 + 16 of masks + 4 + 48 = 108
    // for V4, and 16 more make the 124 of V5.
    if (layout.header != BmpHeader::kInfo) {
      for (std::uint32_t m : layout.masks) push32(out, m);
      push32(out, 0x73524742);  // "sRGB" colour space
      out.resize(out.size() + 36 + 12);  // endpoints and gamma
      if (layout.header == BmpHeader::kV5) {
        push32(out, 4);  // rendering intent: pictures
        push32(out, 0);
        push32(out, 0);
        push32(out, 0);
      }
    } else if (extra_masks) {
      for (int i = 0; i < 3; ++i) push32(out, layout.masks[i]);
    }
  }
  // Entries are 0x00RRGGBB, so taking the low byte first gives blue, green, red. The core header's
  // entries have no fourth byte.
  for (std::uint32_t c : palette) {
    out.push_back(std::uint8_t(c));
    out.push_back(std::uint8_t(c >> 8));
    out.push_back(std::uint8_t(c >> 16));
    if (!core) out.push_back(0);
  }
  return out;
}

// Scales an 8-bit channel to the mask's width, rounding to nearest, and moves it into place. For
// mask 0x7c00 the shift is 10 and max is 31, so 128 becomes 4095 / 255 = 16, stored as 0x4000. The
// mask's bits must be contiguous. A zero mask leaves early because its shift would be 32, which is
// undefined.
std::uint32_t pack(const std::uint8_t* p, std::uint32_t mask, int channel) {
  if (!mask) return 0;
  std::uint32_t shift = std::countr_zero(mask), max = mask >> shift;
  return ((std::uint32_t(p[channel]) * max + 127) / 255) << shift;
}

// Encodes the rows bottom first. In RLE4 a count still means pixels, and the second byte holds the
// index twice because the decoder alternates between its halves: the row 5 5 5 2 becomes 03 55 01
// 22, against 03 05 01 02 in RLE8. RLE4 indices must be below 16.
std::vector<std::uint8_t> rle(const std::uint8_t* indices, std::uint32_t width, std::uint32_t height, bool rle4) {
  std::vector<std::uint8_t> out;
  for (std::uint32_t r = 0; r < height; ++r) {
    const std::uint8_t* row = indices + std::size_t(height - 1 - r) * width;
    for (std::uint32_t x = 0; x < width;) {
      // A run stays within 1 to 255 because its count is one byte and a count of zero introduces
      // an escape. 300 equal pixels become runs of 255 and 45.
      std::uint32_t n = 1;
      while (x + n < width && n < 255 && row[x + n] == row[x]) ++n;
      out.push_back(std::uint8_t(n));
      out.push_back(std::uint8_t(rle4 ? (row[x] << 4) | row[x] : row[x]));
      x += n;
    }
    out.push_back(0);
    out.push_back(0);
  }
  out.push_back(0);
  out.push_back(1);
  return out;
}

}  // namespace

std::vector<std::uint8_t> write_bmp(const std::uint8_t* bgra, std::uint32_t width, std::uint32_t height,
                                    const BmpLayout& layout) {
  if (layout.bits != 16 && layout.bits != 24 && layout.bits != 32) return {};
  BmpLayout l = layout;
  if (l.compression != BmpCompression::kBitfields && l.header == BmpHeader::kInfo) l.masks = {};
  std::array<std::uint32_t, 4> masks = l.masks;
  // Without bit fields the pixel layout is fixed, so these masks replace the caller's for packing:
  // 5 bits a channel at 16 bits, and alpha in the top byte at 32. The header is still given
  // l.masks.
  if (l.compression == BmpCompression::kRgb)
    masks = l.bits == 16 ? std::array<std::uint32_t, 4>{0x7c00, 0x3e0, 0x1f, 0}
                         : std::array<std::uint32_t, 4>{0xff0000, 0xff00, 0xff, 0xff000000};
  // Rows are padded to a multiple of four bytes: 3 pixels at 24 bits need 9 bytes and get 103 / 32
  // * 4 = 12.
  const std::uint32_t stride = ((width * l.bits + 31) / 32) * 4;
  std::vector<std::uint8_t> out = header(width, height, l, {}, stride * height);
  for (std::uint32_t r = 0; r < height; ++r) {
    std::uint32_t y = l.top_down ? r : height - 1 - r;
    std::size_t row_start = out.size();
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::uint8_t* p = bgra + (std::size_t(y) * width + x) * 4;
      if (l.bits == 24) {
        out.insert(out.end(), p, p + 3);
        continue;
      }
      std::uint32_t v = pack(p, masks[0], 2) | pack(p, masks[1], 1) | pack(p, masks[2], 0) | pack(p, masks[3], 3);
      if (l.bits == 16) push16(out, v);
      else push32(out, v);
    }
    // Padding is measured from the start of the row, since the headers before it need not end on a
    // multiple of four.
    out.resize(row_start + stride, 0);
  }
  return out;
}

std::vector<std::uint8_t> write_indexed_bmp(const std::uint8_t* indices, std::uint32_t width,
                                            std::uint32_t height, const std::vector<std::uint32_t>& palette,
                                            const BmpLayout& layout) {
  const bool rle4 = layout.compression == BmpCompression::kRle4;
  if (layout.compression == BmpCompression::kRle8 || rle4) {
    // The stream is encoded before the header because its length goes into the header.
    std::vector<std::uint8_t> data = rle(indices, width, height, rle4);
    BmpLayout l = layout;
    // The compression decides the depth, whatever layout.bits says, and rle() emits rows bottom
    // first, so top_down is turned off to match.
    l.bits = rle4 ? 4 : 8;
    l.top_down = false;
    std::vector<std::uint8_t> out = header(width, height, l, palette, std::uint32_t(data.size()));
    out.insert(out.end(), data.begin(), data.end());
    return out;
  }
  if (layout.bits != 1 && layout.bits != 4 && layout.bits != 8) return {};
  const std::uint32_t stride = ((width * layout.bits + 31) / 32) * 4;
  std::vector<std::uint8_t> out = header(width, height, layout, palette, stride * height);
  for (std::uint32_t r = 0; r < height; ++r) {
    std::uint32_t y = layout.top_down ? r : height - 1 - r;
    std::vector<std::uint8_t> row(stride, 0);
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint32_t index = indices[std::size_t(y) * width + x];
      std::uint32_t bit = x * layout.bits;
      // The leftmost pixel takes the highest bits. At 1 bit, x = 10 falls in byte 1 with a shift
      // of 8 - 1 - 2 = 5. An index must fit in layout.bits, or it would spill into its neighbour's
      // bits.
      row[bit / 8] |= std::uint8_t(index << (8 - layout.bits - bit % 8));
    }
    out.insert(out.end(), row.begin(), row.end());
  }
  return out;
}

}  // namespace d3dx
