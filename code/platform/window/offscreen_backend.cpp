// Windows without a display: each is a client-sized buffer of 0x00RRGGBB pixels that
// present() stretches into and tests read back. It never has input, and a message box
// has nowhere to appear, so the caller's stderr line stands in for it.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/window/layer.h"
#include "platform/window/window_backend.h"

namespace window {
namespace {

struct OffscreenWindow {
  int width;
  int height;
  std::vector<std::uint32_t> pixels;
};

void* create_window(const NativeWindowSpec& spec) {
  const auto count = static_cast<std::size_t>(spec.client_width) * static_cast<std::size_t>(spec.client_height);
  return new OffscreenWindow{spec.client_width, spec.client_height, std::vector<std::uint32_t>(count, 0)};
}

void destroy_window(void* native) { delete static_cast<OffscreenWindow*>(native); }

void set_visible(void*, bool) {}

void client_size(void* native, int* width, int* height) {
  const auto* window = static_cast<const OffscreenWindow*>(native);
  *width = window->width;
  *height = window->height;
}

void fill(void* native, std::uint32_t colour) {
  auto* window = static_cast<OffscreenWindow*>(native);
  std::fill(window->pixels.begin(), window->pixels.end(), colour);
}

bool present(void* native, const std::uint32_t* pixels, int width, int height, std::ptrdiff_t pitch_bytes) {
  auto* window = static_cast<OffscreenWindow*>(native);
  const std::ptrdiff_t pitch = static_cast<std::ptrdiff_t>(window->width) * static_cast<std::ptrdiff_t>(sizeof(std::uint32_t));
  // A window shows no alpha: the top byte reads back as 0, as a display would show it.
  // Equal sizes, the common case, mask while copying: one pass over the pixels.
  if (width == window->width && height == window->height) {
    const auto* from = reinterpret_cast<const unsigned char*>(pixels);
    for (int y = 0; y < height; ++y) {
      const auto* row = reinterpret_cast<const std::uint32_t*>(from + y * pitch_bytes);
      std::uint32_t* to = window->pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
      for (int x = 0; x < width; ++x) to[x] = row[x] & 0x00FFFFFFu;
    }
    return true;
  }
  stretch_pixels(pixels, width, height, pitch_bytes, window->pixels.data(), window->width, window->height, pitch);
  for (std::uint32_t& pixel : window->pixels) pixel &= 0x00FFFFFFu;
  return true;
}

bool lend(void* native, int width, int height, ClientPixels* out) {
  auto* window = static_cast<OffscreenWindow*>(native);
  if (width != window->width || height != window->height) return false;
  *out = ClientPixels{window->pixels.data(), width, height,
                      static_cast<std::ptrdiff_t>(width) * static_cast<std::ptrdiff_t>(sizeof(std::uint32_t))};
  return true;
}

ShowObserver show_observer = nullptr;

bool show(void* native) {
  const auto* window = static_cast<const OffscreenWindow*>(native);
  if (show_observer != nullptr) show_observer(window->pixels.data(), window->width, window->height);
  return true;
}

const std::uint32_t* pixels(void* native, int* width, int* height) {
  const auto* window = static_cast<const OffscreenWindow*>(native);
  if (width != nullptr) *width = window->width;
  if (height != nullptr) *height = window->height;
  return window->pixels.data();
}

void pump(std::vector<MSG>*) {}

bool show_message_box(const char*, const char*) { return false; }

}  // namespace

void set_offscreen_show_observer(ShowObserver observer) { show_observer = observer; }

const BackendOps kOffscreenBackend{"offscreen", create_window, destroy_window, set_visible, client_size, fill,
                                   present,     lend,          show,           pixels,        pump,           show_message_box};

}  // namespace window
