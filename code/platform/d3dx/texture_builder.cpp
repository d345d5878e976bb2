// Shape planning and level building; see texture_builder.h. All filtering runs on 8-bit
// B,G,R,A, whatever the stored and the texture formats are.
#include "platform/d3dx/texture_builder.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "platform/d3dx/pixel_format.h"
#include "platform/d3dx/resampler.h"

namespace d3dx {
namespace {

std::uint32_t floor_power_of_two(std::uint32_t n) { return n ? std::bit_floor(n) : 1; }

void apply_limits(std::uint32_t& w, std::uint32_t& h, const DeviceLimits& limits) {
  w = std::min(w, floor_power_of_two(limits.max_width));
  h = std::min(h, floor_power_of_two(limits.max_height));
  if (limits.square_only) w = h = std::min(std::max(w, h), std::min(floor_power_of_two(limits.max_width), floor_power_of_two(limits.max_height)));
  if (limits.max_aspect) {
    while (w / h > limits.max_aspect) w /= 2;
    while (h / w > limits.max_aspect) h /= 2;
  }
}

bool is_bgra32(D3DFORMAT format) {
  const d3d9::TexelFormatRow* row = d3d9::find_texel_format(format);
  return row && d3d9::stored_as_argb(*row);
}

// A level resampled from `from` into a 32-bit `to`: opaque pictures carry X = 0 in the
// working form of an X8R8G8B8 source but 255 in every other, so only a change of kind
// needs a pass.
void fix_x_channel(D3DFORMAT from, D3DFORMAT to, std::uint8_t* level, std::size_t size) {
  if (to == D3DFMT_X8R8G8B8 && from != D3DFMT_X8R8G8B8)
    for (std::size_t i = 3; i < size; i += 4) level[i] = 0;
  if (to == D3DFMT_A8R8G8B8 && from == D3DFMT_X8R8G8B8)
    for (std::size_t i = 3; i < size; i += 4) level[i] = 255;
}

std::vector<std::uint8_t> decode(const Image& image, const Surface& s) {
  std::vector<std::uint8_t> bgra(std::size_t(s.width) * s.height * 4);
  to_bgra8(image.format, s.bytes.data(), s.width, s.height, bgra.data());
  return bgra;
}

}  // namespace

std::uint32_t next_power_of_two(std::uint32_t n) { return n <= 1 ? 1 : std::bit_ceil(n); }

TextureShape plan_texture(const Image& image, const DeviceLimits& limits) {
  TextureShape s;
  s.width = next_power_of_two(image.width);
  s.height = next_power_of_two(image.height);
  apply_limits(s.width, s.height, limits);
  s.levels = limits.mipmap ? full_chain_levels(s.width, s.height) : 1;
  s.format = image.format;
  return s;
}

TextureShape plan_cube_texture(const Image& image, const DeviceLimits& limits) {
  TextureShape s;
  std::uint32_t side = next_power_of_two(std::max(image.width, image.height));
  side = std::min({side, floor_power_of_two(limits.max_width), floor_power_of_two(limits.max_height)});
  s.width = s.height = side;
  s.levels = limits.cube_mipmap ? full_chain_levels(side, side) : 1;
  s.format = image.format;
  return s;
}

std::vector<D3DFORMAT> format_preferences(D3DFORMAT stored) {
  std::vector<D3DFORMAT> order = {stored};
  D3DFORMAT wide = has_alpha(stored) ? D3DFMT_A8R8G8B8 : D3DFMT_X8R8G8B8;
  for (D3DFORMAT f : {wide, D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8})
    if (std::find(order.begin(), order.end(), f) == order.end()) order.push_back(f);
  return order;
}

void build_levels_into(const Image& image, std::uint32_t face, const TextureShape& shape,
                       const std::vector<std::uint8_t*>& out) {
  // The stored level, if any, whose size is the texture's (a file larger than the device
  // allows starts further down its own chain).
  std::uint32_t first = image.levels;
  for (std::uint32_t l = 0; l < image.levels; ++l) {
    const Surface& s = image.surface(face, l);
    if (s.width == shape.width && s.height == shape.height) {
      first = l;
      break;
    }
  }
  // 32-bit B,G,R,A textures are their own working form: resampled and halved in place,
  // with no conversion on either side. The X byte of an opaque picture stays 0 throughout.
  const bool in_place = is_bgra32(shape.format);
  auto level_bytes = [&](std::uint32_t l) {
    return std::size_t(surface_bytes(shape.format, std::max(1u, shape.width >> l), std::max(1u, shape.height >> l)));
  };
  std::vector<std::uint8_t> bgra;  // the last level made, as B,G,R,A, when not in place
  std::uint32_t w = shape.width, h = shape.height, made = 0;
  if (first == image.levels) {
    const Surface& top = image.surface(face, 0);
    std::vector<std::uint8_t> converted;
    const std::uint8_t* source = top.bytes.data();
    if (!is_bgra32(image.format)) {
      converted = decode(image, top);
      source = converted.data();
    }
    if (in_place) {
      resample_bgra8(source, top.width, top.height, out[0], w, h);
      fix_x_channel(image.format, shape.format, out[0], level_bytes(0));
    } else {
      bgra.resize(std::size_t(w) * h * 4);
      resample_bgra8(source, top.width, top.height, bgra.data(), w, h);
      from_bgra8(shape.format, bgra.data(), w, h, out[0]);
    }
    made = 1;
  } else {
    for (std::uint32_t l = first; l < image.levels && made < shape.levels; ++l, ++made) {
      const Surface& s = image.surface(face, l);
      if (shape.format == image.format) {
        std::memcpy(out[made], s.bytes.data(), s.bytes.size());
      } else {
        from_bgra8(shape.format, decode(image, s).data(), s.width, s.height, out[made]);
      }
    }
    const Surface& last = image.surface(face, first + made - 1);
    w = last.width;
    h = last.height;
    if (made < shape.levels && !in_place) bgra = decode(image, last);
  }
  for (; made < shape.levels; ++made) {
    const std::uint32_t nw = std::max(1u, w / 2), nh = std::max(1u, h / 2);
    if (in_place) {
      halve_bgra8(out[made - 1], w, h, out[made]);
    } else {
      std::vector<std::uint8_t> next(std::size_t(nw) * nh * 4);
      halve_bgra8(bgra.data(), w, h, next.data());
      bgra = std::move(next);
      from_bgra8(shape.format, bgra.data(), nw, nh, out[made]);
    }
    w = nw;
    h = nh;
  }
}

std::vector<Surface> build_levels(const Image& image, std::uint32_t face, const TextureShape& shape) {
  std::vector<Surface> levels(shape.levels);
  std::vector<std::uint8_t*> out(shape.levels);
  for (std::uint32_t l = 0; l < shape.levels; ++l) {
    Surface& s = levels[l];
    s.width = std::max(1u, shape.width >> l);
    s.height = std::max(1u, shape.height >> l);
    s.bytes.resize(surface_bytes(shape.format, s.width, s.height));
    out[l] = s.bytes.data();
  }
  build_levels_into(image, face, shape, out);
  return levels;
}

}  // namespace d3dx
