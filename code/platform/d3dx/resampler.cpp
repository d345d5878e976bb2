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

#include <emmintrin.h>

namespace d3dx {
namespace {

// For each destination index along one axis, the first source index and `taps` weights.
// Every index has the same number of taps (short windows are padded with zero weights
// and moved inside the source), so the inner loops have a fixed trip count.
struct Taps {
  std::uint32_t taps = 0;
  std::vector<std::uint32_t> first;
  std::vector<float> weights;  // taps per destination index
};

// The tent is one source pixel wide on each side when enlarging and one destination
// pixel (in source units) when reducing, so every source pixel contributes.
Taps make_taps(std::uint32_t src, std::uint32_t dst) {
  const double scale = double(dst) / src;
  const double radius = scale >= 1 ? 1.0 : 1.0 / scale;
  struct Window {
    std::int64_t lo, hi;
    double centre;
  };
  std::vector<Window> windows(dst);
  std::int64_t widest = 1;
  for (std::uint32_t i = 0; i < dst; ++i) {
    const double centre = (i + 0.5) / scale - 0.5;
    std::int64_t lo = std::max<std::int64_t>(std::int64_t(std::floor(centre - radius)) + 1, 0);
    std::int64_t hi = std::min<std::int64_t>(std::int64_t(std::ceil(centre + radius)) - 1, src - 1);
    if (hi < lo) lo = hi = std::clamp<std::int64_t>(std::int64_t(std::lround(centre)), 0, src - 1);
    windows[i] = {lo, hi, centre};
    widest = std::max(widest, hi - lo + 1);
  }
  Taps t;
  t.taps = std::uint32_t(widest);
  t.first.resize(dst);
  t.weights.assign(std::size_t(dst) * t.taps, 0.0f);
  for (std::uint32_t i = 0; i < dst; ++i) {
    const Window& w = windows[i];
    const std::int64_t first = std::min<std::int64_t>(w.lo, std::int64_t(src) - t.taps);
    double sum = 0;
    for (std::int64_t s = w.lo; s <= w.hi; ++s) sum += std::max(0.0, 1.0 - std::fabs(double(s) - w.centre) / radius);
    for (std::int64_t s = w.lo; s <= w.hi; ++s) {
      const double weight = std::max(0.0, 1.0 - std::fabs(double(s) - w.centre) / radius);
      // A lone tap exactly on the tent's edge has weight 0; it then stands for the window.
      t.weights[std::size_t(i) * t.taps + std::size_t(s - first)] = float(sum > 0 ? weight / sum : 1.0 / double(w.hi - w.lo + 1));
    }
    t.first[i] = std::uint32_t(first);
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

// Float rounding can leave a flat value a hair under a whole number; a tiny lift keeps
// truncation from dropping it a step, far below the dither's smallest threshold.
constexpr float kLift = 1.0f / 1024;

// The two passes over one destination row. SSE2 (every x86-64 has it) does four pixels
// per step; elsewhere the generic vectors do one.

__m128 load_pixel(const std::uint8_t* p) {
  const __m128i zero = _mm_setzero_si128();
  std::int32_t v;
  std::memcpy(&v, p, 4);
  return _mm_cvtepi32_ps(_mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(v), zero), zero));
}

// Four pixels from 16 bytes, as four float vectors.
void load_four(const std::uint8_t* p, __m128 out[4]) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i lo = _mm_unpacklo_epi8(bytes, zero), hi = _mm_unpackhi_epi8(bytes, zero);
  out[0] = _mm_cvtepi32_ps(_mm_unpacklo_epi16(lo, zero));
  out[1] = _mm_cvtepi32_ps(_mm_unpackhi_epi16(lo, zero));
  out[2] = _mm_cvtepi32_ps(_mm_unpacklo_epi16(hi, zero));
  out[3] = _mm_cvtepi32_ps(_mm_unpackhi_epi16(hi, zero));
}

// column_sum[x] = sum over the taps of weight * source row pixel x, all taps in one
// sweep so the sums are stored once.
template <std::uint32_t kTaps>
void sum_rows_with(const std::uint8_t* src, std::uint32_t src_width, const Taps& down, std::uint32_t y, float* column_sum) {
  const std::uint32_t taps = kTaps ? kTaps : down.taps;
  constexpr std::uint32_t kMaxFused = 4;
  if (!kTaps && taps > kMaxFused) {
    // Long windows (strong reduction): two taps' rows at a time into the running sums.
    for (std::uint32_t x = 0; x < src_width; ++x) _mm_storeu_ps(column_sum + 4 * x, _mm_setzero_ps());
    for (std::uint32_t k = 0; k < taps; ++k) {
      const __m128 w = _mm_set1_ps(down.weights[std::size_t(y) * taps + k]);
      const std::uint8_t* row = src + std::size_t(down.first[y] + k) * src_width * 4;
      for (std::uint32_t x = 0; x < src_width; ++x)
        _mm_storeu_ps(column_sum + 4 * x, _mm_add_ps(_mm_loadu_ps(column_sum + 4 * x), _mm_mul_ps(load_pixel(row + 4 * x), w)));
    }
    return;
  }
  __m128 w[kMaxFused];
  const std::uint8_t* rows[kMaxFused];
  for (std::uint32_t k = 0; k < taps; ++k) {
    w[k] = _mm_set1_ps(down.weights[std::size_t(y) * taps + k]);
    rows[k] = src + std::size_t(down.first[y] + k) * src_width * 4;
  }
  std::uint32_t x = 0;
  for (; x + 4 <= src_width; x += 4) {
    __m128 sum[4], p[4];
    load_four(rows[0] + 4 * x, p);
    for (int i = 0; i < 4; ++i) sum[i] = _mm_mul_ps(p[i], w[0]);
    for (std::uint32_t k = 1; k < taps; ++k) {
      load_four(rows[k] + 4 * x, p);
      for (int i = 0; i < 4; ++i) sum[i] = _mm_add_ps(sum[i], _mm_mul_ps(p[i], w[k]));
    }
    for (int i = 0; i < 4; ++i) _mm_storeu_ps(column_sum + 4 * (x + i), sum[i]);
  }
  for (; x < src_width; ++x) {
    __m128 sum = _mm_mul_ps(load_pixel(rows[0] + 4 * x), w[0]);
    for (std::uint32_t k = 1; k < taps; ++k) sum = _mm_add_ps(sum, _mm_mul_ps(load_pixel(rows[k] + 4 * x), w[k]));
    _mm_storeu_ps(column_sum + 4 * x, sum);
  }
}

void sum_rows(const std::uint8_t* src, std::uint32_t src_width, const Taps& down, std::uint32_t y, float* column_sum) {
  switch (down.taps) {
    case 1: return sum_rows_with<1>(src, src_width, down, y, column_sum);
    case 2: return sum_rows_with<2>(src, src_width, down, y, column_sum);  // every enlargement
    default: return sum_rows_with<0>(src, src_width, down, y, column_sum);
  }
}

// Taps > 0: that many, known when compiled; 0: across.taps, read at run time.
template <std::uint32_t kTaps>
__m128 filter_across(const float* column_sum, const Taps& across, std::uint32_t x) {
  const std::uint32_t taps = kTaps ? kTaps : across.taps;
  const float* w = &across.weights[std::size_t(x) * taps];
  const float* s = column_sum + 4 * std::size_t(across.first[x]);
  __m128 sum = _mm_mul_ps(_mm_loadu_ps(s), _mm_set1_ps(w[0]));
  for (std::uint32_t k = 1; k < taps; ++k) sum = _mm_add_ps(sum, _mm_mul_ps(_mm_loadu_ps(s + 4 * k), _mm_set1_ps(w[k])));
  return sum;
}

template <std::uint32_t kTaps>
void filter_row_with(const float* column_sum, const Taps& across, std::uint32_t dst_width, std::uint32_t y, std::uint8_t* out) {
  __m128 dither[4];
  for (int i = 0; i < 4; ++i) dither[i] = _mm_set1_ps(kDither[y & 3][i] + kLift);
  const __m128 top = _mm_set1_ps(255.0f), bottom = _mm_setzero_ps();
  auto pixel = [&](std::uint32_t x) {
    const __m128 v = _mm_add_ps(filter_across<kTaps>(column_sum, across, x), dither[x & 3]);
    return _mm_cvttps_epi32(_mm_min_ps(_mm_max_ps(v, bottom), top));
  };
  std::uint32_t x = 0;
  for (; x + 4 <= dst_width; x += 4) {
    const __m128i a = pixel(x), b = pixel(x + 1), c = pixel(x + 2), d = pixel(x + 3);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * x), _mm_packus_epi16(_mm_packs_epi32(a, b), _mm_packs_epi32(c, d)));
  }
  for (; x < dst_width; ++x) {
    const __m128i q = pixel(x);
    const std::uint32_t packed = std::uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(_mm_packs_epi32(q, q), q)));
    std::memcpy(out + 4 * x, &packed, 4);
  }
}

