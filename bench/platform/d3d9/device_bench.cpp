// The device's passes at the program's size (a 640 x 480 window, its 624 x 441 client
// area) and at 1280 x 720 and 1920 x 1080: clear, the background pass alone and after a
// clear, the cube with an environment-mapping program, Present, and the whole frame. Each
// also times a memcpy of the bytes the pass must touch and reports time / memcpy as
// `ratio`. The arguments are the worker count and the size (kSizes); measure the two-core
// figures under `taskset -c 0,1` with a worker count of 2.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "offscreen_device/offscreen_device.h"
#include "platform/d3d9/d3d9.h"
#include "platform/d3d9/device_control.h"
#include "platform/d3d9/shader/assembler.h"
#include "cube_pixel_program.h"
#include "cube_vertex_program.h"
#include "scene/animation.h"
#include "scene/geometry.h"

namespace {

const char* const kVertexProgram = d3d9_fixtures::kCubeVertexProgram;
const char* const kPixelProgram = d3d9_fixtures::kCubePixelProgram;

// Client areas measured: the program's own, then two common larger screens.
constexpr struct {
  int width, height;
} kSizes[] = {{624, 441}, {1280, 720}, {1920, 1080}};

// One device on an offscreen window of one of kSizes, with the program's textures and state.
struct Scene {
  offscreen::DeviceHandles screen;
  IDirect3DDevice9* device = nullptr;
  IDirect3DTexture9* background = nullptr;
  IDirect3DTexture9* picture = nullptr;
  IDirect3DCubeTexture9* sky = nullptr;
  IDirect3DVertexShader9* vs = nullptr;
  IDirect3DPixelShader9* ps = nullptr;
  IDirect3DVertexDeclaration9* declaration = nullptr;
  IDirect3DVertexBuffer9* cube = nullptr;
  int width = 0, height = 0;

  explicit Scene(const benchmark::State& state) {
    const unsigned workers = unsigned(state.range(0));
    offscreen::DeviceOptions options;
    options.width = kSizes[state.range(1)].width, options.height = kSizes[state.range(1)].height;
    options.client_size = true;
    options.style = WS_OVERLAPPEDWINDOW | WS_VISIBLE;
    options.depth = true;
    options.interval = D3DPRESENT_INTERVAL_IMMEDIATE;
    offscreen::open_device(options, &screen, nullptr);
    device = screen.device;
    width = screen.width, height = screen.height;
    d3d9::set_worker_count(device, workers);
    device->SetRenderState(D3DRS_LIGHTING, FALSE);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
    device->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);

    background = texture(1024, 512, D3DFMT_X8R8G8B8, 1);
    picture = texture(256, 256, D3DFMT_X8R8G8B8, 0);
    device->CreateCubeTexture(256, 0, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, &sky, nullptr);
    for (DWORD face = 0; face < 6; ++face)
      for (DWORD level = 0; level < sky->GetLevelCount(); ++level) {
        D3DLOCKED_RECT locked{};
        sky->LockRect(D3DCUBEMAP_FACES(face), level, &locked, nullptr, 0);
        auto* bytes = static_cast<uint8_t*>(locked.pBits);
        for (int i = 0; i < locked.Pitch * (256 >> level); ++i) bytes[i] = uint8_t(i * 7 + face * 40);
        sky->UnlockRect(D3DCUBEMAP_FACES(face), level);
      }
    std::vector<DWORD> tokens;
    std::string error;
    d3d9::shader_assemble(kVertexProgram, &tokens, &error);
    device->CreateVertexShader(tokens.data(), &vs);
    tokens.clear();
    d3d9::shader_assemble(kPixelProgram, &tokens, &error);
    device->CreatePixelShader(tokens.data(), &ps);
    scene::Declaration elements = scene::declaration();
    device->CreateVertexDeclaration(elements.data(), &declaration);
    device->CreateVertexBuffer(scene::kCubeBufferLength, scene::kCubeBufferUsage, scene::kCubeFVF,
                               scene::kCubeBufferPool, &cube, nullptr);
    void* data = nullptr;
    cube->Lock(0, scene::kCubeBufferLength, &data, 0);
    std::memcpy(data, cube_vertices, scene::kCubeBufferLength);
    cube->Unlock();
  }

  IDirect3DTexture9* texture(UINT w, UINT h, D3DFORMAT format, UINT levels) {
    IDirect3DTexture9* t = nullptr;
    device->CreateTexture(w, h, levels, 0, format, D3DPOOL_MANAGED, &t, nullptr);
    for (DWORD level = 0; level < t->GetLevelCount(); ++level) {
      D3DLOCKED_RECT locked{};
      t->LockRect(level, &locked, nullptr, 0);
      auto* bytes = static_cast<uint8_t*>(locked.pBits);
      for (UINT i = 0; i < UINT(locked.Pitch) * std::max(1u, h >> level); ++i) bytes[i] = uint8_t(i * 13 + (i >> 12));
      t->UnlockRect(level);
    }
    return t;
  }

  ~Scene() {
    for (IUnknown* object : std::initializer_list<IUnknown*>{cube, declaration, ps, vs, sky, picture, background})
      if (object) object->Release();
    offscreen::close_device(&screen);
  }

