// Texel addressing follows the documented rules: point sampling reads floor(u * n);
// linear reads the two texels around u * n - 0.5 weighted by its fraction; address modes
// apply to each integer texel index after it is computed.
#include "platform/d3d9/pipeline/sampler.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace d3d9 {
namespace {

struct Rgba {
  float r, g, b, a;
};

constexpr float kByteToFloat = 1.0f / 255.0f;

#if defined(__x86_64__) && defined(__GNUC__)
bool has_avx2() {
  static const bool yes = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return yes;
}

// Eight A8R8G8B8 texels to floats in the output's r, g, b and a rows (`lanes` apart).
__attribute__((target("avx2"))) inline void store_texels_avx2(__m256i t, float* out, size_t lanes) {
  const __m256i byte = _mm256_set1_epi32(0xFF);
  const __m256 to_float = _mm256_set1_ps(kByteToFloat);
  _mm256_storeu_ps(out, _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(t, 16), byte)), to_float));
  _mm256_storeu_ps(out + lanes,
                   _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(t, 8), byte)), to_float));
  _mm256_storeu_ps(out + 2 * lanes, _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_and_si256(t, byte)), to_float));
  _mm256_storeu_ps(out + 3 * lanes, _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_srli_epi32(t, 24)), to_float));
}

// The point-wrap loop below, eight lanes at a time with one gather: the same floor,
// clamps and masks, so it agrees with the four-lane form bit for bit.
__attribute__((target("avx2"))) size_t point_wrap_avx2(const SampledLevel& level, const SampleRequest& r,
                                                       float* out) {
  const size_t lanes = r.lanes;
  const __m256 scale_u = _mm256_set1_ps(float(level.width)), scale_v = _mm256_set1_ps(float(level.height));
  const __m256 lo = _mm256_set1_ps(-1.0e9f), hi = _mm256_set1_ps(1.0e9f);
  const __m256i mx = _mm256_set1_epi32(level.width - 1), my = _mm256_set1_epi32(level.height - 1);
  const __m256i stride = _mm256_set1_epi32(level.stride);
  const __m256i or_mask = _mm256_set1_epi32(int(level.or_mask));
  auto floor_lanes = [&](__m256 x) __attribute__((target("avx2"))) {
    x = _mm256_and_ps(x, _mm256_cmp_ps(x, x, _CMP_ORD_Q));
    x = _mm256_min_ps(_mm256_max_ps(x, lo), hi);
    __m256i t = _mm256_cvttps_epi32(x);
    return _mm256_add_epi32(t, _mm256_castps_si256(_mm256_cmp_ps(_mm256_cvtepi32_ps(t), x, _CMP_GT_OQ)));
  };
  const int* texels = reinterpret_cast<const int*>(level.texels);
  size_t i = 0;
  for (; i + 8 <= lanes; i += 8) {
    __m256i x = _mm256_and_si256(floor_lanes(_mm256_mul_ps(_mm256_loadu_ps(r.coord[0] + i), scale_u)), mx);
    __m256i y = _mm256_and_si256(floor_lanes(_mm256_mul_ps(_mm256_loadu_ps(r.coord[1] + i), scale_v)), my);
    __m256i t = _mm256_i32gather_epi32(texels, _mm256_add_epi32(_mm256_mullo_epi32(y, stride), x), 4);
    t = _mm256_or_si256(t, or_mask);
    store_texels_avx2(t, out + i, lanes);
  }
  return i;
}
#endif

Rgba unpack(uint32_t texel) {
  return {float((texel >> 16) & 0xFF) * kByteToFloat, float((texel >> 8) & 0xFF) * kByteToFloat,
          float(texel & 0xFF) * kByteToFloat, float(texel >> 24) * kByteToFloat};
}

// floor(v) as an integer, with NaN and huge values pinned so addressing stays defined.
int64_t floor_index(float v) {
  if (!(v > -1e9f)) return v != v ? 0 : -1000000000;
  if (v > 1e9f) return 1000000000;
  return int64_t(std::floor(v));
}

