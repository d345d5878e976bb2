// Frames reach the window through Present: the whole back buffer, stretched to the client
// area when the sizes differ, and never from inside a scene.
#include "device_fixture.h"
#include "platform/window/window_backend.h"

namespace {

using PresentTest = DeviceTest;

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