  void clear() { device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF004C4C, 1.0f, 0); }

  void cube_pass() {
    Matrix projection = scene::projection();
    scene::advance_animation();
    scene::VertexProgramValues values = scene::vertex_program_values(projection);
    device->SetVertexShaderConstantF(0, &values.worldViewProj.m[0][0], 4);
    device->SetVertexShaderConstantF(4, &values.worldViewInv.m[0][0], 4);
    const float eye[4] = {values.vEyePosition.x, values.vEyePosition.y, values.vEyePosition.z, 1};
    const float light[4] = {values.vLightVector.x, values.vLightVector.y, values.vLightVector.z, 0};
    device->SetVertexShaderConstantF(8, eye, 1);
    device->SetVertexShaderConstantF(9, light, 1);
    device->SetTexture(0, picture);
    device->SetTexture(1, sky);
    device->SetVertexShader(vs);
    device->SetPixelShader(ps);
    device->SetFVF(0);
    device->SetVertexDeclaration(declaration);
    device->SetStreamSource(0, cube, 0, scene::kCubeStride);
    for (const scene::DrawRange& range : scene::kCubeDraws)
      device->DrawPrimitive(scene::kCubePrimitive, range.start_vertex, range.primitive_count);
  }

  void background_pass() {
    Matrix projection = scene::projection();
    device->SetTransform(D3DTS_PROJECTION, reinterpret_cast<const D3DMATRIX*>(&projection));
    Matrix world = scene::background_world();
    device->SetTransform(D3DTS_WORLD, reinterpret_cast<const D3DMATRIX*>(&world));
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    scene::Quad quad = scene::background_quad();
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    device->SetTexture(0, background);
    device->SetPixelShader(nullptr);
    device->SetVertexShader(nullptr);
    device->SetFVF(scene::kQuadFVF);
    device->DrawPrimitiveUP(scene::kQuadPrimitive, scene::kQuadPrimitiveCount, quad.data(), scene::kQuadStride);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
  }

  void finish() { d3d9::finish_recorded_work(device); }
};

// Seconds per memcpy of `bytes`, the best of several runs (the pass is measured warm too).
double memcpy_seconds(size_t bytes) {
  std::vector<uint8_t> from(bytes, 1), to(bytes, 0);
  double best = 1e9;
  for (int run = 0; run < 50; ++run) {
    auto start = std::chrono::steady_clock::now();
    std::memcpy(to.data(), from.data(), bytes);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

void report(benchmark::State& state, size_t bytes) {
  double copy = memcpy_seconds(bytes);
  state.counters["memcpy_us"] = copy * 1e6;
  state.counters["bytes"] = double(bytes);
  state.counters["ratio"] = benchmark::Counter(double(state.iterations()) * copy,
                                               benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The ratio counter above is iterations * copy / elapsed, inverted: elapsed / (iterations * copy).

void BM_Clear(benchmark::State& state) {
  Scene s(state);
  for (auto _ : state) {
    s.clear();
    s.finish();
  }
  report(state, size_t(s.width) * s.height * 6);  // colour and depth written
}

void BM_BackgroundPass(benchmark::State& state) {
  Scene s(state);
  s.clear();
  for (auto _ : state) {
    s.device->BeginScene();
    s.background_pass();
    s.device->EndScene();
    s.finish();
  }
  // Every pixel reads a texel and reads and writes colour and depth.
  report(state, size_t(s.width) * s.height * (4 + 4 + 2));
}

// The frame's order: the clear, then the background over every pixel, so the tiles the
// cube misses are cleared and drawn in one pass. Counts each byte once, as if the clear
// were never written separately.
void BM_ClearAndBackground(benchmark::State& state) {
  Scene s(state);
  for (auto _ : state) {
    s.clear();
    s.device->BeginScene();
    s.background_pass();
    s.device->EndScene();
    s.finish();
  }
  report(state, size_t(s.width) * s.height * (4 + 4 + 2));
}

void BM_CubePass(benchmark::State& state) {
  Scene s(state);
  s.clear();
  for (auto _ : state) {
    s.device->BeginScene();
    s.cube_pass();
    s.device->EndScene();
    s.finish();
  }
  // About 40 000 pixels at 624 x 441, growing with the height squared (the cube keeps its
  // share of the height): two texels, colour and depth each.
  const double scale = double(s.height) / 441;
  report(state, size_t(40000 * scale * scale) * (4 + 4 + 4 + 2));
}

void BM_Present(benchmark::State& state) {
  Scene s(state);
  s.clear();
  for (auto _ : state) s.device->Present(nullptr, nullptr, nullptr, nullptr);
  report(state, size_t(s.width) * s.height * 4);
}

void BM_Frame(benchmark::State& state) {
  Scene s(state);
  for (auto _ : state) {
    s.clear();
    s.device->BeginScene();
    s.cube_pass();
    s.background_pass();
    s.device->EndScene();
    s.device->Present(nullptr, nullptr, nullptr, nullptr);
  }
  report(state, size_t(s.width) * s.height * (6 + 10 + 4));
}

// One and two workers at each of kSizes.
void workers_and_sizes(benchmark::internal::Benchmark* b) {
  b->ArgsProduct({{1, 2}, {0, 1, 2}})->ArgNames({"workers", "size"})->Unit(benchmark::kMicrosecond)->UseRealTime();
}

BENCHMARK(BM_Clear)->Apply(workers_and_sizes);
BENCHMARK(BM_BackgroundPass)->Apply(workers_and_sizes);
BENCHMARK(BM_ClearAndBackground)->Apply(workers_and_sizes);
BENCHMARK(BM_CubePass)->Apply(workers_and_sizes);
BENCHMARK(BM_Present)->Apply(workers_and_sizes);
BENCHMARK(BM_Frame)->Apply(workers_and_sizes);

}  // namespace

BENCHMARK_MAIN();
