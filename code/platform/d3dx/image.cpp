// Helpers over the shared types: names, dumps and the size limit test.
#include "platform/d3dx/image.h"

#include <cstdio>

#include "platform/d3dx/pixel_format.h"

namespace d3dx {

// Holds the small steps that picture decoders share. A decoder passes its dimensions to
// picture_size_problem before allocating, then wraps its finished pixels with single_picture and
// decoded. The name and dump functions only produce readable text.
const char* file_format_name(FileFormat format) {
  switch (format) {
    case FileFormat::kBmp: return "BMP";
    case FileFormat::kJpg: return "JPG";
    case FileFormat::kTga: return "TGA";
    case FileFormat::kPng: return "PNG";
    case FileFormat::kDds: return "DDS";
    case FileFormat::kPpm: return "PPM";
    case FileFormat::kDib: return "DIB";
    case FileFormat::kHdr: return "HDR";
    case FileFormat::kPfm: return "PFM";
  }
  return "?";
}

// snprintf cuts the text at the buffer's size instead of overrunning it. The end of a line may
// read "256x256 faces=6 cube levels=9".
std::string Image::dump() const {
  char line[160];
  std::snprintf(line, sizeof line, "%s %s %ux%u faces=%u%s levels=%u", file_format_name(file_format),
                format_name(format), width, height, faces, cube ? " cube" : "", levels);
  return line;
}

DecodeResult decoded(Image image) {
  DecodeResult r;
  r.status = DecodeStatus::kDecoded;
  r.image = std::move(image);
  return r;
}

// Returns an empty string when the picture is acceptable, otherwise the reason to show. Sides
// equal to max_side and sizes equal to max_bytes still pass.
std::string picture_size_problem(std::uint64_t width, std::uint64_t height,
                                 std::uint64_t bytes_per_pixel, const DecodeLimits& limits) {
  char text[120];
  if (width == 0 || height == 0) return "picture has no pixels";
  if (width > limits.max_side || height > limits.max_side) {
    std::snprintf(text, sizeof text, "picture of %llux%llu passes the limit of %u per side",
                  static_cast<unsigned long long>(width), static_cast<unsigned long long>(height),
                  limits.max_side);
    return text;
  }
  // Comes after the side test, so the product is formed only from sides within max_side.
  if (width * height * bytes_per_pixel > limits.max_bytes) {
    std::snprintf(text, sizeof text, "picture of %llux%llu needs more than %llu MiB",
                  static_cast<unsigned long long>(width), static_cast<unsigned long long>(height),
                  static_cast<unsigned long long>(limits.max_bytes >> 20));
    // The limit is shown in whole MiB, rounded down: 1572864 bytes print as 1.
    return text;
  }
  return {};
}

bool picture_fits(std::uint64_t width, std::uint64_t height, std::uint64_t bytes_per_pixel,
                  const DecodeLimits& limits) {
  return picture_size_problem(width, height, bytes_per_pixel, limits).empty();
}

// Sets neither cube, faces nor levels, which keep Image's defaults. The caller must supply bytes
// that match format and size, as nothing is checked here; the buffer is moved, not copied, into
// the surface.
Image single_picture(FileFormat file_format, D3DFORMAT format, std::uint32_t width,
                     std::uint32_t height, std::vector<std::uint8_t> bytes) {
  Image image;
  image.file_format = file_format;
  image.format = format;
  image.width = width;
  image.height = height;
  image.surfaces.push_back(Surface{width, height, std::move(bytes)});
  return image;
}

}  // namespace d3dx
