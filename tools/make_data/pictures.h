// The generator's pictures, each a pure function of nothing: 8-bit B,G,R,A rows top
// first (the sky cube: six faces, +X, -X, +Y, -Y, +Z, -Z, each side x side).
#pragma once

#include <cstdint>
#include <vector>

namespace make_data {

using Pixels = std::vector<std::uint8_t>;

constexpr std::uint32_t kTileSide = 256;
constexpr std::uint32_t kLandscapeWidth = 640, kLandscapeHeight = 480;
constexpr std::uint32_t kSkyFaceSide = 256;

Pixels tile_picture();
Pixels landscape_picture();
std::vector<Pixels> sky_cube_faces();

}  // namespace make_data
