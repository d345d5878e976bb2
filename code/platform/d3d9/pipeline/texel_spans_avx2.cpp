// The span path's eight-lane form, for the CPU with AVX2 (texel_spans.cpp has the
// scalar form, which is also the entry): each function is its scalar counterpart's
// operations on eight lanes in the same order, no fused multiply-add, so the pixels agree
// to the bit. A screen-aligned rectangle's rows go a group of eight pixels at a time
// through loops fixed at compile time for the depth test, reading nothing they need not.
// Compiled for AVX2 as a whole (GCC's target pragma); nothing here runs unless
// avx2_available() said yes.
#include "platform/d3d9/pipeline/texel_spans_lanes.h"

#include <algorithm>
#include <cstdint>

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define GLIMMER_SPANS_AVX2 1
#include <immintrin.h>
#endif

namespace d3d9::texel_spans_lanes {

#if !GLIMMER_SPANS_AVX2
bool avx2_available() { return false; }
int span_row_avx2(const SpanSetup&, int x, int, int, uint32_t*, uint16_t*) { return x; }
int aligned_columns_avx2(const SpanSetup&, int, float, AlignedSpans*) { return 0; }
int aligned_windows_avx2(const SpanSetup&, int, int, AlignedSpans*) { return 0; }
bool aligned_box_avx2(const SpanSetup&, const AlignedSpans&, uint32_t, const SetupTriangle&, int, int, int, int,
                      const RenderTarget&, PendingClear*) {
  return false;
}
#else
#pragma GCC push_options
#pragma GCC target("avx2")

namespace {

// How far down the picture rows are fetched ahead: a tile row takes about as long as a
// load from the shared cache, so two rows down lands each line before it is read.
constexpr int kAheadRows = 2;

// What the tile's held-back clear means for one row: pixels outside the written run
// [left, right] hold the clear's colour and depth, whatever memory says.
struct RowClear {
  bool active = false;
  int left = 1, right = 0;
  uint32_t colour = 0, depth = 0;
};

__m256 plane(const Plane& p, __m256 dx, __m256 dy) {
  return _mm256_add_ps(_mm256_add_ps(_mm256_set1_ps(p.value), _mm256_mul_ps(_mm256_set1_ps(p.dx), dx)),
                       _mm256_mul_ps(_mm256_set1_ps(p.dy), dy));
}

// Lanes passing func's depth test, all ones.
inline __m256i depth_mask(DWORD func, __m256i z, __m256i stored) {
  return pixel_rules::compare(pixel_rules::compare_form(func), z, stored);
}

// The texels at eight indices, lanes outside `live` as 0. Built in registers: eight
// narrow stores read back as one wide load would stall store forwarding on every run.
// Eight plain loads beat the gather instruction on the cores this runs on.
inline __m256i fetch_eight(const uint32_t* texels, const int32_t* at, unsigned live) {
  if (live == 0xFF)
    return _mm256_setr_epi32(int(texels[at[0]]), int(texels[at[1]]), int(texels[at[2]]), int(texels[at[3]]),
                             int(texels[at[4]]), int(texels[at[5]]), int(texels[at[6]]), int(texels[at[7]]));
  auto one = [&](int k) { return (live >> k) & 1 ? int(texels[at[k]]) : 0; };
  return _mm256_setr_epi32(one(0), one(1), one(2), one(3), one(4), one(5), one(6), one(7));
}

// Eight pixels from x on row y.
inline void span_eight(const SpanSetup& s, int x, int y, uint32_t* colour, uint16_t* depth) {
  const __m256 dx = pixel_rules::row_offsets(x, s.origin_x);
  const __m256 dy = _mm256_set1_ps(pixel_rules::lane_offset(y, s.origin_y));
  const __m256 w = s.w_constant ? _mm256_set1_ps(s.w) : _mm256_div_ps(_mm256_set1_ps(1.0f), plane(s.inv_w, dx, dy));
  const __m256 u = s.u_flat ? _mm256_set1_ps(s.u.value) : _mm256_mul_ps(plane(s.u, dx, dy), w);
  const __m256 v = s.v_flat ? _mm256_set1_ps(s.v.value) : _mm256_mul_ps(plane(s.v, dx, dy), w);
  __m256i keep = _mm256_set1_epi32(-1);
  if (s.depth_test) {
    const __m256i z16 = pixel_rules::to_unorm(plane(s.depth, dx, dy), pixel_rules::kDepthMax);
    __m256i stored = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(depth)));
    keep = depth_mask(s.depth_func, z16, stored);
    if (s.depth_write) {
      __m256i merged = _mm256_blendv_epi8(stored, z16, keep);
      __m128i packed = _mm_packus_epi32(_mm256_castsi256_si128(merged), _mm256_extracti128_si256(merged, 1));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(depth), packed);
    }
  }
  // Lanes behind what is already drawn (the background behind the cube) fetch nothing.
  const unsigned live = unsigned(_mm256_movemask_ps(_mm256_castsi256_ps(keep)));
  if (live == 0) return;
  __m256i iu = pixel_rules::wrap_texel(_mm256_mul_ps(u, _mm256_set1_ps(float(s.level.width))),
                                       _mm256_set1_epi32(s.mask_x));
  __m256i iv = pixel_rules::wrap_texel(_mm256_mul_ps(v, _mm256_set1_ps(float(s.level.height))),
                                       _mm256_set1_epi32(s.mask_y));
  __m256i index = _mm256_add_epi32(_mm256_mullo_epi32(iv, _mm256_set1_epi32(s.level.stride)), iu);
  alignas(32) int32_t at[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(at), index);
  __m256i texel = _mm256_or_si256(fetch_eight(s.level.texels, at, live), _mm256_set1_epi32(int(s.level.or_mask)));
  __m256i old = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(colour));
  __m256i mask = _mm256_and_si256(keep, _mm256_set1_epi32(int(s.write)));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(colour),
                      _mm256_or_si256(_mm256_and_si256(texel, mask), _mm256_andnot_si256(mask, old)));
}

