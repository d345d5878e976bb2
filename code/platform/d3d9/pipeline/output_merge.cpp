// Each step runs over the whole batch, with the state's choices (compare function, blend
// factors) taken once per batch outside the loops. Reads and writes of the surfaces go a
// quad at a time: its two pixels of each row are neighbours in memory, so a quad is two
// 64-bit colour accesses and two 32-bit depth accesses, on SSE2 lanes in lane order.
// Blending with factors that are exactly 1 and 0 for every live pixel (opaque source over
// SRCALPHA/INVSRCALPHA) skips reading the destination: s * 1 + d * 0 is s exactly.
#include "platform/d3d9/pipeline/output_merge.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <emmintrin.h>

#include "platform/d3d9/pipeline/pixel_rules.h"

namespace d3d9 {
namespace {

using pixel_rules::saturate;

// Rows of values stored as integers, pixel_rules::to_unorm's rule, four lanes at a time.
void to_unorm_row(const float* v, size_t n, float max, int32_t* out) {
  size_t i = 0;
  for (; i + 4 <= n; i += 4)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), pixel_rules::to_unorm(_mm_loadu_ps(v + i), max));
  // Handles a count that is not a multiple of four; merge_quads passes whole quads, which leaves
  // nothing here.
  for (; i < n; ++i) out[i] = pixel_rules::to_unorm(v[i], max);
}

// The quad's four live bytes as lane masks, and back.
__m128i live_lanes(const uint8_t* live) {
  uint32_t bytes;
  std::memcpy(&bytes, live, 4);
  __m128i b = _mm_cvtsi32_si128(int(bytes));
  // Widening with zeros keeps a live byte positive, so the signed comparison turns any non-zero
  // byte into a full lane of ones and zero into zeros.
  b = _mm_unpacklo_epi8(b, _mm_setzero_si128());
  b = _mm_unpacklo_epi16(b, _mm_setzero_si128());
  return _mm_cmpgt_epi32(b, _mm_setzero_si128());
}
void store_live(__m128i mask, uint8_t* live) {
  // A mask lane is -1 or 0 and survives both saturating packs; the final AND turns 0xFF into 1, so
  // live holds 0 or 1 afterwards.
  __m128i b = _mm_packs_epi32(mask, mask);
  b = _mm_packs_epi16(b, b);
  uint32_t bytes = uint32_t(_mm_cvtsi128_si32(b)) & 0x01010101u;
  std::memcpy(live, &bytes, 4);
}

void depth_test(pixel_rules::CompareForm func, const RenderTarget& t, const QuadPosition* quads, size_t quad_count,
                const int32_t* z, bool write, uint8_t* live) {
  for (size_t q = 0; q < quad_count; ++q) {
    // The quad's position is its top left pixel. This row supplies lanes 0 and 1, the next one
    // lanes 2 and 3.
    uint16_t* row0 = t.depth + size_t(quads[q].y) * t.depth_stride + quads[q].x;
    uint16_t* row1 = row0 + t.depth_stride;
    uint32_t d0, d1;
    std::memcpy(&d0, row0, 4);
    std::memcpy(&d1, row1, 4);
    __m128i stored = _mm_unpacklo_epi32(_mm_cvtsi32_si128(int(d0)), _mm_cvtsi32_si128(int(d1)));
    stored = _mm_unpacklo_epi16(stored, _mm_setzero_si128());
    __m128i zq = _mm_loadu_si128(reinterpret_cast<const __m128i*>(z + q * 4));
    // Lanes already dead stay dead whatever the comparison says, and live is narrowed even when
    // depth is not written.
    __m128i keep = _mm_and_si128(live_lanes(live + q * 4), pixel_rules::compare(func, zq, stored));
    store_live(keep, live + q * 4);
    if (write) {
      // Failed lanes get their stored depth back, so the whole quad is rewritten. Two threads must
      // therefore not work on pixels of the same quad at once.
      __m128i merged = _mm_or_si128(_mm_and_si128(keep, zq), _mm_andnot_si128(keep, stored));
      // Values fit 16 bits unsigned; shift to signed range so the saturating pack keeps them.
      const __m128i bias = _mm_set1_epi32(32768);
      // A depth of 40000 becomes 7232, packs unchanged, and the XOR with 0x8000 makes it 40000
      // again; unshifted it would saturate to 32767.
      __m128i packed = _mm_packs_epi32(_mm_sub_epi32(merged, bias), _mm_setzero_si128());
      packed = _mm_xor_si128(packed, _mm_set1_epi16(int16_t(0x8000)));
      uint32_t out0 = uint32_t(_mm_cvtsi128_si32(packed)), out1 = uint32_t(_mm_cvtsi128_si32(_mm_srli_si128(packed, 4)));
      std::memcpy(row0, &out0, 4);
      std::memcpy(row1, &out1, 4);
    }
  }
}

