#include "platform/d3d9/output_merge.h"

#include <algorithm>
#include <cmath>

namespace d3d9 {
namespace {

struct Colour {
  float r, g, b, a;
};

Colour unpack(uint32_t c, bool keeps_alpha) {
  return {float((c >> 16) & 0xFF) / 255.0f, float((c >> 8) & 0xFF) / 255.0f, float(c & 0xFF) / 255.0f,
          keeps_alpha ? float(c >> 24) / 255.0f : 1.0f};
}

float saturate(float v) { return v != v ? 0.0f : std::clamp(v, 0.0f, 1.0f); }

// The factor of one blend code for channel k (0..2 colour, 3 alpha).
float blend_factor(DWORD code, int k, const Colour& s, const Colour& d, const Colour& constant) {
  const float sc[4] = {s.r, s.g, s.b, s.a}, dc[4] = {d.r, d.g, d.b, d.a};
  const float cc[4] = {constant.r, constant.g, constant.b, constant.a};
  switch (code) {
    case D3DBLEND_ZERO: return 0;
    case D3DBLEND_ONE: return 1;
    case D3DBLEND_SRCCOLOR: return sc[k];
    case D3DBLEND_INVSRCCOLOR: return 1 - sc[k];
    case D3DBLEND_SRCALPHA: return s.a;
    case D3DBLEND_INVSRCALPHA: return 1 - s.a;
    case D3DBLEND_DESTALPHA: return d.a;
    case D3DBLEND_INVDESTALPHA: return 1 - d.a;
    case D3DBLEND_DESTCOLOR: return dc[k];
    case D3DBLEND_INVDESTCOLOR: return 1 - dc[k];
    case D3DBLEND_SRCALPHASAT: return k == 3 ? 1.0f : std::min(s.a, 1 - d.a);
    case D3DBLEND_BOTHSRCALPHA: return s.a;  // as source factor; the destination's is 1 - As
    case D3DBLEND_BOTHINVSRCALPHA: return 1 - s.a;
    case D3DBLEND_BLENDFACTOR: return cc[k];
    case D3DBLEND_INVBLENDFACTOR: return 1 - cc[k];
    default: return 1;
  }
}

float blend_op(DWORD op, float s, float fs, float d, float fd) {
  switch (op) {
    case D3DBLENDOP_SUBTRACT: return s * fs - d * fd;
    case D3DBLENDOP_REVSUBTRACT: return d * fd - s * fs;
    case D3DBLENDOP_MIN: return std::min(s, d);
    case D3DBLENDOP_MAX: return std::max(s, d);
    case D3DBLENDOP_ADD:
    default: return s * fs + d * fd;
  }
}

Colour blend(const MergeSetup& m, const Colour& s, const Colour& d) {
  const Colour constant = unpack(m.blend_factor, true);
  DWORD src = m.src, dst = m.dst;
  // BOTHSRCALPHA as the source factor sets both: source As, destination 1 - As.
  if (src == D3DBLEND_BOTHSRCALPHA) src = D3DBLEND_SRCALPHA, dst = D3DBLEND_INVSRCALPHA;
  if (src == D3DBLEND_BOTHINVSRCALPHA) src = D3DBLEND_INVSRCALPHA, dst = D3DBLEND_SRCALPHA;
  DWORD src_a = m.src_alpha, dst_a = m.dst_alpha, op_a = m.op_alpha;
  if (src_a == D3DBLEND_BOTHSRCALPHA) src_a = D3DBLEND_SRCALPHA, dst_a = D3DBLEND_INVSRCALPHA;
  if (src_a == D3DBLEND_BOTHINVSRCALPHA) src_a = D3DBLEND_INVSRCALPHA, dst_a = D3DBLEND_SRCALPHA;
  const float sc[4] = {s.r, s.g, s.b, s.a}, dc[4] = {d.r, d.g, d.b, d.a};
  float out[4];
  for (int k = 0; k < 4; ++k) {
    DWORD fs = k == 3 ? src_a : src, fd = k == 3 ? dst_a : dst, op = k == 3 ? op_a : m.op;
    out[k] = blend_op(op, sc[k], blend_factor(fs, k, s, d, constant), dc[k], blend_factor(fd, k, s, d, constant));
  }
  return {out[0], out[1], out[2], out[3]};
}

}  // namespace

uint16_t quantise_depth(float z) {
  float c = z != z ? 0.0f : std::clamp(z, 0.0f, 1.0f);
  return uint16_t(c * 65535.0f + 0.5f);
}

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

void merge_quads(const MergeSetup& m, const RenderTarget& target, const QuadPosition* quads, size_t quad_count,
                 const float* colour, const float* depth, uint8_t* live, bool /*reference*/) {
  const size_t n = quad_count * 4;
  const float* red = colour;
  const float* green = colour + n;
  const float* blue = colour + 2 * n;
  const float* alpha = colour + 3 * n;
  const bool alpha_test = m.alpha_test && m.alpha_func != D3DCMP_ALWAYS;
  const bool depth_test = m.depth_test && target.depth;
  const uint32_t keep_mask = ~m.write_mask;
  for (size_t q = 0; q < quad_count; ++q) {
    for (unsigned l = 0; l < 4; ++l) {
      size_t i = q * 4 + l;
      if (!live[i]) continue;
      int x = quads[q].x + int(l & 1), y = quads[q].y + int(l >> 1);
      if (alpha_test && !compare(m.alpha_func, to_unorm8(alpha[i]), m.alpha_ref)) {
        live[i] = 0;
        continue;
      }
      if (depth_test) {
        uint16_t* stored = target.depth + size_t(y) * target.depth_stride + x;
        uint16_t z = quantise_depth(depth[i]);
        if (!compare(m.depth_func, z, *stored)) {
          live[i] = 0;
          continue;
        }
        if (m.depth_write) *stored = z;
      }
      uint32_t* pixel = target.colour + size_t(y) * target.colour_stride + x;
      Colour src{saturate(red[i]), saturate(green[i]), saturate(blue[i]), saturate(alpha[i])};
      if (m.blend) src = blend(m, src, unpack(*pixel, target.keeps_alpha));
      uint32_t packed = (to_unorm8(src.a) << 24) | (to_unorm8(src.r) << 16) | (to_unorm8(src.g) << 8) | to_unorm8(src.b);
      if (!target.keeps_alpha) packed &= 0x00FFFFFFu;
      *pixel = (packed & m.write_mask) | (*pixel & keep_mask);
    }
  }
}

}  // namespace d3d9