// The texel index an address mode makes of t, or -1 for the border colour.
int64_t address(int64_t t, int64_t n, DWORD mode) {
  switch (mode) {
    case D3DTADDRESS_WRAP:
    default: {
      int64_t m = t % n;
      return m < 0 ? m + n : m;
    }
    case D3DTADDRESS_MIRROR: {
      int64_t m = t % (2 * n);
      if (m < 0) m += 2 * n;
      return m < n ? m : 2 * n - 1 - m;
    }
    case D3DTADDRESS_CLAMP: return t < 0 ? 0 : (t >= n ? n - 1 : t);
    case D3DTADDRESS_BORDER: return (t < 0 || t >= n) ? -1 : t;
    case D3DTADDRESS_MIRRORONCE: {
      if (t < 0) t = -t - 1;
      return t >= n ? n - 1 : t;
    }
  }
}

uint32_t fetch(const SampledLevel& level, int64_t x, int64_t y, DWORD mode_u, DWORD mode_v, uint32_t border) {
  int64_t ax = address(x, level.width, mode_u), ay = address(y, level.height, mode_v);
  if (ax < 0 || ay < 0) return border;
  return level.texels[ay * level.stride + ax] | level.or_mask;
}

Rgba filter_level(const SampledLevel& level, float u, float v, DWORD filter, DWORD mode_u, DWORD mode_v,
                  uint32_t border) {
  if (filter != D3DTEXF_LINEAR) {
    return unpack(fetch(level, floor_index(u * float(level.width)), floor_index(v * float(level.height)), mode_u,
                        mode_v, border));
  }
  float s = u * float(level.width) - 0.5f, t = v * float(level.height) - 0.5f;
  int64_t x0 = floor_index(s), y0 = floor_index(t);
  float fx = s - float(x0), fy = t - float(y0);
  if (!(fx >= 0 && fx <= 1)) fx = 0;
  if (!(fy >= 0 && fy <= 1)) fy = 0;
  Rgba c00 = unpack(fetch(level, x0, y0, mode_u, mode_v, border));
  Rgba c10 = unpack(fetch(level, x0 + 1, y0, mode_u, mode_v, border));
  Rgba c01 = unpack(fetch(level, x0, y0 + 1, mode_u, mode_v, border));
  Rgba c11 = unpack(fetch(level, x0 + 1, y0 + 1, mode_u, mode_v, border));
  auto mix = [&](float a, float b, float c, float d) {
    float top = a + (b - a) * fx, bottom = c + (d - c) * fx;
    return top + (bottom - top) * fy;
  };
  return {mix(c00.r, c10.r, c01.r, c11.r), mix(c00.g, c10.g, c01.g, c11.g), mix(c00.b, c10.b, c01.b, c11.b),
          mix(c00.a, c10.a, c01.a, c11.a)};
}

// Filters one face at the level of detail lod (already biased), per the sampler's filters.
Rgba filter_lod(const SamplerSetup& s, unsigned face, float u, float v, float lod, DWORD mode_u, DWORD mode_v) {
  const TextureStorage& texture = *s.texture;
  int last = int(texture.levels()) - 1;
  int top = std::min(int(s.max_mip_level), last);
  DWORD filter = lod <= 0.0f || lod != lod ? s.mag : s.min;
  if (s.mip == D3DTEXF_NONE || lod != lod) {
    return filter_level(texture.sampled(face, unsigned(top)), u, v, filter, mode_u, mode_v, s.border);
  }
  if (s.mip == D3DTEXF_POINT) {
    float nearest = std::floor(lod + 0.5f);
    int level = nearest <= float(top) ? top : (nearest >= float(last) ? last : int(nearest));
    return filter_level(texture.sampled(face, unsigned(level)), u, v, filter, mode_u, mode_v, s.border);
  }
  float base = std::floor(lod);
  float frac = lod - base;
  int l0 = base <= float(top) ? top : (base >= float(last) ? last : int(base));
  int l1 = std::min(l0 + 1, last);
  if (base < float(top)) frac = 0;
  Rgba a = filter_level(texture.sampled(face, unsigned(l0)), u, v, filter, mode_u, mode_v, s.border);
  if (frac == 0 || l1 == l0) return a;
  Rgba b = filter_level(texture.sampled(face, unsigned(l1)), u, v, filter, mode_u, mode_v, s.border);
  return {a.r + (b.r - a.r) * frac, a.g + (b.g - a.g) * frac, a.b + (b.b - a.b) * frac, a.a + (b.a - a.a) * frac};
}