inline __m256i lane_min(__m256i v) {
  v = _mm256_min_epi32(v, _mm256_permute2x128_si256(v, v, 1));
  v = _mm256_min_epi32(v, _mm256_shuffle_epi32(v, 0x4E));
  return _mm256_min_epi32(v, _mm256_shuffle_epi32(v, 0xB1));
}

inline __m256i lane_max(__m256i v) {
  v = _mm256_max_epi32(v, _mm256_permute2x128_si256(v, v, 1));
  v = _mm256_max_epi32(v, _mm256_shuffle_epi32(v, 0x4E));
  return _mm256_max_epi32(v, _mm256_shuffle_epi32(v, 0xB1));
}

// Lanes of the group at gx whose x lies in [left, right].
inline __m256i lanes_within(int gx, int left, int right) {
  const __m256i x = _mm256_add_epi32(_mm256_set1_epi32(gx), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
  return _mm256_and_si256(_mm256_cmpgt_epi32(x, _mm256_set1_epi32(left - 1)),
                          _mm256_cmpgt_epi32(_mm256_set1_epi32(right + 1), x));
}

__attribute__((noinline)) __m256i fetch_scattered(const uint32_t* texels, const int32_t* at, unsigned live) {
  return fetch_eight(texels, at, live);
}

// The texels group g reads on a row, lanes outside `live` unspecified (window) or 0.
__attribute__((always_inline)) inline __m256i fetch_group(const AlignedSpans& a, int g, const uint32_t* texels,
                                                          unsigned live) {
  const int32_t base = a.window[g];
  if (base < 0) [[unlikely]] return fetch_scattered(texels, a.columns + 8 * g, live);
  const __m256i select = _mm256_load_si256(reinterpret_cast<const __m256i*>(a.select + 8 * g));
  const __m256i lower = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(texels + base));
  const __m256i upper = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(texels + base + 8));
  return _mm256_castps_si256(_mm256_blendv_ps(_mm256_castsi256_ps(_mm256_permutevar8x32_epi32(lower, select)),
                                              _mm256_castsi256_ps(_mm256_permutevar8x32_epi32(upper, select)),
                                              _mm256_castsi256_ps(select)));
}

