// Small pictures for the loader tests, made here so that every case shows its own input,
// and the memory-safe prefix check every decoder must pass.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/d3dx/image.h"
#include "platform/d3dx/pixel_format.h"

namespace d3dx::test {

using Pixels = std::vector<std::uint8_t>;

// Neighbouring pixels differ in every channel, so a flipped, shifted or swapped picture
// never matches.
inline Pixels busy_pattern(std::uint32_t w, std::uint32_t h, bool alpha) {
  Pixels p(std::size_t(w) * h * 4);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* o = &p[(std::size_t(y) * w + x) * 4];
      o[0] = std::uint8_t(x * 37 + y * 11 + 3);
      o[1] = std::uint8_t(x * 5 + y * 23 + 60);
      o[2] = std::uint8_t((x ^ y) * 9 + 120);
      o[3] = alpha ? std::uint8_t(x * 16 + y * 3) : 255;
    }
  return p;
}

// Smooth, for lossy codecs: a corner-to-corner blend.
inline Pixels smooth_pattern(std::uint32_t w, std::uint32_t h) {
  Pixels p(std::size_t(w) * h * 4);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* o = &p[(std::size_t(y) * w + x) * 4];
      o[0] = std::uint8_t(40 + 160 * x / w);
      o[1] = std::uint8_t(200 - 150 * y / h);
      o[2] = std::uint8_t(60 + 80 * (x + y) / (w + h));
      o[3] = 255;
    }
  return p;
}

inline Pixels grey_of(const Pixels& bgra) {
  Pixels g(bgra.size() / 4);
  for (std::size_t i = 0; i < g.size(); ++i) g[i] = bgra[4 * i + 1];
  return g;
}

// Level 0 of face 0 as B,G,R,A.
inline Pixels bgra_of(const Image& image, std::uint32_t face = 0, std::uint32_t level = 0) {
  const Surface& s = image.surface(face, level);
  Pixels out(std::size_t(s.width) * s.height * 4);
  to_bgra8(image.format, s.bytes.data(), s.width, s.height, out.data());
  return out;
}

inline int max_difference(const Pixels& a, const Pixels& b) {
  if (a.size() != b.size()) return 1000;
  int worst = 0;
  for (std::size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
  return worst;
}

inline std::vector<std::uint8_t> text_bytes(const std::string& s) { return {s.begin(), s.end()}; }

// Decodes every proper prefix of file, each copied into a heap block of exactly its size
// so that AddressSanitizer sees any read past it. A prefix may only be refused or give
// the very picture the whole file gives (a stream whose end marker alone is cut off).
// Returns a description of the first prefix that does otherwise, or "".
template <typename Decode>
std::string check_prefixes(const std::vector<std::uint8_t>& file, Decode decode) {
  DecodeResult whole = decode(Bytes(file));
  for (std::size_t n = 0; n < file.size(); ++n) {
    std::unique_ptr<std::uint8_t[]> copy(new std::uint8_t[n ? n : 1]);
    if (n) std::memcpy(copy.get(), file.data(), n);
    DecodeResult r = decode(Bytes(copy.get(), n));
    if (!r.ok()) continue;
    if (!whole.ok() || r.image.dump() != whole.image.dump() || r.image.surfaces[0].bytes != whole.image.surfaces[0].bytes)
      return "prefix of " + std::to_string(n) + " bytes decodes to " + r.image.dump();
  }
  return {};
}

}  // namespace d3dx::test