// log2 of the larger screen-space footprint, in texels of level 0.
float footprint_lod(float dudx, float dvdx, float dudy, float dvdy, float width, float height) {
  float x = (dudx * width) * (dudx * width) + (dvdx * height) * (dvdx * height);
  float y = (dudy * width) * (dudy * width) + (dvdy * height) * (dvdy * height);
  float rho2 = std::max(x, y);
  if (!(rho2 > 0)) return rho2 == 0 ? -128.0f : 0.0f;
  return 0.5f * std::log2(rho2);
}

bool needs_lod(const SamplerSetup& s) { return s.mip != D3DTEXF_NONE || s.mag != s.min; }

void fill_null(size_t lanes, float* out) {
  std::fill(out, out + 3 * lanes, 0.0f);
  std::fill(out + 3 * lanes, out + 4 * lanes, 1.0f);
}

// Point sampling with wrap addressing on power-of-two levels, one level, no level of
// detail to find: the background pass's case, a mask and a load per lane.
bool sample_point_wrap(const SamplerSetup& s, const SampleRequest& r, float* out) {
  if (needs_lod(s) || s.mag != D3DTEXF_POINT || s.address[0] != D3DTADDRESS_WRAP ||
      s.address[1] != D3DTADDRESS_WRAP)
    return false;
  unsigned top = std::min(s.max_mip_level, s.texture->levels() - 1);
  SampledLevel level = s.texture->sampled(0, top);
  if ((level.width & (level.width - 1)) || (level.height & (level.height - 1))) return false;
  const float w = float(level.width), h = float(level.height);
  const int mask_x = level.width - 1, mask_y = level.height - 1;
  const size_t lanes = r.lanes;
  size_t i = 0;
#if defined(__x86_64__) && defined(__GNUC__)
  if (has_avx2()) i = point_wrap_avx2(level, r, out);
#endif
#if defined(__SSE2__)
  // Four lanes at a time. Coordinates are clamped to +-1e9 texels (beyond that they have
  // no fraction left), NaN becomes 0, and floor is truncation stepped down where it
  // rounded up.
  const __m128 scale_u = _mm_set1_ps(w), scale_v = _mm_set1_ps(h);
  const __m128 lo = _mm_set1_ps(-1.0e9f), hi = _mm_set1_ps(1.0e9f);
  const __m128i mx = _mm_set1_epi32(mask_x), my = _mm_set1_epi32(mask_y), byte = _mm_set1_epi32(0xFF);
  const __m128i or_mask = _mm_set1_epi32(int(level.or_mask));
  const __m128 to_float = _mm_set1_ps(kByteToFloat);
  auto floor_lanes = [&](__m128 x) {
    x = _mm_and_ps(x, _mm_cmpord_ps(x, x));  // NaN reads texel 0, as on the other paths
    x = _mm_min_ps(_mm_max_ps(x, lo), hi);
    __m128i t = _mm_cvttps_epi32(x);
    return _mm_add_epi32(t, _mm_castps_si128(_mm_cmpgt_ps(_mm_cvtepi32_ps(t), x)));
  };
  for (; i + 4 <= lanes; i += 4) {
    __m128i x = _mm_and_si128(floor_lanes(_mm_mul_ps(_mm_loadu_ps(r.coord[0] + i), scale_u)), mx);
    __m128i y = _mm_and_si128(floor_lanes(_mm_mul_ps(_mm_loadu_ps(r.coord[1] + i), scale_v)), my);
    alignas(16) int32_t xs[4], ys[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(xs), x);
    _mm_store_si128(reinterpret_cast<__m128i*>(ys), y);
    __m128i texel = _mm_set_epi32(int(level.texels[ys[3] * level.stride + xs[3]]),
                                  int(level.texels[ys[2] * level.stride + xs[2]]),
                                  int(level.texels[ys[1] * level.stride + xs[1]]),
                                  int(level.texels[ys[0] * level.stride + xs[0]]));
    texel = _mm_or_si128(texel, or_mask);
    _mm_storeu_ps(out + i, _mm_mul_ps(_mm_cvtepi32_ps(_mm_and_si128(_mm_srli_epi32(texel, 16), byte)), to_float));
    _mm_storeu_ps(out + lanes + i,
                  _mm_mul_ps(_mm_cvtepi32_ps(_mm_and_si128(_mm_srli_epi32(texel, 8), byte)), to_float));
    _mm_storeu_ps(out + 2 * lanes + i, _mm_mul_ps(_mm_cvtepi32_ps(_mm_and_si128(texel, byte)), to_float));
    _mm_storeu_ps(out + 3 * lanes + i, _mm_mul_ps(_mm_cvtepi32_ps(_mm_srli_epi32(texel, 24)), to_float));
  }
#endif
  for (; i < lanes; ++i) {
    float su = std::min(std::max(r.coord[0][i] * w, -1.0e9f), 1.0e9f);
    float sv = std::min(std::max(r.coord[1][i] * h, -1.0e9f), 1.0e9f);
    if (su != su) su = 0;
    if (sv != sv) sv = 0;
    int x = int(floor_index(su)) & mask_x, y = int(floor_index(sv)) & mask_y;
    uint32_t texel = level.texels[y * level.stride + x] | level.or_mask;
    out[i] = float((texel >> 16) & 0xFF) * kByteToFloat;
    out[lanes + i] = float((texel >> 8) & 0xFF) * kByteToFloat;
    out[2 * lanes + i] = float(texel & 0xFF) * kByteToFloat;
    out[3 * lanes + i] = float(texel >> 24) * kByteToFloat;
  }
  return true;
}

