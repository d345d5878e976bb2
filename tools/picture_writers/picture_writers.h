// Writers of the formats the loaders read, for the data generator, the tests (which build
// every variant of a format from the same picture) and the companion tool's PNG output.
// Each returns the whole file's bytes, or nothing when the picture cannot be written.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "platform/d3dx/image.h"

namespace d3dx {

enum class BmpHeader { kCore = 12, kInfo = 40, kV4 = 108, kV5 = 124 };
enum class BmpCompression { kRgb = 0, kRle8 = 1, kRle4 = 2, kBitfields = 3 };

struct BmpLayout {
  std::uint32_t bits = 24;
  BmpHeader header = BmpHeader::kInfo;
  BmpCompression compression = BmpCompression::kRgb;
  bool top_down = false;
  bool file_header = true;  // false: a bare DIB
  std::array<std::uint32_t, 4> masks{};  // R, G, B, A for bit fields and the V4/V5 header
};

// 16, 24 or 32 bits from B,G,R,A pixels, rows top first.
std::vector<std::uint8_t> write_bmp(const std::uint8_t* bgra, std::uint32_t width, std::uint32_t height,
                                    const BmpLayout& layout);
// 1, 4 or 8 bits (or RLE8/RLE4) from palette indices; palette entries are 0x00RRGGBB.
std::vector<std::uint8_t> write_indexed_bmp(const std::uint8_t* indices, std::uint32_t width,
                                            std::uint32_t height, const std::vector<std::uint32_t>& palette,
                                            const BmpLayout& layout);

struct DdsLayout {
  bool dx10_header = false;
  std::uint32_t cube_face_bits = 0;  // cube maps with fewer faces: which ones (0: all six)
};

// Every surface of the image in its format, faces and levels as the image holds them.
std::vector<std::uint8_t> write_dds(const Image& image, const DdsLayout& layout = {});

// Baseline JPEG: one component from L8 pixels, or three from B,G,R,A ones.
std::vector<std::uint8_t> write_jpeg(const std::uint8_t* pixels, std::uint32_t width, std::uint32_t height,
                                     bool grey, int quality);

// 8-bit RGB (alpha dropped) or RGBA PNG from B,G,R,A pixels.
std::vector<std::uint8_t> write_png(const std::uint8_t* bgra, std::uint32_t width, std::uint32_t height,
                                    bool alpha);

}  // namespace d3dx
