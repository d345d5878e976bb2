#include "platform/d3d9/pipeline/shade.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "platform/d3d9/pipeline/fixed_pixel.h"
#include "platform/d3d9/pipeline/pixel_paths.h"
#include "platform/d3d9/pipeline/pixel_rules.h"
#include "platform/d3d9/pipeline/sampler.h"
#include "platform/d3d9/shader/executor.h"

namespace d3d9 {

namespace {

// The interpolation loops are plain per-lane arithmetic the compiler vectorises; an AVX2
// clone (no FMA, so it rounds exactly as the baseline one) runs where the CPU has it. Not
// under the thread sanitizer: the resolver runs while libraries load, before its runtime does.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
#define GLIMMER_SHADE_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define GLIMMER_SHADE_CLONES
#endif

// A quad's live bits as its four lanes' bytes (lane 0 lowest).
constexpr auto kLaneBytes = [] {
  std::array<uint32_t, 16> bytes{};
  for (unsigned bits = 0; bits < 16; ++bits)
    for (unsigned l = 0; l < 4; ++l) bytes[bits] |= uint32_t((bits >> l) & 1) << (8 * l);
  return bytes;
}();

// Lane positions relative to the triangle's plane origin, then depth, w and (with
// input_rows) every input row the pixel stage reads (perspective-correct; depth linear in
// screen space).
GLIMMER_SHADE_CLONES void interpolate(const DrawRecord& draw, const SetupTriangle& tri, const Plane* planes,
                                      const QuadPosition* quads, const uint8_t* live_masks, size_t quad_count,
                                      bool input_rows, float* dx_lane, float* dy_lane, ShadeScratch* s) {
  const size_t n = quad_count * 4;
  // The origin in locals: the stores of floats below cannot then be taken to change it.
  const float origin_x = tri.origin_x, origin_y = tri.origin_y;
  for (size_t q = 0; q < quad_count; ++q) {
    pixel_rules::quad_offsets(quads[q].x, quads[q].y, origin_x, origin_y, dx_lane + q * 4, dy_lane + q * 4);
    std::memcpy(&s->live[q * 4], &kLaneBytes[live_masks[q] & 0xF], 4);
  }
  const Plane depth = planes[0], inv_w = planes[1];
  float* depth_out = s->depth.data();
  float* w_out = s->inv_w.data();
  for (size_t i = 0; i < n; ++i) {
    depth_out[i] = depth.value + depth.dx * dx_lane[i] + depth.dy * dy_lane[i];
    w_out[i] = 1.0f / (inv_w.value + inv_w.dx * dx_lane[i] + inv_w.dy * dy_lane[i]);
  }
  if (!input_rows) return;
  // The single-texture fixed path reads only its coordinates.
  const size_t first_row = draw.fixed_texture_only ? kFixedCoordSlot * 4 : 0;
  for (size_t row = first_row; row < draw.rows.size(); ++row) {
    float* out = s->inputs.data() + row * n;
    const InputRow& source = draw.rows[row];
    switch (source.source) {
      case InputRow::Source::kInterpolant: {
        const Plane p = planes[2 + source.interpolant];
        if (draw.interpolants[source.interpolant].flat) {
          std::fill(out, out + n, p.value);
        } else {
          for (size_t i = 0; i < n; ++i) out[i] = (p.value + p.dx * dx_lane[i] + p.dy * dy_lane[i]) * w_out[i];
        }
        break;
      }
      case InputRow::Source::kPixelX:
        for (size_t i = 0; i < n; ++i) out[i] = dx_lane[i] + tri.origin_x;
        break;
      case InputRow::Source::kPixelY:
        for (size_t i = 0; i < n; ++i) out[i] = dy_lane[i] + tri.origin_y;
        break;
      case InputRow::Source::kFace: std::fill(out, out + n, tri.face); break;
      case InputRow::Source::kConstant: std::fill(out, out + n, source.constant); break;
    }
  }
}

// The same rows as planes, for the executor to interpolate batch by batch.
void input_planes(const DrawRecord& draw, const SetupTriangle& tri, const Plane* planes,
                  std::vector<PixelInputPlanes::Row>* rows) {
  using Kind = PixelInputPlanes::Kind;
  rows->resize(draw.rows.size());
  for (size_t row = 0; row < draw.rows.size(); ++row) {
    const InputRow& source = draw.rows[row];
    PixelInputPlanes::Row& r = (*rows)[row];
    r = {};
    switch (source.source) {
      case InputRow::Source::kInterpolant: {
        const Plane p = planes[2 + source.interpolant];
        if (draw.interpolants[source.interpolant].flat)
          r = {Kind::kConstant, p.value, 0, 0};
        else
          r = {Kind::kPlane, p.value, p.dx, p.dy};
        break;
      }
      case InputRow::Source::kPixelX: r = {Kind::kScreenX, tri.origin_x, 0, 0}; break;
      case InputRow::Source::kPixelY: r = {Kind::kScreenY, tri.origin_y, 0, 0}; break;
      case InputRow::Source::kFace: r = {Kind::kConstant, tri.face, 0, 0}; break;
      case InputRow::Source::kConstant: r = {Kind::kConstant, source.constant, 0, 0}; break;
    }
  }
}

}  // namespace

void shade_quads(const Frame& frame, const SetupTriangle& tri, const QuadPosition* quads, const uint8_t* live_masks,
                 size_t quad_count, const RenderTarget& target, const RasterOptions& options, ShadeScratch* s) {
  const DrawRecord& draw = frame.draws[tri.draw];
  const size_t n = quad_count * 4;
  const unsigned slots = std::max(draw.input_slots, 1u);
  const Plane* planes = frame.planes.data() + tri.planes;
  const PixelPath path = shading_path(draw, options.reference);
  // A program on the fast path interpolates its inputs batch by batch from the planes.
  const bool from_planes = path == PixelPath::kFusedMachineCode || path == PixelPath::kFastInterpreter;
  DrawSampling sampling(draw.samplers, nullptr, options.reference);
  if (from_planes) {
    input_planes(draw, tri, planes, &s->plane_rows);
    // One machine-code pass from the planes to the target, where the state allows; it
    // places its lanes itself.
    static_assert(sizeof(QuadPosition) == 2 * sizeof(int));
    FusedPixelMerge merge;
    if (path == PixelPath::kFusedMachineCode && fused_merge(draw.merge, target, draw.colour_slot, &merge)) {
      const ShaderConstants constants{draw.constants->f, draw.constants->i, draw.constants->b};
      const PixelInputPlanes rows{s->plane_rows.data(), s->plane_rows.size(), nullptr, nullptr, nullptr};
      const FusedLanePlanes lanes{tri.origin_x, tri.origin_y, {planes[0].value, planes[0].dx, planes[0].dy},
                                  {planes[1].value, planes[1].dx, planes[1].dy}};
      if (run_fused_pixel_quads(*draw.program, constants, &sampling, rows, lanes, merge,
                                reinterpret_cast<const int*>(quads), live_masks, quad_count))
        return;
    }
  }
  if (!from_planes) s->inputs.resize(size_t(slots) * 4 * n);
  s->colour.resize(4 * n);
  s->depth.resize(n);
  s->inv_w.resize(n);
  s->live.resize(n);
  std::vector<float>& dx_lane = s->dx_lane;
  std::vector<float>& dy_lane = s->dy_lane;
  dx_lane.resize(n), dy_lane.resize(n);
  interpolate(draw, tri, planes, quads, live_masks, quad_count, !from_planes, dx_lane.data(), dy_lane.data(), s);

  const float* colour = s->colour.data();
  if (!draw.program) {
    if (path == PixelPath::kFixedTextureStage) {
      sample_texture_stage(draw.fixed, draw.samplers, s->inputs.data(), n, s->colour.data());
    } else {
      shade_fixed_pixels(draw.fixed, draw.samplers, draw.fixed_specular, s->inputs.data(), n, s->colour.data(),
                         options.reference);
    }
  } else {
    const ShaderProgram& program = *draw.program;
    ShaderConstants constants{draw.constants->f, draw.constants->i, draw.constants->b};
    PixelInputPlanes inputs;
    if (from_planes)
      inputs = {s->plane_rows.data(), s->plane_rows.size(), dx_lane.data(), dy_lane.data(), s->inv_w.data()};
    s->outputs.resize(size_t(std::max(program.output_slots, 1u)) * 4 * n);  // both executors zero it
    s->killed.assign(quad_count, 0);
    if (from_planes) {
      run_pixel_quads_from_planes(program, constants, &sampling, inputs, quad_count, live_masks, s->outputs.data(),
                                  s->killed.data());
    } else {
      run_pixel_quads(program, constants, &sampling, s->inputs.data(), quad_count, live_masks, s->outputs.data(),
                      s->killed.data(), ExecutionPath::kReference);
    }
    // Output merge reads the program's colour rows where they are.
    if (draw.colour_slot >= 0)
      colour = s->outputs.data() + size_t(draw.colour_slot) * 4 * n;
    else
      std::fill(s->colour.begin(), s->colour.end(), 0.0f);
    if (draw.depth_slot >= 0) {
      const float* written = s->outputs.data() + size_t(draw.depth_slot) * 4 * n;
      for (size_t i = 0; i < n; ++i) s->depth[i] = written[i];
    }
    for (size_t q = 0; q < quad_count; ++q)
      for (unsigned l = 0; l < 4; ++l)
        if ((s->killed[q] >> l) & 1) s->live[q * 4 + l] = 0;
  }
  merge_quads(draw.merge, target, quads, quad_count, colour, s->depth.data(), s->live.data(), options.reference);
}

}  // namespace d3d9