void filter_row(const float* column_sum, const Taps& across, std::uint32_t dst_width, std::uint32_t y, std::uint8_t* out) {
  switch (across.taps) {
    case 1: return filter_row_with<1>(column_sum, across, dst_width, y, out);
    case 2: return filter_row_with<2>(column_sum, across, dst_width, y, out);  // every enlargement
    case 3: return filter_row_with<3>(column_sum, across, dst_width, y, out);
    default: return filter_row_with<0>(column_sum, across, dst_width, y, out);
  }
}

// Enlargement (at most two taps on each axis, the common case since sides round up) in
// fixed point: weights are integers summing to 256 on each axis, so a flat picture sums
// to exactly its value times 65536 and the dither, below 65536, never moves it. The
// vertical pass keeps 16-bit sums offset by 32768 so that _mm_madd_epi16 (signed) can
// weigh each horizontal pair in one step.
struct PairTaps {
  std::vector<std::uint32_t> first;
  std::vector<std::int16_t> weights;  // (w0, w1) four times, per destination index
};

PairTaps pair_taps(const Taps& t) {
  PairTaps p;
  p.first = t.first;
  p.weights.reserve(t.first.size() * 8);
  for (std::size_t i = 0; i < t.first.size(); ++i) {
    const int w0 = t.taps == 1 ? 256 : std::clamp(int(std::lround(t.weights[2 * i] * 256.0f)), 0, 256);
    for (int k = 0; k < 4; ++k) {
      p.weights.push_back(std::int16_t(w0));
      p.weights.push_back(std::int16_t(256 - w0));
    }
  }
  return p;
}

