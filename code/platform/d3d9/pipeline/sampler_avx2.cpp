// The sampler's eight-lane forms. Each is the per-lane code of sampler.cpp written with
// AVX2 vectors: the same operations in the same order (no fused multiply-adds), NaN
// handled where the per-lane code tests for it, so results agree to the bit. Texels come
// from one base (a texture keeps all its faces and levels in one allocation): by gathers
// in the general form, by scalar loads in the point forms.
// Functions carry the target attribute themselves so that nothing compiled here runs on
// a CPU without AVX2 unless avx2_available() said yes.
#include "platform/d3d9/pipeline/sampler_lanes.h"

#include <algorithm>
#include <cassert>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define GLIMMER_AVX2 __attribute__((target("avx2")))
#define GLIMMER_AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline
#endif

namespace d3d9::sampler_lanes {

#if !defined(GLIMMER_AVX2)
bool avx2_available() { return false; }
size_t point_wrap_avx2(const SampledLevel&, const SampleRequest&, float*) { return 0; }
size_t cube_point_avx2(const TextureStorage&, unsigned, const SampleRequest&, float*) { return 0; }
size_t general_avx2(const SamplerSetup&, const SampleRequest&, float*) { return 0; }
#else

bool avx2_available() {
  static const bool yes = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return yes;
}

namespace {

// _mm256_blendv_ps(if_clear, if_set, mask), and _mm256_blendv_epi8 of the same, for masks
// that are all ones or all zeros per lane. Written out because GCC 12 puts a second
// compare (0 > mask) before each blend of the intrinsics when the mask comes from a compare.
GLIMMER_AVX2_INLINE __m256 blend(__m256 if_clear, __m256 if_set, __m256 mask) {
  __m256 r;
  asm("vblendvps %3, %2, %1, %0" : "=x"(r) : "x"(if_clear), "xm"(if_set), "x"(mask));
  return r;
}

GLIMMER_AVX2_INLINE __m256i blend(__m256i if_clear, __m256i if_set, __m256i mask) {
  return _mm256_castps_si256(
      blend(_mm256_castsi256_ps(if_clear), _mm256_castsi256_ps(if_set), _mm256_castsi256_ps(mask)));
}

struct Colour {
  __m256 r, g, b, a;
};

GLIMMER_AVX2_INLINE __m256 to_unit(__m256i byte) {
  return _mm256_mul_ps(_mm256_cvtepi32_ps(byte), _mm256_set1_ps(kByteToFloat));
}

// 0xAARRGGBB texels to r, g, b, a floats, as unpack() in the per-lane code.
GLIMMER_AVX2_INLINE Colour unpack(__m256i t) {
  const __m256i byte = _mm256_set1_epi32(0xFF);
  return {to_unit(_mm256_and_si256(_mm256_srli_epi32(t, 16), byte)),
          to_unit(_mm256_and_si256(_mm256_srli_epi32(t, 8), byte)), to_unit(_mm256_and_si256(t, byte)),
          to_unit(_mm256_srli_epi32(t, 24))};
}

GLIMMER_AVX2_INLINE void store(const Colour& c, float* out, size_t lanes) {
  _mm256_storeu_ps(out, c.r);
  _mm256_storeu_ps(out + lanes, c.g);
  _mm256_storeu_ps(out + 2 * lanes, c.b);
  _mm256_storeu_ps(out + 3 * lanes, c.a);
}

// All ones in live lanes; every lane when the request names none.
GLIMMER_AVX2_INLINE __m256i live_lanes(const SampleRequest& r, size_t i) {
  if (!r.live) return _mm256_set1_epi32(-1);
  const __m256i bytes = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(r.live + i)));
  return _mm256_cmpgt_epi32(bytes, _mm256_setzero_si256());
}

GLIMMER_AVX2_INLINE __m256 load_or(const float* row, size_t i, float otherwise) {
  return row ? _mm256_loadu_ps(row + i) : _mm256_set1_ps(otherwise);
}

using pixel_rules::floor_texel_position;

// t mod n made non-negative, for |t| <= pixel_rules::kIndexLimit + 1 and n <= 2 * 8192: the quotient
// in doubles is never rounded across an integer, so its floor is exact.
GLIMMER_AVX2_INLINE __m128i quotient(__m128i t4, __m128i n4) {
  return _mm256_cvttpd_epi32(_mm256_floor_pd(_mm256_div_pd(_mm256_cvtepi32_pd(t4), _mm256_cvtepi32_pd(n4))));
}

GLIMMER_AVX2_INLINE __m256i modulo(__m256i t, __m256i n) {
  const __m128i q_lo = quotient(_mm256_castsi256_si128(t), _mm256_castsi256_si128(n));
  const __m128i q_hi = quotient(_mm256_extracti128_si256(t, 1), _mm256_extracti128_si256(n, 1));
  const __m256i q = _mm256_inserti128_si256(_mm256_castsi128_si256(q_lo), q_hi, 1);
  return _mm256_sub_epi32(t, _mm256_mullo_epi32(q, n));
}

