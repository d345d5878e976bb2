// A device on an offscreen window, for the device's tests: the caller's thread does all
// the rasterising (zero workers) unless a test asks otherwise, and frames are read back
// straight from the back buffer.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/d3d9/d3d9.h"

// A pre-transformed vertex: screen position (pixel centres at integers), depth, 1/w, colour.
struct ScreenVertex {
  float x, y, z, rhw;
  D3DCOLOR colour;
};
constexpr DWORD kScreenFvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE;

// A pre-transformed vertex with one set of texture coordinates.
struct TexturedVertex {
  float x, y, z, rhw;
  float u, v;
};
constexpr DWORD kTexturedFvf = D3DFVF_XYZRHW | D3DFVF_TEX1;

class DeviceTest : public ::testing::Test {
 protected:
  static constexpr int kWidth = 64;
  static constexpr int kHeight = 64;

  void SetUp() override;
  void TearDown() override;

  // Creates the window and device; SetUp calls it with the defaults. Unless
  // keep_defaults, lighting and culling are switched off, as most tests want.
  void make_device(int width, int height, bool depth = true, bool keep_defaults = false);
  void release_device();

  // Draws a triangle list of pre-transformed vertices inside its own scene.
  void draw_screen(const std::vector<ScreenVertex>& vertices, D3DPRIMITIVETYPE type = D3DPT_TRIANGLELIST);
  void draw_textured(const std::vector<TexturedVertex>& vertices, D3DPRIMITIVETYPE type = D3DPT_TRIANGLEFAN);
  void clear(D3DCOLOR colour, float z = 1.0f);

  std::vector<uint32_t> pixels();
  std::vector<uint16_t> depth();
  uint32_t pixel(int x, int y) { return pixels()[size_t(y) * width_ + x]; }
  // Pixels whose colour differs from `background`.
  int count_not(uint32_t background);

  IDirect3DTexture9* make_texture(int width, int height, const std::vector<uint32_t>& argb,
                                  D3DFORMAT format = D3DFMT_A8R8G8B8);

  HWND window_ = nullptr;
  IDirect3D9* d3d_ = nullptr;
  IDirect3DDevice9* device_ = nullptr;
  int width_ = kWidth, height_ = kHeight;
};

// Writes a binary PPM (P6) of 0x00RRGGBB pixels; reads one back (false when absent or bad).
bool write_ppm(const char* path, const std::vector<uint32_t>& pixels, int width, int height);
bool read_ppm(const char* path, std::vector<uint32_t>* pixels, int* width, int* height);

// Compares a frame with tests/golden/<name>.ppm within `tolerance` per channel; on a
// mismatch writes <name>.actual.ppm and <name>.diff.ppm into the working directory.
// GLIMMER_UPDATE_GOLDEN=1 rewrites the golden file instead.
::testing::AssertionResult matches_golden(const char* name, const std::vector<uint32_t>& pixels, int width,
                                          int height, int tolerance);
