// One sampler state and one batch of lanes from the input: texture shape and format, the
// filters, address modes, bias and level clamp as raw values, then coordinates,
// derivatives, levels and live bytes as they come (NaN, infinities and all). The fast
// paths must give the per-lane oracle's bits on every live lane and read nothing outside
// the texture.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/d3d9/pipeline/sampler.h"
#include "platform/d3d9/pipeline/texel_formats.h"
#include "platform/d3d9/pipeline/texture_storage.h"

namespace {

template <class T>
T take(const uint8_t*& p, const uint8_t* end) {
  T v{};
  if (size_t(end - p) >= sizeof v) std::memcpy(&v, p, sizeof v), p += sizeof v;
  return v;
}

constexpr D3DFORMAT kFormats[] = {D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_R5G6B5, D3DFMT_DXT1, D3DFMT_L8};
// Filters and address modes mostly from the documented range, sometimes anything.
DWORD pick(uint8_t b, DWORD range) { return b & 0x80 ? DWORD(b) : DWORD(b % range); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace d3d9;
  const uint8_t* p = data;
  const uint8_t* end = data + size;
  const uint8_t shape = take<uint8_t>(p, end), look = take<uint8_t>(p, end);
  const bool cube = shape & 1;
  const D3DFORMAT format = kFormats[(shape >> 1) % 5];
  const unsigned block = format == D3DFMT_DXT1 ? 4 : 1;
  const unsigned width = block * (1 + take<uint8_t>(p, end) % 12);
  const unsigned height = cube ? width : block * (1 + take<uint8_t>(p, end) % 12);
  auto texture = TextureStorage::create(*texel_format(format), width, height, look % 5, cube ? 6 : 1);
  if (!texture) return 0;
  uint32_t seed = look;
  for (unsigned f = 0; f < texture->faces(); ++f)
    for (unsigned l = 0; l < texture->levels(); ++l) {
      for (uint32_t& word : texture->level(f, l).bytes) word = seed = seed * 1664525u + 1013904223u;
      texture->refresh(f, l);
    }
  SamplerSetup s;
  s.texture = texture;
  s.cube = cube;
  s.mag = pick(take<uint8_t>(p, end), 3), s.min = pick(take<uint8_t>(p, end), 3), s.mip = pick(take<uint8_t>(p, end), 3);
  s.address[0] = pick(take<uint8_t>(p, end), 6), s.address[1] = pick(take<uint8_t>(p, end), 6);
  s.border = take<uint32_t>(p, end);
  s.lod_bias = float(take<int8_t>(p, end)) / 16;
  s.max_mip_level = take<uint8_t>(p, end) % 6;

  const uint8_t request_bits = take<uint8_t>(p, end);
  const size_t lanes = 1 + take<uint8_t>(p, end) % 80;
  std::vector<float> rows(10 * lanes);
  std::vector<uint8_t> live(lanes);
  for (size_t i = 0; i < lanes; ++i) live[i] = take<uint8_t>(p, end) != 0x55;
  for (float& v : rows) v = take<float>(p, end);
  SampleRequest r;
  r.type = cube ? SamplerType::kCube : SamplerType::k2D;
  r.lod_source = request_bits & 1 ? SampleRequest::Lod::kExplicit : SampleRequest::Lod::kDerivatives;
  r.lanes = lanes;
  for (unsigned k = 0; k < 3; ++k) {
    r.coord[k] = rows.data() + k * lanes;
    r.ddx[k] = request_bits & 2 ? rows.data() + (3 + k) * lanes : nullptr;
    r.ddy[k] = request_bits & 2 ? rows.data() + (6 + k) * lanes : nullptr;
  }
  if (!cube && (request_bits & 4)) r.ddx[2] = r.ddy[2] = nullptr;
  if (!cube && (request_bits & 16)) r.coord[2] = nullptr;
  r.lod = request_bits & 8 ? rows.data() + 9 * lanes : nullptr;
  r.live = request_bits & 32 ? nullptr : live.data();

  std::vector<float> fast(4 * lanes), reference(4 * lanes);
  sample_lanes(s, r, reference.data(), true);
  sample_lanes(s, r, fast.data(), false);
  for (size_t i = 0; i < lanes; ++i) {
    if (r.live && !r.live[i]) continue;
    for (unsigned c = 0; c < 4; ++c) {
      if (std::memcmp(&fast[c * lanes + i], &reference[c * lanes + i], 4) != 0) {
        std::fprintf(stderr, "lane %zu channel %u: fast %a, per-lane %a\n", i, c, double(fast[c * lanes + i]),
                     double(reference[c * lanes + i]));
        std::abort();
      }
    }
  }
  return 0;
}