// The per-lane address(): a texel index in [0, n), with *border set where the border
// colour applies instead. Modes the device does not know wrap, as there.
GLIMMER_AVX2_INLINE __m256i address(__m256i t, __m256i n, DWORD mode, bool power_of_two, __m256i* border) {
  const __m256i zero = _mm256_setzero_si256(), one = _mm256_set1_epi32(1);
  const __m256i last = _mm256_sub_epi32(n, one);
  switch (mode) {
    case D3DTADDRESS_MIRROR: {
      const __m256i twice = _mm256_add_epi32(n, n);
      const __m256i m = power_of_two ? _mm256_and_si256(t, _mm256_sub_epi32(twice, one)) : modulo(t, twice);
      return blend(_mm256_sub_epi32(_mm256_sub_epi32(twice, one), m), m, _mm256_cmpgt_epi32(n, m));
    }
    case D3DTADDRESS_CLAMP: return _mm256_min_epi32(_mm256_max_epi32(t, zero), last);
    case D3DTADDRESS_BORDER: {
      const __m256i outside = _mm256_or_si256(_mm256_cmpgt_epi32(zero, t), _mm256_cmpgt_epi32(t, last));
      *border = _mm256_or_si256(*border, outside);
      return _mm256_andnot_si256(outside, t);
    }
    case D3DTADDRESS_MIRRORONCE: {
      const __m256i folded = blend(t, _mm256_xor_si256(t, _mm256_set1_epi32(-1)), _mm256_cmpgt_epi32(zero, t));
      return _mm256_min_epi32(folded, last);
    }
    case D3DTADDRESS_WRAP:
    default: return power_of_two ? _mm256_and_si256(t, last) : modulo(t, n);
  }
}

// One level per lane: its size, row stride and first texel from the common base.
struct LevelLanes {
  __m256i width, height, stride, offset;
};

struct Addressing {
  const int32_t* base;
  DWORD mode_u, mode_v;
  bool pow2_u, pow2_v;
  __m256i or_mask, border;
};

// One texel per lane at `index`, the border colour where `border` is set, and no load
// for lanes outside `wanted`.
GLIMMER_AVX2_INLINE __m256i gather_texels(const Addressing& a, __m256i index, __m256i border, __m256i wanted) {
  const __m256i load = _mm256_andnot_si256(border, wanted);
  const __m256i t = _mm256_mask_i32gather_epi32(_mm256_setzero_si256(), a.base, index, load, 4);
  return blend(_mm256_or_si256(t, a.or_mask), a.border, border);
}

GLIMMER_AVX2_INLINE __m256 mix(__m256 a, __m256 b, __m256 w) { return _mm256_add_ps(a, _mm256_mul_ps(_mm256_sub_ps(b, a), w)); }

GLIMMER_AVX2_INLINE __m256 bilinear(__m256 c00, __m256 c10, __m256 c01, __m256 c11, __m256 fx, __m256 fy) {
  return mix(mix(c00, c10, fx), mix(c01, c11, fx), fy);
}

// A weight outside [0, 1] (a NaN or pinned position) reads the first texel alone.
GLIMMER_AVX2_INLINE __m256 weight(__m256 f) {
  const __m256 inside = _mm256_and_ps(_mm256_cmp_ps(f, _mm256_setzero_ps(), _CMP_GE_OQ),
                                      _mm256_cmp_ps(f, _mm256_set1_ps(1.0f), _CMP_LE_OQ));
  return _mm256_and_ps(f, inside);
}

