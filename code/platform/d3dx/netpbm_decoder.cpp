// Binary portable pixmaps: PPM (P6, colour) and PGM (P5, grey), 8 or 16 bits a sample
// scaled by the header's maximum; and PFM ("PF" colour, "Pf" grey), 32-bit float samples,
// rows bottom first, byte order by the scale's sign, clamped to 0..1. Colour gives
// X8R8G8B8, grey L8. Both share one header reader: whitespace-separated decimal fields,
// '#' comments, then exactly one whitespace byte before the samples.
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "platform/d3d9/texel_format_table.h"
#include "platform/d3dx/decoders.h"

namespace d3dx {
namespace {

// Turns an in-memory PPM, PGM or PFM file into one tightly packed picture, its rows top first.
// Both decoders check the magic bytes, then let a HeaderReader walk the text fields in file order,
// its cursor ending on the first sample byte. A wrong magic gives not_this_format, while any fault
// after it is a refusal with a reason. Picture size and the number of bytes left are checked
// before the output is allocated, so the sample loops read without bounds checks of their own.
struct HeaderReader {
  Bytes file;
  // Starts past the two magic bytes, which the decoders check themselves.
  std::size_t at = 2;

  bool space(std::uint8_t c) const { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

  void skip_space() {
    while (at < file.size()) {
      if (space(file[at])) {
        // A comment is skipped only up to its newline, which the next turn takes here as ordinary
        // whitespace.
        ++at;
      } else if (file[at] == '#') {
        while (at < file.size() && file[at] != '\n') ++at;
      } else {
        break;
      }
    }
  }

  // A decimal field; false when none, or past 2^31 (far above any side we accept).
  bool number(std::uint64_t& value) {
    skip_space();
    std::size_t start = at;
    // Ten digits at most are read, so value can't overflow; an eleventh is left in place and fails
    // the terminator test below.
    value = 0;
    while (at < file.size() && file[at] >= '0' && file[at] <= '9' && at - start < 10) value = value * 10 + (file[at++] - '0');
    // The terminator is checked but not consumed, since after the last field it is the byte
    // end_of_header must take. "12a" fails, and so does 2147483648.
    return at > start && value < (1u << 31) && (at >= file.size() || space(file[at]) || file[at] == '#');
  }

  // A float field as text, e.g. "-1.0".
  bool real(double& value) {
    skip_space();
    // Zero-filled and filled to 31 characters at most, so strtod finds a terminator. A longer
    // field leaves its rest unread, and end_of_header then fails on it.
    char text[32] = {};
    std::size_t n = 0;
    while (at < file.size() && !space(file[at]) && n < sizeof text - 1) text[n++] = char(file[at++]);
    if (n == 0) return false;
    char* end = nullptr;
    value = std::strtod(text, &end);
    // strtod must use the whole field: "1.0x" is refused.
    return end == text + n && std::isfinite(value);
  }

  // The single whitespace byte that ends the header.
  bool end_of_header() {
    if (at >= file.size() || !space(file[at])) return false;
    // Exactly one byte, because the first sample may itself have a whitespace value such as 0x0A.
    ++at;
    return true;
  }
};

}  // namespace

DecodeResult decode_ppm(Bytes file, const DecodeLimits& limits) {
  if (file.size() < 2 || file[0] != 'P' || (file[1] != '6' && file[1] != '5')) return not_this_format();
  if (file.size() > 2 && !HeaderReader{file}.space(file[2]) && file[2] != '#') return not_this_format();
  const bool colour = file[1] == '6';
  HeaderReader r{file};
  std::uint64_t width, height, maxval;
  if (!r.number(width) || !r.number(height) || !r.number(maxval) || !r.end_of_header())
    return refuse("PPM header is malformed or cut off");
  if (maxval == 0 || maxval > 65535) return refuse("PPM maximum sample value is out of range");
  if (std::string problem = picture_size_problem(width, height, colour ? 4 : 1, limits); !problem.empty())
    return refuse(problem);
  const std::uint64_t sample_bytes = maxval > 255 ? 2 : 1, channels = colour ? 3 : 1;
  // The cursor never passes the end of the file, so the subtraction can't wrap. Extra bytes after
  // the samples are accepted.
  if (width * height * channels * sample_bytes > file.size() - r.at) return refuse("PPM samples cut off");

  const std::uint8_t* s = file.data() + r.at;
  // Each call consumes one sample, high byte first when there are two: 0x01 0x02 is 258. Values
  // over the maximum are clamped to it before scaling.
  auto sample = [&]() {
    std::uint32_t v = sample_bytes == 2 ? (std::uint32_t(s[0]) << 8) | s[1] : s[0];
    s += sample_bytes;
    if (v > maxval) v = std::uint32_t(maxval);
    return d3d9::scale_to_byte(v, maxval);
  };
  std::vector<std::uint8_t> out(width * height * (colour ? 4 : 1));
  for (std::size_t i = 0; i < width * height; ++i) {
    if (!colour) {
      out[i] = sample();
      continue;
    }
    // Declarators are evaluated left to right, which keeps the calls in the file's red, green,
    // blue order.
    std::uint8_t red = sample(), green = sample(), blue = sample();
    out[4 * i] = blue;
    out[4 * i + 1] = green;
    out[4 * i + 2] = red;
    out[4 * i + 3] = 0;
  }
  return decoded(single_picture(FileFormat::kPpm, colour ? D3DFMT_X8R8G8B8 : D3DFMT_L8, std::uint32_t(width),
                                std::uint32_t(height), std::move(out)));
}

DecodeResult decode_pfm(Bytes file, const DecodeLimits& limits) {
  if (file.size() < 3 || file[0] != 'P' || (file[1] != 'F' && file[1] != 'f') || !HeaderReader{file}.space(file[2]))
    return not_this_format();
  const bool colour = file[1] == 'F';
  HeaderReader r{file};
  std::uint64_t width, height;
  double scale;
  if (!r.number(width) || !r.number(height) || !r.real(scale) || !r.end_of_header())
    return refuse("PFM header is malformed or cut off");
  // Catches -0.0 as well. Beyond this test only the sign is used, to choose the byte order.
  if (scale == 0) return refuse("PFM scale is zero");
  if (std::string problem = picture_size_problem(width, height, colour ? 4 : 1, limits); !problem.empty())
    return refuse(problem);
  const std::uint64_t channels = colour ? 3 : 1;
  if (width * height * channels * 4 > file.size() - r.at) return refuse("PFM samples cut off");

  const bool little = scale < 0;
  const std::uint8_t* base = file.data() + r.at;
  // Takes an index in floats, not a running pointer, because the rows are visited in reverse.
  auto sample = [&](std::size_t index) {
    const std::uint8_t* p = base + index * 4;
    std::uint32_t bits = little ? (p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t(p[3]) << 24))
                                : ((std::uint32_t(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3]);
    float v = std::bit_cast<float>(bits);
    if (!(v > 0)) return std::uint8_t(0);  // also NaN
    // Rounds to nearest: 0.5 gives 127.5 + 0.5, so 128. Infinity lands on 255.
    return v >= 1 ? std::uint8_t(255) : std::uint8_t(v * 255 + 0.5f);
  };
  std::vector<std::uint8_t> out(width * height * (colour ? 4 : 1));
  for (std::uint64_t y = 0; y < height; ++y)
    for (std::uint64_t x = 0; x < width; ++x) {
      // Flips the rows. In a 3x2 colour picture, x = 1 of the top output row reads float (1 * 3 +
      // 1) * 3 = 12.
      std::size_t src = ((height - 1 - y) * width + x) * channels, dst = y * width + x;
      if (!colour) {
        out[dst] = sample(src);
        continue;
      }
      out[4 * dst] = sample(src + 2);
      out[4 * dst + 1] = sample(src + 1);
      out[4 * dst + 2] = sample(src);
      out[4 * dst + 3] = 0;
    }
  return decoded(single_picture(FileFormat::kPfm, colour ? D3DFMT_X8R8G8B8 : D3DFMT_L8, std::uint32_t(width),
                                std::uint32_t(height), std::move(out)));
}

}  // namespace d3dx
