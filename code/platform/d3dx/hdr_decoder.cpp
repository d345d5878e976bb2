// Radiance RGBE pictures: "#?RADIANCE" or "#?RGBE", header lines up to an empty one (a
// FORMAT line, if any, must name 32-bit_rle_rgbe), the size line "-Y H +X W", then each
// scanline flat or in the adaptive run-length form (2, 2, width; four channel runs). The
// floats are mapped to 8 bits with a 2.2 display gamma and clamped (X8R8G8B8). Every run
// is checked against its scanline and the file's end.
#include <cmath>
#include <cstring>

#include "platform/d3dx/decoders.h"

namespace d3dx {
namespace {

bool starts_with(Bytes file, const char* text) {
  std::size_t n = std::strlen(text);
  return file.size() >= n && std::memcmp(file.data(), text, n) == 0;
}

// The next line without its newline; false at the end of the file.
bool next_line(Bytes file, std::size_t& at, std::string& line) {
  std::size_t end = at;
  while (end < file.size() && file[end] != '\n') ++end;
  if (end >= file.size()) return false;
  line.assign(reinterpret_cast<const char*>(file.data() + at), end - at);
  at = end + 1;
  return true;
}

std::uint8_t to_display(float v) {
  if (!(v > 0)) return 0;
  float d = std::pow(v, 1.0f / 2.2f) * 255.0f + 0.5f;
  return d >= 255 ? 255 : std::uint8_t(d);
}

}  // namespace

DecodeResult decode_hdr(Bytes file, const DecodeLimits& limits) {
  if (!starts_with(file, "#?RADIANCE\n") && !starts_with(file, "#?RGBE\n")) return not_this_format();
  std::size_t at = 0;
  std::string line;
  next_line(file, at, line);
  while (true) {
    if (!next_line(file, at, line)) return refuse("HDR header cut off");
    if (line.empty()) break;
    if (line.rfind("FORMAT=", 0) == 0 && line != "FORMAT=32-bit_rle_rgbe") return refuse("HDR format " + line.substr(7) + " is not supported");
  }
  if (!next_line(file, at, line)) return refuse("HDR size line cut off");
  unsigned long long height = 0, width = 0;
  char extra = 0;
  if (std::sscanf(line.c_str(), "-Y %llu +X %llu%c", &height, &width, &extra) != 2)
    return refuse("HDR size line '" + line.substr(0, 40) + "' is not supported");
  if (std::string problem = picture_size_problem(width, height, 4, limits); !problem.empty()) return refuse(problem);

  const std::uint32_t w = std::uint32_t(width), h = std::uint32_t(height);
  std::vector<std::uint8_t> rgbe(std::size_t(w) * 4);
  std::vector<std::uint8_t> out(std::size_t(w) * h * 4);
  for (std::uint32_t y = 0; y < h; ++y) {
    const bool runs = w >= 8 && w < 32768 && at + 4 <= file.size() && file[at] == 2 && file[at + 1] == 2 &&
                      !(file[at + 2] & 0x80);
    if (runs) {
      if (((std::uint32_t(file[at + 2]) << 8) | file[at + 3]) != w) return refuse("HDR scanline width does not match");
      at += 4;
      for (int c = 0; c < 4; ++c)
        for (std::uint32_t x = 0; x < w;) {
          if (at >= file.size()) return refuse("HDR data cut off");
          std::uint32_t n = file[at++];
          const bool run = n > 128;
          if (run) n -= 128;
          if (n == 0 || n > w - x) return refuse("HDR run past the end of its scanline");
          if ((run ? 1 : n) > file.size() - at) return refuse("HDR data cut off");
          for (std::uint32_t i = 0; i < n; ++i) rgbe[4 * (x + i) + c] = file[at + (run ? 0 : i)];
          at += run ? 1 : n;
          x += n;
        }
    } else {
      if (std::size_t(w) * 4 > file.size() - at) return refuse("HDR data cut off");
      std::memcpy(rgbe.data(), file.data() + at, std::size_t(w) * 4);
      at += std::size_t(w) * 4;
    }
    std::uint8_t* o = out.data() + std::size_t(y) * w * 4;
    for (std::uint32_t x = 0; x < w; ++x, o += 4) {
      const std::uint8_t* p = &rgbe[4 * x];
      const float scale = p[3] ? std::ldexp(1.0f, int(p[3]) - (128 + 8)) : 0.0f;
      o[0] = to_display(p[2] * scale);
      o[1] = to_display(p[1] * scale);
      o[2] = to_display(p[0] * scale);
      o[3] = 0;
    }
  }
  return decoded(single_picture(FileFormat::kHdr, D3DFMT_X8R8G8B8, w, h, std::move(out)));
}

}  // namespace d3dx
