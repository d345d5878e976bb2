// PNG through libpng, with its setjmp error handling and a reader over the file's bytes
// that raises a library error instead of reading past them. Palettes, low bit depths and
// transparency are expanded and 16-bit samples scaled to the nearest 8-bit code (v / 65535,
// the rule of the device's format table; libpng's scaling gives exactly that, its
// stripping keeps the high byte): grey gives L8, grey with alpha
// and colour with alpha give A8R8G8B8, colour gives X8R8G8B8.
#include <csetjmp>
#include <cstring>

#include <png.h>

#include "platform/d3dx/decoders.h"

namespace d3dx {
namespace {

// The read position libpng draws from. The library holds a pointer to it, so it must outlive the
// reading done in Decoder::run.
struct Reader {
  Bytes file;
  std::size_t at = 0;
};

void read_bytes(png_structp png, png_bytep out, png_size_t count) {
  auto* r = static_cast<Reader*>(png_get_io_ptr(png));
  // The position never passes the file's size, so the subtraction cannot wrap. png_error does not
  // return, so the copy is reached only when enough bytes remain.
  if (count > r->file.size() - r->at) png_error(png, "file cut off");
  std::memcpy(out, r->file.data() + r->at, count);
  r->at += count;
}

// Stores the text in Decoder::problem, registered as the error pointer, before jumping back to the
// setjmp in run; libpng requires that this handler not return.
void on_error(png_structp png, png_const_charp message) {
  auto* problem = static_cast<std::string*>(png_get_error_ptr(png));
  *problem = std::string("PNG: ") + message;
  png_longjmp(png, 1);
}

// Warnings are dropped and decoding carries on.
void on_warning(png_structp, png_const_charp) {}

struct Decoder {
  png_structp png = nullptr;
  png_infop info = nullptr;
  std::string problem;
  std::vector<std::uint8_t> pixels;
  std::vector<png_bytep> rows;
  std::uint32_t width = 0, height = 0;
  D3DFORMAT format = D3DFMT_UNKNOWN;

  ~Decoder() {
    if (png) png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
  }

  bool run(Reader& reader, const DecodeLimits& limits) {
    png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &problem, on_error, on_warning);
    if (!png) return (problem = "PNG reader could not be made", false);
    info = png_create_info_struct(png);
    if (!info) return (problem = "PNG reader could not be made", false);
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_read_fn(png, &reader, read_bytes);
    png_set_user_limits(png, limits.max_side, limits.max_side);
    png_set_chunk_malloc_max(png, limits.max_bytes);
    png_read_info(png, info);
    width = png_get_image_width(png, info);
    height = png_get_image_height(png, info);
    int colour = png_get_color_type(png, info);
    bool alpha = (colour & PNG_COLOR_MASK_ALPHA) || png_get_valid(png, info, PNG_INFO_tRNS);
    bool grey = !(colour & PNG_COLOR_MASK_COLOR) && !alpha;
    std::uint32_t bpp = grey ? 1 : 4;
    problem = picture_size_problem(width, height, bpp, limits);
    if (!problem.empty()) return false;

    png_set_expand(png);
    png_set_scale_16(png);
    if (!grey) {
      png_set_gray_to_rgb(png);
      png_set_bgr(png);
      if (!alpha) png_set_filler(png, 0, PNG_FILLER_AFTER);
    }
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != std::size_t(width) * bpp)
      return (problem = "PNG row layout is not the expected one", false);
    format = grey ? D3DFMT_L8 : alpha ? D3DFMT_A8R8G8B8 : D3DFMT_X8R8G8B8;
    pixels.resize(std::size_t(width) * height * bpp);
    rows.resize(height);
    for (std::uint32_t y = 0; y < height; ++y) rows[y] = pixels.data() + std::size_t(y) * width * bpp;
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    return true;
  }
};

}  // namespace

std::optional<std::uint64_t> png_data_end(Bytes file) {
  if (file.size() < 8 || png_sig_cmp(file.data(), 0, 8) != 0) return std::nullopt;
  // Chunks of length, type, data and CRC, IEND last.
  std::uint64_t at = 8;
  while (at + 8 <= file.size()) {
    const std::uint32_t length = png_get_uint_32(file.data() + at);
    if (length > 0x7FFFFFFFu) return std::nullopt;  // no valid chunk is so long: the decoder says so
    const std::uint64_t next = at + 12 + length;
    if (std::memcmp(file.data() + at + 4, "IEND", 4) == 0) return next;
    at = next;
  }
  return std::nullopt;
}

DecodeResult decode_png(Bytes file, const DecodeLimits& limits) {
  if (file.size() < 8 || png_sig_cmp(file.data(), 0, 8) != 0) return not_this_format();
  Reader reader{file};
  Decoder d;
  if (!d.run(reader, limits)) return refuse(d.problem);
  return decoded(single_picture(FileFormat::kPng, d.format, d.width, d.height, std::move(d.pixels)));
}

}  // namespace d3dx