// filter_level() for eight lanes, each at its own level; `linear` marks the lanes that
// filter linearly, the others read the one texel under them. Each axis is addressed once
// and shared by the texels on it.
GLIMMER_AVX2_INLINE Colour filter_level(const Addressing& a, const LevelLanes& level, __m256 u, __m256 v,
                                        __m256i linear, __m256i live) {
  const __m256 w = _mm256_cvtepi32_ps(level.width), h = _mm256_cvtepi32_ps(level.height);
  const __m256 point_x = floor_texel_position(_mm256_mul_ps(u, w)), point_y = floor_texel_position(_mm256_mul_ps(v, h));
  const __m256i zero_i = _mm256_setzero_si256();
  if (_mm256_testz_si256(linear, linear)) {
    __m256i border = zero_i;
    const __m256i ax = address(_mm256_cvtps_epi32(point_x), level.width, a.mode_u, a.pow2_u, &border);
    const __m256i ay = address(_mm256_cvtps_epi32(point_y), level.height, a.mode_v, a.pow2_v, &border);
    const __m256i index = _mm256_add_epi32(level.offset, _mm256_add_epi32(_mm256_mullo_epi32(ay, level.stride), ax));
    return unpack(gather_texels(a, index, border, live));
  }
  const __m256 half = _mm256_set1_ps(0.5f);
  const __m256 s = _mm256_sub_ps(_mm256_mul_ps(u, w), half), t = _mm256_sub_ps(_mm256_mul_ps(v, h), half);
  const __m256 x0 = floor_texel_position(s), y0 = floor_texel_position(t);
  const __m256 lin = _mm256_castsi256_ps(linear);
  // Point lanes take the linear form with their own texel and zero weights: the same bits.
  const __m256 fx = _mm256_and_ps(weight(_mm256_sub_ps(s, x0)), lin);
  const __m256 fy = _mm256_and_ps(weight(_mm256_sub_ps(t, y0)), lin);
  const __m256i ix = _mm256_cvtps_epi32(blend(point_x, x0, lin));
  const __m256i iy = _mm256_cvtps_epi32(blend(point_y, y0, lin));
  const __m256i one_i = _mm256_set1_epi32(1);
  __m256i bx0 = zero_i, bx1 = zero_i, by0 = zero_i, by1 = zero_i;
  const __m256i ax0 = address(ix, level.width, a.mode_u, a.pow2_u, &bx0);
  const __m256i ax1 = address(_mm256_add_epi32(ix, one_i), level.width, a.mode_u, a.pow2_u, &bx1);
  const __m256i ay0 = address(iy, level.height, a.mode_v, a.pow2_v, &by0);
  const __m256i ay1 = address(_mm256_add_epi32(iy, one_i), level.height, a.mode_v, a.pow2_v, &by1);
  const __m256i row0 = _mm256_add_epi32(level.offset, _mm256_mullo_epi32(ay0, level.stride));
  const __m256i row1 = _mm256_add_epi32(level.offset, _mm256_mullo_epi32(ay1, level.stride));
  const __m256i live_linear = _mm256_and_si256(live, linear);
  const Colour c00 = unpack(gather_texels(a, _mm256_add_epi32(row0, ax0), _mm256_or_si256(bx0, by0), live));
  const Colour c10 = unpack(gather_texels(a, _mm256_add_epi32(row0, ax1), _mm256_or_si256(bx1, by0), live_linear));
  const Colour c01 = unpack(gather_texels(a, _mm256_add_epi32(row1, ax0), _mm256_or_si256(bx0, by1), live_linear));
  const Colour c11 = unpack(gather_texels(a, _mm256_add_epi32(row1, ax1), _mm256_or_si256(bx1, by1), live_linear));
  return {bilinear(c00.r, c10.r, c01.r, c11.r, fx, fy), bilinear(c00.g, c10.g, c01.g, c11.g, fx, fy),
          bilinear(c00.b, c10.b, c01.b, c11.b, fx, fy), bilinear(c00.a, c10.a, c01.a, c11.a, fx, fy)};
}

// lod_log2() for eight lanes.
GLIMMER_AVX2_INLINE __m256 log2_lanes(__m256 x) {
  const __m256 denormal = _mm256_cmp_ps(x, _mm256_set1_ps(1.17549435e-38f), _CMP_LT_OQ);
  x = blend(x, _mm256_mul_ps(x, _mm256_set1_ps(kDenormalScale)), denormal);
  const __m256i bias = _mm256_add_epi32(_mm256_set1_epi32(127),
                                        _mm256_and_si256(_mm256_castps_si256(denormal), _mm256_set1_epi32(23)));
  const __m256i bits = _mm256_castps_si256(x);
  __m256i exponent = _mm256_sub_epi32(_mm256_srli_epi32(bits, 23), bias);
  __m256 m = _mm256_castsi256_ps(
      _mm256_or_si256(_mm256_and_si256(bits, _mm256_set1_epi32(0x7FFFFF)), _mm256_set1_epi32(0x3F800000)));
  const __m256 high = _mm256_cmp_ps(m, _mm256_set1_ps(kSqrtTwo), _CMP_GT_OQ);
  m = blend(m, _mm256_mul_ps(m, _mm256_set1_ps(0.5f)), high);
  exponent = _mm256_sub_epi32(exponent, _mm256_castps_si256(high));  // all ones is -1
  const __m256 one = _mm256_set1_ps(1.0f);
  const __m256 t = _mm256_div_ps(_mm256_sub_ps(m, one), _mm256_add_ps(m, one));
  const __m256 t2 = _mm256_mul_ps(t, t);
  __m256 p = _mm256_set1_ps(kLog2Series[4]);
  for (int k = 3; k >= 0; --k) p = _mm256_add_ps(_mm256_mul_ps(p, t2), _mm256_set1_ps(kLog2Series[k]));
  return _mm256_add_ps(_mm256_cvtepi32_ps(exponent), _mm256_mul_ps(t, p));
}

// footprint_lod(): log2 of the larger footprint in texels of level 0.
GLIMMER_AVX2_INLINE __m256 square(__m256 a) { return _mm256_mul_ps(a, a); }