// A tile's rows each read a short run of a different picture row, too short for the
// hardware's prefetcher to learn; each group asks for what it will read a few rows down,
// where its first column lies (a group's columns span at most 16 texels, a cache line,
// whenever the window path applies, so consecutive groups touch every line of the run).
inline void prefetch_group(const AlignedSpans& a, int g, const uint32_t* ahead) {
  _mm_prefetch(reinterpret_cast<const char*>(ahead + a.columns[8 * g]), _MM_HINT_T0);
}

inline __m256i load_depth(const uint16_t* at) {
  return _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)));
}

inline void store_depth(uint16_t* at, __m256i z) {
  const __m128i packed = _mm_packus_epi32(_mm256_castsi256_si128(z), _mm256_extracti128_si256(z, 1));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(at), packed);
}

// Lanes of `set` where the mask's lane is all ones, of `unset` where it is zero.
inline __m256i select_lanes(__m256i unset, __m256i set, __m256i mask) { return _mm256_blendv_epi8(unset, set, mask); }

// Bits of `set` where the mask has ones (the colour write mask is any bits).
inline __m256i select_bits(__m256i unset, __m256i set, __m256i mask) {
  return _mm256_or_si256(_mm256_and_si256(set, mask), _mm256_andnot_si256(mask, unset));
}

