// What the span path's scalar code and entry points (texel_spans.cpp) and its eight-lane
// form (texel_spans_avx2.cpp) share so that the two agree to the bit: the draw's set-up,
// a screen-aligned rectangle's columns, the two steps both forms take per pixel of a
// rectangle, and the eight-lane entry points. Each entry point does the leading part of
// its work it covers and says how far it got; the callers ask avx2_available() first.
#pragma once

#include <cstdint>

#include "platform/d3d9/pipeline/pipeline.h"
#include "platform/d3d9/pipeline/pixel_rules.h"
#include "platform/d3d9/pipeline/tile_clear.h"

namespace d3d9::texel_spans_lanes {

struct SpanSetup {
  Plane depth, inv_w, u, v;
  bool u_flat, v_flat;
  float origin_x, origin_y;
  SampledLevel level;
  int mask_x, mask_y;
  // 1/w is flat (a surface facing the eye, like the background): w is the same at every
  // pixel, and value + 0 * dx + 0 * dy is value exactly, so one division serves all.
  bool w_constant;
  float w;
  bool depth_test, depth_write;
  DWORD depth_func;
  uint32_t write;  // colour bits written
  // The bits `write` leaves are known without reading them: there are none, or they are
  // the X byte of an X8R8G8B8 target, which every write keeps at 0. A kept pixel is then
  // the texel's written bits alone.
  bool overwrite;
};

// A screen-aligned rectangle at one depth (the background): w and z are the same at every
// pixel, u follows x alone and v follows y alone. Each column's texel column and each
// row's texel row are found once, with the general expressions (a zero step makes them
// independent of the other coordinate), and a pixel is a depth compare, a load and a store.
// The wide path takes eight pixels from a multiple of eight, lanes outside the row's span
// masked, so a row has no scalar tail; a group whose columns lie within 16 adjacent texels
// reads them with two loads and picks each lane's with a permute.
constexpr int kAlignedGroups = kTileWidth / 8 + 1;  // a run starting mid-group reaches one more
constexpr int kAlignedLanes = kAlignedGroups * 8;

struct AlignedSpans {
  int gx0 = 0;  // x of the first group, a multiple of eight
  int groups = 0;
  int32_t columns[kAlignedLanes];  // texel column of pixel gx0 + i, masked
  // Per group, the first of 16 adjacent texels holding every column the group reads, or -1.
  int32_t window[kAlignedGroups];
  // Each lane's texel in its group's window: bit 31 picks the upper eight, bits 0-2 the
  // texel within them (what a blend and a permute read).
  alignas(32) int32_t select[kAlignedLanes];
};

// The texel row a rectangle's row y reads; x0 is any pixel of the row.
inline const uint32_t* aligned_row(const SpanSetup& s, int x0, int y) {
  const float dx = pixel_rules::lane_offset(x0, s.origin_x), dy = pixel_rules::lane_offset(y, s.origin_y);
  const float v = s.v_flat ? s.v.value : (s.v.value + s.v.dx * dx + s.v.dy * dy) * s.w;
  return s.level.texels + int64_t(pixel_rules::wrap_texel(v * float(s.level.height), s.mask_y)) * s.level.stride;
}

// One pixel of a rectangle at the quantised depth z16, its texel row found.
inline void aligned_pixel(const SpanSetup& s, const AlignedSpans& a, uint32_t z16, const uint32_t* texels, int x,
                          uint32_t* colour, uint16_t* depth) {
  if (s.depth_test) {
    if (!pixel_rules::compare(s.depth_func, z16, *depth)) return;
    if (s.depth_write) *depth = uint16_t(z16);
  }
  uint32_t texel = texels[a.columns[x - a.gx0]] | s.level.or_mask;
  *colour = (texel & s.write) | (*colour & ~s.write);
}

bool avx2_available();

// Pixels [x, right] of row y in runs of eight; returns the first pixel left over.
int span_row_avx2(const SpanSetup& s, int x, int right, int y, uint32_t* colour, uint16_t* depth);

// The rectangle's columns eight at a time, `count` of them from pixel a->gx0 on, at row
// offset y_offset from the origin; returns the first column left over.
int aligned_columns_avx2(const SpanSetup& s, int count, float y_offset, AlignedSpans* a);

// The windows and selectors of a->groups groups whose columns are set, for the pixels in
// [x0, x1]; returns the groups done.
int aligned_windows_avx2(const SpanSetup& s, int x0, int x1, AlignedSpans* a);

// The rectangle's pixels in the box [x0, x1] x [y0, y1] (inside one tile) of the tile
// whose held-back clear is `pending`, at the quantised depth z16; false, with nothing
// drawn, where this form is not compiled.
bool aligned_box_avx2(const SpanSetup& s, const AlignedSpans& a, uint32_t z16, const SetupTriangle& triangle, int x0,
                      int y0, int x1, int y1, const RenderTarget& target, PendingClear* pending);

}  // namespace d3d9::texel_spans_lanes
