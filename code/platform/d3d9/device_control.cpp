/*
 * Each function takes the public device interface and uses dynamic_cast to reach the concrete
 * Device, so a null pointer or another implementation's device gives false or 0 rather than a
 * crash. The readers and the path switch first finish the recorded work, since draws are only
 * queued until a flush and the surfaces would otherwise lag behind the calls made. Pixel and depth
 * rows are then copied out one at a time.
 */
#include "platform/d3d9/device_control.h"

#include <algorithm>
#include <new>

#include "platform/d3d9/device.h"

namespace d3d9 {

bool set_worker_count(IDirect3DDevice9* device, unsigned threads) {
  auto* ours = dynamic_cast<Device*>(device);
  if (!ours) return false;
  try {
    ours->set_worker_count(threads);
  } catch (const std::bad_alloc&) {
    return false;  // the device keeps the threads it had
  }
  return true;
}

unsigned worker_count(IDirect3DDevice9* device) {
  auto* ours = dynamic_cast<Device*>(device);
  return ours ? ours->worker_count() : 0;
}

bool set_reference_path(IDirect3DDevice9* device, bool reference) {
  auto* ours = dynamic_cast<Device*>(device);
  if (!ours) return false;
  ours->set_reference_path(reference);
  return true;
}

bool reference_path(IDirect3DDevice9* device) {
  auto* ours = dynamic_cast<Device*>(device);
  return ours && ours->reference_path();
}

bool finish_recorded_work(IDirect3DDevice9* device) {
  auto* ours = dynamic_cast<Device*>(device);
  if (!ours) return false;
  ours->finish_pending_work();
  return true;
}

bool read_back_buffer(IDirect3DDevice9* device, std::vector<uint32_t>* pixels, int* width, int* height) {
  auto* ours = dynamic_cast<Device*>(device);
  if (!ours || !pixels || !width || !height) return false;
  ours->finish_pending_work();
  const RenderTarget& t = ours->render_target();
  *width = t.width, *height = t.height;
  // The output is packed, so row y starts at y * width (row 2 of a 640-wide buffer at 1280), while
  // the source row starts at y * colour_stride.
  pixels->resize(size_t(t.width) * t.height);
  for (int y = 0; y < t.height; ++y)
    std::copy_n(t.colour + size_t(y) * t.colour_stride, t.width, pixels->data() + size_t(y) * t.width);
  return true;
}

bool read_depth_buffer(IDirect3DDevice9* device, std::vector<uint16_t>* depth, int* width, int* height) {
  auto* ours = dynamic_cast<Device*>(device);
  if (!ours || !depth || !width || !height) return false;
  ours->finish_pending_work();
  const RenderTarget& t = ours->render_target();
  // A device created without a depth surface has nothing to copy; the output arguments are left
  // untouched.
  if (!t.depth) return false;
  *width = t.width, *height = t.height;
  depth->resize(size_t(t.width) * t.height);
  for (int y = 0; y < t.height; ++y)
    std::copy_n(t.depth + size_t(y) * t.depth_stride, t.width, depth->data() + size_t(y) * t.width);
  return true;
}

}  // namespace d3d9
