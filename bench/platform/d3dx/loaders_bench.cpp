// The three shipped pictures loaded as start-up loads them (file to texture on the
// offscreen device), then each split into the loaders' stages: decoding (for the JPEG,
// libjpeg's share) and building the texture's levels (resampling to powers of two, the
// mip chain, the format's encoding). The resampler and the mip step are also timed alone.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "offscreen_device/offscreen_device.h"
#include "platform/d3d9/d3d9.h"
#include "platform/d3dx/decoders.h"
#include "platform/d3dx/resampler.h"
#include "platform/d3dx/texture_builder.h"
#include "platform/d3dx/texture_loaders.h"

namespace {

// Reads the whole file in 64 KiB chunks. A file that cannot be opened gives an empty vector rather
// than an error, so a failure first shows in what the caller does with the bytes.
std::vector<std::uint8_t> read_data(const char* name) {
  std::vector<std::uint8_t> bytes;
  std::FILE* f = std::fopen((std::string(GLIMMER_SOURCE_DIR) + "/data/" + name).c_str(), "rb");
  if (!f) return bytes;
  std::uint8_t chunk[65536];
  // A short read is still appended in full, since only n bytes are taken; the loop ends when fread
  // returns 0, at the end of the file or on a read error.
  for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) bytes.insert(bytes.end(), chunk, chunk + n);
  std::fclose(f);
  return bytes;
}

// The file is read once before the loop, so the figure holds decoding from memory and no disk
// access.
void decode(benchmark::State& state, const char* name) {
  const std::vector<std::uint8_t> file = read_data(name);
  for (auto _ : state) {
    d3dx::DecodeResult r = d3dx::decode_picture(file);
    if (!r.ok()) state.SkipWithError(r.reason.c_str());
    benchmark::DoNotOptimize(r.image.surfaces.data());
  }
}

// Decoding and planning the shape happen once, before timing; only build_levels is measured. For a
// cube, one iteration builds all six faces, so the figure is for the whole texture and not for one
// face.
void build(benchmark::State& state, const char* name, bool cube) {
  d3dx::DecodeResult r = d3dx::decode_picture(read_data(name));
  if (!r.ok()) {
    state.SkipWithError(r.reason.c_str());
    return;
  }
  const d3dx::Image& image = r.image;
  const d3dx::TextureShape shape = cube ? d3dx::plan_cube_texture(image, {}) : d3dx::plan_texture(image, {});
  for (auto _ : state)
    for (std::uint32_t f = 0; f < (cube ? 6u : 1u); ++f) benchmark::DoNotOptimize(d3dx::build_levels(image, f, shape).data());
}

// One offscreen window and device for the whole run.
IDirect3DDevice9* device() {
  static offscreen::Device screen;
  // The initialiser runs on the first call only, and its result is kept: after a failed open,
  // every later call returns null without trying again.
  static const bool opened = [] {
    offscreen::DeviceOptions options;
    options.style = 0;
    return screen.open(options, nullptr);
  }();
  return opened ? screen.device() : nullptr;
}

// Texture is deduced from the loader's last parameter, so one body serves both the plain and the
// cube loader.
template <typename Texture>
void load(benchmark::State& state, const char* name, HRESULT (*loader)(IDirect3DDevice9*, const char*, Texture**)) {
  // This call also opens the device if no earlier benchmark has, which keeps that cost out of the
  // timed loop.
  if (!device()) {
    state.SkipWithError("no device");
    return;
  }
  const std::string path = std::string(GLIMMER_SOURCE_DIR) + "/data/" + name;
  for (auto _ : state) {
    Texture* texture = nullptr;
    if (loader(device(), path.c_str(), &texture) != D3D_OK) {
      state.SkipWithError(d3dx::last_load_error());
      break;
    }
    // Releasing in each iteration keeps textures from piling up over the run; the release is part
    // of the measured time.
    texture->Release();
  }
}

