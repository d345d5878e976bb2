// The arithmetic rules of the instruction set, written once as templates over the value
// type: float for the reference interpreter, a SIMD vector (simd.h) for the fast
// path, so the two paths agree to the bit and only the math table has to check precision.
//
// Rules as the instruction set documents them: rcp(0) = rcp(-0) = +inf, rsq and log take
// |x|, rsq(0) = +inf, log(0) = -inf, pow(a, b) = exp(b * log(a)) (so pow(0, 0) is NaN),
// min = a < b ? a : b and max = a >= b ? a : b (a NaN operand picks the second), slt/sge
// compare (false with NaN), cmp = a >= 0 ? b : c, saturate sends NaN to 0.
//
// The vector overloads (simd.h) are declared first: templates find helpers by
// ordinary lookup only, as vector types bring no namespace for argument lookup.
// Everything here has internal linkage: the fast path is compiled once per CPU target,
// and no copy may be merged with another target's.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "platform/d3d9/shader/simd.h"

namespace d3d9 {
namespace shader_math {

constexpr float kInfinity = std::numeric_limits<float>::infinity();
constexpr float kSmallestNormal = 1.17549435e-38f;
// frc must stay below 1: x - floor(x) rounds to 1 for tiny negative x.
constexpr float kBelowOne = 0.99999994f;
// lit clamps its exponent to this (as the instruction documents).
constexpr float kLitMaxPower = 127.9961f;
// floor_of converts |x| below this (the largest float below 2^31) to an integer; anything
// larger is an integer already.
constexpr float kFloorLimit = 2147483520.0f;
// exp2_approx clamps its argument to this range: beyond it the result is +inf or 0 anyway.
constexpr float kExp2Highest = 129.0f;
constexpr float kExp2Lowest = -151.0f;
// exp2_approx's series for 2^f: ln2^k / k!, k = 0..7.
constexpr float kExp2Series[8] = {1.0f,           6.9314718e-01f, 2.4022651e-01f, 5.5504109e-02f,
                                  9.6181291e-03f, 1.3333558e-03f, 1.5403530e-04f, 1.5252734e-05f};
// log2_approx: 2^23 lifts a denormal to a normal; mantissas above sqrt(2) are halved; the
// odd series of atanh, 1 / (2k + 1) for k = 0..5, is scaled by 2 / ln 2.
constexpr float kDenormalScale = 8388608.0f;
constexpr float kSqrtTwo = 1.41421356f;
constexpr float kLog2Series[6] = {1.0f, 1.0f / 3.0f, 1.0f / 5.0f, 1.0f / 7.0f, 1.0f / 9.0f, 1.0f / 11.0f};
constexpr float kTwoOverLn2 = 2.88539008f;
// sincos_approx reduces |x| below this by q quarter turns, q = round(x * 2/pi) < 2^13, so
// q times each of the first two parts of pi/2 (8 and 11 significant bits) is exact; past
// it a finite argument gives sin 0 and cos 1, as 0 does, and inf gives NaN.
constexpr float kSinCosLimit = 8192.0f;
constexpr float kTwoOverPi = 0.636619747f;
constexpr float kHalfPiParts[3] = {1.5703125f, 4.837512969970703125e-4f, 7.54978995489188216e-8f};
// Minimax series on [-pi/4, pi/4], z = r^2: sin r = r + r z (s0 + z (s1 + z s2)) and
// cos r = 1 - z/2 + z^2 (c0 + z (c1 + z c2)), each within 2^-22 or so of the true value.
constexpr float kSinSeries[3] = {-1.6666654611e-1f, 8.3321608736e-3f, -1.9515295891e-4f};
constexpr float kCosSeries[3] = {4.166664568298827e-2f, -1.388731625493765e-3f, 2.443315711809948e-5f};

// Scalar counterparts of simd.h's helpers, so the templates read the same for both.
static inline float select(bool m, float a, float b) { return m ? a : b; }
static inline int32_t select(bool m, int32_t a, int32_t b) { return m ? a : b; }
static inline int32_t bits_of(float x) { return std::bit_cast<int32_t>(x); }
static inline float float_of(int32_t b) { return std::bit_cast<float>(b); }
static inline int32_t truncate_to_int(float x) { return int32_t(x); }  // |x| < 2^31 only
static inline float to_float(int32_t x) { return float(x); }
static inline float sqrt_of(float x) { return std::sqrt(x); }
// A constant of the same shape as x (a float, or every lane of a vector).
static inline float like(float, float value) { return value; }

template <class F>
static inline __attribute__((always_inline)) F abs_of(F x) {
  return float_of(bits_of(x) & 0x7FFFFFFF);
}

// floor for |x| < 2^31; larger values are integers already and pass through.
template <class F>
static inline __attribute__((always_inline)) F floor_of(F x) {
  auto small = abs_of(x) < kFloorLimit;
  F safe = select(small, x, like(x, 0.0f));
  F t = to_float(truncate_to_int(safe));
  t = select(t > safe, t - 1.0f, t);
  return select(small, t, x);
}

// 2^x to better than 2^-21 relative: x = n + f with |f| <= 1/2, 2^f by its Taylor series
// to degree 7, 2^n built in the exponent bits in two halves so results down to the
// denormals come out right.
template <class F>
static inline __attribute__((always_inline)) F exp2_approx(F x) {
  F clamped = select(x < kExp2Highest, x, like(x, kExp2Highest));
  clamped = select(clamped > kExp2Lowest, clamped, like(x, kExp2Lowest));
  F n = floor_of(clamped + 0.5f);
  F f = clamped - n;
  // Estrin's scheme: shorter dependency chains than Horner's, for the same terms.
  F f2 = f * f;
  F f4 = f2 * f2;
  const float* c = kExp2Series;
  F low = (f * c[1] + c[0]) + (f * c[3] + c[2]) * f2;
  F high = (f * c[5] + c[4]) + (f * c[7] + c[6]) * f2;
  F p = low + high * f4;
  auto ni = truncate_to_int(n);
  auto n1 = ni >> 1;
  auto n2 = ni - n1;
  F r = p * float_of((n1 + 127) << 23) * float_of((n2 + 127) << 23);
  return select(x != x, x, r);
}

// log2|x| to better than 2^-21 (absolute below 1, relative above): |x| = m * 2^e with
// m in [sqrt(1/2), sqrt(2)], ln m = 2 atanh((m-1)/(m+1)) by its odd series.
template <class F>
static inline __attribute__((always_inline)) F log2_approx(F x) {
  F a = abs_of(x);
  auto denormal = a < kSmallestNormal;
  F scaled = select(denormal, a * kDenormalScale, a);
  auto bits = bits_of(scaled);
  auto e = ((bits >> 23) & 0xFF) - 127;
  e = select(denormal, e - 23, e);
  F m = float_of((bits & 0x7FFFFF) | 0x3F800000);
  auto big = m > kSqrtTwo;
  m = select(big, m * 0.5f, m);
  e = select(big, e + 1, e);
  F t = (m - 1.0f) / (m + 1.0f);
  F t2 = t * t;
  F t4 = t2 * t2;
  F t8 = t4 * t4;
  const float* c = kLog2Series;
  F s = (t2 * c[1] + c[0]) + (t2 * c[3] + c[2]) * t4 + (t2 * c[5] + c[4]) * t8;
  F r = to_float(e) + (t * s) * kTwoOverLn2;
  r = select(a == 0.0f, like(x, -kInfinity), r);
  r = select(a == kInfinity, a, r);
  return select(a != a, a, r);
}

// cos x and sin x: x = q pi/2 + r with |r| <= pi/4 (pi/2 in three parts), each series on
// r, then the quadrant q mod 4 swaps them and sets their signs. NaN gives NaN.
template <class F>
static inline __attribute__((always_inline)) void sincos_approx(F x, F* cosine, F* sine) {
  auto in_range = abs_of(x) < kSinCosLimit;
  F a = select(in_range, x, like(x, 0.0f));
  F q = floor_of(a * kTwoOverPi + 0.5f);
  F r = ((a - q * kHalfPiParts[0]) - q * kHalfPiParts[1]) - q * kHalfPiParts[2];
  F z = r * r;
  F s = ((z * kSinSeries[2] + kSinSeries[1]) * z + kSinSeries[0]) * z * r + r;
  F c = ((z * kCosSeries[2] + kCosSeries[1]) * z + kCosSeries[0]) * z * z - z * 0.5f + 1.0f;
  auto n = truncate_to_int(q);
  auto swap = (n & 1) != 0;
  F sin_r = select(swap, c, s);
  F cos_r = select(swap, s, c);
  sin_r = select((n & 2) != 0, -sin_r, sin_r);
  cos_r = select(((n + 1) & 2) != 0, -cos_r, cos_r);
  // Out of range: x - x is 0 for a finite x, NaN for inf and NaN.
  F off = x - x;
  *sine = select(in_range, sin_r, off);
  *cosine = select(in_range, cos_r, off + 1.0f);
}

template <class F>
static inline __attribute__((always_inline)) F rcp_of(F x) {
  return select(x == 0.0f, like(x, kInfinity), 1.0f / x);
}

template <class F>
static inline __attribute__((always_inline)) F rsq_of(F x) {
  F a = abs_of(x);
  return select(a == 0.0f, like(x, kInfinity), 1.0f / sqrt_of(a));
}

template <class F>
static inline __attribute__((always_inline)) F pow_of(F base, F exponent) {
  return exp2_approx(exponent * log2_approx(base));
}

template <class F>
static inline __attribute__((always_inline)) F min_of(F a, F b) {
  return select(a < b, a, b);
}
template <class F>
static inline __attribute__((always_inline)) F max_of(F a, F b) {
  return select(a >= b, a, b);
}
template <class F>
static inline __attribute__((always_inline)) F slt_of(F a, F b) {
  return select(a < b, like(a, 1.0f), like(a, 0.0f));
}
template <class F>
static inline __attribute__((always_inline)) F sge_of(F a, F b) {
  return select(a >= b, like(a, 1.0f), like(a, 0.0f));
}
template <class F>
static inline __attribute__((always_inline)) F sgn_of(F a) {
  return select(a < 0.0f, like(a, -1.0f), select(a == 0.0f, like(a, 0.0f), like(a, 1.0f)));
}
template <class F>
static inline __attribute__((always_inline)) F frc_of(F a) {
  F f = a - floor_of(a);
  return select(f >= 1.0f, like(a, kBelowOne), f);
}
template <class F>
static inline __attribute__((always_inline)) F cmp_of(F a, F b, F c) {
  return select(a >= 0.0f, b, c);
}
template <class F>
static inline __attribute__((always_inline)) F saturate_of(F a) {
  F r = select(a > 0.0f, a, like(a, 0.0f));
  return select(r < 1.0f, r, like(a, 1.0f));
}

}  // namespace shader_math
}  // namespace d3d9
