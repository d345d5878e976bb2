// PNG writing into memory with libpng; its errors jump back here and give an empty result.
#include <csetjmp>

#include <png.h>

#include "picture_writers/picture_writers.h"

namespace d3dx {
namespace {

void write_bytes(png_structp png, png_bytep data, png_size_t count) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + count);
}
// Memory needs no flushing, but a null function would make libpng use its own, which treats the io
// pointer as a FILE.
void flush(png_structp) {}

struct Encoder {
  png_structp png = nullptr;
  png_infop info = nullptr;
  std::vector<std::uint8_t> out;
  std::vector<std::uint8_t> row;

  ~Encoder() {
    // info is still null if its creation failed, while png must be destroyed all the same.
    if (png) png_destroy_write_struct(&png, info ? &info : nullptr);
  }

  bool run(const std::uint8_t* bgra, std::uint32_t width, std::uint32_t height, bool alpha) {
    png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png) return false;
    info = png_create_info_struct(png);
    if (!info) return false;
    // The jump buffer lives inside png, so it can be set only once png exists. The null handlers
    // given above select libpng's defaults, which jump here on an error.
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_write_fn(png, &out, write_bytes, flush);
    png_set_IHDR(png, info, width, height, 8, alpha ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    const std::uint32_t channels = alpha ? 4 : 3;
    row.resize(std::size_t(width) * channels);
    for (std::uint32_t y = 0; y < height; ++y) {
      const std::uint8_t* p = bgra + std::size_t(y) * width * 4;
      for (std::uint32_t x = 0; x < width; ++x) {
        // Swaps blue and red, as PNG stores R,G,B. The step between output pixels is 3 or 4 bytes,
        // while the source always has 4.
        row[channels * x] = p[4 * x + 2];
        row[channels * x + 1] = p[4 * x + 1];
        row[channels * x + 2] = p[4 * x];
        if (alpha) row[channels * x + 3] = p[4 * x + 3];
      }
      png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    return true;
  }
};

}  // namespace

std::vector<std::uint8_t> write_png(const std::uint8_t* bgra, std::uint32_t width, std::uint32_t height,
                                    bool alpha) {
  Encoder e;
  if (!e.run(bgra, width, height, alpha)) return {};
  // A member of a local is not moved implicitly, so without std::move the whole file would be
  // copied.
  return std::move(e.out);
}

}  // namespace d3dx