void BM_Startup_LoadImageBmp(benchmark::State& s) { load(s, "image.bmp", D3DXCreateTextureFromFileA); }
void BM_Startup_LoadBackgroundJpg(benchmark::State& s) { load(s, "background.jpg", D3DXCreateTextureFromFileA); }
void BM_Startup_LoadCubeDds(benchmark::State& s) { load(s, "INCloudsCubemap.dds", D3DXCreateCubeTextureFromFileA); }

// The device's share of a load: creating the background's texture and locking every
// level once, with nothing copied in.
void BM_Startup_DeviceTextureOnly(benchmark::State& state) {
  if (!device()) {
    state.SkipWithError("no device");
    return;
  }
  for (auto _ : state) {
    IDirect3DTexture9* t = nullptr;
    // Eleven levels are the full chain for 1024 x 512: ten halvings of the width, 1024 to 1, plus
    // the top level. The lock loop below must use the same count.
    if (device()->CreateTexture(1024, 512, 11, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, &t, nullptr) != D3D_OK) {
      state.SkipWithError("CreateTexture failed");
      break;
    }
    for (UINT l = 0; l < 11; ++l) {
      D3DLOCKED_RECT locked{};
      t->LockRect(l, &locked, nullptr, 0);
      t->UnlockRect(l);
    }
    t->Release();
  }
}

void BM_Background_DecodeJpeg(benchmark::State& s) { decode(s, "background.jpg"); }
void BM_Background_ResampleAndMips(benchmark::State& s) { build(s, "background.jpg", false); }
void BM_Image_DecodeBmp(benchmark::State& s) { decode(s, "image.bmp"); }
void BM_Image_Mips(benchmark::State& s) { build(s, "image.bmp", false); }
void BM_Sky_DecodeDds(benchmark::State& s) { decode(s, "INCloudsCubemap.dds"); }
void BM_Sky_CopyLevels(benchmark::State& s) { build(s, "INCloudsCubemap.dds", true); }

void BM_Resample640x480To1024x512(benchmark::State& state) {
  std::vector<std::uint8_t> src(640 * 480 * 4, 90), dst(1024 * 512 * 4);
  // The bytes step by 7 modulo 256, so the pattern repeats every 256 bytes, or 64 pixels. A row of
  // 2560 bytes is ten whole periods, which makes all rows alike.
  for (std::size_t i = 0; i < src.size(); ++i) src[i] = std::uint8_t(i * 7);
  for (auto _ : state) {
    d3dx::resample_bgra8(src.data(), 640, 480, dst.data(), 1024, 512);
    benchmark::DoNotOptimize(dst.data());
  }
}

void BM_MipChainFrom1024x512(benchmark::State& state) {
  std::vector<std::uint8_t> level(1024 * 512 * 4, 90), next(512 * 256 * 4);
  for (auto _ : state) {
    std::uint32_t w = 1024, h = 512;
    const std::uint8_t* src = level.data();
    // Each buffer is sized for the first halved level, 512 x 256, the largest one written.
    // Allocating both is inside the timed loop.
    std::vector<std::uint8_t> a(512 * 256 * 4), b(512 * 256 * 4);
    std::uint8_t* dst = a.data();
    while (w > 1 || h > 1) {
      d3dx::halve_bgra8(src, w, h, dst);
      w = std::max(1u, w / 2);
      // The shorter side stays at 1 while the longer one still shrinks: the last step goes from 2
      // x 1 to 1 x 1.
      h = std::max(1u, h / 2);
      src = dst;
      // The buffers swap roles so that a level is never written over the one it is read from:
      // level to a, a to b, b to a, and so on.
      dst = dst == a.data() ? b.data() : a.data();
    }
    benchmark::DoNotOptimize(src);
  }
}

}  // namespace

BENCHMARK(BM_Startup_LoadImageBmp)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Startup_LoadBackgroundJpg)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Startup_LoadCubeDds)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Startup_DeviceTextureOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Background_DecodeJpeg)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Background_ResampleAndMips)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Image_DecodeBmp)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Image_Mips)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sky_DecodeDds)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sky_CopyLevels)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Resample640x480To1024x512)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MipChainFrom1024x512)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