void store(float* out, size_t lanes, size_t i, Rgba c) {
  out[i] = c.r, out[lanes + i] = c.g, out[2 * lanes + i] = c.b, out[3 * lanes + i] = c.a;
}

// The same index as floor then clamp: NaN and everything below 0 read texel 0. Written
// as the vector min and max behave, so both forms below agree.
unsigned cube_texel_index(float v, int n) {
  float c = v > 0.0f ? v : 0.0f;
  c = c < float(n - 1) ? c : float(n - 1);
  return unsigned(c);
}

uint32_t cube_texel(const SampledLevel* faces, unsigned face, float u, float v) {
  const SampledLevel& f = faces[face];
  return f.texels[size_t(cube_texel_index(v * float(f.height), f.height)) * size_t(f.stride) +
                  cube_texel_index(u * float(f.width), f.width)] |
         f.or_mask;
}

void store_texel(float* out, size_t lanes, size_t i, uint32_t texel) {
  out[i] = float((texel >> 16) & 0xFF) * kByteToFloat;
  out[lanes + i] = float((texel >> 8) & 0xFF) * kByteToFloat;
  out[2 * lanes + i] = float(texel & 0xFF) * kByteToFloat;
  out[3 * lanes + i] = float(texel >> 24) * kByteToFloat;
}

// Dead lanes read opaque black without touching the texture, as the general loop gives them.
constexpr uint32_t kDeadTexel = 0xFF000000u;

