// TGA pictures: colour-mapped (1), true-colour (2) and grey (3) pictures, each raw or
// run-length encoded (9, 10, 11); 8-bit indices into a 15/16/24/32-bit colour map, 15/16/24/32-bit
// colour, 8-bit grey (L8) or 16-bit grey with alpha. The descriptor's bits 4 and 5 give the
// origin's corner. 32-bit pixels carry alpha, used (A8R8G8B8) when some value is not 0.
// The format has no magic number, so a header whose fixed fields are not all sensible
// means "not a TGA", and the detector tries it after every format that has one.
#include <cstring>

#include "platform/d3d9/texel_format_table.h"
#include "platform/d3dx/byte_order.h"
#include "platform/d3dx/decoders.h"

namespace d3dx {
namespace {

constexpr std::size_t kHeaderBytes = 18;

struct Header {
  std::uint32_t id_length, map_type, type, map_first, map_length, map_bits, width, height, bits, descriptor;
};

Header read_header(const std::uint8_t* p) {
  return {p[0], p[1], p[2], le16(p + 3), le16(p + 5), p[7], le16(p + 12), le16(p + 14), p[16], p[17]};
}

bool sensible(const Header& h) {
  const std::uint32_t base = h.type & 7;
  if (h.map_type > 1 || (h.type != base && h.type != base + 8) || base < 1 || base > 3) return false;
  if (base == 1) return h.map_type == 1 && (h.bits == 8 || h.bits == 16) &&
                        (h.map_bits == 15 || h.map_bits == 16 || h.map_bits == 24 || h.map_bits == 32);
  if (base == 2) return h.bits == 15 || h.bits == 16 || h.bits == 24 || h.bits == 32;
  return h.bits == 8 || h.bits == 16;
}

// B,G,R,A of one stored colour of `bits` bits.
void colour(const std::uint8_t* p, std::uint32_t bits, std::uint8_t* o) {
  if (bits == 15 || bits == 16) {
    // Five bits a channel, laid out as X1R5G5B5; the top bit is not read as alpha.
    std::uint32_t texel = d3d9::decode_texel(*d3d9::find_texel_format(D3DFMT_X1R5G5B5), le16(p));
    put_le32(o, texel & 0x00FFFFFFu);
    return;
  }
  o[0] = p[0];
  o[1] = p[1];
  o[2] = p[2];
  o[3] = bits == 32 ? p[3] : 0;
}

// Where the parts lie, from the header: what decoding and the data's end share.
struct Layout {
  Header h;
  std::size_t map_at = 0, pixels_at = 0;
  std::uint32_t pixel_bytes = 0;
  std::size_t count = 0;  // pixels
};

// The layout, or why the file is not a TGA this decoder takes (a status that is not ok).
DecodeResult read_layout(Bytes file, const DecodeLimits& limits, Layout* out) {
  if (file.size() < kHeaderBytes) return not_this_format();
  const Header h = read_header(file.data());
  if (!sensible(h)) return not_this_format();
  if (std::string problem = picture_size_problem(h.width, h.height, 4, limits); !problem.empty()) return refuse(problem);
  const std::size_t map_at = kHeaderBytes + h.id_length;
  if (map_at > file.size()) return refuse("TGA image identification runs past the end of the file");
  const std::size_t map_bytes = h.map_type == 1 ? std::size_t(h.map_length) * ((h.map_bits + 7) / 8) : 0;
  if (map_at + map_bytes > file.size()) return refuse("TGA colour map runs past the end of the file");
  *out = {h, map_at, map_at + map_bytes, (h.bits + 7) / 8, std::size_t(h.width) * h.height};
  return decoded({});
}

// Walks the run-length packets of the picture's pixels from *at, unpacking them into `raw`
// when given; *at ends past the last packet. Empty, or why the packets are broken.
std::string walk_runs(Bytes file, const Layout& l, std::size_t* at, std::uint8_t* raw) {
  std::size_t filled = 0;
  while (filled < l.count) {
    if (*at >= file.size()) return "TGA run-length data cut off";
    const std::uint32_t packet = file[(*at)++];
    const std::size_t n = (packet & 127) + 1;
    if (n > l.count - filled) return "TGA run-length packet runs past the picture";
    const std::size_t bytes = (packet & 128) ? l.pixel_bytes : n * l.pixel_bytes;
    if (bytes > file.size() - *at) return "TGA run-length data cut off";
    if (raw)
      for (std::size_t i = 0; i < n; ++i)
        std::memcpy(&raw[(filled + i) * l.pixel_bytes], file.data() + *at + ((packet & 128) ? 0 : i * l.pixel_bytes),
                    l.pixel_bytes);
    *at += bytes;
    filled += n;
  }
  return {};
}

}  // namespace

std::optional<std::uint64_t> tga_data_end(Bytes file) {
  Layout l;
  if (!read_layout(file, {}, &l).ok()) return std::nullopt;
  if (l.h.type <= 8) return l.pixels_at + std::uint64_t(l.count) * l.pixel_bytes;
  std::size_t at = l.pixels_at;
  if (!walk_runs(file, l, &at, nullptr).empty()) return std::nullopt;
  return at;
}

DecodeResult decode_tga(Bytes file, const DecodeLimits& limits) {
  Layout l;
  if (DecodeResult r = read_layout(file, limits, &l); !r.ok()) return r;
  const Header& h = l.h;
  const std::uint32_t base = h.type & 7;
  const bool rle = h.type > 8;
  const std::uint32_t map_entry_bytes = (h.map_bits + 7) / 8;
  std::vector<std::uint8_t> map;  // B,G,R,A per entry
  if (base == 1) {
    map.resize(std::size_t(h.map_length) * 4);
    for (std::uint32_t i = 0; i < h.map_length; ++i)
      colour(file.data() + l.map_at + i * map_entry_bytes, h.map_bits, &map[4 * i]);
  }
  const std::uint32_t pixel_bytes = l.pixel_bytes;
  const std::size_t count = l.count;

  // The stored pixels, unpacked from runs if need be, in file order.
  std::vector<std::uint8_t> raw;
  const std::uint8_t* stored;
  if (!rle) {
    if (count * pixel_bytes > file.size() - l.pixels_at) return refuse("TGA pixel data cut off");
    stored = file.data() + l.pixels_at;
  } else {
    raw.resize(count * pixel_bytes);
    std::size_t at = l.pixels_at;
    if (std::string problem = walk_runs(file, l, &at, raw.data()); !problem.empty()) return refuse(problem);
    stored = raw.data();
  }

  const bool grey = base == 3 && h.bits == 8;
  const bool top_first = h.descriptor & 0x20, right_first = h.descriptor & 0x10;
  std::vector<std::uint8_t> out(count * (grey ? 1 : 4));
  bool alpha_channel = (base == 2 && h.bits == 32) || (base == 1 && h.map_bits == 32) || (base == 3 && h.bits == 16);
  for (std::uint32_t r = 0; r < h.height; ++r) {
    const std::uint32_t y = top_first ? r : h.height - 1 - r;
    for (std::uint32_t c = 0; c < h.width; ++c) {
      const std::uint32_t x = right_first ? h.width - 1 - c : c;
      const std::uint8_t* p = stored + (std::size_t(r) * h.width + c) * pixel_bytes;
      const std::size_t i = std::size_t(y) * h.width + x;
      if (grey) {
        out[i] = p[0];
        continue;
      }
      std::uint8_t* o = &out[4 * i];
      if (base == 1) {
        std::uint32_t index = (h.bits == 16 ? le16(p) : p[0]);
        if (index < h.map_first || index - h.map_first >= h.map_length) {
          std::memset(o, 0, 4);  // an index outside the map reads as black
        } else {
          std::memcpy(o, &map[4 * (index - h.map_first)], 4);
        }
      } else if (base == 3) {
        o[0] = o[1] = o[2] = p[0];
        o[3] = p[1];
      } else {
        colour(p, h.bits, o);
      }
    }
  }
  if (grey) return decoded(single_picture(FileFormat::kTga, D3DFMT_L8, h.width, h.height, std::move(out)));
  bool any_alpha = false;
  if (alpha_channel)
    for (std::size_t i = 3; i < out.size() && !any_alpha; i += 4) any_alpha = out[i] != 0;
  if (!any_alpha)
    for (std::size_t i = 3; i < out.size(); i += 4) out[i] = 0;
  return decoded(single_picture(FileFormat::kTga, any_alpha ? D3DFMT_A8R8G8B8 : D3DFMT_X8R8G8B8, h.width, h.height,
                                std::move(out)));
}

}  // namespace d3dx
