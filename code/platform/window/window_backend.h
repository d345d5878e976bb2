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

// Lends the client area's memory to a writer that fills it with width x height pixels of
// 0x00RRGGBB after this returns (the device's workers, a tile each), so the picture is
// copied once, by the threads that drew it. False when the area is not that size or not
// kept in that layout: use present(). Until the frame is shown, every call that reads,
// paints or replaces the area first calls done(context, true), which returns once the
// writer has finished, and shows the frame; done(context, false) only asks whether it has
// (the message queue shows a finished frame without waiting).
struct ClientPixels {
  std::uint32_t* pixels;
  int width;
  int height;
  std::ptrdiff_t pitch_bytes;
};
using LentFrameDone = bool (*)(void* context, bool wait);
bool lend_client_pixels(HWND window, int width, int height, LentFrameDone done, void* context, ClientPixels* out);
// Waits for the lent frame's writer and shows the frame; false when nothing is lent.
bool show_lent_pixels(HWND window);

// An offscreen window's client area as last presented (black before that); null for
// any other handle. Rows are tightly packed.
const std::uint32_t* offscreen_pixels(HWND window, int* width, int* height);
// Called with an offscreen window's client area each time a lent frame is shown there, for
// tests that look at every frame as shown. An observer may take its time, as a window
// system reading the area would. Null: none.
using ShowObserver = void (*)(const std::uint32_t* pixels, int width, int height);
void set_offscreen_show_observer(ShowObserver observer);

// Every message box shown in this process, in order, whatever the backend.
struct ShownMessageBox {
  std::string text;
  std::string caption;
};
const std::vector<ShownMessageBox>& shown_message_boxes();
// Whether a box that cannot be shown is written to standard error (on by default); a
// caller that summarises the recorded boxes itself turns it off.
void set_message_box_echo(bool echo);

// SIGINT or SIGTERM, whichever the most recent close request the queue made of a signal
// came from (SIGTERM when both were pending); 0 before any. A caller that stops on the
// request can end the way the signal asked.
int taken_termination_signal();

// Why the layer's most recent failing call failed ("" when none has): the Win32-style
// calls only return their documented failure values.
const char* last_error();

}  // namespace window