// Fills f[0..n) with one blend factor for channel k (0..2 colour, 3 alpha).
void factor_row(DWORD code, int k, size_t n, const float* const s[4], const float* const d[4], const float constant[4],
                float* f) {
  // For a target that keeps no alpha, read_destination supplies 1 here, so DESTALPHA acts as one
  // and INVDESTALPHA as zero.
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
      // The colour factor is limited by the room left in the destination's alpha: source 0.8 over
      // destination 0.7 gives min(0.8, 0.3) = 0.3. Alpha itself uses 1.
      for (size_t i = 0; i < n; ++i) f[i] = k == 3 ? 1.0f : std::min(sa[i], 1 - da[i]);
      break;
    case D3DBLEND_BLENDFACTOR: std::fill(f, f + n, constant[k]); break;
    case D3DBLEND_INVBLENDFACTOR: std::fill(f, f + n, 1 - constant[k]); break;
    case D3DBLEND_ONE:
    default: std::fill(f, f + n, 1.0f); break;
  }
}

// MIN and MAX ignore the factors. Nothing is clamped here, so ADD can leave 1.5 and SUBTRACT a
// negative value for the conversion to integers.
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
  // Whatever destination factor was set is overwritten. Callers run this on copies, before looking
  // at either factor, so the comparisons that follow see plain codes.
  if (*src == D3DBLEND_BOTHSRCALPHA) *src = D3DBLEND_SRCALPHA, *dst = D3DBLEND_INVSRCALPHA;
  if (*src == D3DBLEND_BOTHINVSRCALPHA) *src = D3DBLEND_INVSRCALPHA, *dst = D3DBLEND_SRCALPHA;
}

void read_destination(const RenderTarget& t, const QuadPosition* quads, size_t quad_count, float rows[4][kShadeBatchLanes]) {
  for (size_t q = 0; q < quad_count; ++q) {
    const uint32_t* row0 = t.colour + size_t(quads[q].y) * t.colour_stride + quads[q].x;
    const uint32_t* row1 = row0 + t.colour_stride;
    // Pixels are gathered in lane order, top row first, to line up with the source rows that
    // blend_row reads beside them.
    const uint32_t c[4] = {row0[0], row0[1], row1[0], row1[1]};
    for (unsigned l = 0; l < 4; ++l) {
      size_t i = q * 4 + l;
      rows[0][i] = float((c[l] >> 16) & 0xFF) / pixel_rules::kColourMax;
      rows[1][i] = float((c[l] >> 8) & 0xFF) / pixel_rules::kColourMax;
      rows[2][i] = float(c[l] & 0xFF) / pixel_rules::kColourMax;
      rows[3][i] = t.keeps_alpha ? float(c[l] >> 24) / pixel_rules::kColourMax : 1.0f;
    }
  }
}