#if defined(__x86_64__) && defined(__GNUC__)
// Eight lanes at a time: the face by comparisons and blends as in cube_face (ties go to
// Z, then Y), no per-lane branch or divide (one vector divide per face coordinate, the
// same rounding as cube_face's), texel indices clamped as floats, one load per live lane.
__attribute__((target("avx2"))) size_t cube_point_avx2(const SampledLevel* faces, const SampleRequest& r,
                                                       float* out) {
  const size_t lanes = r.lanes;
  const __m256 sign = _mm256_set1_ps(-0.0f), zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f),
               half = _mm256_set1_ps(0.5f);
  const __m256 size_x = _mm256_set1_ps(float(faces[0].width)), size_y = _mm256_set1_ps(float(faces[0].height));
  const __m256 last_x = _mm256_set1_ps(float(faces[0].width - 1)), last_y = _mm256_set1_ps(float(faces[0].height - 1));
  // Faces of one level share their size; only where that holds are the indices shared.
  for (unsigned f = 1; f < 6; ++f)
    if (faces[f].width != faces[0].width || faces[f].height != faces[0].height) return 0;
  size_t i = 0;
  for (; i + 8 <= lanes; i += 8) {
    __m256 x = _mm256_loadu_ps(r.coord[0] + i), y = _mm256_loadu_ps(r.coord[1] + i);
    __m256 z = r.coord[2] ? _mm256_loadu_ps(r.coord[2] + i) : zero;
    __m256 ax = _mm256_andnot_ps(sign, x), ay = _mm256_andnot_ps(sign, y), az = _mm256_andnot_ps(sign, z);
    __m256 zmajor = _mm256_and_ps(_mm256_cmp_ps(az, ax, _CMP_GE_OQ), _mm256_cmp_ps(az, ay, _CMP_GE_OQ));
    __m256 ymajor = _mm256_andnot_ps(zmajor, _mm256_cmp_ps(ay, ax, _CMP_GE_OQ));
    __m256 xpos = _mm256_cmp_ps(x, zero, _CMP_GE_OQ), ypos = _mm256_cmp_ps(y, zero, _CMP_GE_OQ),
           zpos = _mm256_cmp_ps(z, zero, _CMP_GE_OQ);
    __m256 nx = _mm256_xor_ps(x, sign), ny = _mm256_xor_ps(y, sign), nz = _mm256_xor_ps(z, sign);
    // X major: sc = x >= 0 ? -z : z, tc = -y. Y major: sc = x, tc = y >= 0 ? z : -z.
    // Z major: sc = z >= 0 ? x : -x, tc = -y.
    __m256 sc = _mm256_blendv_ps(z, nz, xpos);
    sc = _mm256_blendv_ps(sc, x, ymajor);
    sc = _mm256_blendv_ps(sc, _mm256_blendv_ps(nx, x, zpos), zmajor);
    __m256 tc = _mm256_blendv_ps(ny, _mm256_blendv_ps(nz, z, ypos), ymajor);
    __m256 ma = _mm256_blendv_ps(_mm256_blendv_ps(ax, ay, ymajor), az, zmajor);
    __m256i face_x = _mm256_sub_epi32(_mm256_set1_epi32(1), _mm256_and_si256(_mm256_castps_si256(xpos), _mm256_set1_epi32(1)));
    __m256i face_y = _mm256_sub_epi32(_mm256_set1_epi32(3), _mm256_and_si256(_mm256_castps_si256(ypos), _mm256_set1_epi32(1)));
    __m256i face_z = _mm256_sub_epi32(_mm256_set1_epi32(5), _mm256_and_si256(_mm256_castps_si256(zpos), _mm256_set1_epi32(1)));
    __m256i faces_v = _mm256_blendv_epi8(_mm256_blendv_epi8(face_x, face_y, _mm256_castps_si256(ymajor)), face_z,
                                         _mm256_castps_si256(zmajor));
    __m256 valid = _mm256_cmp_ps(ma, zero, _CMP_GT_OQ);
    __m256 u = _mm256_blendv_ps(half, _mm256_mul_ps(_mm256_add_ps(_mm256_div_ps(sc, ma), one), half), valid);
    __m256 v = _mm256_blendv_ps(half, _mm256_mul_ps(_mm256_add_ps(_mm256_div_ps(tc, ma), one), half), valid);
    __m256i tx = _mm256_cvttps_epi32(_mm256_min_ps(_mm256_max_ps(_mm256_mul_ps(u, size_x), zero), last_x));
    __m256i ty = _mm256_cvttps_epi32(_mm256_min_ps(_mm256_max_ps(_mm256_mul_ps(v, size_y), zero), last_y));
    alignas(32) int32_t fs[8], xs[8], ys[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(fs), faces_v);
    _mm256_store_si256(reinterpret_cast<__m256i*>(xs), tx);
    _mm256_store_si256(reinterpret_cast<__m256i*>(ys), ty);
    alignas(32) uint32_t texels[8];
    for (unsigned l = 0; l < 8; ++l) {
      const SampledLevel& f = faces[fs[l]];
      texels[l] = r.live && !r.live[i + l] ? kDeadTexel
                                           : f.texels[size_t(ys[l]) * size_t(f.stride) + size_t(xs[l])] | f.or_mask;
    }
    __m256i t = _mm256_load_si256(reinterpret_cast<const __m256i*>(texels));
    store_texels_avx2(t, out + i, lanes);
  }
  return i;
}
#endif