GLIMMER_AVX2_INLINE __m256 footprint_lod(__m256 dudx, __m256 dvdx, __m256 dudy, __m256 dvdy, __m256 width,
                                         __m256 height) {
  const __m256 x = _mm256_add_ps(square(_mm256_mul_ps(dudx, width)), square(_mm256_mul_ps(dvdx, height)));
  const __m256 y = _mm256_add_ps(square(_mm256_mul_ps(dudy, width)), square(_mm256_mul_ps(dvdy, height)));
  const __m256 rho2 = blend(x, y, _mm256_cmp_ps(x, y, _CMP_LT_OQ));  // std::max(x, y)
  const __m256 zero = _mm256_setzero_ps();
  const __m256 positive = _mm256_cmp_ps(rho2, zero, _CMP_GT_OQ);
  const __m256 empty = _mm256_and_ps(_mm256_cmp_ps(rho2, zero, _CMP_EQ_OQ), _mm256_set1_ps(kZeroFootprintLod));
  const __m256 safe = blend(_mm256_set1_ps(1.0f), rho2, positive);
  return blend(empty, _mm256_mul_ps(_mm256_set1_ps(0.5f), log2_lanes(safe)), positive);
}

// cube_face()'s choice for eight lanes: comparisons and blends, ties to Z, then Y. The
// face is +X, +Y or +Z where xpos, ypos or zpos is set on its axis, the negative face
// otherwise.
struct MajorAxis {
  __m256 sc, tc, ma;
  __m256 ymajor, zmajor;  // neither: the X axis
  __m256 xpos, ypos, zpos;
};

GLIMMER_AVX2_INLINE MajorAxis major_axis(__m256 x, __m256 y, __m256 z) {
  const __m256 sign = _mm256_set1_ps(-0.0f), zero = _mm256_setzero_ps();
  const __m256 ax = _mm256_andnot_ps(sign, x), ay = _mm256_andnot_ps(sign, y), az = _mm256_andnot_ps(sign, z);
  MajorAxis m;
  m.zmajor = _mm256_and_ps(_mm256_cmp_ps(az, ax, _CMP_GE_OQ), _mm256_cmp_ps(az, ay, _CMP_GE_OQ));
  m.ymajor = _mm256_andnot_ps(m.zmajor, _mm256_cmp_ps(ay, ax, _CMP_GE_OQ));
  m.xpos = _mm256_cmp_ps(x, zero, _CMP_GE_OQ), m.ypos = _mm256_cmp_ps(y, zero, _CMP_GE_OQ);
  m.zpos = _mm256_cmp_ps(z, zero, _CMP_GE_OQ);
  const __m256 nx = _mm256_xor_ps(x, sign), ny = _mm256_xor_ps(y, sign), nz = _mm256_xor_ps(z, sign);
  // X major: sc = x >= 0 ? -z : z, tc = -y. Y major: sc = x, tc = y >= 0 ? z : -z.
  // Z major: sc = z >= 0 ? x : -x, tc = -y.
  m.sc = blend(z, nz, m.xpos);
  m.sc = blend(m.sc, x, m.ymajor);
  m.sc = blend(m.sc, blend(nx, x, m.zpos), m.zmajor);
  m.tc = blend(ny, blend(nz, z, m.ypos), m.ymajor);
  m.ma = blend(blend(ax, ay, m.ymajor), az, m.zmajor);
  return m;
}

// The same choice of one value per face (0..5 = +X, -X, +Y, -Y, +Z, -Z) for each lane.
GLIMMER_AVX2_INLINE __m256 per_face(const MajorAxis& m, const __m256* face_values) {
  const __m256 on_x = blend(face_values[1], face_values[0], m.xpos),
               on_y = blend(face_values[3], face_values[2], m.ypos),
               on_z = blend(face_values[5], face_values[4], m.zpos);
  return blend(blend(on_x, on_y, m.ymajor), on_z, m.zmajor);
}

struct CubeLanes {
  __m256i face;
  __m256 u, v;
};

// cube_face() for eight lanes: one vector divide per face coordinate, rounded as the
// per-lane divide.
GLIMMER_AVX2_INLINE CubeLanes cube_faces(__m256 x, __m256 y, __m256 z) {
  const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f), half = _mm256_set1_ps(0.5f);
  const MajorAxis m = major_axis(x, y, z);
  __m256 faces[6];
  for (int f = 0; f < 6; ++f) faces[f] = _mm256_castsi256_ps(_mm256_set1_epi32(f));
  CubeLanes out;
  out.face = _mm256_castps_si256(per_face(m, faces));
  const __m256 valid = _mm256_cmp_ps(m.ma, zero, _CMP_GT_OQ);
  out.u = blend(half, _mm256_mul_ps(_mm256_add_ps(_mm256_div_ps(m.sc, m.ma), one), half), valid);
  out.v = blend(half, _mm256_mul_ps(_mm256_add_ps(_mm256_div_ps(m.tc, m.ma), one), half), valid);
  return out;
}

GLIMMER_AVX2_INLINE __m256 is_face(__m256i face, int k) {
  return _mm256_castsi256_ps(_mm256_cmpeq_epi32(face, _mm256_set1_epi32(k)));
}

