// From a decoded picture to the bytes of every level of a texture, without a device:
// choosing the texture's shape as the loaders' defaults do (each side rounded up to a
// power of two, the device's limits applied, a full mip chain) and filling its levels.
#pragma once

#include <vector>

#include "platform/d3d9/texture_layout.h"
#include "platform/d3dx/image.h"

namespace d3dx {

// What the device allows, read from its caps.
struct DeviceLimits {
  std::uint32_t max_width = 4096;
  std::uint32_t max_height = 4096;
  std::uint32_t max_aspect = 0;  // 0: any aspect ratio
  bool square_only = false;
  bool mipmap = true;
  bool cube_mipmap = true;
};

struct TextureShape {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t levels = 0;
  D3DFORMAT format = D3DFMT_UNKNOWN;
};

std::uint32_t next_power_of_two(std::uint32_t n);
using d3d9::full_chain_levels;

TextureShape plan_texture(const Image& image, const DeviceLimits& limits);
// Square on the larger side.
TextureShape plan_cube_texture(const Image& image, const DeviceLimits& limits);

// Formats to try for a picture, best first: its own, then the 32-bit ones.
std::vector<D3DFORMAT> format_preferences(D3DFORMAT stored);

// Levels 0..shape.levels-1 of one face in shape.format, tightly packed. Levels the file
// holds at the texture's size are taken as stored; the rest are 2x2 means of the level
// above. A picture of another size is resampled first.
std::vector<Surface> build_levels(const Image& image, std::uint32_t face, const TextureShape& shape);
// The same, written into the caller's memory: out[l] holds level l tightly packed (the
// texture's own locked levels, when their rows have no padding).
void build_levels_into(const Image& image, std::uint32_t face, const TextureShape& shape,
                       const std::vector<std::uint8_t*>& out);

}  // namespace d3dx
