// The rules every path that draws a pixel must agree on to the bit, each written once with
// its forms side by side, as lane_math.h does for arithmetic: scalar (the reference path,
// and the pixels a wide loop leaves over), four SSE2 lanes (the quad stages: shade, merge,
// the fused call's lanes), eight AVX2 lanes (the spans, the sampler's eight-lane forms).
// The generated code (jit_fused.cpp) emits the merge's rules from the constants and the
// compare forms here. Each vector form uses the scalar one's operations in its order, no
// fused multiply-add.
//
// Header-only and built on d3d9.h alone, so that the instruction set's library (whose JIT
// emits the merge) may include it without the pipeline's types. The AVX2 forms carry the
// target attribute: only code that has checked the CPU calls them.
#pragma once

#include <algorithm>
#include <cstdint>

#include <immintrin.h>

#include "platform/d3d9/d3d9.h"

#if defined(__GNUC__)
#define GLIMMER_PIXEL_AVX2 __attribute__((target("avx2"), always_inline)) inline
#endif

namespace d3d9::pixel_rules {

// ---- Stored channels: colour and depth --------------------------------------------------
// A value is stored as floor(clamp(v, 0, 1) * max + 0.5), NaN as 0: max(v, 0) then min(., 1)
// (a vector max gives its second operand, 0, for NaN), times max, plus one half, truncated.
constexpr float kColourMax = 255.0f;   // 8-bit colour channels and the alpha test's value
constexpr float kDepthMax = 65535.0f;  // the 16-bit depth buffer
constexpr float kHalf = 0.5f;

inline float saturate(float v) {
  v = v > 0.0f ? v : 0.0f;
  return v < 1.0f ? v : 1.0f;
}
inline int32_t to_unorm(float v, float max) { return int32_t(saturate(v) * max + kHalf); }
inline uint16_t quantise_depth(float z) { return uint16_t(to_unorm(z, kDepthMax)); }
inline uint32_t to_unorm8(float v) { return uint32_t(to_unorm(v, kColourMax)); }

inline __m128i to_unorm(__m128 v, float max) {
  const __m128 c = _mm_min_ps(_mm_max_ps(v, _mm_setzero_ps()), _mm_set1_ps(1.0f));
  return _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(c, _mm_set1_ps(max)), _mm_set1_ps(kHalf)));
}

#if defined(GLIMMER_PIXEL_AVX2)
GLIMMER_PIXEL_AVX2 __m256i to_unorm(__m256 v, float max) {
  const __m256 c = _mm256_min_ps(_mm256_max_ps(v, _mm256_setzero_ps()), _mm256_set1_ps(1.0f));
  return _mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(c, _mm256_set1_ps(max)), _mm256_set1_ps(kHalf)));
}
#endif

// ---- Compare functions: the alpha test and the depth test ---------------------------------
// A value passes against the reference as its D3DCMP function orders them; a function
// outside the named ones passes everything, as ALWAYS does. Each is one compare, greater
// or equal, of (value, reference) or the pair swapped, its result maybe inverted: the one
// definition the scalar form, the vector forms and the generated code all read. Lanes
// compare signed, which orders stored values (depths, alpha bytes, far below 2^31) as
// unsigned ones.
struct CompareForm {
  enum class Test : uint8_t { kNever, kAlways, kGreater, kEqual };
  Test test = Test::kAlways;
  bool swapped = false;  // reference first
  bool inverted = false;
};

constexpr CompareForm compare_form(DWORD func) {
  using Test = CompareForm::Test;
  switch (func) {
    case D3DCMP_NEVER: return {Test::kNever, false, false};
    case D3DCMP_LESS: return {Test::kGreater, true, false};          // reference > value
    case D3DCMP_EQUAL: return {Test::kEqual, false, false};
    case D3DCMP_LESSEQUAL: return {Test::kGreater, false, true};     // not value > reference
    case D3DCMP_GREATER: return {Test::kGreater, false, false};
    case D3DCMP_NOTEQUAL: return {Test::kEqual, false, true};
    case D3DCMP_GREATEREQUAL: return {Test::kGreater, true, true};   // not reference > value
    case D3DCMP_ALWAYS:
    default: return {Test::kAlways, false, false};
  }
}

inline bool compare(CompareForm f, uint32_t value, uint32_t reference) {
  const uint32_t a = f.swapped ? reference : value, b = f.swapped ? value : reference;
  bool pass = true;
  switch (f.test) {
    case CompareForm::Test::kNever: pass = false; break;
    case CompareForm::Test::kAlways: pass = true; break;
    case CompareForm::Test::kGreater: pass = a > b; break;
    case CompareForm::Test::kEqual: pass = a == b; break;
  }
  return pass != f.inverted;
}
inline bool compare(DWORD func, uint32_t value, uint32_t reference) {
  return compare(compare_form(func), value, reference);
}