// A neighbour's direction projected on each lane's face, less the lane's own face
// coordinates: the per-lane loop's project().
GLIMMER_AVX2_INLINE void project(const CubeLanes& c, __m256 x, __m256 y, __m256 z, __m256 dx, __m256 dy, __m256 dz,
                                 __m256* du, __m256* dv) {
  const __m256 sign = _mm256_set1_ps(-0.0f), zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f),
               half = _mm256_set1_ps(0.5f);
  const __m256 px = _mm256_add_ps(x, dx), py = _mm256_add_ps(y, dy), pz = _mm256_add_ps(z, dz);
  const __m256 npx = _mm256_xor_ps(px, sign), npy = _mm256_xor_ps(py, sign), npz = _mm256_xor_ps(pz, sign);
  const __m256 f0 = is_face(c.face, 0), f1 = is_face(c.face, 1), f2 = is_face(c.face, 2), f3 = is_face(c.face, 3),
               f5 = is_face(c.face, 5);
  const __m256 x_faces = _mm256_or_ps(f0, f1), y_faces = _mm256_or_ps(f2, f3);
  const __m256 ma = _mm256_andnot_ps(
      sign, blend(blend(pz, py, y_faces), px, x_faces));
  // Faces 0..5: sc = -pz, pz, px, px, px, -px; tc = -py, -py, pz, -pz, -py, -py.
  __m256 sc = blend(px, npx, f5);
  sc = blend(sc, pz, f1);
  sc = blend(sc, npz, f0);
  __m256 tc = blend(npy, pz, f2);
  tc = blend(tc, npz, f3);
  const __m256 valid = _mm256_cmp_ps(ma, zero, _CMP_GT_OQ);
  const __m256 su = blend(half, _mm256_mul_ps(_mm256_add_ps(_mm256_div_ps(sc, ma), one), half), valid);
  const __m256 sv = blend(half, _mm256_mul_ps(_mm256_add_ps(_mm256_div_ps(tc, ma), one), half), valid);
  *du = _mm256_sub_ps(su, c.u);
  *dv = _mm256_sub_ps(sv, c.v);
}

}  // namespace

namespace {

// 0xAARRGGBB texels to r, g, b, a floats as unpack() does, with a byte shuffle in place of
// a shift and a mask for red and green.
GLIMMER_AVX2_INLINE void store_texels(__m256i t, float* out, size_t lanes) {
  const __m256i red = _mm256_setr_epi8(2, -1, -1, -1, 6, -1, -1, -1, 10, -1, -1, -1, 14, -1, -1, -1, 2, -1, -1, -1, 6,
                                       -1, -1, -1, 10, -1, -1, -1, 14, -1, -1, -1);
  const __m256i green = _mm256_setr_epi8(1, -1, -1, -1, 5, -1, -1, -1, 9, -1, -1, -1, 13, -1, -1, -1, 1, -1, -1, -1, 5,
                                         -1, -1, -1, 9, -1, -1, -1, 13, -1, -1, -1);
  _mm256_storeu_ps(out, to_unit(_mm256_shuffle_epi8(t, red)));
  _mm256_storeu_ps(out + lanes, to_unit(_mm256_shuffle_epi8(t, green)));
  _mm256_storeu_ps(out + 2 * lanes, to_unit(_mm256_and_si256(t, _mm256_set1_epi32(0xFF))));
  _mm256_storeu_ps(out + 3 * lanes, to_unit(_mm256_srli_epi32(t, 24)));
}

// Eight texels by scalar loads and inserts: on the cores measured they take well under
// the time of one eight-lane gather (sampler_bench's point rows, about 1.3 against 0.9 ns
// a lane).
GLIMMER_AVX2_INLINE __m256i load_texels(const int32_t* base, const int32_t* at) {
  __m128i lo = _mm_cvtsi32_si128(base[at[0]]), hi = _mm_cvtsi32_si128(base[at[4]]);
  lo = _mm_insert_epi32(lo, base[at[1]], 1), hi = _mm_insert_epi32(hi, base[at[5]], 1);
  lo = _mm_insert_epi32(lo, base[at[2]], 2), hi = _mm_insert_epi32(hi, base[at[6]], 2);
  lo = _mm_insert_epi32(lo, base[at[3]], 3), hi = _mm_insert_epi32(hi, base[at[7]], 3);
  return _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
}

// What both point paths share: `indices(i)` gives lanes i..i+7's texel indices from
// `base`, always inside the texture, so dead lanes load too (their results are ignored)
// and no lane needs a mask. Indices for a run of lanes first, then the loads: the loads
// of a run are then all in flight together instead of each waiting behind the next
// lanes' arithmetic.
template <class Indices>
GLIMMER_AVX2_INLINE size_t point_reads(const int32_t* base, uint32_t or_mask, const SampleRequest& r, float* out,
                                       Indices indices) {
  const size_t lanes = r.lanes, whole = lanes & ~size_t(7);
  const __m256i forced = _mm256_set1_epi32(int(or_mask));
  constexpr size_t kRun = 64;
  alignas(32) int32_t index[kRun];
  for (size_t run = 0; run < whole; run += kRun) {
    const size_t end = std::min(whole, run + kRun);
    for (size_t i = run; i < end; i += 8)
      _mm256_store_si256(reinterpret_cast<__m256i*>(index + (i - run)), indices(i));
    for (size_t i = run; i < end; i += 8)
      store_texels(_mm256_or_si256(load_texels(base, index + (i - run)), forced), out + i, lanes);
  }
  return whole;
}

}  // namespace

