/*
 * Gives each test its own offscreen Direct3D 9 device and the means to draw to it and check the
 * picture. SetUp opens the device through make_device, the drawing helpers submit vertices
 * straight from memory, and pixels or depth copy the result back for counting or for
 * matches_golden. The window, the Direct3D object and the device are held together and released
 * together, with a check that no references remain. Images are kept as PPM files, which carry
 * colour without alpha.
 */
#include "device_fixture.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "offscreen_device/offscreen_device.h"
#include "platform/d3d9/device_control.h"
#include "platform/window/win32.h"

void DeviceTest::SetUp() { make_device(kWidth, kHeight); }

// Can be called again within a test for another size, since it releases the current device first.
// If opening fails, the ASSERT leaves only this function and the three pointers stay null.
void DeviceTest::make_device(int width, int height, bool depth, bool keep_defaults) {
  release_device();
  offscreen::DeviceOptions options;
  options.width = width, options.height = height;
  options.depth = depth;
  options.interval = D3DPRESENT_INTERVAL_IMMEDIATE;
  offscreen::DeviceHandles made;
  std::string error;
  ASSERT_TRUE(offscreen::open_device(options, &made, &error)) << error;
  window_ = made.window, d3d_ = made.d3d, device_ = made.device;
  // Takes the size reported back rather than the one asked for.
  width_ = made.width, height_ = made.height;
  d3d9::set_worker_count(device_, 0);
  // With keep_defaults a test sees the device's initial render states. Otherwise lighting and
  // culling are turned off, so vertex colours come through unlit and winding doesn't matter.
  if (keep_defaults) return;
  device_->SetRenderState(D3DRS_LIGHTING, FALSE);
  device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
}

// Tests may release or replace any of the three first; what is left must go to zero.
void DeviceTest::release_device() {
  offscreen::DeviceHandles left{window_, d3d_, device_};
  // Noted before closing, because a count means something only for an object that was still held.
  const bool had_device = device_, had_d3d = d3d_;
  offscreen::Remaining remaining = offscreen::close_device(&left);
  if (had_device) {
    EXPECT_EQ(remaining.device, 0u);
  }
  if (had_d3d) {
    EXPECT_EQ(remaining.d3d, 0u);
  }
  device_ = nullptr, d3d_ = nullptr, window_ = nullptr;
}

void DeviceTest::TearDown() { release_device(); }

void DeviceTest::draw_screen(const std::vector<ScreenVertex>& v, D3DPRIMITIVETYPE type) {
  ASSERT_EQ(device_->SetFVF(kScreenFvf), D3D_OK);
  ASSERT_EQ(device_->BeginScene(), D3D_OK);
  // A list uses three vertices per triangle, so 6 give 2; a strip or fan adds one per vertex after
  // the first two, so 4 give 2. Other types don't fit this count, and fewer than three vertices
  // would wrap it below zero.
  UINT primitives = type == D3DPT_TRIANGLELIST ? UINT(v.size() / 3) : UINT(v.size() - 2);
  // EXPECT and not ASSERT, so that EndScene still runs after a failed draw and the scene isn't
  // left open.
  EXPECT_EQ(device_->DrawPrimitiveUP(type, primitives, v.data(), sizeof(ScreenVertex)), D3D_OK);
  ASSERT_EQ(device_->EndScene(), D3D_OK);
}

void DeviceTest::draw_textured(const std::vector<TexturedVertex>& v, D3DPRIMITIVETYPE type) {
  ASSERT_EQ(device_->SetFVF(kTexturedFvf), D3D_OK);
  ASSERT_EQ(device_->BeginScene(), D3D_OK);
  UINT primitives = type == D3DPT_TRIANGLELIST ? UINT(v.size() / 3) : UINT(v.size() - 2);
  EXPECT_EQ(device_->DrawPrimitiveUP(type, primitives, v.data(), sizeof(TexturedVertex)), D3D_OK);
  ASSERT_EQ(device_->EndScene(), D3D_OK);
}

void DeviceTest::clear(D3DCOLOR colour, float z) {
  ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, colour, z, 0), D3D_OK);
}

std::vector<uint32_t> DeviceTest::pixels() {
  std::vector<uint32_t> out;
  int w = 0, h = 0;
  EXPECT_TRUE(d3d9::read_back_buffer(device_, &out, &w, &h));
  return out;
}

std::vector<uint16_t> DeviceTest::depth() {
  std::vector<uint16_t> out;
  int w = 0, h = 0;
  EXPECT_TRUE(d3d9::read_depth_buffer(device_, &out, &w, &h));
  return out;
}

int DeviceTest::count_not(uint32_t background) {
  int n = 0;
  // Masks off the top byte, so alpha doesn't count as a difference.
  for (uint32_t p : pixels()) n += (p & 0xFFFFFF) != (background & 0xFFFFFF);
  return n;
}