// All ones in the lanes that pass.
inline __m128i compare(CompareForm f, __m128i value, __m128i reference) {
  const __m128i a = f.swapped ? reference : value, b = f.swapped ? value : reference;
  const __m128i ones = _mm_set1_epi32(-1);
  __m128i pass = ones;
  switch (f.test) {
    case CompareForm::Test::kNever: pass = _mm_setzero_si128(); break;
    case CompareForm::Test::kAlways: pass = ones; break;
    case CompareForm::Test::kGreater: pass = _mm_cmpgt_epi32(a, b); break;
    case CompareForm::Test::kEqual: pass = _mm_cmpeq_epi32(a, b); break;
  }
  return f.inverted ? _mm_xor_si128(pass, ones) : pass;
}

#if defined(GLIMMER_PIXEL_AVX2)
GLIMMER_PIXEL_AVX2 __m256i compare(CompareForm f, __m256i value, __m256i reference) {
  const __m256i a = f.swapped ? reference : value, b = f.swapped ? value : reference;
  const __m256i ones = _mm256_set1_epi32(-1);
  __m256i pass = ones;
  switch (f.test) {
    case CompareForm::Test::kNever: pass = _mm256_setzero_si256(); break;
    case CompareForm::Test::kAlways: pass = ones; break;
    case CompareForm::Test::kGreater: pass = _mm256_cmpgt_epi32(a, b); break;
    case CompareForm::Test::kEqual: pass = _mm256_cmpeq_epi32(a, b); break;
  }
  return f.inverted ? _mm256_xor_si256(pass, ones) : pass;
}
#endif

// ---- Texel positions ------------------------------------------------------------------------
// A position in texels (u * size, or u * size - 0.5 for a linear filter) is pinned to
// +-kIndexLimit, NaN to 0, before it is floored to an index: beyond the limit a float has
// no fraction left, and the pinned index and its neighbour still fit in 32 bits. Address
// modes apply to the floored index.
constexpr float kIndexLimit = 1.0e9f;

inline float pin_texel_position(float v) {
  if (v != v) return 0.0f;
  return v < -kIndexLimit ? -kIndexLimit : (v > kIndexLimit ? kIndexLimit : v);
}
// floor as truncation stepped down where it rounded up: exact, as a pinned float with a
// fraction lies below 2^24 and its truncation converts back exactly.
inline int32_t floor_texel(float v) {
  const float p = pin_texel_position(v);
  const int32_t t = int32_t(p);
  return t - int32_t(float(t) > p);
}

inline __m128 pin_texel_position(__m128 v) {
  v = _mm_and_ps(v, _mm_cmpord_ps(v, v));
  return _mm_min_ps(_mm_max_ps(v, _mm_set1_ps(-kIndexLimit)), _mm_set1_ps(kIndexLimit));
}
inline __m128i floor_texel(__m128 v) {
  const __m128 p = pin_texel_position(v);
  const __m128i t = _mm_cvttps_epi32(p);
  return _mm_add_epi32(t, _mm_castps_si128(_mm_cmpgt_ps(_mm_cvtepi32_ps(t), p)));
}

#if defined(GLIMMER_PIXEL_AVX2)
GLIMMER_PIXEL_AVX2 __m256 pin_texel_position(__m256 v) {
  v = _mm256_and_ps(v, _mm256_cmp_ps(v, v, _CMP_ORD_Q));
  return _mm256_min_ps(_mm256_max_ps(v, _mm256_set1_ps(-kIndexLimit)), _mm256_set1_ps(kIndexLimit));
}
// The floored position as a float (exact: a floored float is a float) and as an index.
GLIMMER_PIXEL_AVX2 __m256 floor_texel_position(__m256 v) { return _mm256_floor_ps(pin_texel_position(v)); }
GLIMMER_PIXEL_AVX2 __m256i floor_texel(__m256 v) { return _mm256_cvttps_epi32(floor_texel_position(v)); }
#endif

// The floored index wrapped to a power-of-two size: floor_texel(v) & mask, mask = size - 1.
inline int32_t wrap_texel(float v, int32_t mask) { return floor_texel(v) & mask; }

#if defined(GLIMMER_PIXEL_AVX2)
// Two instructions shorter than floor_texel and the mask: max and min in the operand order
// that keeps a NaN, which converts to 0x80000000 and so masks to 0, as the pin makes it.
GLIMMER_PIXEL_AVX2 __m256i wrap_texel(__m256 v, __m256i mask) {
  const __m256 p = _mm256_min_ps(_mm256_set1_ps(kIndexLimit), _mm256_max_ps(_mm256_set1_ps(-kIndexLimit), v));
  return _mm256_and_si256(_mm256_cvttps_epi32(_mm256_floor_ps(p)), mask);
}
#endif

