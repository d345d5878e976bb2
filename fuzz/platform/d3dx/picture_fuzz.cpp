// Feeds arbitrary bytes to one decoder (FUZZ_DECODER), then, for a decoded picture, decodes
// it again from the bytes up to where its data ends, and builds its texture levels as the
// loaders would. The limits are lowered so that a header
// claiming a huge picture costs milliseconds, not seconds; every check still runs.
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>

#include "platform/d3dx/decoders.h"
#include "platform/d3dx/pixel_format.h"
#include "platform/d3dx/texture_builder.h"

namespace {

// Kept in release builds, where the fuzzers run.
void require(bool holds) {
  if (!holds) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A block of exactly the input's size, so any read past it is caught.
  std::unique_ptr<std::uint8_t[]> copy(new std::uint8_t[size ? size : 1]);
  if (size) std::memcpy(copy.get(), data, size);
  const d3dx::DecodeLimits limits{.max_side = 4096, .max_bytes = std::uint64_t(4) << 20};
  d3dx::DecodeResult r = d3dx::FUZZ_DECODER(d3dx::Bytes(copy.get(), size), limits);
  if (!r.ok()) {
    require(r.status == d3dx::DecodeStatus::kNotThisFormat || !r.reason.empty());
    return 0;
  }
  const d3dx::Image& image = r.image;
  require(image.surfaces.size() == std::size_t(image.faces) * image.levels);
  // Where the reader would stop: the bytes up to there decode as the whole input does.
  if (const std::optional<std::uint64_t> end = d3dx::picture_data_end(d3dx::Bytes(copy.get(), size)); end && *end < size) {
    const d3dx::DecodeResult cut = d3dx::FUZZ_DECODER(d3dx::Bytes(copy.get(), std::size_t(*end)), limits);
    require(cut.ok() && cut.image.format == image.format && cut.image.surfaces.size() == image.surfaces.size());
    for (std::size_t i = 0; i < image.surfaces.size(); ++i) require(cut.image.surfaces[i].bytes == image.surfaces[i].bytes);
  }
  for (const d3dx::Surface& s : image.surfaces)
    require(s.bytes.size() == d3dx::surface_bytes(image.format, s.width, s.height));
  d3dx::TextureShape shape = d3dx::plan_texture(image, {.max_width = 256, .max_height = 256});
  for (D3DFORMAT format : {image.format, D3DFMT_A8R8G8B8}) {
    shape.format = format;
    std::vector<d3dx::Surface> levels = d3dx::build_levels(image, 0, shape);
    require(levels.size() == shape.levels);
  }
  return 0;
}