void write_colour(const RenderTarget& t, const QuadPosition* quads, size_t quad_count, const uint32_t* packed,
                  const uint8_t* live, uint32_t write) {
  for (size_t q = 0; q < quad_count; ++q) {
    uint32_t* row0 = t.colour + size_t(quads[q].y) * t.colour_stride + quads[q].x;
    uint32_t* row1 = row0 + t.colour_stride;
    __m128i old = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row0)),
                                     _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row1)));
    // Combines a choice per pixel with one per bit. A live pixel with write 0x00FFFFFF takes new
    // colour bits and keeps its old top byte; a dead pixel is stored back unchanged.
    __m128i mask = _mm_and_si128(live_lanes(live + q * 4), _mm_set1_epi32(int(write)));
    __m128i fresh = _mm_loadu_si128(reinterpret_cast<const __m128i*>(packed + q * 4));
    __m128i out = _mm_or_si128(_mm_and_si128(mask, fresh), _mm_andnot_si128(mask, old));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(row0), out);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(row1), _mm_unpackhi_epi64(out, out));
  }
}

}  // namespace

// Describes the merge as plain values for a fused pixel path, or returns false and leaves out
// untouched when the blend is neither source-alpha-over nor a plain copy. The caller then needs
// merge_quads, which handles the other factors and operations.
bool fused_merge(const MergeSetup& m, const RenderTarget& target, int colour_slot, FusedPixelMerge* out) {
  FusedPixelMerge f;
  if (m.blend) {
    DWORD src = m.src, dst = m.dst, src_a = m.src_alpha, dst_a = m.dst_alpha;
    resolve_both(&src, &dst);
    resolve_both(&src_a, &dst_a);
    // Both operations must be ADD, since colour and alpha are blended separately and one differing
    // operation already rules out both short forms.
    const bool add = m.op == D3DBLENDOP_ADD && m.op_alpha == D3DBLENDOP_ADD;
    f.blend_over = add && src == D3DBLEND_SRCALPHA && dst == D3DBLEND_INVSRCALPHA && src_a == D3DBLEND_SRCALPHA &&
                   dst_a == D3DBLEND_INVSRCALPHA;
    // s * 1 + d * 0 is s exactly: the store without a blend.
    const bool copy = add && src == D3DBLEND_ONE && dst == D3DBLEND_ZERO && src_a == D3DBLEND_ONE &&
                      dst_a == D3DBLEND_ZERO;
    if (!f.blend_over && !copy) return false;
  }
  f.colour_slot = colour_slot;
  f.alpha_test = m.alpha_test;
  f.alpha_func = m.alpha_func;
  f.alpha_ref = m.alpha_ref;
  // Without a depth surface the test is dropped, matching merge_quads, where such a target fails
  // no pixel.
  f.depth_test = m.depth_test && target.depth;
  f.depth_write = m.depth_write;
  f.depth_func = m.depth_func;
  f.write_mask = target.keeps_alpha ? m.write_mask : (m.write_mask & 0x00FFFFFFu);
  f.keeps_alpha = target.keeps_alpha;
  // The surface pointers are copied, so the description holds only as long as this target's memory
  // does.
  f.colour = target.colour;
  f.colour_stride = size_t(target.colour_stride);
  f.depth = target.depth;
  f.depth_stride = size_t(target.depth_stride);
  *out = f;
  return true;
}