// ---- Lane positions -----------------------------------------------------------------------------
// A pixel's offset from the triangle's plane origin, which every plane is evaluated at: the
// integer column (row) plus the lane's step, converted, then the origin subtracted.
inline float lane_offset(int x, float origin) { return float(x) - origin; }

// A quad's four lanes, (x, y), (x + 1, y), (x, y + 1), (x + 1, y + 1) for its top-left pixel.
inline void quad_offsets(int x, int y, float origin_x, float origin_y, float* dx, float* dy) {
  const __m128i right = _mm_setr_epi32(0, 1, 0, 1), down = _mm_setr_epi32(0, 0, 1, 1);
  const __m128i xs = _mm_add_epi32(_mm_set1_epi32(x), right), ys = _mm_add_epi32(_mm_set1_epi32(y), down);
  _mm_storeu_ps(dx, _mm_sub_ps(_mm_cvtepi32_ps(xs), _mm_set1_ps(origin_x)));
  _mm_storeu_ps(dy, _mm_sub_ps(_mm_cvtepi32_ps(ys), _mm_set1_ps(origin_y)));
}

#if defined(GLIMMER_PIXEL_AVX2)
// Eight pixels of a row, x to x + 7.
GLIMMER_PIXEL_AVX2 __m256 row_offsets(int x, float origin) {
  const __m256i xs = _mm256_add_epi32(_mm256_set1_epi32(x), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
  return _mm256_sub_ps(_mm256_cvtepi32_ps(xs), _mm256_set1_ps(origin));
}
#endif

// ---- Row spans ------------------------------------------------------------------------------------
// floor(n / d) for d > 0.
constexpr int64_t floor_div(int64_t n, int64_t d) {
  const int64_t q = n / d;
  return (n % d != 0 && n < 0) ? q - 1 : q;
}

// floor(c(y) / d) for c(y) = c + y * b on consecutive rows, without a division per row:
// c(y) = q * d + r with 0 <= r < d, and each row adds b = qb * d + rb.
struct RowQuotient {
  int64_t q = 0, r = 0, d = 1, qb = 0, rb = 0;
  RowQuotient() = default;
  RowQuotient(int64_t c, int64_t b, int64_t divisor)
      : q(floor_div(c, divisor)), r(c - q * divisor), d(divisor), qb(floor_div(b, divisor)), rb(b - qb * divisor) {}
  // Without a branch: whether the remainder carries changes from row to row.
  void next_row() {
    q += qb, r += rb;
    const int64_t carry = r >= d;
    q += carry, r -= d & -carry;
  }
};

// A triangle's covered pixels row by row, each row one span. An edge E(x) = c + a * x
// (c for the row) bounds one side: E >= 0 from x = ceil(-c / a) = -floor(c / a) when a > 0,
// up to floor(c / -a) when a < 0, everywhere or nowhere when a = 0. The same integers as
// testing each pixel against every edge.
class RowSpans {
 public:
  // Edges: three of pipeline.h's EdgeFunction (at_origin, x_step, y_step); a template so
  // that this header needs no pipeline type. Walks from row y, clipped to [x0, x1].
  template <class Edge>
  RowSpans(const Edge* e, int y, int x0, int x1) : x0_(x0), x1_(x1) {
    for (int k = 0; k < 3; ++k) {
      const int64_t c = e[k].at_origin + int64_t(y) * e[k].y_step, a = e[k].x_step;
      if (a > 0) {
        left_[lefts_++] = RowQuotient(c, e[k].y_step, a);
      } else if (a < 0) {
        right_[rights_++] = RowQuotient(c, e[k].y_step, -a);
      } else {
        flat_[flats_][0] = c, flat_[flats_++][1] = e[k].y_step;
      }
    }
  }
  // The current row's span as [*left, *right]; an empty row gives left = x1 + 1 and
  // right = x0 - 1, outside every span. Then moves to the next row.
  void take(int* left, int* right) {
    int64_t l = x0_, r = x1_;
    for (int k = 0; k < lefts_; ++k) l = std::max(l, -left_[k].q), left_[k].next_row();
    for (int k = 0; k < rights_; ++k) r = std::min(r, right_[k].q), right_[k].next_row();
    for (int k = 0; k < flats_; ++k) {
      if (flat_[k][0] < 0) r = l - 1;
      flat_[k][0] += flat_[k][1];
    }
    if (l > r) l = x1_ + 1, r = x0_ - 1;
    *left = int(l), *right = int(r);
  }

 private:
  int x0_, x1_;
  RowQuotient left_[3], right_[3];
  int64_t flat_[3][2] = {};  // c(y) and its step per row
  int lefts_ = 0, rights_ = 0, flats_ = 0;
};

}  // namespace d3d9::pixel_rules