// The groups of row span [left, right] that lie wholly below x = limit, the comparison
// and whether depth is tested and written fixed at compile time; returns the first pixel
// of the span left over. Pixels the tile's held-back clear still covers take its values
// as their stored ones, and every pixel of the span is written, those that fail the test
// with those values. Runs of whole groups that are all in memory or all held back go
// through loops of their own, which read nothing they need not.
template <DWORD kFunc, bool kTest, bool kDepthWrite>
__attribute__((always_inline)) inline int aligned_row_groups(const SpanSetup& s, const AlignedSpans& a,
                                                             uint32_t depth_value, const uint32_t* texels,
                                                             const uint32_t* ahead, int left, int right, int limit,
                                                             uint32_t* colour_row, uint16_t* depth_row,
                                                             const RowClear& clear) {
  const __m256i z16 = _mm256_set1_epi32(int(depth_value));
  const __m256i or_mask = _mm256_set1_epi32(int(s.level.or_mask));
  const uint32_t write_bits = s.write;
  const __m256i write = _mm256_set1_epi32(int(write_bits));
  const bool overwrite = s.overwrite;
  const int gx0 = a.gx0;
  // Group g spans pixels gx0 + 8g .. + 7; shifts floor, negative offsets included.
  const int first = (left - gx0) >> 3;
  const int end = std::max(first, std::min(((right - gx0) >> 3) + 1, std::max(limit - gx0, 0) >> 3));
  const int whole_from = (left - gx0 + 7) >> 3, whole_to = (right + 1 - gx0) >> 3;

  // Whole groups whose pixels are all in memory.
  auto in_memory_run = [&](int g, int to) {
    for (; g < to; ++g) {
      uint32_t* colour = colour_row + gx0 + 8 * g;
      __m256i keep = _mm256_set1_epi32(-1);
      unsigned live = 0xFF;
      if constexpr (kTest) {
        uint16_t* depth = depth_row + gx0 + 8 * g;
        const __m256i stored = load_depth(depth);
        keep = depth_mask(kFunc, z16, stored);
        if constexpr (kDepthWrite) store_depth(depth, select_lanes(stored, z16, keep));
        live = unsigned(_mm256_movemask_ps(_mm256_castsi256_ps(keep)));
        if (live == 0) continue;
      }
      prefetch_group(a, g, ahead);
      const __m256i texel = _mm256_or_si256(fetch_group(a, g, texels, live), or_mask);
      __m256i* to_colour = reinterpret_cast<__m256i*>(colour);
      if (live == 0xFF && overwrite) {
        _mm256_storeu_si256(to_colour, _mm256_and_si256(texel, write));
      } else {
        const __m256i mask = _mm256_and_si256(keep, write);
        _mm256_storeu_si256(to_colour, select_bits(_mm256_loadu_si256(to_colour), texel, mask));
      }
    }
  };

  // Whole groups the held-back clear covers: nothing to read, and they all pass or all
  // fail, the clear and the rectangle having one depth each.
  const bool clear_passes = !kTest || pixel_rules::compare(kFunc, depth_value, clear.depth);
  auto held_run = [&](int g, int to) {
    const __m256i stored = _mm256_set1_epi32(int(kDepthWrite && clear_passes ? depth_value : clear.depth));
    const __m256i kept = _mm256_set1_epi32(int(clear.colour & ~write_bits));
    const __m256i failed = _mm256_set1_epi32(int(clear.colour));
    for (; g < to; ++g) {
      if (depth_row) store_depth(depth_row + gx0 + 8 * g, stored);
      __m256i out = failed;
      if (clear_passes) {
        prefetch_group(a, g, ahead);
        const __m256i texel = _mm256_or_si256(fetch_group(a, g, texels, 0xFF), or_mask);
        out = _mm256_or_si256(_mm256_and_si256(texel, write), kept);
      }
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(colour_row + gx0 + 8 * g), out);
    }
  };

  // An end of the span, or where the written run meets the held-back pixels. Lanes
  // outside the span are stored back as they were.
  auto mixed_group = [&](int g) {
    const int gx = gx0 + 8 * g;
    const __m256i cover = lanes_within(gx, left, right);
    const __m256i held =
        clear.active ? _mm256_andnot_si256(lanes_within(gx, clear.left, clear.right), _mm256_set1_epi32(-1))
                     : _mm256_setzero_si256();
    __m256i keep = cover;
    if (depth_row) {
      uint16_t* depth = depth_row + gx;
      const __m256i in_memory = load_depth(depth);
      const __m256i stored = select_lanes(in_memory, _mm256_set1_epi32(int(clear.depth)), held);
      if constexpr (kTest) keep = _mm256_and_si256(keep, depth_mask(kFunc, z16, stored));
      if (kDepthWrite || clear.active) {
        const __m256i result = kDepthWrite ? select_lanes(stored, z16, keep) : stored;
        store_depth(depth, select_lanes(in_memory, result, cover));
      }
    }
    const unsigned live = unsigned(_mm256_movemask_ps(_mm256_castsi256_ps(keep)));
    __m256i* to = reinterpret_cast<__m256i*>(colour_row + gx);
    const __m256i in_memory = _mm256_loadu_si256(to);
    const __m256i old = select_lanes(in_memory, _mm256_set1_epi32(int(clear.colour)), held);
    __m256i result = old;
    if (live) {
      const __m256i texel = _mm256_or_si256(fetch_group(a, g, texels, live), or_mask);
      result = select_bits(old, texel, _mm256_and_si256(keep, write));
    }
    _mm256_storeu_si256(to, select_lanes(in_memory, result, cover));
  };

  // Groups wholly inside the written run, wholly left of it, wholly right of it; with
  // nothing written every group is left of it.
  const bool none_written = clear.active && clear.left > clear.right;
  const int memory_from = clear.active ? (clear.left - gx0 + 7) >> 3 : INT32_MIN;
  const int memory_to = clear.active ? (clear.right + 1 - gx0) >> 3 : INT32_MAX;
  const int held_left_to = none_written ? INT32_MAX : (clear.left - gx0) >> 3;
  const int held_right_from = ((clear.right - gx0) >> 3) + 1;
  for (int g = first; g < end;) {
    if (g < whole_from || g >= whole_to) {
      mixed_group(g++);
    } else if (!none_written && g >= memory_from && g < memory_to) {
      const int to = std::min({end, whole_to, memory_to});
      in_memory_run(g, to);
      g = to;
    } else if (clear.active && g < held_left_to) {
      const int to = std::min({end, whole_to, held_left_to});
      held_run(g, to);
      g = to;
    } else if (clear.active && !none_written && g >= held_right_from) {
      const int to = std::min(end, whole_to);
      held_run(g, to);
      g = to;
    } else {
      mixed_group(g++);
    }
  }
  const int next = gx0 + 8 * end;
  return next > right ? right + 1 : std::max(next, left);
}

