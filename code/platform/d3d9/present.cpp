// Present: the recorded frame goes to the workers, each of which draws its tiles and copies
// them into the window's client area, and the call returns while they work, so the caller's
// next frame (its compiles above all) overlaps the drawing. The window layer shows the
// frame once every tile is in: at the next Present, a readback, a message-queue poll that
// finds the workers done, or any call that touches the client area. Where the client area
// cannot be lent (another size: the picture is stretched), the frame is drawn first and
// handed over whole, as before.
#include <algorithm>
#include <cstring>

#include "platform/d3d9/device.h"
#include "platform/d3d9/pipeline/bin.h"
#include "platform/d3d9/pipeline/raster.h"
#include "platform/window/window_backend.h"

namespace d3d9 {
namespace {

// Pixels [x0, x1) x [y0, y1) of the back buffer to the client area at (x - ox, y - oy).
// A window shows no alpha, so the top byte goes out as 0; an X8R8G8B8 target already
// stores 0 there, and its rows go out through memcpy's widest stores.
void copy_to_client(const RenderTarget& target, int x0, int y0, int x1, int y1, int ox, int oy,
                    const window::ClientPixels& client) {
  if (x0 >= x1) return;
  auto* bytes = reinterpret_cast<unsigned char*>(client.pixels);
  for (int y = y0; y < y1; ++y) {
    const uint32_t* from = target.colour + size_t(y) * target.colour_stride;
    auto* to = reinterpret_cast<uint32_t*>(bytes + ptrdiff_t(y - oy) * client.pitch_bytes);
    if (!target.keeps_alpha) {
      std::memcpy(to + (x0 - ox), from + x0, size_t(x1 - x0) * 4);
    } else {
      for (int x = x0; x < x1; ++x) to[x - ox] = from[x] & 0x00FFFFFFu;
    }
  }
}

}  // namespace

bool Device::presented_frame_done(void* device, bool wait) {
  auto* self = static_cast<Device*>(device);
  if (wait) {
    self->pool_->wait();
    return true;
  }
  return self->pool_->idle();
}

void Device::wait_for_presented_frame() {
  if (!presenting_) return;
  // Shows the frame unless the window layer already has (or the window is gone).
  window::show_lent_pixels(presented_window_);
  pool_->wait();
  presented_frame_.reset();
  presenting_ = false;
  presented_window_ = nullptr;
}

HRESULT Device::Present(const RECT* source, const RECT* /*dest*/, HWND override_window, const void* /*dirty*/) {
  if (in_scene_) return D3DERR_INVALIDCALL;
  wait_for_presented_frame();
  // The window layer stretches whatever it is given to the whole client area, so a
  // destination rectangle has no effect here.
  int x0 = 0, y0 = 0, x1 = target_.width, y1 = target_.height;
  if (source) {
    x0 = std::clamp<int>(source->left, 0, target_.width), x1 = std::clamp<int>(source->right, 0, target_.width);
    y0 = std::clamp<int>(source->top, 0, target_.height), y1 = std::clamp<int>(source->bottom, 0, target_.height);
    if (x0 >= x1 || y0 >= y1) return D3DERR_INVALIDCALL;
  }
  HWND window = override_window ? override_window : settings_.window;
  window::ClientPixels client{};
  if (!window::lend_client_pixels(window, x1 - x0, y1 - y0, &Device::presented_frame_done, this, &client)) {
    finish_pending_work();
    const uint32_t* first = target_.colour + size_t(y0) * target_.colour_stride + x0;
    if (!window::present(window, first, x1 - x0, y1 - y0, ptrdiff_t(target_.colour_stride) * 4))
      return D3DERR_INVALIDCALL;
    return D3D_OK;
  }
  std::swap(frame_, presented_frame_);
  presenting_ = true;
  presented_window_ = window;
  // Every tile is an item, those with nothing recorded too: each copies its own pixels.
  // They go in screen order, the order one thread alone draws fastest in, and the pool
  // gives each thread a band of the screen.
  pool_->start(presented_frame_.tiles.size(), [this, client, x0, y0, x1, y1](size_t item, unsigned thread) {
    const Frame& frame = presented_frame_;
    const unsigned tile = unsigned(item);
    if (!frame.tiles[tile].empty()) rasterise_tile(frame, tile, target_, options_, &scratch_[thread]);
    const int tx0 = int(tile % unsigned(frame.tiles_x)) * kTileWidth;
    const int ty0 = int(tile / unsigned(frame.tiles_x)) * kTileHeight;
    copy_to_client(target_, std::max(tx0, x0), std::max(ty0, y0), std::min(tx0 + kTileWidth, x1),
                   std::min(ty0 + kTileHeight, y1), x0, y0, client);
  });
  return D3D_OK;
}

}  // namespace d3d9