// The caller owns the returned texture and must release it; null means creation failed. argb needs
// width * height values, row by row, and the format must take four bytes per pixel.
IDirect3DTexture9* DeviceTest::make_texture(int width, int height, const std::vector<uint32_t>& argb,
                                            D3DFORMAT format) {
  IDirect3DTexture9* texture = nullptr;
  EXPECT_EQ(device_->CreateTexture(UINT(width), UINT(height), 1, 0, format, D3DPOOL_MANAGED, &texture, nullptr), D3D_OK);
  if (!texture) return nullptr;
  D3DLOCKED_RECT locked{};
  EXPECT_EQ(texture->LockRect(0, &locked, nullptr, 0), D3D_OK);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      uint32_t c = argb[size_t(y) * width + x];
      // Rows are Pitch bytes apart, which may be more than width * 4.
      auto* row = static_cast<uint8_t*>(locked.pBits) + y * locked.Pitch;
      // Stores the low byte first, so 0xAARRGGBB lies in memory as blue, green, red, alpha.
      for (int b = 0; b < 4; ++b) row[x * 4 + b] = uint8_t(c >> (8 * b));
    }
  EXPECT_EQ(texture->UnlockRect(0), D3D_OK);
  return texture;
}

bool write_ppm(const char* path, const std::vector<uint32_t>& pixels, int width, int height) {
  FILE* f = std::fopen(path, "wb");
  if (!f) return false;
  std::fprintf(f, "P6\n%d %d\n255\n", width, height);
  for (uint32_t p : pixels) {
    unsigned char rgb[3] = {uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p)};
    std::fwrite(rgb, 1, 3, f);
  }
  // Buffered data may only reach the disk on closing, so a failed close counts as a failed write.
  return std::fclose(f) == 0;
}

bool read_ppm(const char* path, std::vector<uint32_t>* pixels, int* width, int* height) {
  FILE* f = std::fopen(path, "rb");
  if (!f) return false;
  int maxval = 0;
  // The final fgetc takes the single whitespace after the header; without it each colour would be
  // shifted by one byte. The size limit is checked before anything is allocated.
  bool ok = std::fscanf(f, "P6 %d %d %d", width, height, &maxval) == 3 && maxval == 255 && *width > 0 &&
            *height > 0 && *width <= 4096 && *height <= 4096 && std::fgetc(f) != EOF;
  if (ok) {
    pixels->resize(size_t(*width) * *height);
    for (uint32_t& p : *pixels) {
      unsigned char rgb[3];
      if (std::fread(rgb, 1, 3, f) != 3) {
        ok = false;
        break;
      }
      p = (uint32_t(rgb[0]) << 16) | (uint32_t(rgb[1]) << 8) | rgb[2];
    }
  }
  std::fclose(f);
  return ok;
}

::testing::AssertionResult matches_golden(const char* name, const std::vector<uint32_t>& pixels, int width,
                                          int height, int tolerance) {
  std::string golden = std::string(GLIMMER_SOURCE_DIR) + "/tests/golden/" + name + ".ppm";
  const char* update = std::getenv("GLIMMER_UPDATE_GOLDEN");
  // In update mode the frame becomes the new golden image and nothing is compared.
  if (update && std::string(update) == "1") {
    if (!write_ppm(golden.c_str(), pixels, width, height)) return ::testing::AssertionFailure() << "cannot write " << golden;
    return ::testing::AssertionSuccess() << "rewrote " << golden;
  }
  std::vector<uint32_t> expected;
  int ew = 0, eh = 0;
  if (!read_ppm(golden.c_str(), &expected, &ew, &eh))
    return ::testing::AssertionFailure() << "no golden image " << golden << " (GLIMMER_UPDATE_GOLDEN=1 makes it)";
  // Equal sizes also keep the loop below inside expected, provided pixels holds width * height
  // values.
  if (ew != width || eh != height)
    return ::testing::AssertionFailure() << "golden is " << ew << "x" << eh << ", frame " << width << "x" << height;
  std::vector<uint32_t> diff(pixels.size());
  int bad = 0, worst = 0;
  for (size_t i = 0; i < pixels.size(); ++i) {
    int d = 0;
    // Takes the largest difference among blue, green and red; a pixel exactly at the tolerance
    // passes.
    for (int shift = 0; shift <= 16; shift += 8) {
      int a = int((pixels[i] >> shift) & 0xFF), b = int((expected[i] >> shift) & 0xFF);
      d = std::max(d, std::abs(a - b));
    }
    worst = std::max(worst, d);
    if (d > tolerance) ++bad;
    // Scaled up to be visible: a difference of 3 becomes grey 48, and 16 or more becomes white.
    uint32_t v = uint32_t(std::min(255, d * 16));
    diff[i] = (v << 16) | (v << 8) | v;
  }
  if (bad == 0) return ::testing::AssertionSuccess();
  write_ppm((std::string(name) + ".actual.ppm").c_str(), pixels, width, height);
  write_ppm((std::string(name) + ".diff.ppm").c_str(), diff, width, height);
  return ::testing::AssertionFailure() << bad << " pixels differ by more than " << tolerance << " (worst " << worst
                                       << "); wrote " << name << ".actual.ppm and " << name << ".diff.ppm";
}
