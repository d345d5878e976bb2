// Baseline JPEG compression into memory with libjpeg; a library error (only possible on
// our own misuse) gives an empty result rather than ending the process.
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>

#include "picture_writers/picture_writers.h"

namespace d3dx {
namespace {

// The library's struct must stay the first member: error_exit turns a pointer to it back into a
// pointer to the whole.
struct ErrorManager {
  jpeg_error_mgr library;
  std::jmp_buf back;
};

// libjpeg does not expect this handler to return, so it jumps back into run().
[[noreturn]] void error_exit(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->back, 1); }
void output_message(j_common_ptr) {}

// What must survive a jump is kept in members rather than in locals of run(), so the destructor
// can free it on either path.
struct Encoder {
  jpeg_compress_struct cinfo{};
  ErrorManager err{};
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  std::vector<std::uint8_t> row;
  bool created = false;

  ~Encoder() {
    if (created) jpeg_destroy_compress(&cinfo);
    std::free(buffer);
  }

  bool run(const std::uint8_t* pixels, std::uint32_t width, std::uint32_t height, bool grey, int quality) {
    // Set before the first library call, so that an error in any later one lands here.
    if (setjmp(err.back)) return false;
    jpeg_create_compress(&cinfo);
    created = true;
    // With a null buffer and zero size the library allocates the memory itself and leaves freeing
    // it to the caller, hence the free() in the destructor.
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = width;
    cinfo.image_height = height;
    cinfo.input_components = grey ? 1 : 3;
    cinfo.in_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    row.resize(std::size_t(width) * 3);
    // jpeg_write_scanlines advances next_scanline, which drives the loop.
    while (cinfo.next_scanline < height) {
      std::uint32_t y = cinfo.next_scanline;
      if (grey) {
        std::memcpy(row.data(), pixels + std::size_t(y) * width, width);
      } else {
        const std::uint8_t* p = pixels + std::size_t(y) * width * 4;
        for (std::uint32_t x = 0; x < width; ++x) {
          // Reorders B,G,R,A into R,G,B and drops alpha.
          row[3 * x] = p[4 * x + 2];
          row[3 * x + 1] = p[4 * x + 1];
          row[3 * x + 2] = p[4 * x];
        }
      }
      JSAMPROW rows[1] = {row.data()};
      jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    return true;
  }
};

}  // namespace

std::vector<std::uint8_t> write_jpeg(const std::uint8_t* pixels, std::uint32_t width, std::uint32_t height,
                                     bool grey, int quality) {
  Encoder e;
  // The handlers must be in place before run(), since even jpeg_create_compress reports errors
  // through them.
  e.cinfo.err = jpeg_std_error(&e.err.library);
  e.err.library.error_exit = error_exit;
  e.err.library.output_message = output_message;
  if (!e.run(pixels, width, height, grey, quality)) return {};
  return std::vector<std::uint8_t>(e.buffer, e.buffer + e.size);
}

}  // namespace d3dx
