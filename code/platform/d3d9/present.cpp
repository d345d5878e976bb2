// Present: the recorded frame goes to the workers, each of which draws its tiles and copies
// them into the window's client area, and the call returns while they work, so the caller's
// next frame (its compiles above all) overlaps the drawing. The window layer shows the
// frame once every tile is in: at the next Present, a readback, a message-queue poll that
// finds the workers done, or any call that touches the client area. At the next Present
// the workers start on the new frame before the last one is shown, and copy no tile into
// the area until it has been. Where the client area cannot be lent (another size, or
// another layout), the frame is drawn first and handed over whole: the window layer then
// stretches or converts it as one picture, which no tile's copy can do alone.
#include <algorithm>
#include <cstring>
#include <new>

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
  if (self->lent_frame_drawn_) return true;
  if (!wait && !self->pool_->idle()) return false;
  self->join_presented_frame();
  return true;
}

void Device::copy_tile_to_client(unsigned tile) {
  const int tx0 = int(tile % unsigned(presented_frame_.tiles_x)) * kTileWidth;
  const int ty0 = int(tile / unsigned(presented_frame_.tiles_x)) * kTileHeight;
  const Copy& c = client_copy_;
  copy_to_client(target_, std::max(tx0, c.x0), std::max(ty0, c.y0), std::min(tx0 + kTileWidth, c.x1),
                 std::min(ty0 + kTileHeight, c.y1), c.x0, c.y0, c.client);
}

void Device::join_presented_frame() {
  pool_->wait();
  if (pool_->ran_out_of_memory()) drawing_ran_out_of_memory_ = true;
  // Tiles a thread drew before the client area was lent, and had nothing left to draw after.
  for (std::vector<unsigned>& tiles : unsent_tiles_) {
    if (client_copy_.client.pixels)
      for (unsigned tile : tiles) copy_tile_to_client(tile);
    tiles.clear();
  }
  lent_frame_drawn_ = true;
}

void Device::wait_for_presented_frame() {
  if (!presenting_) return;
  // Shows the frame unless the window layer already has (or the window is gone).
  window::show_lent_pixels(presented_window_);
  join_presented_frame();
  presented_frame_.reset();
  presenting_ = false;
  presented_window_ = nullptr;
}

// A frame whose drawing ran out of memory fails the Present that finds it: this one when it
// draws the frame itself, else the next, as the workers draw while the caller goes on.
HRESULT Device::Present(const RECT* source, const RECT* /*dest*/, HWND override_window, const void* /*dirty*/) {
  HRESULT result = D3D_OK;
  try {
    result = present(source, override_window);
  } catch (const std::bad_alloc&) {
    drawing_ran_out_of_memory_ = true;
  }
  if (!drawing_ran_out_of_memory_) return result;
  drawing_ran_out_of_memory_ = false;
  return D3DERR_OUTOFVIDEOMEMORY;
}

HRESULT Device::present(const RECT* source, HWND override_window) {
  if (in_scene_) return D3DERR_INVALIDCALL;
  HWND window = override_window ? override_window : settings_.window;
  // Showing the last frame can take a while (a window system copies it out of the client
  // area before it returns), and it has to happen before this frame's tiles go into the
  // area. With helpers to draw meanwhile, this frame starts first and its threads hold back
  // their tiles' copies until the area is lent again; one thread alone would only hold them
  // all back.
  const bool overlap = presenting_ && presented_window_ == window && pool_->threads() > 1;
  if (overlap) {
    join_presented_frame();
  } else {
    wait_for_presented_frame();
  }
  // The window layer stretches whatever it is given to the whole client area, so a
  // destination rectangle has no effect here.
  int x0 = 0, y0 = 0, x1 = target_.width, y1 = target_.height;
  if (source) {
    x0 = std::clamp<int>(source->left, 0, target_.width), x1 = std::clamp<int>(source->right, 0, target_.width);
    y0 = std::clamp<int>(source->top, 0, target_.height), y1 = std::clamp<int>(source->bottom, 0, target_.height);
    if (x0 >= x1 || y0 >= y1) {
      wait_for_presented_frame();
      return D3DERR_INVALIDCALL;
    }
  }
  window::ClientPixels client{};
  if (!overlap) {
    if (!window::lend_client_pixels(window, x1 - x0, y1 - y0, &Device::presented_frame_done, this, &client)) {
      finish_pending_work();
      return show_whole_frame(window, x0, y0, x1, y1);
    }
    lent_frame_drawn_ = false;
  }
  presented_frame_.reset();
  std::swap(frame_, presented_frame_);
  presenting_ = true;
  presented_window_ = window;
  client_copy_ = Copy{client, x0, y0, x1, y1};
  client_lent_.store(!overlap, std::memory_order_relaxed);
  // Every tile is an item, those with nothing recorded too: each copies its own pixels.
  order_tiles(presented_frame_);
  pool_->start(tile_order_.size(), [this](size_t item, unsigned thread) {
    const unsigned tile = tile_order_[item];
    if (!presented_frame_.tiles[tile].empty()) rasterise_tile(presented_frame_, tile, target_, options_, &scratch_[thread]);
    std::vector<unsigned>& unsent = unsent_tiles_[thread];
    if (!client_lent_.load(std::memory_order_acquire)) {
      unsent.push_back(tile);
      return;
    }
    if (!client_copy_.client.pixels) return;
    for (unsigned earlier : unsent) copy_tile_to_client(earlier);
    unsent.clear();
    copy_tile_to_client(tile);
  });
  if (!overlap) return D3D_OK;
  // Shows the last frame, then lends the area for this one.
  const bool lent = window::lend_client_pixels(window, x1 - x0, y1 - y0, &Device::presented_frame_done, this, &client);
  if (lent) {
    client_copy_.client = client;
    lent_frame_drawn_ = false;
  }
  client_lent_.store(true, std::memory_order_release);
  if (lent) return D3D_OK;
  // Not lent (resized meanwhile): the threads copy nothing, and the frame goes over whole.
  wait_for_presented_frame();
  return show_whole_frame(window, x0, y0, x1, y1);
}

HRESULT Device::show_whole_frame(HWND window, int x0, int y0, int x1, int y1) {
  const uint32_t* first = target_.colour + size_t(y0) * target_.colour_stride + x0;
  if (!window::present(window, first, x1 - x0, y1 - y0, ptrdiff_t(target_.colour_stride) * 4))
    return D3DERR_INVALIDCALL;
  return D3D_OK;
}

}  // namespace d3d9
