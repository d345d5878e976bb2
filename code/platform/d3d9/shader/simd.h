// Eight float lanes as one value, with the helpers lane_math.h's templates call. Built on
// the compiler's vector extension: the same source becomes two SSE operations per value
// for the baseline target and one AVX operation where the fast path is compiled for AVX2.
// Everything has internal linkage so each target keeps its own copy.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

#include <immintrin.h>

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
// Unaligned views for loads and stores. Typed (not memcpy) so the compiler knows a
// register store cannot change the instruction being run or the machine's pointers.
typedef float UnalignedVec __attribute__((vector_size(32), aligned(4)));
typedef int32_t UnalignedMask __attribute__((vector_size(32), aligned(4)));

static inline __attribute__((always_inline)) Vec load(const float* p) { return *reinterpret_cast<const UnalignedVec*>(p); }
static inline __attribute__((always_inline)) void store(float* p, Vec v) { *reinterpret_cast<UnalignedVec*>(p) = v; }
static inline __attribute__((always_inline)) Mask load_mask(const int32_t* p) {
  return *reinterpret_cast<const UnalignedMask*>(p);
}
static inline __attribute__((always_inline)) void store_mask(int32_t* p, Mask m) {
  *reinterpret_cast<UnalignedMask*>(p) = m;
}

static inline __attribute__((always_inline)) Vec like(Vec, float value) { return Vec{} + value; }
static inline __attribute__((always_inline)) Mask like(Mask, int32_t value) { return Mask{} + value; }
// A cast between vector types of one size reinterprets the bits.
static inline __attribute__((always_inline)) Mask bits_of(Vec x) { return (Mask)x; }
static inline __attribute__((always_inline)) Vec float_of(Mask b) { return (Vec)b; }
static inline __attribute__((always_inline)) Vec select(Mask m, Vec a, Vec b) { return float_of((m & bits_of(a)) | (~m & bits_of(b))); }
static inline __attribute__((always_inline)) Mask select(Mask m, Mask a, Mask b) { return (m & a) | (~m & b); }
static inline __attribute__((always_inline)) Mask truncate_to_int(Vec x) { return __builtin_convertvector(x, Mask); }
static inline __attribute__((always_inline)) Vec to_float(Mask x) { return __builtin_convertvector(x, Vec); }

// GLIMMER_SIMD_AVX: the including file is compiled for AVX (a target pragma does not
// define __AVX__). Intrinsic types are reached by vector casts, which the sanitizers'
// unoptimised builds handle where bit_cast of vectors goes wrong.
static inline __attribute__((always_inline)) Vec sqrt_of(Vec x) {
#if defined(__AVX__) || defined(GLIMMER_SIMD_AVX)
  return (Vec)_mm256_sqrt_ps((__m256)x);
#else
  alignas(32) float lanes[kSimdWidth];
  store(lanes, x);
  _mm_store_ps(lanes, _mm_sqrt_ps(_mm_load_ps(lanes)));
  _mm_store_ps(lanes + 4, _mm_sqrt_ps(_mm_load_ps(lanes + 4)));
  return load(lanes);
#endif
}

// Differences across each 2x2 quad of the eight lanes (two quads, lanes ordered
// top-left, top-right, bottom-left, bottom-right): right minus left within a row, bottom
// minus top within a column.
#if defined(__clang__)
static inline __attribute__((always_inline)) Vec quad_dx(Vec v) {
  return __builtin_shufflevector(v, v, 1, 1, 3, 3, 5, 5, 7, 7) - __builtin_shufflevector(v, v, 0, 0, 2, 2, 4, 4, 6, 6);
}
static inline __attribute__((always_inline)) Vec quad_dy(Vec v) {
  return __builtin_shufflevector(v, v, 2, 3, 2, 3, 6, 7, 6, 7) - __builtin_shufflevector(v, v, 0, 1, 0, 1, 4, 5, 4, 5);
}
#else
static inline __attribute__((always_inline)) Vec quad_dx(Vec v) {
  return __builtin_shuffle(v, Mask{1, 1, 3, 3, 5, 5, 7, 7}) - __builtin_shuffle(v, Mask{0, 0, 2, 2, 4, 4, 6, 6});
}
static inline __attribute__((always_inline)) Vec quad_dy(Vec v) {
  return __builtin_shuffle(v, Mask{2, 3, 2, 3, 6, 7, 6, 7}) - __builtin_shuffle(v, Mask{0, 1, 0, 1, 4, 5, 4, 5});
}
#endif

static inline __attribute__((always_inline)) bool any(Mask m) {
  Mask z{};
  return std::memcmp(&m, &z, sizeof m) != 0;
}

}  // namespace shader_math
}  // namespace d3d9
