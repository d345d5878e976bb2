/*
 * Shades a batch of pixel quads through the fixed-function texture stages, one stage at a time
 * over the whole batch. A register is four rows, r, g, b and a, of n floats, so component k of
 * lane i is at k * n + i. For each stage shade_fixed_pixels samples the texture if there is one,
 * resolves the arguments to row pointers through argument, lets combine write a separate result,
 * and then copies that into current or temp for the next stage. When is_texture_only holds,
 * sample_texture_stage gives the same colours without the registers. Both paths use thread-local
 * arrays sized for kShadeBatchLanes, so n must not exceed it.
 */
#include "platform/d3d9/pipeline/fixed_pixel.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstring>

#include "platform/d3d9/pipeline/sampler.h"

namespace d3d9 {
namespace {

// One stage's view of the registers; it owns nothing. A null texture makes argument and combine
// read null_texture instead, so an untextured stage needs no special case in the operations.
struct StageRegisters {
  size_t lanes;
  const float* diffuse;   // 4 rows
  const float* specular;  // 4 rows
  float* current;         // 4 rows
  float* temp;            // 4 rows
  const float* texture;   // 4 rows, null when the stage has none
  const float* null_texture;
  uint32_t texture_factor;
  uint32_t constant;
};

void fill_colour(float* rows, size_t lanes, uint32_t colour) {
  // The colour is packed with alpha in the top byte, then red, green and blue, while the rows run
  // r, g, b, a. 0xFF000000 therefore fills three rows with 0 and the last with 1.
  const float c[4] = {float((colour >> 16) & 0xFF) / 255.0f, float((colour >> 8) & 0xFF) / 255.0f,
                      float(colour & 0xFF) / 255.0f, float(colour >> 24) / 255.0f};
  for (int k = 0; k < 4; ++k) std::fill(rows + k * lanes, rows + (k + 1) * lanes, c[k]);
}

// The four rows an argument reads, with its modifiers applied in scratch when it has any.
const float* argument(DWORD arg, const StageRegisters& r, float* scratch) {
  const size_t n = r.lanes;
  const float* rows;
  // The register rows are returned without a copy where possible, so the result may point into
  // current or temp and must not be written through. The two constant colours have no rows of
  // their own and are expanded into scratch.
  switch (arg & D3DTA_SELECTMASK) {
    case D3DTA_DIFFUSE: rows = r.diffuse; break;
    case D3DTA_CURRENT: rows = r.current; break;
    case D3DTA_TEXTURE: rows = r.texture ? r.texture : r.null_texture; break;
    case D3DTA_SPECULAR: rows = r.specular; break;
    case D3DTA_TEMP: rows = r.temp; break;
    case D3DTA_TFACTOR: fill_colour(scratch, n, r.texture_factor); rows = scratch; break;
    case D3DTA_CONSTANT: fill_colour(scratch, n, r.constant); rows = scratch; break;
    default: rows = r.current; break;
  }
  if (!(arg & (D3DTA_COMPLEMENT | D3DTA_ALPHAREPLICATE))) return rows;
  for (int k = 0; k < 4; ++k) {
    // For a constant colour, rows is scratch itself. Row 3 is the source of each replicated row
    // and is rewritten last, so rows 0 to 2 still read the unmodified alpha. An alpha of 0.25 with
    // both modifiers gives 0.75 in all four rows.
    const float* src = rows + ((arg & D3DTA_ALPHAREPLICATE) ? 3 : k) * n;
    float* dst = scratch + k * n;
    if (arg & D3DTA_COMPLEMENT) {
      for (size_t i = 0; i < n; ++i) dst[i] = 1.0f - src[i];
    } else if (dst != src) {
      std::memmove(dst, src, n * sizeof(float));
    }
  }
  return scratch;
}

// One operation over rows [first, last) of its arguments into out; a1/a2/a0 hold 4 rows.
void combine(DWORD op, const float* a1, const float* a2, const float* a0, const StageRegisters& r, int first,
             int last, float* out) {
  const size_t n = r.lanes;
  const float* texture = r.texture ? r.texture : r.null_texture;
  for (int k = first; k < last; ++k) {
    const float* x = a1 + k * n;
    const float* y = a2 + k * n;
    const float* z = a0 + k * n;
    float* o = out + k * n;
    // Several colour operations read the first argument's alpha, so a1 must hold four valid rows
    // even when just rows 0 to 2 are combined.
    const float* x_alpha = a1 + 3 * n;
    switch (op) {
      case D3DTOP_SELECTARG2: for (size_t i = 0; i < n; ++i) o[i] = y[i]; break;
      case D3DTOP_MODULATE: for (size_t i = 0; i < n; ++i) o[i] = x[i] * y[i]; break;
      case D3DTOP_MODULATE2X: for (size_t i = 0; i < n; ++i) o[i] = 2 * x[i] * y[i]; break;
      case D3DTOP_MODULATE4X: for (size_t i = 0; i < n; ++i) o[i] = 4 * x[i] * y[i]; break;
      case D3DTOP_ADD: for (size_t i = 0; i < n; ++i) o[i] = x[i] + y[i]; break;
      case D3DTOP_ADDSIGNED: for (size_t i = 0; i < n; ++i) o[i] = x[i] + y[i] - 0.5f; break;
      case D3DTOP_ADDSIGNED2X: for (size_t i = 0; i < n; ++i) o[i] = 2 * (x[i] + y[i] - 0.5f); break;
      case D3DTOP_SUBTRACT: for (size_t i = 0; i < n; ++i) o[i] = x[i] - y[i]; break;
      case D3DTOP_ADDSMOOTH: for (size_t i = 0; i < n; ++i) o[i] = x[i] + y[i] - x[i] * y[i]; break;
      case D3DTOP_BLENDDIFFUSEALPHA:
      case D3DTOP_BLENDTEXTUREALPHA:
      case D3DTOP_BLENDCURRENTALPHA: {
        // The blend weight comes from a register's alpha, whichever arguments the stage selected.
        const float* f = (op == D3DTOP_BLENDDIFFUSEALPHA ? r.diffuse
                          : op == D3DTOP_BLENDTEXTUREALPHA ? texture
                                                           : r.current) + 3 * n;
        for (size_t i = 0; i < n; ++i) o[i] = x[i] * f[i] + y[i] * (1 - f[i]);
        break;
      }
      case D3DTOP_BLENDFACTORALPHA: {
        float f = float(r.texture_factor >> 24) / 255.0f;
        for (size_t i = 0; i < n; ++i) o[i] = x[i] * f + y[i] * (1 - f);
        break;
      }
      case D3DTOP_BLENDTEXTUREALPHAPM: {
        const float* f = texture + 3 * n;
        // The first argument is not scaled by alpha here, as it is expected to be multiplied by it
        // already.
        for (size_t i = 0; i < n; ++i) o[i] = x[i] + y[i] * (1 - f[i]);
        break;
      }
      case D3DTOP_MODULATEALPHA_ADDCOLOR:
        for (size_t i = 0; i < n; ++i) o[i] = k == 3 ? x[i] : x[i] + x_alpha[i] * y[i];
        break;
      case D3DTOP_MODULATECOLOR_ADDALPHA:
        for (size_t i = 0; i < n; ++i) o[i] = k == 3 ? x[i] : x[i] * y[i] + x_alpha[i];
        break;
      case D3DTOP_MODULATEINVALPHA_ADDCOLOR:
        for (size_t i = 0; i < n; ++i) o[i] = k == 3 ? x[i] : (1 - x_alpha[i]) * y[i] + x[i];
        break;
      case D3DTOP_MODULATEINVCOLOR_ADDALPHA:
        for (size_t i = 0; i < n; ++i) o[i] = k == 3 ? x[i] : (1 - x[i]) * y[i] + x_alpha[i];
        break;
      case D3DTOP_DOTPRODUCT3:
        for (size_t i = 0; i < n; ++i) {
          float d = 0;
          // Components are stored biased, with 0.5 standing for zero. The factor 4 undoes the
          // halved range of both sides: 1 and 1 give 4 * 0.5 * 0.5 = 1. The sum does not depend on
          // k, so the colour rows come out equal.
          for (int c = 0; c < 3; ++c) d += (a1[c * n + i] - 0.5f) * (a2[c * n + i] - 0.5f);
          o[i] = 4 * d;
        }
        break;
      case D3DTOP_MULTIPLYADD: for (size_t i = 0; i < n; ++i) o[i] = z[i] + x[i] * y[i]; break;
      case D3DTOP_LERP: for (size_t i = 0; i < n; ++i) o[i] = z[i] * x[i] + (1 - z[i]) * y[i]; break;
      case D3DTOP_SELECTARG1:
      default:  // premodulate and bump mapping have no inputs here; pass the first argument
        for (size_t i = 0; i < n; ++i) o[i] = x[i];
        break;
    }
    // Saturating per stage is visible in the final colour: MODULATE4X of 0.5 and 0.8 gives 1.6,
    // and the next stage must see 1.
    for (size_t i = 0; i < n; ++i) o[i] = std::clamp(o[i], 0.0f, 1.0f);
  }
}

}  // namespace

// Lanes of a quad are ordered top left, top right, bottom left, bottom right. Values 1, 3, 2, 6
// give ddx 2, 2, 4, 4 and ddy 1, 3, 1, 3.
void quad_derivatives(const float* v, size_t lanes, float* ddx, float* ddy) {
  for (size_t q = 0; q < lanes; q += 4) {
    float dx_top = v[q + 1] - v[q], dx_bottom = v[q + 3] - v[q + 2];
    float dy_left = v[q + 2] - v[q], dy_right = v[q + 3] - v[q + 1];
    ddx[q] = ddx[q + 1] = dx_top;
    ddx[q + 2] = ddx[q + 3] = dx_bottom;
    ddy[q] = ddy[q + 2] = dy_left;
    ddy[q + 1] = ddy[q + 3] = dy_right;
  }
}

// The stage count is tested before stages[0] is read. Argument index 1 is the first operand, the
// one SELECTARG1 passes on; index 0 is the third. The stage must really be textured, since
// otherwise the argument would mean opaque black, which sample_texture_stage does not produce.
bool is_texture_only(const FixedPixelSetup& setup, bool specular_add) {
  if (setup.stage_count != 1 || specular_add) return false;
  const StageSetup& s = setup.stages[0];
  // Texels are in [0, 1] already, so the stage's saturation changes nothing.
  return s.textured && s.colour_op == D3DTOP_SELECTARG1 && s.colour_arg[1] == D3DTA_TEXTURE &&
         s.alpha_op == D3DTOP_SELECTARG1 && s.alpha_arg[1] == D3DTA_TEXTURE && s.result_arg == D3DTA_CURRENT;
}

void sample_texture_stage(const FixedPixelSetup&, const SamplerSetup* samplers, const float* inputs, size_t n,
                          float* colour_out) {
  const float* coords = inputs + kFixedCoordSlot * 4 * n;
  const SamplerSetup& sampler = samplers[0];
  SampleRequest request;
  request.type = sampler.cube ? SamplerType::kCube : SamplerType::k2D;
  request.lanes = n;
  for (int c = 0; c < 3; ++c) request.coord[c] = coords + c * n;
  // Fixed arrays, not vectors: a worker never allocates, and storage with nothing to clean up
  // is never noted with the C library, which ends the process when it cannot note it.
  assert(n <= kShadeBatchLanes);
  alignas(64) thread_local std::array<float, 6 * kShadeBatchLanes> derivatives;
  // Derivatives serve to choose a mip level or to decide between magnification and minification.
  // With no mip filter and equal filters neither choice exists, so the work is skipped.
  if (sampler.mip != D3DTEXF_NONE || sampler.mag != sampler.min) {
    int components = sampler.cube ? 3 : 2;
    for (int c = 0; c < components; ++c) {
      quad_derivatives(coords + c * n, n, derivatives.data() + c * n, derivatives.data() + (3 + c) * n);
      request.ddx[c] = derivatives.data() + c * n;
      request.ddy[c] = derivatives.data() + (3 + c) * n;
    }
  }
  sample_lanes(sampler, request, colour_out, false);
}

void shade_fixed_pixels(const FixedPixelSetup& setup, const SamplerSetup* samplers, bool specular_add,
                        const float* inputs, size_t n, float* colour_out, bool reference) {
  // Registers and scratch rows: current, temp, texture, null texture, three arguments, a
  // result, and derivatives for a texture read (six rows).
  // Fixed, as in sample_texture_stage.
  assert(n <= kShadeBatchLanes);
  alignas(64) thread_local std::array<float, (4 * 8 + 6) * kShadeBatchLanes> scratch;
  // Current is the caller's output, so no final copy is needed. The output must not overlap
  // inputs, because later stages still read diffuse and specular from there.
  float* current = colour_out;
  float* temp = scratch.data();
  float* texture = temp + 4 * n;
  float* null_texture = texture + 4 * n;
  float* arg_scratch[3] = {null_texture + 4 * n, null_texture + 8 * n, null_texture + 12 * n};
  float* result = null_texture + 16 * n;
  float* derivatives = result + 4 * n;
  fill_colour(null_texture, n, 0xFF000000u);

  const float* diffuse = inputs + kFixedDiffuseSlot * 4 * n;
  const float* specular = inputs + kFixedSpecularSlot * 4 * n;
  std::memcpy(current, diffuse, 4 * n * sizeof(float));
  // The scratch array keeps the previous batch's values on this thread, so temp has to be cleared
  // for each batch.
  std::fill(temp, temp + 4 * n, 0.0f);

  for (unsigned s = 0; s < setup.stage_count; ++s) {
    const StageSetup& stage = setup.stages[s];
    StageRegisters regs{n, diffuse, specular, current, temp, nullptr, null_texture, setup.texture_factor,
                        stage.constant};
    if (stage.textured) {
      const float* coords = inputs + (kFixedCoordSlot + s) * 4 * n;
      const SamplerSetup& sampler = samplers[s];
      SampleRequest request;
      request.type = sampler.cube ? SamplerType::kCube : SamplerType::k2D;
      request.lanes = n;
      for (int c = 0; c < 3; ++c) request.coord[c] = coords + c * n;
      if (sampler.mip != D3DTEXF_NONE || sampler.mag != sampler.min) {
        int components = sampler.cube ? 3 : 2;
        for (int c = 0; c < components; ++c) {
          quad_derivatives(coords + c * n, n, derivatives + c * n, derivatives + (3 + c) * n);
          request.ddx[c] = derivatives + c * n;
          request.ddy[c] = derivatives + (3 + c) * n;
        }
      }
      sample_lanes(sampler, request, texture, reference);
      regs.texture = texture;
    }
    const float* c_args[3];
    const float* a_args[3];
    for (int a = 0; a < 3; ++a) c_args[a] = argument(stage.colour_arg[a], regs, arg_scratch[a]);
    // The arguments may point straight into current or temp, and the blend operations read current
    // too, hence the separate result rows.
    combine(stage.colour_op, c_args[1], c_args[2], c_args[0], regs, 0, 3, result);
    // A dot product also supplies alpha, so the stage's alpha operation is ignored.
    if (stage.colour_op == D3DTOP_DOTPRODUCT3) {
      std::memcpy(result + 3 * n, result, n * sizeof(float));
    } else if (stage.alpha_op == D3DTOP_DISABLE) {
      // A disabled alpha operation carries current's alpha along, even when the stage writes to
      // temp.
      std::memcpy(result + 3 * n, current + 3 * n, n * sizeof(float));
    } else {
      // Alpha arguments are read after the colour ones may have used the scratch rows.
      for (int a = 0; a < 3; ++a) a_args[a] = argument(stage.alpha_arg[a], regs, arg_scratch[a]);
      combine(stage.alpha_op, a_args[1], a_args[2], a_args[0], regs, 3, 4, result);
    }
    // The copy waits until colour and alpha are both done, so that the alpha arguments still see
    // the register as it was before this stage.
    float* target = stage.result_arg == D3DTA_TEMP ? temp : current;
    std::memcpy(target, result, 4 * n * sizeof(float));
  }
  // Specular is added after the last stage and leaves alpha as it was.
  if (specular_add) {
    for (int k = 0; k < 3; ++k)
      for (size_t i = 0; i < n; ++i)
        current[k * n + i] = std::min(1.0f, current[k * n + i] + specular[k * n + i]);
  }
}

}  // namespace d3d9
