// TGA and Radiance HDR through stb_image. HDR has a magic line; TGA has none, so it is
// taken only when stb's own header test accepts it and the detector has already tried
// every format with a signature. Sizes pass our limits before stb allocates. TGA with
// alpha gives A8R8G8B8, without X8R8G8B8; HDR is tone-mapped by stb to 8 bits (X8R8G8B8).
#include <cstring>

#include "platform/d3dx/decoders.h"
#include "platform/d3dx/stb_libs.h"

namespace d3dx {
namespace {

DecodeResult decode_with_stb(Bytes file, FileFormat format, const DecodeLimits& limits) {
  if (file.size() > std::size_t(1) << 30) return refuse("file too large");
  const int length = static_cast<int>(file.size());
  int width = 0, height = 0, channels = 0;
  if (!stbi_info_from_memory(file.data(), length, &width, &height, &channels))
    return refuse(std::string(file_format_name(format)) + ": " + stbi_failure_reason());
  if (std::string problem = picture_size_problem(std::uint64_t(width), std::uint64_t(height), 4, limits); !problem.empty())
    return refuse(problem);
  int w = 0, h = 0, n = 0;
  stbi_uc* rgba = stbi_load_from_memory(file.data(), length, &w, &h, &n, 4);
  if (!rgba) return refuse(std::string(file_format_name(format)) + ": " + stbi_failure_reason());
  if (w != width || h != height) {
    stbi_image_free(rgba);
    return refuse("picture size changed while decoding");
  }
  const bool alpha = format == FileFormat::kTga && (n == 2 || n == 4);
  std::vector<std::uint8_t> out(std::size_t(w) * h * 4);
  for (std::size_t i = 0; i < out.size(); i += 4) {
    out[i] = rgba[i + 2];
    out[i + 1] = rgba[i + 1];
    out[i + 2] = rgba[i];
    out[i + 3] = alpha ? rgba[i + 3] : 0;
  }
  stbi_image_free(rgba);
  return decoded(single_picture(format, alpha ? D3DFMT_A8R8G8B8 : D3DFMT_X8R8G8B8, std::uint32_t(w),
                                std::uint32_t(h), std::move(out)));
}

bool starts_with(Bytes file, const char* text) {
  std::size_t n = std::strlen(text);
  return file.size() >= n && std::memcmp(file.data(), text, n) == 0;
}

// The fixed fields of a TGA header that stb's test also checks, so random bytes are
// "not a TGA" rather than a refused one.
bool looks_like_tga(Bytes file) {
  if (file.size() < 18) return false;
  std::uint8_t colour_map = file[1], type = file[2];
  if (colour_map > 1) return false;
  if (!(type == 1 || type == 2 || type == 3 || type == 9 || type == 10 || type == 11)) return false;
  std::uint8_t bits = file[16];
  if (colour_map == 1 && type != 1 && type != 9) return false;
  if (colour_map == 0 && (type == 1 || type == 9)) return false;
  return bits == 8 || bits == 15 || bits == 16 || bits == 24 || bits == 32;
}

}  // namespace

DecodeResult decode_hdr(Bytes file, const DecodeLimits& limits) {
  if (!starts_with(file, "#?RADIANCE\n") && !starts_with(file, "#?RGBE\n")) return not_this_format();
  return decode_with_stb(file, FileFormat::kHdr, limits);
}

DecodeResult decode_tga(Bytes file, const DecodeLimits& limits) {
  if (!looks_like_tga(file)) return not_this_format();
  return decode_with_stb(file, FileFormat::kTga, limits);
}

}  // namespace d3dx