void resample_fixed(const std::uint8_t* src, std::uint32_t src_width, std::uint32_t src_height, std::uint8_t* dst,
                    std::uint32_t dst_width, std::uint32_t dst_height, const Taps& across_taps, const Taps& down_taps) {
  const PairTaps across = pair_taps(across_taps), down = pair_taps(down_taps);
  // One spare pixel past the end: a single-tap window still loads its (zero-weight) pair.
  std::vector<std::int16_t> column(std::size_t(src_width + 2) * 4, 0);
  const __m128i zero = _mm_setzero_si128(), offset = _mm_set1_epi16(std::int16_t(-32768));
  for (std::uint32_t y = 0; y < dst_height; ++y) {
    const std::uint32_t f = down.first[y];
    const std::int16_t w0 = down.weights[8 * std::size_t(y)];
    const std::uint8_t* r0 = src + std::size_t(f) * src_width * 4;
    const std::uint8_t* r1 = (f + 1 < src_height && w0 != 256) ? r0 + std::size_t(src_width) * 4 : r0;
    const __m128i v0 = _mm_set1_epi16(w0), v1 = _mm_set1_epi16(std::int16_t(256 - w0));
    std::uint32_t x = 0;
    for (; x + 4 <= src_width; x += 4) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r0 + 4 * x));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r1 + 4 * x));
      const __m128i lo = _mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(a, zero), v0), _mm_mullo_epi16(_mm_unpacklo_epi8(b, zero), v1));
      const __m128i hi = _mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(a, zero), v0), _mm_mullo_epi16(_mm_unpackhi_epi8(b, zero), v1));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(&column[4 * std::size_t(x)]), _mm_add_epi16(lo, offset));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(&column[4 * std::size_t(x) + 8]), _mm_add_epi16(hi, offset));
    }
    for (; x < src_width; ++x)
      for (int c = 0; c < 4; ++c)
        column[4 * std::size_t(x) + c] = std::int16_t(r0[4 * x + c] * w0 + r1[4 * x + c] * (256 - w0) - 32768);

    __m128i dither[4];
    for (int i = 0; i < 4; ++i) dither[i] = _mm_set1_epi32(32768 * 256 + int(kDither[y & 3][i] * 65536));
    auto pixel = [&](std::uint32_t i) {
      const __m128i pair = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&column[4 * std::size_t(across.first[i])]));
      const __m128i woven = _mm_unpacklo_epi16(pair, _mm_srli_si128(pair, 8));
      const __m128i weights = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&across.weights[8 * std::size_t(i)]));
      return _mm_srli_epi32(_mm_add_epi32(_mm_madd_epi16(woven, weights), dither[i & 3]), 16);
    };
    std::uint8_t* out = dst + std::size_t(y) * dst_width * 4;
    std::uint32_t i = 0;
    for (; i + 4 <= dst_width; i += 4) {
      const __m128i a = pixel(i), b = pixel(i + 1), c = pixel(i + 2), d = pixel(i + 3);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * i), _mm_packus_epi16(_mm_packs_epi32(a, b), _mm_packs_epi32(c, d)));
    }
    for (; i < dst_width; ++i) {
      const __m128i q = pixel(i);
      const std::uint32_t packed = std::uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(_mm_packs_epi32(q, q), q)));
      std::memcpy(out + 4 * i, &packed, 4);
    }
  }
}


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
  if (across.taps <= 2 && down.taps <= 2) {
    resample_fixed(src, src_width, src_height, dst, dst_width, dst_height, across, down);
    return;
  }
  std::vector<float> column_sum(std::size_t(src_width) * 4);
  for (std::uint32_t y = 0; y < dst_height; ++y) {
    sum_rows(src, src_width, down, y, column_sum.data());
    filter_row(column_sum.data(), across, dst_width, y, dst + std::size_t(y) * dst_width * 4);
  }
}

