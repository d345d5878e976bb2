// Each step runs over the whole batch in its own loop, with the state's choices (compare
// function, blend factors) taken once per batch outside the loops, so the arithmetic runs
// on vector lanes. Blending with factors that are exactly 1 and 0 for every live pixel
// (opaque source over SRCALPHA/INVSRCALPHA) skips reading the destination: s * 1 + d * 0
// is s exactly.
#include "platform/d3d9/output_merge.h"

#include <algorithm>
#include <cmath>

namespace d3d9 {
namespace {

// Saturate with NaN going to 0.
inline float saturate(float v) {
  // NaN fails this comparison and takes the 0 arm. Written as v < 0 ? 0 : v, it would survive to
  // the next line and come out as 1.
  v = v > 0.0f ? v : 0.0f;
  return v < 1.0f ? v : 1.0f;
}

// The comparison is a template parameter so that each function gets its own loop with no switch
// per pixel. Lane l of a quad sits at x + (l & 1), y + (l >> 1), so lane 3 is the pixel one right
// and one down. Quads run in order, and a later quad on the same pixel tests against the depth an
// earlier one stored.
template <class Compare>
void depth_loop(const RenderTarget& t, const QuadPosition* quads, size_t quad_count, const uint16_t* z, bool write,
                uint8_t* live, Compare pass) {
  for (size_t q = 0; q < quad_count; ++q) {
    uint16_t* rows[2] = {t.depth + size_t(quads[q].y) * t.depth_stride + quads[q].x,
                         t.depth + size_t(quads[q].y + 1) * t.depth_stride + quads[q].x};
    for (unsigned l = 0; l < 4; ++l) {
      size_t i = q * 4 + l;
      uint16_t* stored = rows[l >> 1] + (l & 1);
      uint16_t old = *stored;
      // Dead lanes are compared too and masked out here without a branch. A live lane needs bit 0
      // set: a value of 2 would be ANDed with a pass of 1 and die.
      uint8_t keep = uint8_t(live[i] & uint8_t(pass(z[i], old)));
      live[i] = keep;
      // The store happens for failing lanes as well, putting the old depth back, so with writes on
      // all four pixels of a quad are touched even when some are dead.
      if (write) *stored = keep ? z[i] : old;
    }
  }
}

// The incoming depth is the left operand and the stored one the right. NEVER kills the lanes
// without touching the depth buffer; D3DCMP_ALWAYS and unknown codes share the default, which
// still has to loop to write depth.
void depth_test(DWORD func, const RenderTarget& t, const QuadPosition* quads, size_t quad_count, const uint16_t* z,
                bool write, uint8_t* live) {
  switch (func) {
    case D3DCMP_NEVER: std::fill(live, live + quad_count * 4, uint8_t(0)); return;
    case D3DCMP_LESS: return depth_loop(t, quads, quad_count, z, write, live, [](uint32_t a, uint32_t b) { return a < b; });
    case D3DCMP_EQUAL: return depth_loop(t, quads, quad_count, z, write, live, [](uint32_t a, uint32_t b) { return a == b; });
    case D3DCMP_LESSEQUAL:
      return depth_loop(t, quads, quad_count, z, write, live, [](uint32_t a, uint32_t b) { return a <= b; });
    case D3DCMP_GREATER:
      return depth_loop(t, quads, quad_count, z, write, live, [](uint32_t a, uint32_t b) { return a > b; });
    case D3DCMP_NOTEQUAL:
      return depth_loop(t, quads, quad_count, z, write, live, [](uint32_t a, uint32_t b) { return a != b; });
    case D3DCMP_GREATEREQUAL:
      return depth_loop(t, quads, quad_count, z, write, live, [](uint32_t a, uint32_t b) { return a >= b; });
    default: return depth_loop(t, quads, quad_count, z, write, live, [](uint32_t, uint32_t) { return true; });
  }
}

// Fills f[0..n) with one blend factor for channel k (0..2 colour, 3 alpha).
void factor_row(DWORD code, int k, size_t n, const float* const s[4], const float* const d[4], const float constant[4],
                float* f) {
  const float* sa = s[3];
  const float* da = d[3];
  switch (code) {
    case D3DBLEND_ZERO: std::fill(f, f + n, 0.0f); break;
    case D3DBLEND_SRCCOLOR: std::copy(s[k], s[k] + n, f); break;
    case D3DBLEND_INVSRCCOLOR: for (size_t i = 0; i < n; ++i) f[i] = 1 - s[k][i]; break;
    case D3DBLEND_SRCALPHA: std::copy(sa, sa + n, f); break;
    case D3DBLEND_INVSRCALPHA: for (size_t i = 0; i < n; ++i) f[i] = 1 - sa[i]; break;
    case D3DBLEND_DESTALPHA: std::copy(da, da + n, f); break;
    case D3DBLEND_INVDESTALPHA: for (size_t i = 0; i < n; ++i) f[i] = 1 - da[i]; break;
    case D3DBLEND_DESTCOLOR: std::copy(d[k], d[k] + n, f); break;
    case D3DBLEND_INVDESTCOLOR: for (size_t i = 0; i < n; ++i) f[i] = 1 - d[k][i]; break;
    case D3DBLEND_SRCALPHASAT:
      // With source alpha 0.75 and destination alpha 0.5 the colour factor is min(0.75, 0.5) =
      // 0.5; the alpha channel gets 1.
      for (size_t i = 0; i < n; ++i) f[i] = k == 3 ? 1.0f : std::min(sa[i], 1 - da[i]);
      break;
    case D3DBLEND_BLENDFACTOR: std::fill(f, f + n, constant[k]); break;
    case D3DBLEND_INVBLENDFACTOR: std::fill(f, f + n, 1 - constant[k]); break;
    case D3DBLEND_ONE:
    default: std::fill(f, f + n, 1.0f); break;
  }
}

// MIN and MAX ignore the factors. Results are left unclamped, so a sum may reach 2 and a
// difference may go below 0 until packing saturates them.
void blend_row(DWORD op, size_t n, const float* s, const float* fs, const float* d, const float* fd, float* out) {
  switch (op) {
    case D3DBLENDOP_SUBTRACT: for (size_t i = 0; i < n; ++i) out[i] = s[i] * fs[i] - d[i] * fd[i]; break;
    case D3DBLENDOP_REVSUBTRACT: for (size_t i = 0; i < n; ++i) out[i] = d[i] * fd[i] - s[i] * fs[i]; break;
    case D3DBLENDOP_MIN: for (size_t i = 0; i < n; ++i) out[i] = std::min(s[i], d[i]); break;
    case D3DBLENDOP_MAX: for (size_t i = 0; i < n; ++i) out[i] = std::max(s[i], d[i]); break;
    case D3DBLENDOP_ADD:
    default: for (size_t i = 0; i < n; ++i) out[i] = s[i] * fs[i] + d[i] * fd[i]; break;
  }
}

// BOTHSRCALPHA and BOTHINVSRCALPHA as the source factor set the destination's too.
void resolve_both(DWORD* src, DWORD* dst) {
  // Rewrites the caller's copies before any factor is looked up, because factor_row has no case
  // for these codes and would treat them as ONE.
  if (*src == D3DBLEND_BOTHSRCALPHA) *src = D3DBLEND_SRCALPHA, *dst = D3DBLEND_INVSRCALPHA;
  if (*src == D3DBLEND_BOTHINVSRCALPHA) *src = D3DBLEND_INVSRCALPHA, *dst = D3DBLEND_SRCALPHA;
}

}  // namespace

// Rounds to nearest: 0.5 gives 32767.5 + 0.5 = 32768. Saturating first caps the sum at 65535.5,
// which truncates to 65535 and cannot wrap.
uint16_t quantise_depth(float z) { return uint16_t(saturate(z) * 65535.0f + 0.5f); }

uint32_t to_unorm8(float v) { return uint32_t(saturate(v) * 255.0f + 0.5f); }

bool compare(DWORD func, uint32_t value, uint32_t reference) {
  switch (func) {
    case D3DCMP_NEVER: return false;
    case D3DCMP_LESS: return value < reference;
    case D3DCMP_EQUAL: return value == reference;
    case D3DCMP_LESSEQUAL: return value <= reference;
    case D3DCMP_GREATER: return value > reference;
    case D3DCMP_NOTEQUAL: return value != reference;
    case D3DCMP_GREATEREQUAL: return value >= reference;
    case D3DCMP_ALWAYS:
    default: return true;
  }
}

// Runs alpha test, depth test, blend and masked write in that order, clearing lanes in live as
// they fail, so the caller sees the survivors. colour is planar: n values for each of red, green,
// blue and alpha. quad_count * 4 must not exceed kBatchLanes, the size of the stack arrays.
void merge_quads(const MergeSetup& m, const RenderTarget& target, const QuadPosition* quads, size_t quad_count,
                 const float* colour, const float* depth, uint8_t* live, bool reference) {
  const size_t n = quad_count * 4;
  const float* alpha = colour + 3 * n;
  // Compares as 8-bit integers, so alpha 0.5 becomes 128 and passes GREATEREQUAL against 128. This
  // comes before the depth test so that a rejected pixel leaves no depth behind.
  if (m.alpha_test && m.alpha_func != D3DCMP_ALWAYS) {
    for (size_t i = 0; i < n; ++i)
      if (live[i] && !compare(m.alpha_func, to_unorm8(alpha[i]), m.alpha_ref)) live[i] = 0;
  }
  if (m.depth_test && target.depth) {
    uint16_t z[kBatchLanes];
    for (size_t i = 0; i < n; ++i) z[i] = uint16_t(int32_t(saturate(depth[i]) * 65535.0f + 0.5f));
    depth_test(m.depth_func, target, quads, quad_count, z, m.depth_write, live);
  }
  // Leaving any earlier would lose the depth writes and the updates to live, which are wanted even
  // when no colour is written.
  if (m.write_mask == 0) return;

  float src_rows[4][kBatchLanes];
  for (int k = 0; k < 4; ++k)
    for (size_t i = 0; i < n; ++i) src_rows[k][i] = saturate(colour[k * n + i]);
  // Points at the clamped source until blending redirects it, so the unblended and opaque cases
  // pack the source directly.
  const float* out[4] = {src_rows[0], src_rows[1], src_rows[2], src_rows[3]};
  float blended[4][kBatchLanes];

  if (m.blend) {
    DWORD src = m.src, dst = m.dst, src_a = m.src_alpha, dst_a = m.dst_alpha;
    resolve_both(&src, &dst);
    resolve_both(&src_a, &dst_a);
    bool over = src == D3DBLEND_SRCALPHA && dst == D3DBLEND_INVSRCALPHA && src_a == D3DBLEND_SRCALPHA &&
                dst_a == D3DBLEND_INVSRCALPHA && m.op == D3DBLENDOP_ADD && m.op_alpha == D3DBLENDOP_ADD;
    bool opaque = false;
    // Dead lanes are ignored since their pixels are masked at the write. The reference path does
    // the full blend regardless, so the shortcut can be checked against it.
    if (over && !reference) {
      opaque = true;
      for (size_t i = 0; i < n; ++i) opaque = opaque && (!live[i] || src_rows[3][i] == 1.0f);
    }
    if (!opaque) {
      float dst_rows[4][kBatchLanes];
      const bool keeps_alpha = target.keeps_alpha;
      // The whole batch's destination is read before any pixel is written, so two quads at the
      // same position in one batch would both blend with the old colour.
      for (size_t q = 0; q < quad_count; ++q)
        for (unsigned l = 0; l < 4; ++l) {
          uint32_t c = target.colour[size_t(quads[q].y + int(l >> 1)) * target.colour_stride + quads[q].x + int(l & 1)];
          size_t i = q * 4 + l;
          dst_rows[0][i] = float((c >> 16) & 0xFF) / 255.0f;
          dst_rows[1][i] = float((c >> 8) & 0xFF) / 255.0f;
          dst_rows[2][i] = float(c & 0xFF) / 255.0f;
          // Without stored alpha the destination counts as opaque, making DESTALPHA 1 and
          // INVDESTALPHA 0 whatever the top byte holds.
          dst_rows[3][i] = keeps_alpha ? float(c >> 24) / 255.0f : 1.0f;
        }
      const float constant[4] = {float((m.blend_factor >> 16) & 0xFF) / 255.0f,
                                 float((m.blend_factor >> 8) & 0xFF) / 255.0f, float(m.blend_factor & 0xFF) / 255.0f,
                                 float(m.blend_factor >> 24) / 255.0f};
      const float* s[4] = {src_rows[0], src_rows[1], src_rows[2], src_rows[3]};
      const float* d[4] = {dst_rows[0], dst_rows[1], dst_rows[2], dst_rows[3]};
      float fs[kBatchLanes], fd[kBatchLanes];
      for (int k = 0; k < 4; ++k) {
        // Alpha takes its own factors and operation, with no fallback to the colour ones, so the
        // setup must fill both sets.
        factor_row(k == 3 ? src_a : src, k, n, s, d, constant, fs);
        factor_row(k == 3 ? dst_a : dst, k, n, s, d, constant, fd);
        blend_row(k == 3 ? m.op_alpha : m.op, n, s[k], fs, d[k], fd, blended[k]);
        out[k] = blended[k];
      }
    }
  }

  uint32_t packed[kBatchLanes];
  // Through int32: the values are at most 255.5, and the signed conversion vectorises.
  for (size_t i = 0; i < n; ++i) {
    // Saturates again because blending can leave the range: 0.75 + 0.5 packs as 255, and a
    // negative difference as 0.
    packed[i] = (uint32_t(int32_t(saturate(out[3][i]) * 255.0f + 0.5f)) << 24) |
                (uint32_t(int32_t(saturate(out[0][i]) * 255.0f + 0.5f)) << 16) |
                (uint32_t(int32_t(saturate(out[1][i]) * 255.0f + 0.5f)) << 8) |
                uint32_t(int32_t(saturate(out[2][i]) * 255.0f + 0.5f));
  }
  // A target that keeps no alpha has its top byte left as it was.
  const uint32_t write = target.keeps_alpha ? m.write_mask : (m.write_mask & 0x00FFFFFFu);
  for (size_t q = 0; q < quad_count; ++q) {
    uint32_t* rows[2] = {target.colour + size_t(quads[q].y) * target.colour_stride + quads[q].x,
                         target.colour + size_t(quads[q].y + 1) * target.colour_stride + quads[q].x};
    for (unsigned l = 0; l < 4; ++l) {
      size_t i = q * 4 + l;
      uint32_t* pixel = rows[l >> 1] + (l & 1);
      // A dead lane gets mask 0 and rewrites its old value. For a live one, a mask of 0x00FF0000
      // replaces red and keeps the other three bytes.
      uint32_t mask = live[i] ? write : 0u;
      *pixel = (packed[i] & mask) | (*pixel & ~mask);
    }
  }
}

}  // namespace d3d9