GLIMMER_AVX2 size_t point_wrap_avx2(const SampledLevel& level, const SampleRequest& r, float* out) {
  const __m256 scale_u = _mm256_set1_ps(float(level.width)), scale_v = _mm256_set1_ps(float(level.height));
  const __m256i mx = _mm256_set1_epi32(level.width - 1), my = _mm256_set1_epi32(level.height - 1);
  const __m128i row_shift = _mm_cvtsi32_si128(std::countr_zero(unsigned(level.stride)));
  // Rows are tight and a power of two long, so a shift finds them.
  return point_reads(reinterpret_cast<const int32_t*>(level.texels), level.or_mask, r, out,
                     [&](size_t i) __attribute__((target("avx2"), always_inline)) {
                       const __m256i x = pixel_rules::wrap_texel(_mm256_mul_ps(_mm256_loadu_ps(r.coord[0] + i), scale_u), mx);
                       const __m256i y = pixel_rules::wrap_texel(_mm256_mul_ps(_mm256_loadu_ps(r.coord[1] + i), scale_v), my);
                       return _mm256_or_si256(_mm256_sll_epi32(y, row_shift), x);
                     });
}

namespace {

// cube_point_avx2() for faces of one size, square or not; rows a power of two long are
// found by a shift.
template <bool kShiftRows>
GLIMMER_AVX2_INLINE size_t cube_point(const int32_t* base, const int32_t* face_offsets, unsigned face_step,
                                      const SampledLevel& face,
                                      const SampleRequest& r, float* out) {
  const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f);
  // (q + 1) * 0.5 * n is (q + 1) * (n / 2) to the bit: q + 1 lies in [0, 2] (or is NaN),
  // where halving is exact.
  const __m256 half_x = _mm256_set1_ps(0.5f * float(face.width)), half_y = _mm256_set1_ps(0.5f * float(face.height));
  const __m256 last_x = _mm256_set1_ps(float(face.width - 1)), last_y = _mm256_set1_ps(float(face.height - 1));
  const __m256i stride = _mm256_set1_epi32(face.stride);
  const __m128i row_shift = _mm_cvtsi32_si128(std::countr_zero(unsigned(face.stride)));
  // Where cube_face() finds no major axis it reads the face's centre, (0.5, 0.5).
  const __m256i centre = _mm256_set1_epi32(face.height / 2 * face.stride + face.width / 2);
  __m256 offsets[6];
  for (unsigned f = 0; f < 6; ++f)
    offsets[f] = _mm256_broadcast_ss(reinterpret_cast<const float*>(face_offsets + f * face_step));
  auto coordinate = [&](__m256 c, __m256 ma, __m256 half_size, __m256 last)
                        __attribute__((target("avx2"), always_inline)) {
    const __m256 scaled = _mm256_mul_ps(_mm256_add_ps(_mm256_div_ps(c, ma), one), half_size);
    // cube_texel_index(): clamped as floats, so NaN and negatives read texel 0.
    return _mm256_cvttps_epi32(_mm256_min_ps(_mm256_max_ps(scaled, zero), last));
  };
  return point_reads(base, face.or_mask, r, out, [&](size_t i) __attribute__((target("avx2"), always_inline)) {
    const __m256 x = _mm256_loadu_ps(r.coord[0] + i), y = _mm256_loadu_ps(r.coord[1] + i);
    const __m256 z = r.coord[2] ? _mm256_loadu_ps(r.coord[2] + i) : zero;
    const MajorAxis m = major_axis(x, y, z);
    const __m256i face_offset = _mm256_castps_si256(per_face(m, offsets));
    // One vector divide per face coordinate, rounded as the per-lane divide.
    const __m256i tx = coordinate(m.sc, m.ma, half_x, last_x);
    const __m256i ty = coordinate(m.tc, m.ma, half_y, last_y);
    const __m256i row = kShiftRows ? _mm256_sll_epi32(ty, row_shift) : _mm256_mullo_epi32(ty, stride);
    const __m256 valid = _mm256_cmp_ps(m.ma, zero, _CMP_GT_OQ);
    const __m256i in_face = _mm256_castps_si256(
        blend(_mm256_castsi256_ps(centre), _mm256_castsi256_ps(_mm256_add_epi32(row, tx)), valid));
    return _mm256_add_epi32(face_offset, in_face);
  });
}

}  // namespace

