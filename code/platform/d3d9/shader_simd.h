// Eight float lanes as one value, with the helpers shader_math.h's templates call. Built on
// the compiler's vector extension: the same source becomes two SSE operations per value
// for the baseline target and one AVX operation where the fast path is compiled for AVX2.
// Everything has internal linkage so each target keeps its own copy.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#if defined(__GNUC__)
// The vectors never cross a non-inlined boundary between targets, so the warning about
// their calling convention does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

namespace d3d9 {
namespace shader_math {

constexpr int kSimdWidth = 8;
typedef float Vec __attribute__((vector_size(32)));
typedef int32_t Mask __attribute__((vector_size(32)));

static inline __attribute__((always_inline)) Vec load(const float* p) {
  Vec v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
static inline __attribute__((always_inline)) void store(float* p, Vec v) { std::memcpy(p, &v, sizeof v); }
static inline __attribute__((always_inline)) Mask load_mask(const int32_t* p) {
  Mask m;
  std::memcpy(&m, p, sizeof m);
  return m;
}
static inline __attribute__((always_inline)) void store_mask(int32_t* p, Mask m) { std::memcpy(p, &m, sizeof m); }

static inline __attribute__((always_inline)) Vec like(Vec, float value) { return Vec{} + value; }
static inline __attribute__((always_inline)) Mask like(Mask, int32_t value) { return Mask{} + value; }
static inline __attribute__((always_inline)) Mask bits_of(Vec x) { return std::bit_cast<Mask>(x); }
static inline __attribute__((always_inline)) Vec float_of(Mask b) { return std::bit_cast<Vec>(b); }
static inline __attribute__((always_inline)) Vec select(Mask m, Vec a, Vec b) { return float_of((m & bits_of(a)) | (~m & bits_of(b))); }
static inline __attribute__((always_inline)) Mask select(Mask m, Mask a, Mask b) { return (m & a) | (~m & b); }
static inline __attribute__((always_inline)) Mask truncate_to_int(Vec x) { return __builtin_convertvector(x, Mask); }
static inline __attribute__((always_inline)) Vec to_float(Mask x) { return __builtin_convertvector(x, Vec); }

static inline __attribute__((always_inline)) Vec sqrt_of(Vec x) {
#if defined(__AVX__)
  return std::bit_cast<Vec>(_mm256_sqrt_ps(std::bit_cast<__m256>(x)));
#elif defined(__SSE2__)
  struct Halves {
    __m128 lo, hi;
  };
  Halves h = std::bit_cast<Halves>(x);
  h.lo = _mm_sqrt_ps(h.lo);
  h.hi = _mm_sqrt_ps(h.hi);
  return std::bit_cast<Vec>(h);
#else
  for (int n = 0; n < kSimdWidth; ++n) x[n] = std::sqrt(x[n]);
  return x;
#endif
}

static inline __attribute__((always_inline)) bool any(Mask m) {
  Mask z{};
  return std::memcmp(&m, &z, sizeof m) != 0;
}

}  // namespace shader_math
}  // namespace d3d9