// Whether every pixel of the box [x0, x1] x [y0, y1] is inside the triangle: the edge
// functions are linear, so the four corners decide it.
bool box_covered(const SetupTriangle& tri, int x0, int y0, int x1, int y1) {
  for (const EdgeFunction& e : tri.edges)
    if (std::min({e.at(x0, y0), e.at(x1, y0), e.at(x0, y1), e.at(x1, y1)}) < 0) return false;
  return true;
}

// The rectangle's pixels in the box [x0, x1] x [y0, y1] of the tile whose held-back clear
// is `pending`, row by row, with the comparison and the depth write fixed at compile time
// so that each row costs its groups and little else.
template <DWORD kFunc, bool kTest, bool kDepthWrite>
void aligned_box(const SpanSetup& s, const AlignedSpans& a, uint32_t z16, const SetupTriangle& tri, int x0, int y0,
                 int x1, int y1, const RenderTarget& target, PendingClear* pending) {
  // Groups never reach past the target's last whole eight: the pixels beyond belong to
  // the next row.
  const int limit = target.width & ~7;
  // A box inside the triangle has every row's run [x0, x1]; otherwise every row's run and
  // texel row come first: each is a chain of divisions and conversions, independent of
  // the others, that would otherwise stall the start of its row.
  const bool covered = box_covered(tri, x0, y0, x1, y1);
  struct Row {
    bool covered;
    int left, right;
    const uint32_t* texels;
  } rows[kTileHeight];
  pixel_rules::RowSpans spans(tri.edges, y0, x0, x1);
  for (int y = y0; y <= y1; ++y) {
    Row& r = rows[y - y0];
    r.left = x0, r.right = x1;
    if (!covered) spans.take(&r.left, &r.right);
    r.covered = r.left <= r.right;
    r.texels = aligned_row(s, x0, y);
  }
  const bool held = pending->active();
  RowClear clear;
  if (held) clear.active = true, clear.colour = pending->colour(), clear.depth = pending->depth();
  for (int y = y0; y <= y1; ++y) {
    const Row& r = rows[y - y0];
    if (!r.covered) continue;
    const int left = r.left, right = r.right;
    uint32_t* colour = target.colour + size_t(y) * target.colour_stride;
    uint16_t* depth = target.depth ? target.depth + size_t(y) * target.depth_stride : nullptr;
    if (held) pending->written(y, &clear.left, &clear.right);
    // The picture row kAheadRows down within the box, or this one near its bottom.
    const uint32_t* ahead = y + kAheadRows <= y1 ? rows[y + kAheadRows - y0].texels : r.texels;
    int x = aligned_row_groups<kFunc, kTest, kDepthWrite>(s, a, z16, r.texels, ahead, left, right, limit, colour,
                                                          depth, clear);
    if (x <= right) {
      if (held) pending->take(y, x, right, target);
      for (; x <= right; ++x) aligned_pixel(s, a, z16, r.texels, x, colour + x, depth ? depth + x : nullptr);
    }
    if (held) pending->wrote(y, left, right, target);
  }
}

using AlignedBox = void (*)(const SpanSetup&, const AlignedSpans&, uint32_t, const SetupTriangle&, int, int, int,
                            int, const RenderTarget&, PendingClear*);

template <DWORD kFunc>
AlignedBox aligned_box_tested(bool depth_write) {
  return depth_write ? aligned_box<kFunc, true, true> : aligned_box<kFunc, true, false>;
}

