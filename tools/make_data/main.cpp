// make_data: writes the three pictures that a run reads from data/. Deterministic; after a
// change here, regenerate and commit the outputs with
//   cmake --build build/release --target make_data && build/release/tools/make_data/make_data data
#include <cstdio>
#include <string>

#include "pictures.h"
#include "picture_writers/picture_writers.h"
#include "platform/d3dx/pixel_format.h"
#include "platform/d3dx/resampler.h"
#include "platform/d3dx/texture_builder.h"

namespace {

bool write(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = !bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

// The cube map in DXT1: every face with its full chain of 2x2 means, so the file holds all
// it needs and stays small.
std::vector<std::uint8_t> sky_dds() {
  using namespace d3dx;
  const std::uint32_t side = make_data::kSkyFaceSide;
  Image image;
  image.file_format = FileFormat::kDds;
  image.format = D3DFMT_DXT1;
  image.width = image.height = side;
  image.cube = true;
  image.faces = 6;
  image.levels = full_chain_levels(side, side);
  for (make_data::Pixels level : make_data::sky_cube_faces()) {
    std::uint32_t s = side;
    for (std::uint32_t l = 0; l < image.levels; ++l) {
      Surface surface{s, s, std::vector<std::uint8_t>(surface_bytes(D3DFMT_DXT1, s, s))};
      from_bgra8(D3DFMT_DXT1, level.data(), s, s, surface.bytes.data());
      image.surfaces.push_back(std::move(surface));
      if (s > 1) {
        make_data::Pixels next(std::size_t(s / 2) * (s / 2) * 4);
        halve_bgra8(level.data(), s, s, next.data());
        level = std::move(next);
        s /= 2;
      }
    }
  }
  return write_dds(image);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_data DATA_DIR\n");
    return 2;
  }
  const std::string dir = argv[1];
  const make_data::Pixels tile = make_data::tile_picture();
  const make_data::Pixels landscape = make_data::landscape_picture();
  const bool ok =
      write(dir + "/image.bmp", d3dx::write_bmp(tile.data(), make_data::kTileSide, make_data::kTileSide, {})) &&
      write(dir + "/background.jpg", d3dx::write_jpeg(landscape.data(), make_data::kLandscapeWidth,
                                                      make_data::kLandscapeHeight, false, 90)) &&
      write(dir + "/INCloudsCubemap.dds", sky_dds());
  if (!ok) {
    std::fprintf(stderr, "error: cannot write the pictures into %s\n", dir.c_str());
    return 1;
  }
  return 0;
}
