// The executor's throughput on the frame's programs: the cube's environment-mapping pixel
// program over tile-sized and frame-sized calls, and a transform vertex program, with a
// sampler that costs next to nothing so the figures are the executor's own.
#include <benchmark/benchmark.h>

#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "platform/cg/back_end/compile.h"
#include "platform/d3d9/shader/assembler.h"
#include "platform/d3d9/shader/executor.h"
#include "platform/d3d9/shader/fast_form.h"
#include "platform/d3d9/shader/jit_program.h"
#include "cube_pixel_program.h"
#include "cube_vertex_program.h"

namespace {

using namespace d3d9;

const char* const kPixelProgram = d3d9_fixtures::kCubePixelProgram;
const char* const kVertexProgram = d3d9_fixtures::kCubeVertexProgram;

// Returns one colour per call: the executor's cost without a texture cache's.
class FlatSampling : public TextureSampling {
 public:
  void sample(unsigned, const SampleRequest& r, float* rgba) const override {
    for (unsigned c = 0; c < 4; ++c)
      for (size_t l = 0; l < r.lanes; ++l) rgba[c * r.lanes + l] = 0.5f;
  }
};

std::shared_ptr<const ShaderProgram> build(const char* text, ShaderKind kind) {
  std::vector<DWORD> tokens;
  std::string error;
  if (!shader_assemble(text, &tokens, &error)) return nullptr;
  return shader_compile(tokens.data(), tokens.size(), kind, &error);
}

std::vector<float> random_lanes(unsigned slots, size_t lanes) {
  std::mt19937 rng(1);
  std::uniform_real_distribution<float> dist(-1, 1);
  std::vector<float> v(size_t(slots) * 4 * lanes);
  for (float& x : v) x = dist(rng);
  return v;
}

// The fixed cost of a call and a batch: copy in, one instruction, copy out.
const char kTrivialProgram[] = "ps_3_0\ndcl_color0 v0\nmov oC0, v0\n";

// 40 000 pixels (the cube pass) in calls of range(0) quads each.
void run_pixels(benchmark::State& state, const char* text) {
  auto program = build(text, ShaderKind::kPixel);
  if (!program) return state.SkipWithError("pixel program did not compile");
  const size_t quads_per_call = size_t(state.range(0));
  // With several threads the 10 000 quads are shared out, so the wall time per iteration
  // is the whole pass on that many cores.
  const size_t calls = 10000 / quads_per_call / size_t(state.threads());
  const size_t lanes = quads_per_call * 4;
  std::vector<float> inputs = random_lanes(program->input_slots, lanes);
  std::vector<float> outputs(size_t(program->output_slots) * 4 * lanes);
  std::vector<uint8_t> live(quads_per_call, 0xF), killed(quads_per_call);
  FlatSampling sampling;
  ShaderConstants constants;
  const ExecutionPath paths[] = {ExecutionPath::kFast, ExecutionPath::kReference, ExecutionPath::kInterpreter};
  const ExecutionPath path = paths[state.range(1)];
  for (auto _ : state) {
    for (size_t n = 0; n < calls; ++n)
      run_pixel_quads(*program, constants, &sampling, inputs.data(), quads_per_call, live.data(), outputs.data(),
                      killed.data(), path);
    benchmark::DoNotOptimize(outputs.data());
  }
  double pixels = double(calls * lanes);
  if (state.threads() == 1)
    state.counters["per_pixel"] =
        benchmark::Counter(pixels, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
void BM_EnvironmentPixels(benchmark::State& state) { run_pixels(state, kPixelProgram); }
void BM_TrivialPixels(benchmark::State& state) { run_pixels(state, kTrivialProgram); }
BENCHMARK(BM_TrivialPixels)->Args({64, 0});
// Paths: 0 fast (machine code where the CPU allows), 1 reference, 2 the fast interpreter.
BENCHMARK(BM_EnvironmentPixels)->ArgsProduct({{16, 64, 1000}, {0}})->Args({64, 1})->Args({64, 2})->Unit(benchmark::kMicrosecond);
// The cube pass (40 000 pixels) on two cores, in tile-sized calls: wall time is the figure.
BENCHMARK(BM_EnvironmentPixels)->Args({64, 0})->Threads(2)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The cube's pixels as a draw runs them: interpolation from planes, the program and the
// output merge (depth test and write, the SRCALPHA blend) in one fused function, in calls of
// 64 quads (the pixel stage's batch) over a 640 x 480 target, 40 000 pixels a pass.
void BM_FusedEnvironmentPixels(benchmark::State& state) {
  auto program = build(kPixelProgram, ShaderKind::kPixel);
  if (!program) return state.SkipWithError("pixel program did not compile");
  constexpr int kWidth = 640, kHeight = 480;
  constexpr size_t kQuadsPerCall = 64, kCalls = 10000 / kQuadsPerCall;
  std::vector<uint32_t> colour(size_t(kWidth) * kHeight, 0xFF204060u);
  std::vector<uint16_t> depth(size_t(kWidth) * kHeight, 0xFFFF);
  std::mt19937 rng(1);
  std::uniform_real_distribution<float> dist(-1, 1);
  std::vector<PixelInputPlanes::Row> rows(program->input_slots * 4);
  for (auto& r : rows) r = {PixelInputPlanes::Kind::kPlane, dist(rng), 0.01f * dist(rng), 0.01f * dist(rng)};
  // Calls of 64 quads in 128 x 2 strips; 1/w falls off along x, depth is flat.
  std::vector<int> quad_xy(kQuadsPerCall * 2);
  std::vector<uint8_t> live(kQuadsPerCall, 0xF);
  const FusedLanePlanes lanes{0.0f, 0.0f, {0.5f, 0.0f, 0.0f}, {1.0f, 0.001f, 0.0f}};
  FlatSampling sampling;
  ShaderConstants constants;
  FusedPixelMerge merge;
  merge.colour_slot = 0;
  merge.depth_test = merge.depth_write = true;
  merge.blend_over = true;
  merge.colour = colour.data(), merge.colour_stride = kWidth;
  merge.depth = depth.data(), merge.depth_stride = kWidth;
  const PixelInputPlanes inputs{rows.data(), rows.size(), nullptr, nullptr, nullptr};
  for (auto _ : state) {
    std::fill(depth.begin(), depth.end(), uint16_t(0xFFFF));
    for (size_t n = 0; n < kCalls; ++n) {
      for (size_t q = 0; q < kQuadsPerCall; ++q) {
        quad_xy[2 * q] = int(2 * q) + int(n % 4) * 128;
        quad_xy[2 * q + 1] = 2 * int(n / 4);
      }
      if (!run_fused_pixel_quads(*program, constants, &sampling, inputs, lanes, merge, quad_xy.data(), live.data(),
                                 kQuadsPerCall))
        return state.SkipWithError("no fused machine code on this CPU");
    }
    benchmark::DoNotOptimize(colour.data());
  }
  state.counters["per_pixel"] = benchmark::Counter(double(kCalls * kQuadsPerCall * 4),
                                                   benchmark::Counter::kIsIterationInvariantRate |
                                                       benchmark::Counter::kInvert);
}
BENCHMARK(BM_FusedEnvironmentPixels)->Unit(benchmark::kMicrosecond);

// Machine code for the shipped pixel program as the Cg compiler lowers it: the frame
// compiles it anew every frame, so this runs every frame too. range(0) 0: the program
// alone; 1: fused with its inputs' planes and the frame's merge (depth test and write, the
// SRCALPHA blend), what a frame's cube draw makes.
void BM_JitShippedPixelProgram(benchmark::State& state) {
  std::ifstream file(std::string(GLIMMER_SOURCE_DIR) + "/data/pixel_shader.cg", std::ios::binary);
  std::ostringstream source;
  source << file.rdbuf();
  cg::MemoryIncludeResolver none;
  cg::CompileOutcome out = cg::compile_program(source.str(), "pixel_shader.cg", CG_PROFILE_PS_3_0, "main", {}, &none);
  if (!out.program) return state.SkipWithError(out.listing.c_str());
  std::string error;
  auto program = shader_compile(out.program->tokens.data(), out.program->tokens.size(), ShaderKind::kPixel, &error);
  if (!program) return state.SkipWithError(error.c_str());
  if (!program->fast->machine_code()) return state.SkipWithError("no machine code on this CPU");
  const bool fused = state.range(0) == 1;
  FusedKey key;
  key.row_count = uint8_t(program->input_slots * 4);  // every row a plane (kPlane is 0)
  key.colour_slot = 0;
  key.depth_func = D3DCMP_LESSEQUAL;
  key.depth_write = true;
  key.blend_over = true;
  size_t bytes = 0;
  for (auto _ : state) {
    auto jit = fused ? jit_compile_fused(*program->fast, key) : jit_compile(*program->fast);
    if (!jit) return state.SkipWithError("not compiled");
    bytes = jit->code_bytes();
    benchmark::DoNotOptimize(jit);
  }
  state.counters["code_bytes"] = double(bytes);
}
BENCHMARK(BM_JitShippedPixelProgram)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_TransformVertices(benchmark::State& state) {
  auto program = build(kVertexProgram, ShaderKind::kVertex);
  if (!program) return state.SkipWithError("vertex program did not compile");
  const size_t count = size_t(state.range(0));
  std::vector<float> inputs = random_lanes(program->input_slots, count);
  std::vector<float> outputs(size_t(program->output_slots) * 4 * count);
  float floats[kVertexFloatConstants][4] = {};
  for (unsigned r = 0; r < 10; ++r)
    for (unsigned c = 0; c < 4; ++c) floats[r][c] = float(r == c % 4) + 0.1f * float(c);
  ShaderConstants constants;
  constants.f = floats;
  for (auto _ : state) {
    run_vertex_batch(*program, constants, nullptr, inputs.data(), outputs.data(), count);
    benchmark::DoNotOptimize(outputs.data());
  }
  state.counters["per_vertex"] =
      benchmark::Counter(double(count), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_TransformVertices)->Arg(24)->Arg(36)->Arg(1024)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
