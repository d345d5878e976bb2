// JPEG through libjpeg: the standard error manager with error_exit jumping back here, so
// every library error refuses the file instead of ending the process; the file's bytes as
// the source; one scanline at a time. One component gives L8, three give X8R8G8B8
// (0x00RRGGBB); any other count is refused. Data that ends early is refused too, rather
// than padded out as the library would.
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>
#include <jerror.h>

#include "platform/d3dx/decoders.h"

namespace d3dx {
namespace {

struct ErrorManager {
  jpeg_error_mgr library;  // first, so the library's pointer is ours
  std::jmp_buf back;
  char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void error_exit(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
  err->library.format_message(cinfo, err->message);
  std::longjmp(err->back, 1);
}

void emit_message(j_common_ptr cinfo, int level) {
  // A premature end of data is only a warning to the library; to us the file is broken.
  if (level < 0 && cinfo->err->msg_code == JWRN_JPEG_EOF) error_exit(cinfo);
}

void output_message(j_common_ptr) {}

// A progressive file may hold any number of scans, each a pass over every coefficient;
// real files have about ten, so a few hundred bounds the work a hostile one can cause.
constexpr int kMaxScans = 500;

void check_scans(j_common_ptr cinfo) {
  auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
  if (d->input_scan_number > kMaxScans) {
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    std::snprintf(err->message, sizeof err->message, "more than %d scans", kMaxScans);
    std::longjmp(err->back, 1);
  }
}

// The state that must survive a longjmp lives outside the function that calls setjmp.
struct Decoder {
  jpeg_decompress_struct cinfo{};
  ErrorManager err{};
  jpeg_progress_mgr progress{};
  std::vector<std::uint8_t> pixels;
  std::string problem;
  bool created = false;

  ~Decoder() {
    if (created) jpeg_destroy_decompress(&cinfo);
  }

  // Runs every library call; returns false with problem set when the picture is refused.
  bool run(Bytes file, const DecodeLimits& limits, std::uint32_t& components) {
    if (setjmp(err.back)) {
      problem = std::string("JPEG: ") + err.message;
      return false;
    }
    jpeg_create_decompress(&cinfo);
    created = true;
    progress.progress_monitor = check_scans;
    cinfo.progress = &progress;
    jpeg_mem_src(&cinfo, file.data(), static_cast<unsigned long>(file.size()));
    jpeg_read_header(&cinfo, TRUE);
    components = static_cast<std::uint32_t>(cinfo.num_components);
    if (components != 1 && components != 3) {
      problem = "JPEG with " + std::to_string(components) + " colour components is not supported";
      return false;
    }
    // The library writes colour straight into our B,G,R,X layout, one scanline at a time.
    cinfo.out_color_space = components == 1 ? JCS_GRAYSCALE : JCS_EXT_BGRX;
    problem = picture_size_problem(cinfo.image_width, cinfo.image_height, components == 1 ? 1 : 4, limits);
    // Progressive files keep every coefficient (two bytes each) until the last scan.
    if (problem.empty() && cinfo.progressive_mode &&
        std::uint64_t(cinfo.image_width) * cinfo.image_height * components * 2 > limits.max_bytes)
      problem = "progressive JPEG needs more memory than the limit";
    if (!problem.empty()) return false;
    jpeg_start_decompress(&cinfo);
    const std::uint32_t width = cinfo.output_width, height = cinfo.output_height;
    const std::size_t row_bytes = std::size_t(width) * cinfo.output_components;
    pixels.resize(row_bytes * height);
    while (cinfo.output_scanline < height) {
      JSAMPROW rows[1] = {pixels.data() + std::size_t(cinfo.output_scanline) * row_bytes};
      if (jpeg_read_scanlines(&cinfo, rows, 1) != 1) {
        problem = "JPEG scanline could not be read";
        return false;
      }
    }
    if (components == 3) {
      // X8R8G8B8 pictures carry 0 in the X byte (0x00RRGGBB); the library wrote 0xFF.
      for (std::size_t i = 0; i < pixels.size(); i += 4) {
        std::uint32_t v;
        std::memcpy(&v, &pixels[i], 4);
        v &= 0x00FFFFFFu;
        std::memcpy(&pixels[i], &v, 4);
      }
    }
    jpeg_finish_decompress(&cinfo);
    return true;
  }
};

}  // namespace

std::optional<std::uint64_t> jpeg_data_end(Bytes file) {
  if (file.size() < 2 || file[0] != 0xFF || file[1] != 0xD8) return std::nullopt;
  const std::size_t size = file.size();
  std::size_t at = 2;
  for (;;) {
    // A marker is 0xFF and its code, after any fill 0xFF bytes; the library skips other
    // bytes before one, and so does this.
    while (at < size && file[at] != 0xFF) ++at;
    while (at < size && file[at] == 0xFF) ++at;
    if (at >= size) return std::nullopt;
    const std::uint8_t code = file[at++];
    if (code == 0xD9) return at;  // end of image
    // Markers that stand alone: TEM and the restarts.
    if (code == 0x01 || (code >= 0xD0 && code <= 0xD7)) continue;
    if (at + 2 > size) return std::nullopt;
    const std::size_t length = std::size_t(file[at]) << 8 | file[at + 1];
    if (length < 2) return std::nullopt;
    at += length;
    if (code != 0xDA) continue;
    // A scan's coded data runs to the next marker: 0xFF followed by neither a stuffed 0x00
    // nor a restart.
    for (;; ++at) {
      if (at + 1 >= size) return std::nullopt;
      const std::uint8_t next = file[at + 1];
      if (file[at] == 0xFF && next != 0x00 && !(next >= 0xD0 && next <= 0xD7)) break;
    }
  }
}

DecodeResult decode_jpeg(Bytes file, const DecodeLimits& limits) {
  if (file.size() < 3 || file[0] != 0xFF || file[1] != 0xD8 || file[2] != 0xFF) return not_this_format();
  Decoder d;
  d.cinfo.err = jpeg_std_error(&d.err.library);
  d.err.library.error_exit = error_exit;
  d.err.library.emit_message = emit_message;
  d.err.library.output_message = output_message;
  std::uint32_t components = 0;
  if (!d.run(file, limits, components)) return refuse(d.problem);
  return decoded(single_picture(FileFormat::kJpg, components == 1 ? D3DFMT_L8 : D3DFMT_X8R8G8B8,
                                d.cinfo.output_width, d.cinfo.output_height, std::move(d.pixels)));
}

}  // namespace d3dx
