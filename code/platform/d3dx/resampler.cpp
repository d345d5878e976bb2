// Separable resampling, vertical pass first: for each destination row the source rows
// under it are summed with their weights into one float row, which the horizontal pass
// then filters into the destination. Only two rows of floats are ever held, whatever the
// picture's size.
#include "platform/d3dx/resampler.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>
#include <vector>

namespace d3dx {
namespace {

typedef float Pixel __attribute__((vector_size(16)));
typedef std::uint8_t Bytes4 __attribute__((vector_size(4)));
typedef std::int32_t Ints4 __attribute__((vector_size(16)));

Pixel load(const std::uint8_t* p) {
  Bytes4 b;
  std::memcpy(&b, p, 4);
  return __builtin_convertvector(b, Pixel);
}

// For each destination index along one axis, the first source index and its weights.
struct Taps {
  std::vector<std::uint32_t> first;
  std::vector<std::uint32_t> count;
  std::vector<std::uint32_t> offset;  // into weights
  std::vector<float> weights;
};

// The tent is one source pixel wide on each side when enlarging and one destination
// pixel (in source units) when reducing, so every source pixel contributes.
Taps make_taps(std::uint32_t src, std::uint32_t dst) {
  Taps t;
  const double scale = double(dst) / src;
  const double radius = scale >= 1 ? 1.0 : 1.0 / scale;
  for (std::uint32_t i = 0; i < dst; ++i) {
    double centre = (i + 0.5) / scale - 0.5;
    std::int64_t lo = std::int64_t(std::floor(centre - radius)) + 1;
    std::int64_t hi = std::int64_t(std::ceil(centre + radius)) - 1;
    lo = std::max<std::int64_t>(lo, 0);
    hi = std::min<std::int64_t>(hi, src - 1);
    if (hi < lo) lo = hi = std::clamp<std::int64_t>(std::int64_t(std::lround(centre)), 0, src - 1);
    double sum = 0;
    std::size_t start = t.weights.size();
    for (std::int64_t s = lo; s <= hi; ++s) {
      double w = 1.0 - std::fabs(double(s) - centre) / radius;
      w = std::max(w, 0.0);
      t.weights.push_back(float(w));
      sum += w;
    }
    if (sum <= 0) {  // only when a single tap sits exactly on the tent's edge
      for (std::size_t k = start; k < t.weights.size(); ++k) t.weights[k] = 1.0f / float(t.weights.size() - start);
    } else {
      for (std::size_t k = start; k < t.weights.size(); ++k) t.weights[k] = float(t.weights[k] / sum);
    }
    t.first.push_back(std::uint32_t(lo));
    t.count.push_back(std::uint32_t(hi - lo + 1));
    t.offset.push_back(std::uint32_t(start));
  }
  return t;
}

// Bayer thresholds in (0, 1) with mean 1/2: adding one and truncating rounds on average,
// and leaves a value that is already whole untouched.
constexpr float kDither[4][4] = {
    {0.5f / 16, 8.5f / 16, 2.5f / 16, 10.5f / 16},
    {12.5f / 16, 4.5f / 16, 14.5f / 16, 6.5f / 16},
    {3.5f / 16, 11.5f / 16, 1.5f / 16, 9.5f / 16},
    {15.5f / 16, 7.5f / 16, 13.5f / 16, 5.5f / 16},
};

}  // namespace

void resample_bgra8(const std::uint8_t* src, std::uint32_t src_width, std::uint32_t src_height,
                    std::uint8_t* dst, std::uint32_t dst_width, std::uint32_t dst_height) {
  assert(src_width && src_height && dst_width && dst_height);
  if (src_width == dst_width && src_height == dst_height) {
    std::memcpy(dst, src, std::size_t(src_width) * src_height * 4);
    return;
  }
  const Taps across = make_taps(src_width, dst_width);
  const Taps down = make_taps(src_height, dst_height);
  std::vector<Pixel> column_sum(src_width);
  // Float rounding can leave a flat value a hair under a whole number; a tiny lift keeps
  // truncation from dropping it a step, far below the dither's smallest threshold.
  constexpr float kLift = 1.0f / 1024;
  for (std::uint32_t y = 0; y < dst_height; ++y) {
    std::fill(column_sum.begin(), column_sum.end(), Pixel{0, 0, 0, 0});
    for (std::uint32_t k = 0; k < down.count[y]; ++k) {
      const float w = down.weights[down.offset[y] + k];
      const std::uint8_t* row = src + std::size_t(down.first[y] + k) * src_width * 4;
      for (std::uint32_t x = 0; x < src_width; ++x) column_sum[x] += load(row + 4 * x) * w;
    }
    std::uint8_t* out = dst + std::size_t(y) * dst_width * 4;
    for (std::uint32_t x = 0; x < dst_width; ++x) {
      Pixel sum = {0, 0, 0, 0};
      const float* w = &across.weights[across.offset[x]];
      const Pixel* s = &column_sum[across.first[x]];
      for (std::uint32_t k = 0; k < across.count[x]; ++k) sum += s[k] * w[k];
      const float d = kDither[y & 3][x & 3] + kLift;
      Pixel v = sum + d;
      v = v < 0 ? 0 : v;
      v = v > 255 ? 255 : v;
      Ints4 q = __builtin_convertvector(v, Ints4);
      Bytes4 b = __builtin_convertvector(q, Bytes4);
      std::memcpy(out + 4 * x, &b, 4);
    }
  }
}

void halve_bgra8(const std::uint8_t* src, std::uint32_t width, std::uint32_t height, std::uint8_t* dst) {
  typedef std::uint16_t Wide __attribute__((vector_size(16)));  // two pixels' channels
  typedef std::uint8_t Narrow __attribute__((vector_size(8)));
  const std::uint32_t out_width = std::max(1u, width / 2), out_height = std::max(1u, height / 2);
  const std::size_t src_stride = std::size_t(width) * 4;
  const std::size_t down = height > 1 ? src_stride : 0;   // second row of the block
  const std::size_t right = width > 1 ? 4 : 0;           // second column of the block
  const Wide half = {2, 2, 2, 2, 2, 2, 2, 2};
  for (std::uint32_t y = 0; y < out_height; ++y) {
    const std::uint8_t* a = src + std::size_t(y) * (height > 1 ? 2 : 1) * src_stride;
    const std::uint8_t* b = a + down;
    std::uint8_t* out = dst + std::size_t(y) * out_width * 4;
    std::uint32_t x = 0;
    if (width > 1) {
      // Two output pixels at a time: four source pixels from each row.
      for (; x + 2 <= out_width; x += 2) {
        Narrow a0, a1, b0, b1;
        std::memcpy(&a0, a + 8 * x, 8);
        std::memcpy(&a1, a + 8 * x + 8, 8);
        std::memcpy(&b0, b + 8 * x, 8);
        std::memcpy(&b1, b + 8 * x + 8, 8);
        Wide s0 = __builtin_convertvector(a0, Wide) + __builtin_convertvector(b0, Wide);
        Wide s1 = __builtin_convertvector(a1, Wide) + __builtin_convertvector(b1, Wide);
        // Pixel pairs (0,1) and (2,3): left halves of s0, s1 plus their right halves.
        Wide left = __builtin_shufflevector(s0, s1, 0, 1, 2, 3, 8, 9, 10, 11);
        Wide rite = __builtin_shufflevector(s0, s1, 4, 5, 6, 7, 12, 13, 14, 15);
        Wide mean = (left + rite + half) >> 2;
        Narrow n = __builtin_convertvector(mean, Narrow);
        std::memcpy(out + 4 * x, &n, 8);
      }
    }
    for (; x < out_width; ++x) {
      const std::size_t at = std::size_t(x) * (width > 1 ? 8 : 4);
      for (int c = 0; c < 4; ++c) {
        unsigned sum = a[at + c] + a[at + right + c] + b[at + c] + b[at + right + c];
        out[4 * x + c] = std::uint8_t((sum + 2) >> 2);
      }
    }
  }
}

}  // namespace d3dx
