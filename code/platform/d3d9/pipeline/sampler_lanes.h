// What the per-lane sampler (sampler.cpp) and its eight-lane form (sampler_avx2.cpp)
// share so that the two agree to the bit: when a state needs a level of detail, the
// log2 that turns a footprint into one, and the eight-lane entry points (texel positions
// become indices by pixel_rules.h's rule). Each entry point writes the leading lanes it covers (a multiple of eight) and
// returns how many; 0 where the CPU lacks AVX2 or the state is one it leaves to the
// per-lane loop.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "platform/d3d9/pipeline/pipeline.h"
#include "platform/d3d9/pipeline/pixel_rules.h"
#include "platform/d3d9/shader/executor.h"

namespace d3d9::sampler_lanes {

constexpr float kByteToFloat = 1.0f / 255.0f;

// Dead lanes of the per-lane cube point loop read opaque black without touching the
// texture, as the general loop gives them.
constexpr uint32_t kDeadTexel = 0xFF000000u;

// Level of detail of an empty footprint (all four derivatives zero): far into
// magnification, so the magnification filter and the top level apply.
constexpr float kZeroFootprintLod = -128.0f;

// A state reads derivatives only when they can change its result: a mip filter picks
// levels from them, and different mag and min filters are chosen by them.
inline bool needs_lod(const SamplerSetup& s) { return s.mip != D3DTEXF_NONE || s.mag != s.min; }

// log2(x) for x > 0, +inf giving 128: the exponent plus 2/ln2 * atanh(t) as an odd
// series in t = (m - 1) / (m + 1), with the mantissa m folded into [sqrt(1/2), sqrt(2)).
// Exact at powers of two, within about 2e-7 elsewhere. Plain multiplies and adds in a
// fixed order, no fused forms, so the eight-lane copy gives the same bits.
constexpr float kSqrtTwo = 1.41421356f;
constexpr float kLog2Series[5] = {2.0f / 0.693147181f, 2.0f / (3 * 0.693147181f), 2.0f / (5 * 0.693147181f),
                                  2.0f / (7 * 0.693147181f), 2.0f / (9 * 0.693147181f)};
constexpr float kDenormalScale = 8388608.0f;  // 2^23 lifts a denormal to a normal
inline float lod_log2(float x) {
  int bias = 127;
  if (x < 1.17549435e-38f) x *= kDenormalScale, bias += 23;
  const uint32_t bits = std::bit_cast<uint32_t>(x);
  int exponent = int(bits >> 23) - bias;
  float m = std::bit_cast<float>((bits & 0x7FFFFFu) | 0x3F800000u);
  if (m > kSqrtTwo) m = m * 0.5f, exponent += 1;
  const float t = (m - 1.0f) / (m + 1.0f);
  const float t2 = t * t;
  float p = kLog2Series[4];
  for (int k = 3; k >= 0; --k) p = p * t2 + kLog2Series[k];
  return float(exponent) + t * p;
}

bool avx2_available();

// Point sampling, wrap addressing, one power-of-two level: the whole request. The point
// forms load for dead lanes too (their indices are inside the texture like any other) and
// leave whatever they read there, as the request allows.
size_t point_wrap_avx2(const SampledLevel& level, const SampleRequest& r, float* out);

// Point sampling of one cube level whose faces share a size, from one base.
size_t cube_point_avx2(const TextureStorage& texture, unsigned level, const SampleRequest& r, float* out);

// Any state the per-lane loop takes: both filters, every mip filter and address mode,
// 2-D and cube, derivatives or explicit levels. Dead lanes read (0, 0, 0, 1).
size_t general_avx2(const SamplerSetup& s, const SampleRequest& r, float* out);

}  // namespace d3d9::sampler_lanes