AlignedBox aligned_box_for(const SpanSetup& s) {
  if (!s.depth_test) return aligned_box<D3DCMP_ALWAYS, false, false>;
  switch (s.depth_func) {
    case D3DCMP_NEVER: return aligned_box_tested<D3DCMP_NEVER>(s.depth_write);
    case D3DCMP_LESS: return aligned_box_tested<D3DCMP_LESS>(s.depth_write);
    case D3DCMP_EQUAL: return aligned_box_tested<D3DCMP_EQUAL>(s.depth_write);
    case D3DCMP_LESSEQUAL: return aligned_box_tested<D3DCMP_LESSEQUAL>(s.depth_write);
    case D3DCMP_GREATER: return aligned_box_tested<D3DCMP_GREATER>(s.depth_write);
    case D3DCMP_NOTEQUAL: return aligned_box_tested<D3DCMP_NOTEQUAL>(s.depth_write);
    case D3DCMP_GREATEREQUAL: return aligned_box_tested<D3DCMP_GREATEREQUAL>(s.depth_write);
    default: return aligned_box_tested<D3DCMP_ALWAYS>(s.depth_write);
  }
}

}  // namespace

bool avx2_available() {
  static const bool yes = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return yes;
}

int span_row_avx2(const SpanSetup& s, int x, int right, int y, uint32_t* colour, uint16_t* depth) {
  for (; x + 7 <= right; x += 8) span_eight(s, x, y, colour + x, depth ? depth + x : nullptr);
  return x;
}

int aligned_columns_avx2(const SpanSetup& s, int count, float y_offset, AlignedSpans* a) {
  const __m256 dy = _mm256_set1_ps(y_offset);
  const __m256 w = _mm256_set1_ps(s.w);
  int i = 0;
  for (; i + 8 <= count; i += 8) {
    const __m256 dx = pixel_rules::row_offsets(a->gx0 + i, s.origin_x);
    const __m256 u = s.u_flat ? _mm256_set1_ps(s.u.value) : _mm256_mul_ps(plane(s.u, dx, dy), w);
    const __m256i iu = pixel_rules::wrap_texel(_mm256_mul_ps(u, _mm256_set1_ps(float(s.level.width))),
                                               _mm256_set1_epi32(s.mask_x));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(a->columns + i), iu);
  }
  return i;
}

int aligned_windows_avx2(const SpanSetup& s, int x0, int x1, AlignedSpans* a) {
  if (s.level.width < 16) {
    std::fill(a->window, a->window + a->groups, -1);
    return a->groups;
  }
  const __m256i last_base = _mm256_set1_epi32(s.level.width - 16);
  for (int g = 0; g < a->groups; ++g) {
    const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a->columns + 8 * g));
    const __m256i valid = lanes_within(a->gx0 + 8 * g, x0, x1);
    const __m256i lo = lane_min(_mm256_blendv_epi8(_mm256_set1_epi32(INT32_MAX), c, valid));
    const __m256i hi = lane_max(_mm256_blendv_epi8(_mm256_set1_epi32(INT32_MIN), c, valid));
    if (_mm256_cvtsi256_si32(hi) - _mm256_cvtsi256_si32(lo) >= 16) {
      a->window[g] = -1;
      continue;
    }
    const __m256i base = _mm256_min_epi32(lo, last_base);
    const __m256i d = _mm256_and_si256(_mm256_sub_epi32(c, base), valid);
    const __m256i select = _mm256_or_si256(_mm256_and_si256(d, _mm256_set1_epi32(7)),
                                           _mm256_slli_epi32(_mm256_and_si256(d, _mm256_set1_epi32(8)), 28));
    _mm256_store_si256(reinterpret_cast<__m256i*>(a->select + 8 * g), select);
    a->window[g] = _mm256_cvtsi256_si32(base);
  }
  return a->groups;
}

bool aligned_box_avx2(const SpanSetup& s, const AlignedSpans& a, uint32_t z16, const SetupTriangle& triangle, int x0,
                      int y0, int x1, int y1, const RenderTarget& target, PendingClear* pending) {
  aligned_box_for(s)(s, a, z16, triangle, x0, y0, x1, y1, target, pending);
  return true;
}

#pragma GCC pop_options
#endif

}  // namespace d3d9::texel_spans_lanes
