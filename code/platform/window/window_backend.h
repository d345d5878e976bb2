// What the layers below the program need of a window beyond the Win32-style calls: the
// choice of backend, and the client area that the device presents into. The offscreen
// backend keeps each window's client area as a pixel buffer that tests and the
// companion tool read back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/window/win32_types.h"

namespace window {

enum class Backend { kSdl, kOffscreen };

// Chosen once, before the first window is created; kSdl unless a caller asks otherwise.
// Returns false when a window already exists.
bool select_backend(Backend backend);
Backend current_backend();

// The window's client area in pixels; false for a handle that is not a live window.
bool client_size(HWND window, int* width, int* height);

// Shows width x height pixels of 0x00RRGGBB (rows `pitch_bytes` apart, the top byte
// ignored) in the window's client area, stretched when the sizes differ. Never waits for
// the display. False for a handle that is not a live window.
bool present(HWND window, const std::uint32_t* pixels, int width, int height,
             std::ptrdiff_t pitch_bytes);

// An offscreen window's client area as last presented (black before that); null for
// any other handle. Rows are tightly packed.
const std::uint32_t* offscreen_pixels(HWND window, int* width, int* height);

// Every message box shown in this process, in order, whatever the backend.
struct ShownMessageBox {
  std::string text;
  std::string caption;
};
const std::vector<ShownMessageBox>& shown_message_boxes();

// Why the layer's most recent failing call failed ("" when none has): the Win32-style
// calls only return their documented failure values.
const char* last_error();

}  // namespace window