void halve_bgra8(const std::uint8_t* src, std::uint32_t width, std::uint32_t height, std::uint8_t* dst) {
  const std::uint32_t out_width = std::max(1u, width / 2), out_height = std::max(1u, height / 2);
  const std::size_t src_stride = std::size_t(width) * 4;
  const std::size_t down = height > 1 ? src_stride : 0;  // second row of the block
  const std::size_t right = width > 1 ? 4 : 0;          // second column of the block
  for (std::uint32_t y = 0; y < out_height; ++y) {
    const std::uint8_t* a = src + std::size_t(y) * (height > 1 ? 2 : 1) * src_stride;
    const std::uint8_t* b = a + down;
    std::uint8_t* out = dst + std::size_t(y) * out_width * 4;
    std::uint32_t x = 0;
    if (width > 1) {
      // Four output pixels from eight source pixels of each row, in 16-bit lanes.
      const __m128i zero = _mm_setzero_si128(), two = _mm_set1_epi16(2);
      for (; x + 4 <= out_width; x += 4) {
        auto pairs = [&](std::size_t at) {  // the sums of source pixels (at, at+1) and (at+2, at+3)
          const __m128i ra = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + at));
          const __m128i rb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + at));
          const __m128i lo = _mm_add_epi16(_mm_unpacklo_epi8(ra, zero), _mm_unpacklo_epi8(rb, zero));
          const __m128i hi = _mm_add_epi16(_mm_unpackhi_epi8(ra, zero), _mm_unpackhi_epi8(rb, zero));
          return _mm_add_epi16(_mm_unpacklo_epi64(lo, hi), _mm_unpackhi_epi64(lo, hi));
        };
        const __m128i first = _mm_srli_epi16(_mm_add_epi16(pairs(8 * std::size_t(x)), two), 2);
        const __m128i second = _mm_srli_epi16(_mm_add_epi16(pairs(8 * std::size_t(x) + 16), two), 2);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * x), _mm_packus_epi16(first, second));
      }
    }
    for (; x < out_width; ++x) {
      const std::size_t at = std::size_t(x) * (width > 1 ? 8 : 4);
      for (int c = 0; c < 4; ++c) {
        const unsigned sum = a[at + c] + a[at + right + c] + b[at + c] + b[at + right + c];
        out[4 * x + c] = std::uint8_t((sum + 2) >> 2);
      }
    }
  }
}

}  // namespace d3dx
