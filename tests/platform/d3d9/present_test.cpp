// Frames reach the window through Present: the whole back buffer, stretched to the client
// area when the sizes differ, and never from inside a scene. Present returns while the
// workers still draw, yet every frame the window shows is complete and in order, and
// every readback sees finished pixels.
#include <algorithm>
#include <chrono>
#include <thread>

#include "device_fixture.h"
#include "offscreen_device/offscreen_device.h"
#include "platform/d3d9/device_control.h"
#include "platform/window/win32.h"
#include "platform/window/window_backend.h"

namespace {

using PresentTest = DeviceTest;

std::vector<uint32_t> shown_pixels(HWND window) {
  int w = 0, h = 0;
  const uint32_t* shown = window::offscreen_pixels(window, &w, &h);
  if (!shown) return {};
  return std::vector<uint32_t>(shown, shown + size_t(w) * h);
}

// A frame that keeps several workers busy: a clear and a fan of thin triangles over a
// target of many tiles, different for every `n`.
class InFlightTest : public DeviceTest {
 protected:
  static constexpr int kSide = 300;
  void SetUp() override {
    DeviceTest::SetUp();
    make_device(kSide, kSide);
    ASSERT_TRUE(d3d9::set_worker_count(device_, 4));
  }
  void record_frame(int n) {
    clear(0xFF000000u | uint32_t(n * 0x010203));
    std::vector<ScreenVertex> fan{{150, 150, 0.5f, 1, 0xFF00FF00u}};
    for (int i = 0; i <= 64; ++i)
      fan.push_back({float(150 + 200 * ((i + n) % 7 - 3)), float(i * 5), 0.5f, 1, 0xFF000000u | uint32_t(i * 0x040000 + n)});
    draw_screen(fan, D3DPT_TRIANGLEFAN);
  }
  static std::vector<uint32_t> opaque(std::vector<uint32_t> pixels) {
    for (uint32_t& p : pixels) p &= 0x00FFFFFFu;
    return pixels;
  }
};

TEST_F(InFlightTest, TheWindowShowsEachPresentedFrameWholeAndInOrder) {
  std::vector<uint32_t> previous;
  for (int n = 1; n <= 6; ++n) {
    record_frame(n);
    const std::vector<uint32_t> expected = opaque(pixels());  // drawn, not yet presented
    if (!previous.empty()) {
      EXPECT_EQ(shown_pixels(window_), previous) << "frame " << n << " showed before its Present";
      record_frame(n);  // the readback flushed it; record it again for Present to draw
    }
    ASSERT_EQ(device_->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    ASSERT_EQ(shown_pixels(window_), expected) << "frame " << n;
    previous = expected;
  }
}

// Frames presented back to back: the workers start each one while the last is being
// shown, and may not copy a tile into the client area until it has been. The observer
// takes its time over every frame shown, as a window system copying it out would.
std::vector<std::vector<uint32_t>> frames_shown;
void keep_shown_frame(const uint32_t* pixels, int width, int height) {
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  frames_shown.emplace_back(pixels, pixels + size_t(width) * height);
}

TEST_F(InFlightTest, FramesPresentedBackToBackAreEachShownWhole) {
  std::vector<std::vector<uint32_t>> expected;
  for (int n = 1; n <= 6; ++n) {
    record_frame(n);
    expected.push_back(opaque(pixels()));
  }
  frames_shown.clear();
  window::set_offscreen_show_observer(keep_shown_frame);
  for (int n = 1; n <= 6; ++n) {
    record_frame(n);
    ASSERT_EQ(device_->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
  }
  shown_pixels(window_);  // shows the last
  window::set_offscreen_show_observer(nullptr);
  ASSERT_EQ(frames_shown.size(), expected.size());
  for (size_t n = 0; n < expected.size(); ++n) EXPECT_TRUE(frames_shown[n] == expected[n]) << "frame " << n + 1;
}

TEST_F(InFlightTest, ReadbacksAndLocksAfterPresentSeeFinishedPixels) {
  record_frame(1);
  const std::vector<uint32_t> expected = pixels();
  record_frame(1);
  ASSERT_EQ(device_->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
  EXPECT_EQ(pixels(), expected);
  // A texture lock waits for the frame that samples it.
  IDirect3DTexture9* texture = make_texture(2, 2, {0xFFFF0000u, 0xFFFF0000u, 0xFFFF0000u, 0xFFFF0000u});
  ASSERT_EQ(device_->SetTexture(0, texture), D3D_OK);
  ASSERT_EQ(device_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1), D3D_OK);
  ASSERT_EQ(device_->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE), D3D_OK);
  clear(0xFF000000u);
  draw_textured({{0, 0, 0.5f, 1, 0, 0}, {kSide, 0, 0.5f, 1, 1, 0}, {kSide, kSide, 0.5f, 1, 1, 1}, {0, kSide, 0.5f, 1, 0, 1}});
  ASSERT_EQ(device_->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
  D3DLOCKED_RECT locked{};
  ASSERT_EQ(texture->LockRect(0, &locked, nullptr, 0), D3D_OK);
  static_cast<uint32_t*>(locked.pBits)[0] = 0xFF0000FFu;
  ASSERT_EQ(texture->UnlockRect(0), D3D_OK);
  EXPECT_EQ(shown_pixels(window_)[size_t(kSide / 4) * kSide + kSide / 4], 0x00FF0000u) << "drawn before the lock";
  EXPECT_EQ(device_->SetTexture(0, nullptr), D3D_OK);
  EXPECT_EQ(texture->Release(), 0u);
}

TEST_F(InFlightTest, AClientAreaOfAnotherSizeBetweenFramesIsStretchedInto) {
  // An override window twice the size takes the stretching path; the frames around it
  // take the workers' copy, and each window shows its own frame.
  HWND big = CreateWindowExA(0, offscreen::kWindowClass, "big", WS_POPUP | WS_VISIBLE, 0, 0, 2 * kSide, 2 * kSide, nullptr,
                             nullptr, GetModuleHandleA(nullptr), nullptr);
  ASSERT_NE(big, nullptr);
  for (int n = 1; n <= 3; ++n) {
    record_frame(n);
    const std::vector<uint32_t> expected = opaque(pixels());
    record_frame(n);
    ASSERT_EQ(device_->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    record_frame(n);
    ASSERT_EQ(device_->Present(nullptr, nullptr, big, nullptr), D3D_OK);
    EXPECT_EQ(shown_pixels(window_), expected) << "frame " << n;
    const std::vector<uint32_t> stretched = shown_pixels(big);
    for (int y = 0; y < kSide; y += 37)
      for (int x = 0; x < kSide; x += 41)
        ASSERT_EQ(stretched[size_t(2 * y + 1) * 2 * kSide + 2 * x + 1], expected[size_t(y) * kSide + x])
            << "frame " << n << " at " << x << "," << y;
  }
  DestroyWindow(big);
}

TEST_F(InFlightTest, AnAlphaKeepingBackBufferShowsNoAlpha) {
  EXPECT_EQ(device_->Release(), 0u);
  device_ = nullptr;
  D3DPRESENT_PARAMETERS params{};
  params.BackBufferFormat = D3DFMT_A8R8G8B8;
  params.Windowed = TRUE;
  params.SwapEffect = D3DSWAPEFFECT_DISCARD;
  ASSERT_EQ(d3d_->CreateDevice(0, D3DDEVTYPE_HAL, window_, 0, &params, &device_), D3D_OK);
  ASSERT_TRUE(d3d9::set_worker_count(device_, 4));
  ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0x80FF2010u, 1.0f, 0), D3D_OK);
  ASSERT_EQ(device_->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
  EXPECT_EQ(pixels()[0], 0x80FF2010u) << "the back buffer keeps it";
  const std::vector<uint32_t> shown = shown_pixels(window_);
  EXPECT_EQ(std::count(shown.begin(), shown.end(), 0x00FF2010u), ptrdiff_t(shown.size()));
}

TEST_F(InFlightTest, ReleasingTheDeviceOrTheWindowWithAFrameInFlightFinishesIt) {
  record_frame(2);
  const std::vector<uint32_t> expected = opaque(pixels());
  record_frame(2);
  ASSERT_EQ(device_->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
  EXPECT_EQ(device_->Release(), 0u);
  device_ = nullptr;
  EXPECT_EQ(shown_pixels(window_), expected);
  // The window goes first this time: the device's later Release finds nothing to show.
  make_device(kSide, kSide);
  ASSERT_TRUE(d3d9::set_worker_count(device_, 4));
  record_frame(3);
  ASSERT_EQ(device_->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
  EXPECT_TRUE(DestroyWindow(window_));
  window_ = nullptr;
  EXPECT_EQ(device_->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_INVALIDCALL) << "the window is gone";
}

TEST_F(PresentTest, ShowsTheBackBufferAndFailsInsideAScene) {
  clear(0xFF204060);
  draw_screen({{0, 0, 0.5f, 1, 0xFFFF0000}, {32, 0, 0.5f, 1, 0xFFFF0000}, {0, 32, 0.5f, 1, 0xFFFF0000}});
  ASSERT_EQ(device_->BeginScene(), D3D_OK);
  EXPECT_EQ(device_->BeginScene(), D3DERR_INVALIDCALL);
  EXPECT_EQ(device_->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_INVALIDCALL);
  ASSERT_EQ(device_->EndScene(), D3D_OK);
  EXPECT_EQ(device_->EndScene(), D3DERR_INVALIDCALL);
  ASSERT_EQ(device_->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
  int w = 0, h = 0;
  const uint32_t* shown = window::offscreen_pixels(window_, &w, &h);
  ASSERT_NE(shown, nullptr);
  ASSERT_EQ(w, kWidth);
  ASSERT_EQ(h, kHeight);
  EXPECT_EQ(shown[2 * kWidth + 2] & 0xFFFFFF, 0xFF0000u);
  EXPECT_EQ(shown[60 * kWidth + 60] & 0xFFFFFF, 0x204060u);
}

TEST_F(PresentTest, StretchesASmallerBackBufferToTheClientArea) {
  // A 64 x 64 window with a 32 x 32 back buffer: left half red, right half blue.
  release_device();
  make_device(64, 64);
  IDirect3DDevice9* big = device_;
  device_ = nullptr;
  D3DPRESENT_PARAMETERS params{};
  params.BackBufferWidth = 32;
  params.BackBufferHeight = 32;
  params.Windowed = TRUE;
  params.SwapEffect = D3DSWAPEFFECT_DISCARD;
  ASSERT_EQ(d3d_->CreateDevice(0, D3DDEVTYPE_HAL, window_, 0, &params, &device_), D3D_OK);
  EXPECT_EQ(big->Release(), 0u);
  width_ = height_ = 32;
  device_->SetRenderState(D3DRS_LIGHTING, FALSE);
  device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF0000FF, 1.0f, 0), D3D_OK);
  D3DRECT left{0, 0, 16, 32};
  ASSERT_EQ(device_->Clear(1, &left, D3DCLEAR_TARGET, 0xFFFF0000, 1.0f, 0), D3D_OK);
  EXPECT_EQ(device_->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.0f, 0), D3DERR_INVALIDCALL) << "no depth buffer";
  ASSERT_EQ(device_->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
  int w = 0, h = 0;
  const uint32_t* shown = window::offscreen_pixels(window_, &w, &h);
  ASSERT_NE(shown, nullptr);
  ASSERT_EQ(w, 64);
  EXPECT_EQ(shown[10 * 64 + 8] & 0xFFFFFF, 0xFF0000u);
  EXPECT_EQ(shown[10 * 64 + 56] & 0xFFFFFF, 0x0000FFu);
}

}  // namespace
