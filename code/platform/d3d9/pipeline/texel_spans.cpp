// The span path's scalar form and its entry points; the eight-lane form
// (texel_spans_avx2.cpp) takes the leading pixels of each row and the rectangles' boxes
// where the CPU has AVX2, and must give these bits.
#include "platform/d3d9/pipeline/texel_spans.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "platform/d3d9/pipeline/pixel_rules.h"
#include "platform/d3d9/pipeline/texel_spans_lanes.h"

namespace d3d9 {
namespace {

using pixel_rules::wrap_texel;
using pixel_rules::lane_offset;
using texel_spans_lanes::aligned_pixel;
using texel_spans_lanes::aligned_row;
using texel_spans_lanes::AlignedSpans;
using texel_spans_lanes::SpanSetup;

// Formats whose every texel has alpha 1, so blending over them is a plain write.
bool always_opaque(D3DFORMAT f) { return d3d9::always_opaque(*texel_format(f)->row); }

// The texel index pixel (x, y) reads.
int64_t texel_index(const SpanSetup& s, int x, int y) {
  const float dx = lane_offset(x, s.origin_x), dy = lane_offset(y, s.origin_y);
  const float w = 1.0f / (s.inv_w.value + s.inv_w.dx * dx + s.inv_w.dy * dy);
  const float u = s.u_flat ? s.u.value : (s.u.value + s.u.dx * dx + s.u.dy * dy) * w;
  const float v = s.v_flat ? s.v.value : (s.v.value + s.v.dx * dx + s.v.dy * dy) * w;
  const int32_t iu = wrap_texel(u * float(s.level.width), s.mask_x), iv = wrap_texel(v * float(s.level.height), s.mask_y);
  return int64_t(iv) * s.level.stride + iu;
}

// Tiles walk the texture a short run per row, too short for the hardware to see the
// pattern; fetching a later row's run ahead hides the latency.
void prefetch_row(const SpanSetup& s, int left, int right, int y) {
  int64_t a = texel_index(s, left, y), b = texel_index(s, right, y);
  if (a > b) std::swap(a, b);
  if (b - a > 1024) return;  // wrapped or steep: not one run
  for (int64_t i = a; i <= b + 15; i += 16) __builtin_prefetch(s.level.texels + i);
}

// One pixel, exactly as the quad path computes it.
void span_pixel(const SpanSetup& s, int x, int y, uint32_t* colour, uint16_t* depth) {
  const float dx = lane_offset(x, s.origin_x), dy = lane_offset(y, s.origin_y);
  const float z = s.depth.value + s.depth.dx * dx + s.depth.dy * dy;
  const float w = 1.0f / (s.inv_w.value + s.inv_w.dx * dx + s.inv_w.dy * dy);
  const float u = s.u_flat ? s.u.value : (s.u.value + s.u.dx * dx + s.u.dy * dy) * w;
  const float v = s.v_flat ? s.v.value : (s.v.value + s.v.dx * dx + s.v.dy * dy) * w;
  if (s.depth_test) {
    const uint16_t z16 = pixel_rules::quantise_depth(z);
    if (!pixel_rules::compare(s.depth_func, z16, *depth)) return;
    if (s.depth_write) *depth = z16;
  }
  const int32_t iu = wrap_texel(u * float(s.level.width), s.mask_x), iv = wrap_texel(v * float(s.level.height), s.mask_y);
  uint32_t texel = s.level.texels[iv * s.level.stride + iu] | s.level.or_mask;
  *colour = (texel & s.write) | (*colour & ~s.write);
}

// A screen-aligned rectangle at one depth (texel_spans_lanes.h says what that saves).
bool aligned_rectangle(const SpanSetup& s) {
  return s.w_constant && s.u.dy == 0.0f && s.v.dx == 0.0f &&
         (!s.depth_test || (s.depth.dx == 0.0f && s.depth.dy == 0.0f));
}

// What a rectangle's columns depend on: with u.dy zero they are the same on every row,
// so the tiles below one another share them.
std::array<uint32_t, 9> column_inputs(const SpanSetup& s, int x0, int x1) {
  auto bits = [](float f) {
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
  };
  return {bits(s.u.value), bits(s.u.dx), s.u_flat ? 1u : 0u, bits(s.origin_x), bits(s.w), uint32_t(s.level.width),
          uint32_t(s.mask_x), uint32_t(x0), uint32_t(x1)};
}

// Columns for the groups covering [x0, x1]; y0 is any row of the rectangle.
void prepare_columns(const SpanSetup& s, int x0, int x1, int y0, AlignedSpans* a) {
  const float dy = lane_offset(y0, s.origin_y);
  a->gx0 = x0 & ~7;
  a->groups = (x1 - a->gx0) / 8 + 1;
  const int count = a->groups * 8;
  int first = 0;
  if (texel_spans_lanes::avx2_available()) first = texel_spans_lanes::aligned_columns_avx2(s, count, dy, a);
  for (int i = first; i < count; ++i) {
    const float dx = lane_offset(a->gx0 + i, s.origin_x);
    const float u = s.u_flat ? s.u.value : (s.u.value + s.u.dx * dx + s.u.dy * dy) * s.w;
    a->columns[i] = wrap_texel(u * float(s.level.width), s.mask_x);
  }
  int g = 0;
  if (texel_spans_lanes::avx2_available()) g = texel_spans_lanes::aligned_windows_avx2(s, x0, x1, a);
  for (; g < a->groups; ++g) {
    // Only the lanes inside [x0, x1] are ever read.
    const int gx = a->gx0 + 8 * g, from = std::max(x0 - gx, 0), to = std::min(x1 - gx, 7);
    const int32_t* c = a->columns + 8 * g;
    int32_t lo = c[from], hi = c[from];
    for (int i = from + 1; i <= to; ++i) lo = std::min(lo, c[i]), hi = std::max(hi, c[i]);
    a->window[g] = -1;
    if (s.level.width < 16 || hi - lo >= 16) continue;
    const int32_t base = std::min(lo, int32_t(s.level.width - 16));
    a->window[g] = base;
    for (int i = 0; i < 8; ++i) {
      const int32_t d = i >= from && i <= to ? c[i] - base : 0;
      a->select[8 * g + i] = int32_t(uint32_t(d & 7) | (d & 8 ? 0x80000000u : 0u));
    }
  }
}

// The rectangle's columns for [x0, x1], kept per thread for the tiles below. Workers take
// tiles in any order, so each keeps a few: a row of tiles, two triangles each.
constexpr int kKeptColumnSets = 8;

const AlignedSpans& aligned_columns(const SpanSetup& s, int x0, int x1, int y0) {
  struct Kept {
    AlignedSpans columns;
    std::array<uint32_t, 9> inputs{};
    bool valid = false;
  };
  thread_local Kept kept[kKeptColumnSets];
  thread_local int next = 0;
  const std::array<uint32_t, 9> inputs = column_inputs(s, x0, x1);
  for (Kept& k : kept)
    if (k.valid && k.inputs == inputs) return k.columns;
  Kept& k = kept[next];
  next = (next + 1) % kKeptColumnSets;
  prepare_columns(s, x0, x1, y0, &k.columns);
  k.inputs = inputs, k.valid = true;
  return k.columns;
}

uint32_t aligned_depth(const SpanSetup& s, int x0, int y0) {
  const float dx = lane_offset(x0, s.origin_x), dy = lane_offset(y0, s.origin_y);
  const float z = s.depth.value + s.depth.dx * dx + s.depth.dy * dy;
  return pixel_rules::quantise_depth(z);
}

}  // namespace

bool texel_spans_apply(const DrawRecord& draw, const RenderTarget& target) {
  if (draw.program || !draw.fixed_texture_only) return false;
  const SamplerSetup& s = draw.samplers[0];
  if (!s.texture || s.cube || s.mip != D3DTEXF_NONE || s.mag != D3DTEXF_POINT || s.min != D3DTEXF_POINT ||
      s.address[0] != D3DTADDRESS_WRAP || s.address[1] != D3DTADDRESS_WRAP)
    return false;
  SampledLevel level = s.texture->sampled(0, std::min(s.max_mip_level, s.texture->levels() - 1));
  if ((level.width & (level.width - 1)) || (level.height & (level.height - 1))) return false;
  const MergeSetup& m = draw.merge;
  if (m.alpha_test && m.alpha_func != D3DCMP_ALWAYS) return false;
  const uint32_t needed = target.keeps_alpha ? 0xFFFFFFFFu : 0x00FFFFFFu;
  if ((m.write_mask & needed) != needed) return false;
  if (m.blend) {
    bool over = m.src == D3DBLEND_SRCALPHA && m.dst == D3DBLEND_INVSRCALPHA && m.src_alpha == D3DBLEND_SRCALPHA &&
                m.dst_alpha == D3DBLEND_INVSRCALPHA && m.op == D3DBLENDOP_ADD && m.op_alpha == D3DBLENDOP_ADD;
    bool copy = m.src == D3DBLEND_ONE && m.dst == D3DBLEND_ZERO && m.src_alpha == D3DBLEND_ONE &&
                m.dst_alpha == D3DBLEND_ZERO && m.op == D3DBLENDOP_ADD && m.op_alpha == D3DBLENDOP_ADD;
    if (!copy && !(over && always_opaque(s.texture->format().format))) return false;
  }
  // Only the texture's two coordinates may vary; the interpolants are the u and v rows.
  return draw.rows.size() >= (kFixedCoordSlot + 1) * 4;
}

void draw_texel_spans(const Frame& frame, const SetupTriangle& tri, int x0, int y0, int x1, int y1,
                      const RenderTarget& target, PendingClear* pending) {
  const DrawRecord& draw = frame.draws[tri.draw];
  const Plane* planes = frame.planes.data() + tri.planes;
  SpanSetup s;
  s.depth = planes[0], s.inv_w = planes[1];
  auto coordinate = [&](unsigned c, Plane* p, bool* flat) {
    const InputRow& row = draw.rows[kFixedCoordSlot * 4 + c];
    if (row.source == InputRow::Source::kInterpolant && !draw.interpolants[row.interpolant].flat) {
      *p = planes[2 + row.interpolant], *flat = false;
    } else {
      p->value = row.source == InputRow::Source::kInterpolant ? planes[2 + row.interpolant].value : row.constant;
      *flat = true;
    }
  };
  coordinate(0, &s.u, &s.u_flat);
  coordinate(1, &s.v, &s.v_flat);
  s.origin_x = tri.origin_x, s.origin_y = tri.origin_y;
  s.w_constant = s.inv_w.dx == 0.0f && s.inv_w.dy == 0.0f && s.inv_w.value != 0.0f;
  s.w = 1.0f / s.inv_w.value;
  const SamplerSetup& sampler = draw.samplers[0];
  s.level = sampler.texture->sampled(0, std::min(sampler.max_mip_level, sampler.texture->levels() - 1));
  s.mask_x = s.level.width - 1, s.mask_y = s.level.height - 1;
  s.depth_test = draw.merge.depth_test && target.depth;
  s.depth_write = s.depth_test && draw.merge.depth_write;
  s.depth_func = draw.merge.depth_func;
  s.write = target.keeps_alpha ? draw.merge.write_mask : (draw.merge.write_mask & 0x00FFFFFFu);
  s.overwrite = s.write == (target.keeps_alpha ? 0xFFFFFFFFu : 0x00FFFFFFu);
  const bool wide = texel_spans_lanes::avx2_available();
  if (aligned_rectangle(s) && x1 - x0 < kTileWidth && y1 - y0 < kTileHeight) {
    const AlignedSpans& a = aligned_columns(s, x0, x1, y0);
    const uint32_t z16 = aligned_depth(s, x0, y0);
    if (wide && texel_spans_lanes::aligned_box_avx2(s, a, z16, tri, x0, y0, x1, y1, target, pending)) return;
    pixel_rules::RowSpans spans(tri.edges, y0, x0, x1);
    for (int y = y0; y <= y1; ++y) {
      int left, right;
      spans.take(&left, &right);
      if (left > right) continue;
      pending->take(y, left, right, target);
      const uint32_t* texels = aligned_row(s, x0, y);
      uint32_t* colour = target.colour + size_t(y) * target.colour_stride;
      uint16_t* depth = target.depth ? target.depth + size_t(y) * target.depth_stride : nullptr;
      for (int x = left; x <= right; ++x)
        aligned_pixel(s, a, z16, texels, x, colour + x, depth ? depth + x : nullptr);
    }
    return;
  }
  pixel_rules::RowSpans spans(tri.edges, y0, x0, x1);
  for (int y = y0; y <= y1; ++y) {
    int left, right;
    spans.take(&left, &right);
    if (left > right) continue;
    pending->take(y, left, right, target);
    // Two rows ahead: far enough for the loads to land, near enough to share the span.
    if (y + 2 <= y1) prefetch_row(s, left, right, y + 2);
    uint32_t* colour = target.colour + size_t(y) * target.colour_stride;
    uint16_t* depth = target.depth ? target.depth + size_t(y) * target.depth_stride : nullptr;
    int x = left;
    if (wide) x = texel_spans_lanes::span_row_avx2(s, x, right, y, colour, depth);
    for (; x <= right; ++x) span_pixel(s, x, y, colour + x, depth ? depth + x : nullptr);
  }
}

}  // namespace d3d9
