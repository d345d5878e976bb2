// BMP files and bare DIBs: a BITMAPCOREHEADER (12 bytes), BITMAPINFOHEADER (40, or 52/56
// with the masks inside) or BITMAPV4/V5HEADER (108/124), optional masks, an optional
// palette, then rows padded to 4 bytes (bottom-up unless the height is negative) or an
// RLE8/RLE4 stream. Gives 32-bit B,G,R,A rows top first: X8R8G8B8, or A8R8G8B8 when the
// picture has an alpha channel and some alpha value is not 0.
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "platform/d3d9/texel_format_table.h"
#include "platform/d3dx/byte_order.h"
#include "platform/d3dx/decoders.h"

namespace d3dx {
namespace {

// Turns an untrusted BMP or DIB byte span into one 32-bit picture, or finds where its data ends.
// The public entry points check the signature or header size and then share one path: read_layout
// parses and bounds-checks the headers, masks and palette into a Layout, and decode_bitmap or
// bitmap_data_end works from that. RLE data goes through decode_rle in both cases, with an index
// buffer when pixels are wanted and without one when only the end is. Nothing is kept between
// calls. The order matters, because the later steps rely on the size, palette and offset checks
// made in read_layout.
constexpr std::uint32_t kFileHeaderBytes = 14;
enum Compression : std::uint32_t { kRgb = 0, kRle8 = 1, kRle4 = 2, kBitfields = 3, kAlphaBitfields = 6 };

struct Channel {
  std::uint32_t shift = 0;
  std::uint64_t max = 0;  // 0: absent
  // The shifted value is masked with max, so it stays within 0..max before scaling. An absent
  // channel reads as 0.
  std::uint8_t get(std::uint32_t v) const { return max ? d3d9::scale_to_byte((v >> shift) & max, max) : 0; }
};

Channel channel_of(std::uint32_t mask) {
  // A zero mask has 32 trailing zeros, and shifting a 32-bit value by 32 is undefined, so it
  // leaves here as an absent channel. For 0x7c00 the result is shift 10 and max 31.
  if (!mask) return {};
  std::uint32_t shift = std::countr_zero(mask);
  return {shift, mask >> shift};
}

struct Header {
  std::uint32_t size = 0;
  bool core = false;
  std::int64_t width = 0;
  std::int64_t height = 0;  // negative: top-down
  std::uint32_t planes = 0;
  std::uint32_t bpp = 0;
  std::uint32_t compression = kRgb;
  std::uint32_t colours_used = 0;
  std::array<std::uint32_t, 4> masks{};  // R, G, B, A
  // Set for headers of 52 bytes and up. It tells read_layout not to look for masks after the
  // header.
  bool masks_given = false;
};

// This gate must pass before read_header, which reads fixed offsets that depend on the size.
bool known_header_size(std::uint32_t size) {
  return size == 12 || size == 40 || size == 52 || size == 56 || size == 108 || size == 124;
}

bool plausible(const Header& h) {
  bool depth = h.core ? (h.bpp == 1 || h.bpp == 4 || h.bpp == 8 || h.bpp == 24)
                      : (h.bpp == 1 || h.bpp == 4 || h.bpp == 8 || h.bpp == 16 || h.bpp == 24 || h.bpp == 32);
  return h.planes == 1 && depth;
}

// Needs size to be a known header size and that many readable bytes at p. Core dimensions are
// unsigned 16-bit values, so a core bitmap is never top-down, and its compression stays kRgb.
Header read_header(const std::uint8_t* p, std::uint32_t size) {
  Header h;
  h.size = size;
  h.core = size == 12;
  if (h.core) {
    h.width = le16(p + 4);
    h.height = le16(p + 6);
    h.planes = le16(p + 8);
    h.bpp = le16(p + 10);
    return h;
  }
  h.width = le32s(p + 4);
  h.height = le32s(p + 8);
  h.planes = le16(p + 12);
  h.bpp = le16(p + 14);
  h.compression = le32(p + 16);
  h.colours_used = le32(p + 32);
  if (size >= 52) {
    // The alpha mask exists only from 56 bytes on; a 52-byte header leaves it 0, which means no
    // alpha.
    h.masks = {le32(p + 40), le32(p + 44), le32(p + 48), size >= 56 ? le32(p + 52) : 0};
    h.masks_given = true;
  }
  return h;
}

struct Palette {
  std::array<std::array<std::uint8_t, 4>, 256> entries{};  // B,G,R,0; unused entries black
};

// Pixel indices of an RLE stream, written into indices (width * height, bottom row first)
// when given; *end_of_bitmap is set past the stream's end-of-bitmap code when it has one.
std::string decode_rle(Bytes data, bool rle4, std::uint32_t width, std::uint32_t height, std::uint8_t* indices,
                       std::size_t* end_of_bitmap = nullptr) {
  std::size_t at = 0;
  std::uint32_t x = 0, y = 0;
  // Without a buffer only x moves, so measuring a stream passes exactly the same checks as
  // decoding it. Callers test y and the room left in the row first, since put itself checks
  // nothing.
  auto put = [&](std::uint8_t index) {
    if (indices) indices[std::size_t(y) * width + x] = index;
    ++x;
  };
  while (true) {
    if (at + 2 > data.size()) {
      // A stream without an end-of-bitmap code is accepted once y has moved past the last row.
      if (y >= height) return {};
      return "RLE data ends before the end of the bitmap";
    }
    std::uint32_t count = data[at], value = data[at + 1];
    at += 2;
    if (count > 0) {
      if (y >= height) return "RLE run below the last row";
      // x never exceeds width, so the unsigned subtraction cannot wrap. In RLE4 the two nibbles of
      // value alternate, high one first: count 5 with value 0x1A gives 1, A, 1, A, 1.
      if (count > width - x) return "RLE run past the end of its row";
      for (std::uint32_t i = 0; i < count; ++i)
        put(std::uint8_t(rle4 ? ((i & 1) ? value & 15 : value >> 4) : value));
      continue;
    }
    if (value == 0) {  // end of line
      x = 0;
      ++y;
      // y may equal height, because the last row can close with its own end of line before the
      // end-of-bitmap code. Runs in that state are refused.
      if (y > height) return "RLE end of line below the last row";
    } else if (value == 1) {  // end of bitmap
      if (end_of_bitmap) *end_of_bitmap = at;
      return {};
    } else if (value == 2) {  // delta
      if (at + 2 > data.size()) return "RLE delta cut off";
      std::uint32_t dx = data[at], dy = data[at + 1];
      at += 2;
      // The move may land exactly on width or height; the run checks then stop any pixel from
      // being written there.
      if (dx > width - x || dy > height - y) return "RLE delta moves past the bitmap";
      x += dx;
      y += dy;
    } else {  // absolute run of `value` indices, padded to 16 bits
      // Five RLE4 indices take 3 bytes and are padded to 4; three RLE8 indices also take 3 and pad
      // to 4.
      std::size_t bytes = rle4 ? (value + 1) / 2 : value;
      std::size_t padded = (bytes + 1) & ~std::size_t(1);
      if (y >= height) return "RLE run below the last row";
      if (value > width - x) return "RLE absolute run past the end of its row";
      if (at + bytes > data.size()) return "RLE absolute run cut off";
      for (std::uint32_t i = 0; i < value; ++i) {
        std::uint8_t b = data[at + (rle4 ? i / 2 : i)];
        put(std::uint8_t(rle4 ? ((i & 1) ? b & 15 : b >> 4) : b));
      }
      // Clamped so that a missing pad byte at the very end of the data does not push at beyond it.
      at += std::min(padded, data.size() - at);
    }
  }
}

// Where the parts lie, from the headers: what decoding and the data's end share.
struct Layout {
  Header h;  // its masks as the file gives them, in the header or after it
  std::uint32_t width = 0, rows = 0;
  bool top_down = false, bitfields = false;
  Palette palette;
  std::uint64_t pixel_offset = 0;
  std::uint64_t headers_end = 0;  // past the palette: the pixels may start before it
  bool run_length() const { return h.compression == kRle8 || h.compression == kRle4; }
  // Rounds the row's bits up to whole 32-bit words: 5 pixels at 24 bits are 120 bits, which gives
  // 4 words or 16 bytes.
  std::uint64_t stride() const { return ((std::uint64_t(width) * h.bpp + 31) / 32) * 4; }
};

// The layout, or why the bitmap is refused.
DecodeResult read_layout(Bytes file, std::size_t header_at, std::uint64_t pixel_offset, const DecodeLimits& limits,
                         Layout* out) {
  // Callers have already made sure that these four bytes exist and hold a known header size.
  const std::uint32_t header_size = le32(file.data() + header_at);
  if (header_at + header_size > file.size()) return refuse("bitmap header cut off");
  Header h = read_header(file.data() + header_at, header_size);
  if (!plausible(h)) return refuse("bitmap has an unsupported bit depth or plane count");

  const std::uint32_t c = h.compression;
  bool bitfields = c == kBitfields || c == kAlphaBitfields;
  if (!(c == kRgb || (c == kRle8 && h.bpp == 8) || (c == kRle4 && h.bpp == 4) ||
        (bitfields && (h.bpp == 16 || h.bpp == 32))))
    return refuse("bitmap compression " + std::to_string(c) + " is not supported at " +
                  std::to_string(h.bpp) + " bits");
  bool top_down = h.height < 0;
  // The height is held in 64 bits, so negating even the lowest 32-bit value cannot overflow.
  std::int64_t height = top_down ? -h.height : h.height;
  if (top_down && (c == kRle8 || c == kRle4)) return refuse("an RLE bitmap cannot be top-down");
  // Must come before the size test, which takes unsigned values and would see a negative width as
  // a huge one.
  if (h.width <= 0 || height <= 0) return refuse("bitmap has no pixels");
  // Four is the output's bytes per pixel, whatever the file's depth. Passing this test is what
  // bounds the later allocations.
  if (std::string problem = picture_size_problem(h.width, height, 4, limits); !problem.empty())
    return refuse(problem);
  const std::uint32_t width = std::uint32_t(h.width), rows = std::uint32_t(height);

  std::size_t at = header_at + header_size;
  // Masks that follow the header take 12 or 16 bytes, and at moves past them so that the pixels
  // are not looked for too early. With three masks the alpha mask stays 0.
  if (bitfields && !h.masks_given) {
    std::size_t count = c == kAlphaBitfields ? 4 : 3;
    if (at + 4 * count > file.size()) return refuse("bitmap colour masks cut off");
    for (std::size_t i = 0; i < count; ++i) h.masks[i] = le32(file.data() + at + 4 * i);
    at += 4 * count;
  }

  Palette palette;
  if (h.bpp <= 8) {
    // A count of 0 means the full palette for the depth, such as 16 entries at 4 bits.
    std::uint64_t entries = h.colours_used ? h.colours_used : (1u << h.bpp);
    std::uint32_t entry_bytes = h.core ? 3 : 4;
    // The palette array has 256 slots, so this bound protects the copy loop below.
    if (entries > 256) return refuse("bitmap palette of " + std::to_string(entries) + " entries");
    // Core files carry no count; their palette ends where the pixels begin.
    if (h.core && pixel_offset > at && pixel_offset < at + entries * entry_bytes)
      entries = (pixel_offset - at) / entry_bytes;
    // For a core file with 8 bits and pixels at offset 62, the palette starts at 14 + 12 = 26, so
    // the trim above leaves (62 - 26) / 3 = 12 entries.
    if (at + entries * entry_bytes > file.size()) return refuse("bitmap palette runs past the end of the file");
    for (std::uint64_t i = 0; i < entries; ++i) {
      const std::uint8_t* e = file.data() + at + i * entry_bytes;
      palette.entries[i] = {e[0], e[1], e[2], 0};
    }
    at += entries * entry_bytes;
  }
  // Zero means the pixels directly follow the headers; decode_dib always passes 0.
  if (pixel_offset == 0) pixel_offset = at;
  // Keeps the callers' subspan within the file. An offset equal to the file size passes and gives
  // an empty span.
  if (pixel_offset > file.size()) return refuse("bitmap pixel data starts past the end of the file");
  out->h = h;
  out->width = width;
  out->rows = rows;
  out->top_down = top_down;
  out->bitfields = bitfields;
  out->palette = palette;
  out->pixel_offset = pixel_offset;
  out->headers_end = at;
  return decoded({});
}

// Where the pixel data ends: past an RLE stream's end-of-bitmap code, or after the rows.
std::optional<std::uint64_t> bitmap_data_end(Bytes file, std::size_t header_at, std::uint64_t pixel_offset) {
  Layout l;
  if (!read_layout(file, header_at, pixel_offset, {}, &l).ok()) return std::nullopt;
  // Uncompressed data is measured from the headers alone, so the result may lie past the bytes
  // given. The larger value is taken so that the end never cuts into the palette.
  if (!l.run_length()) return std::max(l.headers_end, l.pixel_offset + l.stride() * l.rows);
  std::size_t end = 0;
  const Bytes data = file.subspan(std::size_t(l.pixel_offset));
  // An end-of-bitmap code sets end to at least 2, so 0 means that the stream had none and its end
  // is unknown.
  if (!decode_rle(data, l.h.compression == kRle4, l.width, l.rows, nullptr, &end).empty() || end == 0)
    return std::nullopt;
  return std::max(l.headers_end, l.pixel_offset + end);
}

DecodeResult decode_bitmap(Bytes file, std::size_t header_at, std::uint64_t pixel_offset,
                           FileFormat file_format, const DecodeLimits& limits) {
  Layout l;
  if (DecodeResult r = read_layout(file, header_at, pixel_offset, limits, &l); !r.ok()) return r;
  const Header& h = l.h;
  const std::uint32_t c = h.compression;
  const bool top_down = l.top_down, bitfields = l.bitfields;
  const std::uint32_t width = l.width, rows = l.rows;
  const Palette& palette = l.palette;
  Bytes data = file.subspan(std::size_t(l.pixel_offset));

  std::vector<std::uint8_t> out(std::size_t(width) * rows * 4);
  // With 3 rows stored bottom-up, file row 0 goes to output row 2.
  auto out_row = [&](std::uint32_t file_row) {
    std::uint32_t y = top_down ? file_row : rows - 1 - file_row;
    return out.data() + std::size_t(y) * width * 4;
  };
  // Indices come from at most 8 bits, so they stay inside the 256 entries. The fourth byte copied
  // is 0.
  auto put_index = [&](std::uint8_t* o, std::uint32_t index) { std::memcpy(o, palette.entries[index].data(), 4); };

  bool alpha_channel = false;
  if (c == kRle8 || c == kRle4) {
    // Pixels the stream skips, by a delta or an early end of line or bitmap, keep index 0 and take
    // the first palette colour.
    std::vector<std::uint8_t> indices(std::size_t(width) * rows, 0);
    if (std::string problem = decode_rle(data, c == kRle4, width, rows, indices.data()); !problem.empty())
      return refuse(problem);
    for (std::uint32_t r = 0; r < rows; ++r) {
      std::uint8_t* o = out_row(r);
      for (std::uint32_t x = 0; x < width; ++x) put_index(o + 4 * x, indices[std::size_t(r) * width + x]);
    }
  } else {
    const std::uint64_t stride = l.stride();
    // Checked once for all rows, padding included, so the loops below can read without further
    // tests.
    if (stride * rows > data.size()) return refuse("bitmap pixel data cut off");
    std::array<std::uint32_t, 4> masks = h.masks;
    // Masks inside a larger header count only with a bitfields compression. Otherwise 16-bit
    // pixels are read as 5-5-5, and the top byte of 32-bit pixels is treated as possible alpha.
    if (!bitfields) {
      if (h.bpp == 16) masks = {0x7c00, 0x3e0, 0x1f, 0};
      if (h.bpp == 32) masks = {0xff0000, 0xff00, 0xff, 0xff000000};
    }
    Channel ch[4] = {channel_of(masks[0]), channel_of(masks[1]), channel_of(masks[2]), channel_of(masks[3])};
    alpha_channel = h.bpp >= 16 && ch[3].max != 0;
    for (std::uint32_t r = 0; r < rows; ++r) {
      const std::uint8_t* s = data.data() + r * stride;
      std::uint8_t* o = out_row(r);
      // One loop per depth, so the common 24-bit rows are a plain copy.
      switch (h.bpp) {
        // The leftmost pixel is the highest bit: x = 10 reads byte 1 shifted right by 5.
        case 1: for (std::uint32_t x = 0; x < width; ++x) put_index(o + 4 * x, (s[x / 8] >> (7 - x % 8)) & 1); break;
        case 4: for (std::uint32_t x = 0; x < width; ++x) put_index(o + 4 * x, (s[x / 2] >> ((x & 1) ? 0 : 4)) & 15); break;
        case 8: for (std::uint32_t x = 0; x < width; ++x) put_index(o + 4 * x, s[x]); break;
        case 24:
          for (std::uint32_t x = 0; x < width; ++x, o += 4) o[0] = s[3 * x], o[1] = s[3 * x + 1], o[2] = s[3 * x + 2], o[3] = 0;
          break;
        default:
          for (std::uint32_t x = 0; x < width; ++x, o += 4) {
            std::uint32_t v = h.bpp == 16 ? le16(s + 2 * x) : le32(s + 4 * x);
            // The masks are ordered R, G, B, A while the output is B, G, R, A, hence the crossed
            // indices.
            o[0] = ch[2].get(v);
            o[1] = ch[1].get(v);
            o[2] = ch[0].get(v);
            o[3] = ch[3].get(v);
          }
      }
    }
  }

  // Many 32-bit files leave the top byte 0, which would make the whole picture transparent, so a
  // single nonzero alpha is needed to keep the channel.
  bool any_alpha = false;
  if (alpha_channel)
    for (std::size_t i = 3; i < out.size() && !any_alpha; i += 4) any_alpha = out[i] != 0;
  if (alpha_channel && !any_alpha)
    for (std::size_t i = 3; i < out.size(); i += 4) out[i] = 0;
  return decoded(single_picture(file_format, any_alpha ? D3DFMT_A8R8G8B8 : D3DFMT_X8R8G8B8, width,
                                rows, std::move(out)));
}

}  // namespace

DecodeResult decode_bmp(Bytes file, const DecodeLimits& limits) {
  if (file.size() < 2 || file[0] != 'B' || file[1] != 'M') return not_this_format();
  // Past the signature, failures are refusals with a reason. The 4 extra bytes are the size field
  // that starts the bitmap header.
  if (file.size() < kFileHeaderBytes + 4) return refuse("bitmap file header cut off");
  std::uint32_t header_size = le32(file.data() + kFileHeaderBytes);
  if (!known_header_size(header_size))
    return refuse("bitmap header of " + std::to_string(header_size) + " bytes is not supported");
  return decode_bitmap(file, kFileHeaderBytes, le32(file.data() + 10), FileFormat::kBmp, limits);
}

std::optional<std::uint64_t> bmp_data_end(Bytes file) {
  if (file.size() < kFileHeaderBytes + 4 || file[0] != 'B' || file[1] != 'M') return std::nullopt;
  if (!known_header_size(le32(file.data() + kFileHeaderBytes))) return std::nullopt;
  return bitmap_data_end(file, kFileHeaderBytes, le32(file.data() + 10));
}

DecodeResult decode_dib(Bytes file, const DecodeLimits& limits) {
  if (file.size() < 16) return not_this_format();
  std::uint32_t header_size = le32(file.data());
  // The length test comes first because read_header reads all the fields of a header of this size.
  // Failures up to the call of decode_bitmap mean not this format; later ones are refusals.
  if (!known_header_size(header_size) || header_size > file.size()) return not_this_format();
  // With no magic number, only a header that reads sensibly counts as a DIB.
  if (!plausible(read_header(file.data(), header_size))) return not_this_format();
  return decode_bitmap(file, 0, 0, FileFormat::kDib, limits);
}

}  // namespace d3dx
