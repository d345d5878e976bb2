// The layer's shared types: a decoded picture file as plain data, the limits every decoder
// enforces, and the three-way answer a decoder gives (not mine / refused / decoded).
// Stages include this header, never each other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/d3d9/d3d9.h"

namespace d3dx {

using Bytes = std::span<const std::uint8_t>;

// Numbered as the kit's image file format enumeration numbers them.
enum class FileFormat { kBmp = 0, kJpg = 1, kTga = 2, kPng = 3, kDds = 4, kPpm = 5, kDib = 6, kHdr = 7, kPfm = 8 };
const char* file_format_name(FileFormat format);

// One mip level of one face. Rows run top to bottom and are tightly packed; for block
// compressed formats a "row" is a row of 4x4 blocks.
struct Surface {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> bytes;
};

struct Image {
  FileFormat file_format = FileFormat::kBmp;
  D3DFORMAT format = D3DFMT_UNKNOWN;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool cube = false;            // the file is a cube map (it may still lack faces)
  std::uint32_t faces = 1;      // faces stored; a complete cube map has 6
  std::uint32_t levels = 1;     // mip levels stored per face
  std::vector<Surface> surfaces;  // face-major: surfaces[face * levels + level]

  const Surface& surface(std::uint32_t face, std::uint32_t level) const {
    return surfaces[face * levels + level];
  }
  std::string dump() const;
};

// A decoded picture may not pass either bound; both are checked before allocating.
// The fuzzers lower them so that a hostile header costs little time.
struct DecodeLimits {
  std::uint32_t max_side = 16384;
  std::uint64_t max_bytes = std::uint64_t(256) << 20;
  // No format stores a picture within max_bytes in more than twice its decoded bytes
  // (the worst, run-length BMP, takes two bytes a pixel that decodes to four), so a
  // larger file is refused before it is read.
  std::uint64_t max_file_bytes = 2 * max_bytes;
};

enum class DecodeStatus {
  kNotThisFormat,  // the bytes do not look like this format; the next decoder is tried
  kRefused,        // they do, but are broken, hostile or unsupported; reason says why
  kDecoded,
};

struct DecodeResult {
  DecodeStatus status = DecodeStatus::kNotThisFormat;
  Image image;
  std::string reason;

  bool ok() const { return status == DecodeStatus::kDecoded; }
};

inline DecodeResult not_this_format() { return {}; }
inline DecodeResult refuse(std::string reason) {
  DecodeResult r;
  r.status = DecodeStatus::kRefused;
  r.reason = std::move(reason);
  return r;
}
DecodeResult decoded(Image image);

// True when a width x height picture of bytes_per_pixel fits the limits; the product is
// formed in 64 bits after each side is bounded, so it cannot overflow.
bool picture_fits(std::uint64_t width, std::uint64_t height, std::uint64_t bytes_per_pixel,
                  const DecodeLimits& limits);
// The same test with the refusal text; empty when the picture fits.
std::string picture_size_problem(std::uint64_t width, std::uint64_t height,
                                 std::uint64_t bytes_per_pixel, const DecodeLimits& limits);

// A picture of one face and one level in a 32-bit or 8-bit format, rows top first.
Image single_picture(FileFormat file_format, D3DFORMAT format, std::uint32_t width,
                     std::uint32_t height, std::vector<std::uint8_t> bytes);

}  // namespace d3dx