// Takes a shaded batch through alpha test, depth test, blend and write, in that order, clearing
// entries of live as pixels fail. Alpha comes first so that a rejected pixel leaves the depth
// buffer alone. The row buffers are fixed arrays, so quad_count * 4 must not exceed
// kShadeBatchLanes.
void merge_quads(const MergeSetup& m, const RenderTarget& target, const QuadPosition* quads, size_t quad_count,
                 const float* colour, const float* depth, uint8_t* live, bool reference) {
  const size_t n = quad_count * 4;
  const float* alpha = colour + 3 * n;
  if (m.alpha_test && m.alpha_func != D3DCMP_ALWAYS) {
    const pixel_rules::CompareForm func = pixel_rules::compare_form(m.alpha_func);
    for (size_t i = 0; i < n; ++i)
      if (live[i] && !pixel_rules::compare(func, pixel_rules::to_unorm8(alpha[i]), m.alpha_ref)) live[i] = 0;
  }
  if (m.depth_test && target.depth) {
    int32_t z[kShadeBatchLanes];
    // Depth is compared in the integer form it is stored in, so an EQUAL test on a second pass
    // with the same depths can match exactly.
    to_unorm_row(depth, n, pixel_rules::kDepthMax, z);
    depth_test(pixel_rules::compare_form(m.depth_func), target, quads, quad_count, z, m.depth_write, live);
  }
  // This return has to follow the depth test: a depth-only draw writes no colour but still updates
  // depth and live.
  if (m.write_mask == 0) return;

  // These point at the shaded rows until a blend redirects them, so an unblended batch is
  // converted without a copy.
  const float* out[4] = {colour, colour + n, colour + 2 * n, colour + 3 * n};
  float blended[4][kShadeBatchLanes];
  if (m.blend) {
    DWORD src = m.src, dst = m.dst, src_a = m.src_alpha, dst_a = m.dst_alpha;
    resolve_both(&src, &dst);
    resolve_both(&src_a, &dst_a);
    bool over = src == D3DBLEND_SRCALPHA && dst == D3DBLEND_INVSRCALPHA && src_a == D3DBLEND_SRCALPHA &&
                dst_a == D3DBLEND_INVSRCALPHA && m.op == D3DBLENDOP_ADD && m.op_alpha == D3DBLENDOP_ADD;
    // Reference rendering always takes the full blend. Otherwise the shortcut needs alpha of at
    // least 1 in the live lanes; dead lanes do not count, as write_colour discards them.
    bool opaque = over && !reference;
    for (size_t i = 0; i < n && opaque; ++i) opaque = !live[i] || alpha[i] >= 1.0f;
    if (!opaque) {
      float src_rows[4][kShadeBatchLanes], dst_rows[4][kShadeBatchLanes];
      for (int k = 0; k < 4; ++k)
        for (size_t i = 0; i < n; ++i) src_rows[k][i] = saturate(colour[k * n + i]);
      // Reading comes after the tests but covers dead lanes too, whose blended values are masked
      // out at the write.
      read_destination(target, quads, quad_count, dst_rows);
      const float constant[4] = {float((m.blend_factor >> 16) & 0xFF) / pixel_rules::kColourMax,
                                 float((m.blend_factor >> 8) & 0xFF) / pixel_rules::kColourMax,
                                 float(m.blend_factor & 0xFF) / pixel_rules::kColourMax,
                                 float(m.blend_factor >> 24) / pixel_rules::kColourMax};
      const float* s[4] = {src_rows[0], src_rows[1], src_rows[2], src_rows[3]};
      const float* d[4] = {dst_rows[0], dst_rows[1], dst_rows[2], dst_rows[3]};
      float fs[kShadeBatchLanes], fd[kShadeBatchLanes];
      for (int k = 0; k < 4; ++k) {
        // Channel 3 has its own factors and operation. Results go to blended, not back into the
        // source or destination rows, because the alpha rows also feed the other channels'
        // factors.
        factor_row(k == 3 ? src_a : src, k, n, s, d, constant, fs);
        factor_row(k == 3 ? dst_a : dst, k, n, s, d, constant, fd);
        blend_row(k == 3 ? m.op_alpha : m.op, n, s[k], fs, d[k], fd, blended[k]);
        out[k] = blended[k];
      }
    }
  }

  int32_t channel[4][kShadeBatchLanes];
  for (int k = 0; k < 4; ++k) to_unorm_row(out[k], n, pixel_rules::kColourMax, channel[k]);
  uint32_t packed[kShadeBatchLanes];
  for (size_t i = 0; i < n; ++i)
    packed[i] = (uint32_t(channel[3][i]) << 24) | (uint32_t(channel[0][i]) << 16) | (uint32_t(channel[1][i]) << 8) |
                uint32_t(channel[2][i]);
  // For a target that keeps no alpha the top byte is taken out of the mask, so whatever the
  // surface holds there stays.
  write_colour(target, quads, quad_count, packed, live, target.keeps_alpha ? m.write_mask : (m.write_mask & 0x00FFFFFFu));
}

}  // namespace d3d9
