// Texture sampling alone, as the pixel executor asks for it: batches of 64 lanes (16
// quads of an 8 x 8 pixel block) through sample_lanes, per dimension and filter, on the
// fast paths and on the per-lane oracle. The per_lane counter is the time per lane.
// Textures have the shipped pictures' shapes: a 256 x 256 X8R8G8B8 picture with its mip
// chain and a 256 x 256 cube of expanded DXT1 faces.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "platform/d3d9/pipeline/sampler.h"
#include "platform/d3d9/pipeline/texel_formats.h"
#include "platform/d3d9/pipeline/texture_storage.h"

namespace {

using namespace d3d9;

constexpr size_t kLanes = 64;
constexpr unsigned kBlocks = 64;  // different 8 x 8 blocks, so the texels do not all stay in L1

enum Filter { kPoint, kLinear, kTrilinear };

std::shared_ptr<TextureStorage> texture(bool cube) {
  auto storage = TextureStorage::create(*texel_format(cube ? D3DFMT_DXT1 : D3DFMT_X8R8G8B8), 256, 256, 0,
                                        cube ? 6 : 1);
  uint32_t seed = 7;
  for (unsigned f = 0; f < storage->faces(); ++f)
    for (unsigned l = 0; l < storage->levels(); ++l) {
      for (uint32_t& word : storage->level(f, l).bytes) word = seed = seed * 1664525u + 1013904223u;
      storage->refresh(f, l);
    }
  return storage;
}

// Coordinates of kBlocks pixel blocks, lane order quad by quad as the executor lays them
// out, with the quads' own differences as derivatives. `step` is the coordinate change
// per pixel: 1/256 reads about a texel per pixel; 3/256 minifies to between levels 1 and 2.
struct Batches {
  std::vector<float> coord[3], ddx[3], ddy[3];
};

Batches batches(bool cube, float step) {
  Batches b;
  for (unsigned k = 0; k < 3; ++k) {
    b.coord[k].resize(kBlocks * kLanes);
    b.ddx[k].resize(kBlocks * kLanes);
    b.ddy[k].resize(kBlocks * kLanes);
  }
  for (unsigned block = 0; block < kBlocks; ++block) {
    const float bx = float(block % 8) * 8 * step * 3.1f, by = float(block / 8) * 8 * step * 2.7f;
    for (unsigned q = 0; q < 16; ++q)
      for (unsigned lane = 0; lane < 4; ++lane) {
        const float px = float((q % 4) * 2 + lane % 2), py = float((q / 4) * 2 + lane / 2);
        const size_t i = block * kLanes + q * 4 + lane;
        const float u = bx + px * step, v = by + py * step;
        if (cube) {
          // A patch of directions around +Z leaning into +X and -Y: three faces meet.
          b.coord[0][i] = 0.6f * u - 0.3f, b.coord[1][i] = 0.5f - 0.6f * v, b.coord[2][i] = 0.8f;
          b.ddx[0][i] = 0.6f * step, b.ddy[1][i] = -0.6f * step;
        } else {
          b.coord[0][i] = u, b.coord[1][i] = v;
          b.ddx[0][i] = step, b.ddy[1][i] = step;
        }
      }
  }
  return b;
}

void run(benchmark::State& state, bool cube, Filter filter, bool reference) {
  SamplerSetup setup;
  setup.texture = texture(cube);
  setup.cube = cube;
  const DWORD f = filter == kPoint ? D3DTEXF_POINT : D3DTEXF_LINEAR;
  setup.mag = setup.min = f;
  setup.mip = filter == kTrilinear ? D3DTEXF_LINEAR : D3DTEXF_NONE;
  const Batches b = batches(cube, filter == kTrilinear ? 3.0f / 256 : 1.0f / 256);
  std::vector<uint8_t> live(kLanes, 1);
  std::vector<float> rgba(4 * kLanes);
  unsigned block = 0;
  for (auto _ : state) {
    const size_t at = size_t(block) * kLanes;
    SampleRequest r;
    r.type = cube ? SamplerType::kCube : SamplerType::k2D;
    r.lanes = kLanes;
    r.live = live.data();
    for (unsigned k = 0; k < 3; ++k) {
      r.coord[k] = b.coord[k].data() + at;
      if (filter == kTrilinear) r.ddx[k] = b.ddx[k].data() + at, r.ddy[k] = b.ddy[k].data() + at;
    }
    sample_lanes(setup, r, rgba.data(), reference);
    benchmark::DoNotOptimize(rgba.data());
    block = (block + 1) % kBlocks;
  }
  state.counters["per_lane"] =
      benchmark::Counter(double(kLanes), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_Sample2D(benchmark::State& state) { run(state, false, Filter(state.range(0)), state.range(1) != 0); }
void BM_SampleCube(benchmark::State& state) { run(state, true, Filter(state.range(0)), state.range(1) != 0); }

// Arguments: filter (0 point, 1 linear, 2 trilinear), path (0 fast, 1 per-lane oracle).
BENCHMARK(BM_Sample2D)->ArgsProduct({{kPoint, kLinear, kTrilinear}, {0, 1}});
BENCHMARK(BM_SampleCube)->ArgsProduct({{kPoint, kLinear, kTrilinear}, {0, 1}});

}  // namespace

BENCHMARK_MAIN();
