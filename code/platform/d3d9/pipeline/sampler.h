// Texture sampling for a batch of lanes: level of detail from derivatives or given
// explicitly, point and linear filters, mip filters none/point/linear, the five address
// modes, and cube face selection (ties go to Z, then Y, then X). Results are the texels'
// 8-bit channels as floats in [0, 1]; with nothing bound a read gives (0, 0, 0, 1).
#pragma once

#include "platform/d3d9/pipeline/pipeline.h"
#include "platform/d3d9/shader/executor.h"

namespace d3d9 {

// rgba_out[component * request.lanes + lane]. reference: no specialised loops.
void sample_lanes(const SamplerSetup& sampler, const SampleRequest& request, float* rgba_out,
                  bool reference);

// The face (0..5 = +X, -X, +Y, -Y, +Z, -Z) a direction reads and its face coordinates in [0, 1].
unsigned cube_face(float x, float y, float z, float* s, float* t);

// The executor's view of a draw's samplers.
class DrawSampling final : public TextureSampling {
 public:
  // pixel: samplers 0..15; vertex: D3DVERTEXTEXTURESAMPLER0..3 (may be null).
  DrawSampling(const SamplerSetup* pixel, const SamplerSetup* vertex, bool reference)
      : pixel_(pixel), vertex_(vertex), reference_(reference) {}
  void sample(unsigned sampler, const SampleRequest& request, float* rgba_out) const override;
  bool uses_derivatives(unsigned sampler) const override;

 private:
  const SamplerSetup* setup(unsigned sampler) const;
  const SamplerSetup* pixel_;
  const SamplerSetup* vertex_;
  bool reference_;
};

}  // namespace d3d9