// Point sampling of one cube level: the face's texel straight from its image.
void sample_cube_point(const SampledLevel* faces, const SampleRequest& r, float* out) {
  size_t i = 0;
#if defined(__x86_64__) && defined(__GNUC__)
  if (has_avx2()) i = cube_point_avx2(faces, r, out);
#endif
  for (; i < r.lanes; ++i) {
    if (r.live && !r.live[i]) {
      store_texel(out, r.lanes, i, kDeadTexel);
      continue;
    }
    float u, v;
    unsigned face = cube_face(r.coord[0][i], r.coord[1][i], r.coord[2] ? r.coord[2][i] : 0.0f, &u, &v);
    store_texel(out, r.lanes, i, cube_texel(faces, face, u, v));
  }
}

}  // namespace

unsigned cube_face(float x, float y, float z, float* s, float* t) {
  float ax = std::fabs(x), ay = std::fabs(y), az = std::fabs(z);
  unsigned face;
  float sc, tc, ma;
  if (az >= ax && az >= ay) {
    face = z >= 0 ? 4 : 5, sc = z >= 0 ? x : -x, tc = -y, ma = az;
  } else if (ay >= ax) {
    face = y >= 0 ? 2 : 3, sc = x, tc = y >= 0 ? z : -z, ma = ay;
  } else {
    face = x >= 0 ? 0 : 1, sc = x >= 0 ? -z : z, tc = -y, ma = ax;
  }
  if (!(ma > 0)) {
    *s = *t = 0.5f;
  } else {
    *s = (sc / ma + 1.0f) * 0.5f;
    *t = (tc / ma + 1.0f) * 0.5f;
  }
  return face;
}

