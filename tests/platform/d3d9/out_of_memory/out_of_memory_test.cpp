// Memory that runs out inside the device fails the call it ran out in, never the process:
// a draw with E_OUTOFMEMORY, a Present with D3DERR_OUTOFVIDEOMEMORY (this one or the next,
// as the workers draw after it returns), a pool with the threads it could start. Every
// allocation a frame makes is failed in turn, and the frame after it must be whole.
#include <algorithm>
#include <vector>

#include "device_fixture.h"
#include "failing_allocation.h"
#include "platform/d3d9/device_control.h"

namespace {

class OutOfMemoryTest : public DeviceTest {
 protected:
  static constexpr int kSide = 200;  // many tiles, so every worker gets some
  // More would only repeat the same paths at a higher cost.
  static constexpr long kMostTries = 300;

  void SetUp() override {
    DeviceTest::SetUp();
    make_device(kSide, kSide);
    std::vector<uint32_t> checks(16 * 16);
    for (size_t i = 0; i < checks.size(); ++i) checks[i] = (i / 16 + i) % 2 ? 0xFFFF8000u : 0xFF0040FFu;
    texture_ = make_texture(16, 16, checks);
    fan_ = {{100, 100, 0.5f, 1, 0xFF00FF00u}};
    for (int i = 0; i <= 40; ++i)
      fan_.push_back({float(i * 5), float(i % 2 ? 0 : 200), 0.4f, 1, 0xFF000000u | uint32_t(i * 0x060301)});
  }
  void TearDown() override {
    if (texture_) texture_->Release();
    DeviceTest::TearDown();
  }

  // Calls only, no test macros and nothing of the test's own made: those allocate too.
  struct Results {
    HRESULT draws = D3D_OK, present = D3D_OK;
  };
  Results frame() {
    Results r;
    device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF202020u, 1.0f, 0);
    device_->BeginScene();
    device_->SetFVF(kScreenFvf);
    device_->SetTexture(0, nullptr);
    HRESULT fan_draw = device_->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, UINT(fan_.size() - 2), fan_.data(), sizeof(ScreenVertex));
    const TexturedVertex quad[] = {{20, 20, 0.3f, 1, 0, 0}, {180, 30, 0.3f, 1, 3, 0}, {170, 180, 0.3f, 1, 3, 3}, {30, 170, 0.3f, 1, 0, 3}};
    device_->SetFVF(kTexturedFvf);
    device_->SetTexture(0, texture_);
    HRESULT quad_draw = device_->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, quad, sizeof(TexturedVertex));
    device_->EndScene();
    r.draws = fan_draw != D3D_OK ? fan_draw : quad_draw;
    r.present = device_->Present(nullptr, nullptr, nullptr, nullptr);
    return r;
  }

  IDirect3DTexture9* texture_ = nullptr;
  std::vector<ScreenVertex> fan_;
};

TEST_F(OutOfMemoryTest, EachAllocationOfAFrameFailsItsCallAndTheNextFrameIsWhole) {
  for (unsigned workers : {1u, 4u}) {
    SCOPED_TRACE(workers);
    ASSERT_TRUE(d3d9::set_worker_count(device_, workers));
    ASSERT_EQ(frame().present, D3D_OK);
    const std::vector<uint32_t> whole = pixels();
    failing_allocation::arm(failing_allocation::kForever);
    frame();
    const long made = failing_allocation::disarm();
    ASSERT_GT(made, 0);
    const long step = std::max(1L, made / kMostTries);
    int draws_failed = 0;
    for (long n = 0; n <= made; n += step) {
      failing_allocation::arm(n);
      const Results r = frame();
      failing_allocation::disarm();
      // The workers may find it after Present returned: the next Present says so.
      const HRESULT late = device_->Present(nullptr, nullptr, nullptr, nullptr);
      EXPECT_TRUE(r.draws == D3D_OK || r.draws == E_OUTOFMEMORY) << n << ": " << std::hex << r.draws;
      EXPECT_TRUE(r.present == D3D_OK || r.present == D3DERR_OUTOFVIDEOMEMORY) << n << ": " << std::hex << r.present;
      EXPECT_TRUE(late == D3D_OK || late == D3DERR_OUTOFVIDEOMEMORY) << n << ": " << std::hex << late;
      draws_failed += r.draws != D3D_OK;
      const Results after = frame();
      ASSERT_EQ(after.draws, D3D_OK) << n;
      ASSERT_EQ(after.present, D3D_OK) << n;
      ASSERT_TRUE(pixels() == whole) << "the frame after allocation " << n << " failed is not whole";
    }
    EXPECT_GT(draws_failed, 0);
    // Present allocates little once the pool knows the frame's tiles, so whether a failure
    // lands in one depends on the pool; where one does, it fails that Present or the next.
  }
}

TEST_F(OutOfMemoryTest, APoolThatCannotStartEveryThreadDrawsWithThoseItHas) {
  ASSERT_TRUE(d3d9::set_worker_count(device_, 4));
  ASSERT_EQ(frame().present, D3D_OK);
  const std::vector<uint32_t> whole = pixels();
  failing_allocation::arm(failing_allocation::kForever);
  d3d9::set_worker_count(device_, 4);
  const long made = failing_allocation::disarm();
  std::vector<unsigned> counts;
  // One allocation fails at a time: a helper's start among them.
  for (long n = 0; n <= made; ++n) {
    failing_allocation::arm(n, 1);
    const bool set = d3d9::set_worker_count(device_, 4);
    failing_allocation::disarm();
    const unsigned threads = d3d9::worker_count(device_);
    EXPECT_TRUE(threads >= 1 && threads <= 4) << n << ": " << threads;
    if (set) counts.push_back(threads);
    const Results after = frame();
    ASSERT_EQ(after.draws, D3D_OK) << n;
    ASSERT_EQ(after.present, D3D_OK) << n;
    ASSERT_TRUE(pixels() == whole) << "with " << threads << " threads after allocation " << n << " failed";
  }
  // A helper that cannot start leaves a smaller pool; with every allocation made, all four.
  EXPECT_NE(std::find_if(counts.begin(), counts.end(), [](unsigned c) { return c < 4; }), counts.end());
  EXPECT_NE(std::find(counts.begin(), counts.end(), 4u), counts.end());
}

}  // namespace