GLIMMER_AVX2 size_t cube_point_avx2(const TextureStorage& texture, unsigned level_index, const SampleRequest& r,
                                    float* out) {
  if (texture.faces() < 6) return 0;
  const SampledLevel& face = texture.sampled(0, level_index);
  // Face f's first texel of this level is face_offsets[f * levels].
  const int32_t* face_offsets = texture.texel_offsets() + level_index;
  const int32_t* base = reinterpret_cast<const int32_t*>(texture.sampled(0, 0).texels);
  const bool power_of_two = (face.stride & (face.stride - 1)) == 0;
  return power_of_two ? cube_point<true>(base, face_offsets, texture.levels(), face, r, out)
                      : cube_point<false>(base, face_offsets, texture.levels(), face, r, out);
}

GLIMMER_AVX2 size_t general_avx2(const SamplerSetup& s, const SampleRequest& r, float* out) {
  const TextureStorage& texture = *s.texture;
  const unsigned faces = s.cube ? 6u : 1u;
  if (texture.faces() < faces) return 0;
  const int last = int(texture.levels()) - 1;
  const int top = std::min(int(s.max_mip_level), last);
  const SampledLevel& top_level = texture.sampled(0, 0);
  const int32_t* offsets = texture.texel_offsets();
  Addressing a;
  a.base = reinterpret_cast<const int32_t*>(top_level.texels);
  a.mode_u = s.cube ? D3DTADDRESS_CLAMP : s.address[0];
  a.mode_v = s.cube ? D3DTADDRESS_CLAMP : s.address[1];
  // A power-of-two top level has power-of-two levels below it.
  a.pow2_u = (top_level.width & (top_level.width - 1)) == 0;
  a.pow2_v = (top_level.height & (top_level.height - 1)) == 0;
  a.or_mask = _mm256_set1_epi32(int(top_level.or_mask));
  a.border = _mm256_set1_epi32(int(s.border));

  const bool lod_needed = needs_lod(s);
  const bool explicit_lod = r.lod_source == SampleRequest::Lod::kExplicit;
  const bool from_derivatives = !explicit_lod && lod_needed && r.ddx[0];
  const __m256 width0 = _mm256_set1_ps(float(top_level.width)), height0 = _mm256_set1_ps(float(top_level.height));
  const __m256 bias = _mm256_set1_ps(s.lod_bias), zero = _mm256_setzero_ps();
  const __m256 top_f = _mm256_set1_ps(float(top)), last_f = _mm256_set1_ps(float(last));
  const __m256i last_i = _mm256_set1_epi32(last);
  const __m256i mag_linear = _mm256_set1_epi32(s.mag == D3DTEXF_LINEAR ? -1 : 0);
  const __m256i min_linear = _mm256_set1_epi32(s.min == D3DTEXF_LINEAR ? -1 : 0);
  const int levels = int(texture.levels());
  const __m256i face_offsets = _mm256_setr_epi32(offsets[top], offsets[std::min(1, int(faces) - 1) * levels + top],
                                                 offsets[std::min(2, int(faces) - 1) * levels + top],
                                                 offsets[std::min(3, int(faces) - 1) * levels + top],
                                                 offsets[std::min(4, int(faces) - 1) * levels + top],
                                                 offsets[std::min(5, int(faces) - 1) * levels + top], 0, 0);
  const __m256i levels_per_face = _mm256_set1_epi32(levels);
  // Level l is max(size >> l, 1) on each axis with tight rows, so only its offset needs a table.
  const __m256i width_top = _mm256_set1_epi32(top_level.width), height_top = _mm256_set1_epi32(top_level.height);
  auto level_lanes = [&](__m256i level, __m256i face) __attribute__((target("avx2"), always_inline)) {
    LevelLanes lanes_of;
    const __m256i one = _mm256_set1_epi32(1);
    lanes_of.width = _mm256_max_epi32(_mm256_srlv_epi32(width_top, level), one);
    lanes_of.height = _mm256_max_epi32(_mm256_srlv_epi32(height_top, level), one);
    lanes_of.stride = lanes_of.width;
    lanes_of.offset =
        _mm256_i32gather_epi32(offsets, _mm256_add_epi32(_mm256_mullo_epi32(face, levels_per_face), level), 4);
    return lanes_of;
  };
  const SampledLevel& top_sized = texture.sampled(0, unsigned(top));
  const LevelLanes top_lanes = {_mm256_set1_epi32(top_sized.width), _mm256_set1_epi32(top_sized.height),
                                _mm256_set1_epi32(top_sized.stride), _mm256_setzero_si256()};

  const size_t lanes = r.lanes;
  size_t i = 0;
  for (; i + 8 <= lanes; i += 8) {
    const __m256i live = live_lanes(r, i);
    __m256 u = _mm256_loadu_ps(r.coord[0] + i), v = _mm256_loadu_ps(r.coord[1] + i);
    __m256i face = _mm256_setzero_si256();
    __m256 lod = zero;
    if (s.cube) {
      const __m256 x = u, y = v, z = load_or(r.coord[2], i, 0.0f);
      const CubeLanes c = cube_faces(x, y, z);
      face = c.face, u = c.u, v = c.v;
      if (explicit_lod) {
        lod = load_or(r.lod, i, 0.0f);
      } else if (from_derivatives) {
        __m256 dudx, dvdx, dudy, dvdy;
        project(c, x, y, z, _mm256_loadu_ps(r.ddx[0] + i), _mm256_loadu_ps(r.ddx[1] + i), load_or(r.ddx[2], i, 0.0f),
                &dudx, &dvdx);
        project(c, x, y, z, _mm256_loadu_ps(r.ddy[0] + i), _mm256_loadu_ps(r.ddy[1] + i), load_or(r.ddy[2], i, 0.0f),
                &dudy, &dvdy);
        lod = footprint_lod(dudx, dvdx, dudy, dvdy, width0, height0);
        if (r.lod) lod = _mm256_add_ps(lod, _mm256_loadu_ps(r.lod + i));
      }
    } else if (explicit_lod) {
      lod = load_or(r.lod, i, 0.0f);
    } else if (from_derivatives) {
      lod = footprint_lod(_mm256_loadu_ps(r.ddx[0] + i), _mm256_loadu_ps(r.ddx[1] + i), _mm256_loadu_ps(r.ddy[0] + i),
                          _mm256_loadu_ps(r.ddy[1] + i), width0, height0);
      if (r.lod) lod = _mm256_add_ps(lod, _mm256_loadu_ps(r.lod + i));
    }
    lod = _mm256_add_ps(lod, bias);

    // filter_lod(): magnification where lod <= 0 or NaN; NaN also disables the mip filter.
    const __m256 magnified = _mm256_cmp_ps(lod, zero, _CMP_NGT_UQ);
    const __m256i linear = blend(min_linear, mag_linear, _mm256_castps_si256(magnified));
    const __m256 nan = _mm256_cmp_ps(lod, lod, _CMP_UNORD_Q);
    Colour colour;
    if (s.mip == D3DTEXF_NONE) {
      LevelLanes level = top_lanes;
      level.offset = _mm256_permutevar8x32_epi32(face_offsets, face);
      colour = filter_level(a, level, u, v, linear, live);
    } else if (s.mip == D3DTEXF_POINT) {
      // max takes its second operand for NaN: NaN lanes land on the top level.
      const __m256 nearest = _mm256_floor_ps(_mm256_add_ps(lod, _mm256_set1_ps(0.5f)));
      const __m256i level = _mm256_cvtps_epi32(_mm256_min_ps(_mm256_max_ps(nearest, top_f), last_f));
      colour = filter_level(a, level_lanes(level, face), u, v, linear, live);
    } else {  // linear, and any other mip filter, as in filter_lod()
      const __m256 base = _mm256_floor_ps(lod);
      const __m256i l0 = _mm256_cvtps_epi32(_mm256_min_ps(_mm256_max_ps(base, top_f), last_f));
      const __m256i l1 = _mm256_min_epi32(_mm256_add_epi32(l0, _mm256_set1_epi32(1)), last_i);
      // No second level where the first is the last, below the top, or the lod is NaN.
      const __m256 blended = _mm256_andnot_ps(
          _mm256_or_ps(nan, _mm256_or_ps(_mm256_cmp_ps(base, top_f, _CMP_LT_OQ),
                                         _mm256_castsi256_ps(_mm256_cmpeq_epi32(l1, l0)))),
          _mm256_cmp_ps(base, base, _CMP_ORD_Q));
      const __m256 frac = _mm256_and_ps(_mm256_sub_ps(lod, base), blended);
      colour = filter_level(a, level_lanes(l0, face), u, v, linear, live);
      const __m256i second = _mm256_and_si256(live, _mm256_castps_si256(blended));
      if (!_mm256_testz_si256(second, second)) {
        const Colour b = filter_level(a, level_lanes(blend(l0, l1, second), face), u, v, linear, second);
        // Lanes without a second level have weight 0: a + (b - a) * 0 is a.
        colour = {mix(colour.r, b.r, frac), mix(colour.g, b.g, frac), mix(colour.b, b.b, frac),
                  mix(colour.a, b.a, frac)};
      }
    }
    // Dead lanes read (0, 0, 0, 1), as in the per-lane loop.
    const __m256 dead = _mm256_castsi256_ps(_mm256_xor_si256(live, _mm256_set1_epi32(-1)));
    colour.r = _mm256_andnot_ps(dead, colour.r);
    colour.g = _mm256_andnot_ps(dead, colour.g);
    colour.b = _mm256_andnot_ps(dead, colour.b);
    colour.a = blend(colour.a, _mm256_set1_ps(1.0f), dead);
    store(colour, out + i, lanes);
  }
  return i;
}

#endif

}  // namespace d3d9::sampler_lanes
