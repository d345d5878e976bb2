// What both shader fuzzers compare their paths with: a sampler that answers each lane with
// what it was asked (coordinates, derivatives where the request has them, level or
// sampler), so a path that asks differently answers differently; and float equality by
// bits, any NaN equal to any other (the paths need not agree on a NaN's payload).
#pragma once

#include <cstdint>
#include <cstring>

#include "platform/d3d9/shader/executor.h"

namespace shader_fuzz {

class EchoSampling : public d3d9::TextureSampling {
 public:
  void sample(unsigned sampler, const d3d9::SampleRequest& r, float* rgba) const override {
    const bool derivatives = r.lod_source == d3d9::SampleRequest::Lod::kDerivatives;
    for (size_t l = 0; l < r.lanes; ++l) {
      for (unsigned k = 0; k < 3; ++k)
        rgba[k * r.lanes + l] = r.coord[k][l] + (derivatives && r.ddx[k] ? r.ddx[k][l] : 0.0f);
      rgba[3 * r.lanes + l] = r.lod ? r.lod[l] : float(sampler);
    }
  }
};

inline bool same_bits(float a, float b) {
  if (a != a && b != b) return true;
  uint32_t x, y;
  std::memcpy(&x, &a, 4);
  std::memcpy(&y, &b, 4);
  return x == y;
}

}  // namespace shader_fuzz
