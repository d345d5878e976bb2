// Texel addressing follows the documented rules: point sampling reads floor(u * n);
// linear reads the two texels around u * n - 0.5 weighted by its fraction; address modes
// apply to each integer texel index after it is computed. The per-lane code here is the
// oracle: the eight-lane forms (sampler_avx2.cpp) take the leading lanes where the CPU
// has AVX2 and must give its bits.
#include "platform/d3d9/pipeline/sampler.h"

#include <algorithm>
#include <cmath>

#include "platform/d3d9/pipeline/pixel_paths.h"
#include "platform/d3d9/pipeline/sampler_lanes.h"

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace d3d9 {
namespace {

// One colour with its channels apart, as the filters blend it; store scatters it into the four
// output planes.
struct Rgba {
  float r, g, b, a;
};

using pixel_rules::floor_texel;
using sampler_lanes::kByteToFloat;
using sampler_lanes::kDeadTexel;
using sampler_lanes::needs_lod;

// Alpha sits in the top byte, then red, green and blue. 0x80FF0000 gives r = 255 and a = 128, each
// times kByteToFloat. The shift by 24 is on an unsigned value, so alpha needs no mask.
Rgba unpack(uint32_t texel) {
  return {float((texel >> 16) & 0xFF) * kByteToFloat, float((texel >> 8) & 0xFF) * kByteToFloat,
          float(texel & 0xFF) * kByteToFloat, float(texel >> 24) * kByteToFloat};
}

// The texel index an address mode makes of t, or -1 for the border colour.
int64_t address(int64_t t, int64_t n, DWORD mode) {
  // Any mode not listed wraps, because default shares the wrap case. Only the border mode can
  // return -1; the other modes give 0..n-1.
  switch (mode) {
    case D3DTADDRESS_WRAP:
    default: {
      // The remainder takes the sign of t, so negatives are lifted by n: with n = 4, t = -1 gives
      // -1 and then 3.
      int64_t m = t % n;
      return m < 0 ? m + n : m;
    }
    case D3DTADDRESS_MIRROR: {
      // The pattern repeats every 2n texels, the second half running backwards. With n = 4, t = 4
      // stays 4 and reads 7 - 4 = 3; t = -1 becomes 7 and reads 0.
      int64_t m = t % (2 * n);
      if (m < 0) m += 2 * n;
      return m < n ? m : 2 * n - 1 - m;
    }
    case D3DTADDRESS_CLAMP: return t < 0 ? 0 : (t >= n ? n - 1 : t);
    case D3DTADDRESS_BORDER: return (t < 0 || t >= n) ? -1 : t;
    case D3DTADDRESS_MIRRORONCE: {
      // One reflection about zero, then a clamp: with n = 4, -1 reads 0, -3 reads 2, and both -9
      // and 9 read 3.
      if (t < 0) t = -t - 1;
      return t >= n ? n - 1 : t;
    }
  }
}

// Either axis falling outside in border mode gives the border colour. It returns ahead of or_mask,
// which therefore applies to stored texels only.
uint32_t fetch(const SampledLevel& level, int64_t x, int64_t y, DWORD mode_u, DWORD mode_v, uint32_t border) {
  int64_t ax = address(x, level.width, mode_u), ay = address(y, level.height, mode_v);
  if (ax < 0 || ay < 0) return border;
  return level.texels[ay * level.stride + ax] | level.or_mask;
}

Rgba filter_level(const SampledLevel& level, float u, float v, DWORD filter, DWORD mode_u, DWORD mode_v,
                  uint32_t border) {
  // Every filter value other than linear is treated as point sampling.
  if (filter != D3DTEXF_LINEAR) {
    return unpack(
        fetch(level, floor_texel(u * float(level.width)), floor_texel(v * float(level.height)), mode_u, mode_v, border));
  }
  // The half texel moves the origin to texel centres. With width 4, u = 0.5 gives s = 1.5, so x0 =
  // 1 and fx = 0.5: an even blend of texels 1 and 2.
  float s = u * float(level.width) - 0.5f, t = v * float(level.height) - 0.5f;
  int64_t x0 = floor_texel(s), y0 = floor_texel(t);
  float fx = s - float(x0), fy = t - float(y0);
  // The test is negated so that NaN fails it too. A weight of 0 leaves the first texel of the
  // pair, where an infinite or NaN coordinate would otherwise spread into the colour.
  if (!(fx >= 0 && fx <= 1)) fx = 0;
  if (!(fy >= 0 && fy <= 1)) fy = 0;
  Rgba c00 = unpack(fetch(level, x0, y0, mode_u, mode_v, border));
  Rgba c10 = unpack(fetch(level, x0 + 1, y0, mode_u, mode_v, border));
  Rgba c01 = unpack(fetch(level, x0, y0 + 1, mode_u, mode_v, border));
  Rgba c11 = unpack(fetch(level, x0 + 1, y0 + 1, mode_u, mode_v, border));
  // Two blends along u, then one along v. Keep this order of float operations: regrouping them can
  // change the low bits, which the eight-lane form has to reproduce.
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
  // The finest level that may be read. max_mip_level is limited to the last level present, so a
  // large setting still picks a real image.
  int top = std::min(int(s.max_mip_level), last);
  // lod != lod holds only for NaN, which counts as magnification here and reads the top level
  // alone below.
  DWORD filter = lod <= 0.0f || lod != lod ? s.mag : s.min;
  if (s.mip == D3DTEXF_NONE || lod != lod) {
    return filter_level(texture.sampled(face, unsigned(top)), u, v, filter, mode_u, mode_v, s.border);
  }
  if (s.mip == D3DTEXF_POINT) {
    // Rounds to the nearest level, halves upward: 1.5 reads level 2 and 1.25 reads level 1. The
    // limits are compared as floats before the cast, so a huge or infinite lod never reaches the
    // conversion to int.
    float nearest = std::floor(lod + 0.5f);
    int level = nearest <= float(top) ? top : (nearest >= float(last) ? last : int(nearest));
    return filter_level(texture.sampled(face, unsigned(level)), u, v, filter, mode_u, mode_v, s.border);
  }
  // A lod of 2.25 gives base 2 and frac 0.25, so level 2 is moved a quarter of the way to level 3
  // when both lie between top and last.
  float base = std::floor(lod);
  float frac = lod - base;
  int l0 = base <= float(top) ? top : (base >= float(last) ? last : int(base));
  int l1 = std::min(l0 + 1, last);
  // Below the top level there is nothing finer to blend from. With top = 2 and lod = 1.75, l0 is
  // already 2, and keeping frac = 0.75 would wrongly mix in level 3.
  if (base < float(top)) frac = 0;
  Rgba a = filter_level(texture.sampled(face, unsigned(l0)), u, v, filter, mode_u, mode_v, s.border);
  // Besides saving the second read, this covers an infinite lod: frac is then NaN, but l0 and l1
  // are both the last level, so frac is never used.
  if (frac == 0 || l1 == l0) return a;
  Rgba b = filter_level(texture.sampled(face, unsigned(l1)), u, v, filter, mode_u, mode_v, s.border);
  return {a.r + (b.r - a.r) * frac, a.g + (b.g - a.g) * frac, a.b + (b.b - a.b) * frac, a.a + (b.a - a.a) * frac};
}

// log2 of the larger screen-space footprint, in texels of level 0.
float footprint_lod(float dudx, float dvdx, float dudy, float dvdy, float width, float height) {
  // Squared lengths of the steps along screen x and y. Halving the logarithm later stands in for
  // the square root: a step of 4 texels gives 16, and half of log2(16) is 2.
  float x = (dudx * width) * (dudx * width) + (dvdx * height) * (dvdx * height);
  float y = (dudy * width) * (dudy * width) + (dvdy * height) * (dvdy * height);
  float rho2 = std::max(x, y);
  // Negated so that NaN is caught as well as zero. Zero gets its own constant instead of a
  // logarithm of 0, and NaN gives level 0.
  if (!(rho2 > 0)) return rho2 == 0 ? sampler_lanes::kZeroFootprintLod : 0.0f;
  return 0.5f * sampler_lanes::lod_log2(rho2);
}

// The output is planar: all reds, then greens, blues and alphas, each plane lanes long. The first
// three planes are cleared and alpha is set to 1.
void fill_null(size_t lanes, float* out) {
  std::fill(out, out + 3 * lanes, 0.0f);
  std::fill(out + 3 * lanes, out + 4 * lanes, 1.0f);
}

// Point sampling with wrap addressing on power-of-two levels, one level, no level of
// detail to find: the shipped picture's case, a mask and a load per lane.
// Lanes from i on, where the eight-lane form stopped (or never started).
[[gnu::noinline]] void point_wrap_lanes(const SampledLevel& level, const SampleRequest& r, float* out, size_t i) {
  // The masks wrap correctly only for power-of-two sizes, which sample_point_wrap checks first.
  // With width 8 the mask is 7, so texel 9 reads 1 and -1 reads 7, as address would give.
  const float w = float(level.width), h = float(level.height);
  const int mask_x = level.width - 1, mask_y = level.height - 1;
  const size_t lanes = r.lanes;
#if defined(__SSE2__)
  // Four lanes at a time.
  const __m128 scale_u = _mm_set1_ps(w), scale_v = _mm_set1_ps(h);
  const __m128i mx = _mm_set1_epi32(mask_x), my = _mm_set1_epi32(mask_y), byte = _mm_set1_epi32(0xFF);
  const __m128i or_mask = _mm_set1_epi32(int(level.or_mask));
  const __m128 to_float = _mm_set1_ps(kByteToFloat);
  for (; i + 4 <= lanes; i += 4) {
    __m128i x = _mm_and_si128(floor_texel(_mm_mul_ps(_mm_loadu_ps(r.coord[0] + i), scale_u)), mx);
    __m128i y = _mm_and_si128(floor_texel(_mm_mul_ps(_mm_loadu_ps(r.coord[1] + i), scale_v)), my);
    alignas(16) int32_t xs[4], ys[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(xs), x);
    _mm_store_si128(reinterpret_cast<__m128i*>(ys), y);
    // The four loads are done one by one, and _mm_set_epi32 takes the highest lane first, hence
    // the order 3 to 0.
    __m128i texel = _mm_set_epi32(int(level.texels[ys[3] * level.stride + xs[3]]),
                                  int(level.texels[ys[2] * level.stride + xs[2]]),
                                  int(level.texels[ys[1] * level.stride + xs[1]]),
                                  int(level.texels[ys[0] * level.stride + xs[0]]));
    texel = _mm_or_si128(texel, or_mask);
    _mm_storeu_ps(out + i, _mm_mul_ps(_mm_cvtepi32_ps(_mm_and_si128(_mm_srli_epi32(texel, 16), byte)), to_float));
    _mm_storeu_ps(out + lanes + i,
                  _mm_mul_ps(_mm_cvtepi32_ps(_mm_and_si128(_mm_srli_epi32(texel, 8), byte)), to_float));
    _mm_storeu_ps(out + 2 * lanes + i, _mm_mul_ps(_mm_cvtepi32_ps(_mm_and_si128(texel, byte)), to_float));
    // The shift is logical, so it brings in zeros and alpha needs no mask before the signed
    // conversion.
    _mm_storeu_ps(out + 3 * lanes + i, _mm_mul_ps(_mm_cvtepi32_ps(_mm_srli_epi32(texel, 24)), to_float));
  }
#endif
  // Takes at most three lanes after the SSE2 loop, or all remaining ones without it. Both loops
  // must give the same values for a lane.
  for (; i < lanes; ++i) {
    const int x = pixel_rules::wrap_texel(r.coord[0][i] * w, mask_x);
    const int y = pixel_rules::wrap_texel(r.coord[1][i] * h, mask_y);
    uint32_t texel = level.texels[y * level.stride + x] | level.or_mask;
    out[i] = float((texel >> 16) & 0xFF) * kByteToFloat;
    out[lanes + i] = float((texel >> 8) & 0xFF) * kByteToFloat;
    out[2 * lanes + i] = float(texel & 0xFF) * kByteToFloat;
    out[3 * lanes + i] = float(texel >> 24) * kByteToFloat;
  }
}

// Returns false before writing anything to out, so the caller can hand the whole request to
// sample_filtered.
bool sample_point_wrap(const SamplerSetup& s, const SampleRequest& r, float* out) {
  if (s.address[0] != D3DTADDRESS_WRAP || s.address[1] != D3DTADDRESS_WRAP) return false;
  unsigned top = std::min(s.max_mip_level, s.texture->levels() - 1);
  const SampledLevel& level = s.texture->sampled(0, top);
  // n & (n - 1) is zero for a power of two: 8 & 7 is 0, while 6 & 5 is 4 and declines.
  if ((level.width & (level.width - 1)) || (level.height & (level.height - 1))) return false;
  size_t i = 0;
  // The eight-lane form returns how many leading lanes it has written; the narrower loop carries
  // on from there.
  if (sampler_lanes::avx2_available()) i = sampler_lanes::point_wrap_avx2(level, r, out);
  if (i < r.lanes) point_wrap_lanes(level, r, out, i);
  return true;
}

void store(float* out, size_t lanes, size_t i, Rgba c) {
  out[i] = c.r, out[lanes + i] = c.g, out[2 * lanes + i] = c.b, out[3 * lanes + i] = c.a;
}

// The same index as floor then clamp: NaN and everything below 0 read texel 0. Written
// as the vector min and max behave, so both forms below agree.
unsigned cube_texel_index(float v, int n) {
  // NaN fails the comparison and becomes 0. After both limits the value lies in 0..n-1, so the
  // cast's truncation equals floor. A face coordinate of exactly 1 gives v = n and reads n - 1.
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

// Point sampling of one cube level: the face's texel straight from its image. The lanes
// from i on, where the eight-lane form stopped (or never started).
[[gnu::noinline]] void cube_point_lanes(const TextureStorage& texture, unsigned level, const SampleRequest& r,
                                        float* out, size_t i) {
  // The six faces are looked up once per call, since neighbouring lanes may land on different
  // faces.
  SampledLevel faces[6];
  for (unsigned f = 0; f < 6; ++f) faces[f] = texture.sampled(f, level);
  for (; i < r.lanes; ++i) {
    // A null live array means every lane is live. A dead lane gets a fixed texel and its
    // coordinates are not read.
    if (r.live && !r.live[i]) {
      store_texel(out, r.lanes, i, kDeadTexel);
      continue;
    }
    float u, v;
    unsigned face = cube_face(r.coord[0][i], r.coord[1][i], r.coord[2] ? r.coord[2][i] : 0.0f, &u, &v);
    store_texel(out, r.lanes, i, cube_texel(faces, face, u, v));
  }
}

void sample_cube_point(const TextureStorage& texture, unsigned level, const SampleRequest& r, float* out) {
  size_t i = 0;
  if (sampler_lanes::avx2_available()) i = sampler_lanes::cube_point_avx2(texture, level, r, out);
  if (i < r.lanes) cube_point_lanes(texture, level, r, out, i);
}

}  // namespace

// The axis of largest magnitude picks the face, and the other two are divided by it. (2, 1, 0)
// picks face 0 with sc = 0, tc = -1 and ma = 2, giving s = 0.5 and t = 0.25.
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
  // The zero vector has no direction. It has chosen face 4 by the tie rule and reads that face's
  // centre, avoiding 0 / 0.
  if (!(ma > 0)) {
    *s = *t = 0.5f;
  } else {
    *s = (sc / ma + 1.0f) * 0.5f;
    *t = (tc / ma + 1.0f) * 0.5f;
  }
  return face;
}

namespace {

// Every state and request the point paths below leave: the eight-lane general form where
// eight_lanes (filtered_path), the per-lane loops for the rest. Kept out of line so that
// the point paths' calls do not pay for its registers.
[[gnu::noinline]] void sample_filtered(const SamplerSetup& s, const SampleRequest& r, float* out, bool eight_lanes) {
  const size_t lanes = r.lanes;
  const bool lod_needed = needs_lod(s);
  const bool explicit_lod = r.lod_source == SampleRequest::Lod::kExplicit;
  size_t first = 0;
  if (eight_lanes) first = sampler_lanes::general_avx2(s, r, out);
  // Level of detail counts from level 0, so its size scales the derivatives even when
  // max_mip_level bars that level from being read. For a cube, face 0 gives the size for all six.
  const SampledLevel& top = s.texture->sampled(0, 0);
  const float width = float(top.width), height = float(top.height);

  if (s.cube) {
    for (size_t i = first; i < lanes; ++i) {
      if (r.live && !r.live[i]) {
        store(out, lanes, i, {0, 0, 0, 1});
        continue;
      }
      float x = r.coord[0][i], y = r.coord[1][i], z = r.coord[2] ? r.coord[2][i] : 0.0f;
      float u, v;
      unsigned face = cube_face(x, y, z, &u, &v);
      float lod = 0;
      // An explicit lod replaces the derivatives. Without either, or where needs_lod says the
      // level cannot matter, lod stays 0 and only the sampler's bias is added.
      if (explicit_lod) {
        lod = r.lod ? r.lod[i] : 0.0f;
      } else if (lod_needed && r.ddx[0]) {
        // Derivatives of the face coordinates: the neighbours' directions projected on
        // this lane's face.
        auto project = [&](float dx, float dy, float dz, float* pu, float* pv) {
          // The neighbour is kept on this lane's face even if cube_face would send it to another
          // one, because coordinates of two different faces cannot be subtracted meaningfully.
          float px = x + dx, py = y + dy, pz = z + dz, su, sv;
          float ma = face < 2 ? std::fabs(px) : (face < 4 ? std::fabs(py) : std::fabs(pz));
          float sc, tc;
          // The same sc and tc choices as in cube_face, but with signs fixed by the face rather
          // than by the neighbour's own components. A change to one table needs the same change in
          // the other.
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
        // Next to derivatives r.lod is an offset to the computed level, whereas with an explicit
        // source it is the level itself.
        if (r.lod) lod += r.lod[i];
      }
      lod += s.lod_bias;
      // The sampler's own address modes are ignored for cubes. A linear read at a face's border
      // repeats that face's edge texel instead of wrapping to the opposite side.
      store(out, lanes, i, filter_lod(s, face, u, v, lod, D3DTADDRESS_CLAMP, D3DTADDRESS_CLAMP));
    }
    return;
  }

  for (size_t i = first; i < lanes; ++i) {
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

}  // namespace

void sample_lanes(const SamplerSetup& s, const SampleRequest& r, float* out, bool reference) {
  if (!s.texture) return fill_null(r.lanes, out);
  // sample_path picks the loop from state and request. The point-wrap loop may still decline, for
  // instance on a level 6 texels wide, and control then falls through to sample_filtered, which
  // takes any size.
  const PixelPath path = sample_path(s, r, reference);
  if (path == PixelPath::kCubePoint)
    return sample_cube_point(*s.texture, std::min(s.max_mip_level, s.texture->levels() - 1), r, out);
  if (path == PixelPath::kPointWrap && sample_point_wrap(s, r, out)) return;
  sample_filtered(s, r, out, filtered_path(reference) == PixelPath::kFilteredEightLanes);
}

const SamplerSetup* DrawSampling::setup(unsigned sampler) const {
  // Pixel samplers index their array directly, while the vertex ones are numbered from
  // D3DVERTEXTEXTURESAMPLER0 and rebased to 0..3. A null array or any other number gives null,
  // which sample turns into the unbound colour.
  if (sampler < kSamplers) return pixel_ ? &pixel_[sampler] : nullptr;
  if (sampler >= D3DVERTEXTEXTURESAMPLER0 && sampler <= D3DVERTEXTEXTURESAMPLER3)
    return vertex_ ? &vertex_[sampler - D3DVERTEXTEXTURESAMPLER0] : nullptr;
  return nullptr;
}

// Uses the same needs_lod test as sample_filtered, so the answer is false exactly where that loop
// would ignore the derivatives for a bound texture.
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