void sample_lanes(const SamplerSetup& s, const SampleRequest& r, float* out, bool reference) {
  const size_t lanes = r.lanes;
  if (!s.texture) return fill_null(lanes, out);
  const bool lod_needed = needs_lod(s);
  const bool explicit_lod = r.lod_source == SampleRequest::Lod::kExplicit;
  const SampledLevel top = s.texture->sampled(0, 0);
  const float width = float(top.width), height = float(top.height);

  if (s.cube && !lod_needed && s.mag == D3DTEXF_POINT && !explicit_lod && !reference) {
    const unsigned level = std::min(s.max_mip_level, s.texture->levels() - 1);
    SampledLevel faces[6];
    for (unsigned f = 0; f < 6; ++f) faces[f] = s.texture->sampled(f, level);
    return sample_cube_point(faces, r, out);
  }
  if (s.cube) {
    for (size_t i = 0; i < lanes; ++i) {
      if (r.live && !r.live[i]) {
        store(out, lanes, i, {0, 0, 0, 1});
        continue;
      }
      float x = r.coord[0][i], y = r.coord[1][i], z = r.coord[2] ? r.coord[2][i] : 0.0f;
      float u, v;
      unsigned face = cube_face(x, y, z, &u, &v);
      float lod = 0;
      if (explicit_lod) {
        lod = r.lod ? r.lod[i] : 0.0f;
      } else if (lod_needed && r.ddx[0]) {
        // Derivatives of the face coordinates: the neighbours' directions projected on
        // this lane's face.
        auto project = [&](float dx, float dy, float dz, float* pu, float* pv) {
          float px = x + dx, py = y + dy, pz = z + dz, su, sv;
          float ma = face < 2 ? std::fabs(px) : (face < 4 ? std::fabs(py) : std::fabs(pz));
          float sc, tc;
          switch (face) {
            case 0: sc = -pz, tc = -py; break;
            case 1: sc = pz, tc = -py; break;
            case 2: sc = px, tc = pz; break;
            case 3: sc = px, tc = -pz; break;
            case 4: sc = px, tc = -py; break;
            default: sc = -px, tc = -py; break;
          }
          su = ma > 0 ? (sc / ma + 1) * 0.5f : 0.5f, sv = ma > 0 ? (tc / ma + 1) * 0.5f : 0.5f;
          *pu = su - u, *pv = sv - v;
        };
        float dudx, dvdx, dudy, dvdy;
        project(r.ddx[0][i], r.ddx[1][i], r.ddx[2] ? r.ddx[2][i] : 0.0f, &dudx, &dvdx);
        project(r.ddy[0][i], r.ddy[1][i], r.ddy[2] ? r.ddy[2][i] : 0.0f, &dudy, &dvdy);
        lod = footprint_lod(dudx, dvdx, dudy, dvdy, width, height);
        if (r.lod) lod += r.lod[i];
      }
      lod += s.lod_bias;
      store(out, lanes, i, filter_lod(s, face, u, v, lod, D3DTADDRESS_CLAMP, D3DTADDRESS_CLAMP));
    }
    return;
  }

  if (!reference && !explicit_lod && sample_point_wrap(s, r, out)) return;
  for (size_t i = 0; i < lanes; ++i) {
    if (r.live && !r.live[i]) {
      store(out, lanes, i, {0, 0, 0, 1});
      continue;
    }
    float lod = 0;
    if (explicit_lod) {
      lod = r.lod ? r.lod[i] : 0.0f;
    } else if (lod_needed && r.ddx[0]) {
      lod = footprint_lod(r.ddx[0][i], r.ddx[1][i], r.ddy[0][i], r.ddy[1][i], width, height);
      if (r.lod) lod += r.lod[i];
    }
    lod += s.lod_bias;
    store(out, lanes, i, filter_lod(s, 0, r.coord[0][i], r.coord[1][i], lod, s.address[0], s.address[1]));
  }
}

const SamplerSetup* DrawSampling::setup(unsigned sampler) const {
  if (sampler < kSamplers) return pixel_ ? &pixel_[sampler] : nullptr;
  if (sampler >= D3DVERTEXTEXTURESAMPLER0 && sampler <= D3DVERTEXTEXTURESAMPLER3)
    return vertex_ ? &vertex_[sampler - D3DVERTEXTEXTURESAMPLER0] : nullptr;
  return nullptr;
}

bool DrawSampling::uses_derivatives(unsigned sampler) const {
  const SamplerSetup* s = setup(sampler);
  return s && s->texture && needs_lod(*s);
}

void DrawSampling::sample(unsigned sampler, const SampleRequest& request, float* rgba_out) const {
  const SamplerSetup* setup = this->setup(sampler);
  if (!setup) return fill_null(request.lanes, rgba_out);
  // A 2-D read of a cube texture (or the reverse) has no defined result; read as bound.
  sample_lanes(*setup, request, rgba_out, reference_);
}

}  // namespace d3d9
