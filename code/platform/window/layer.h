// Inside the window layer: the backend interface, the records of classes and windows, and
// the helpers the Win32-style calls share. Nothing outside code/platform/window includes
// this; no SDL type appears here, so the generic code never sees which backend runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/window/win32.h"
#include "platform/window/window_backend.h"

namespace window {

// What a backend is asked to make: the client area, never the outer size.
struct NativeWindowSpec {
  HWND handle;
  const char* title;
  bool default_position;  // CW_USEDEFAULT: the backend or window manager places it
  int x;
  int y;
  int client_width;
  int client_height;
  bool visible;
  bool resizable;
};

// One backend, as SDL's video drivers are one struct of entry points each. `native` is
// whatever the backend keeps per window; the generic code only hands it back.
struct BackendOps {
  const char* name;
  // Null, with the reason recorded through set_error, when the window cannot be made.
  void* (*create_window)(const NativeWindowSpec& spec);
  void (*destroy_window)(void* native);
  void (*set_visible)(void* native, bool visible);
  void (*client_size)(void* native, int* width, int* height);
  void (*fill)(void* native, std::uint32_t colour);
  bool (*present)(void* native, const std::uint32_t* pixels, int width, int height,
                  std::ptrdiff_t pitch_bytes);
  // The client area's memory for a writer of width x height 0x00RRGGBB pixels; false when
  // the area has another size or layout. show() puts what was written on the screen.
  bool (*lend)(void* native, int width, int height, ClientPixels* out);
  bool (*show)(void* native);
  // The client area's pixels where the backend keeps them in memory, else null.
  const std::uint32_t* (*pixels)(void* native, int* width, int* height);
  // Appends what happened since the last call, already translated into messages.
  void (*pump)(std::vector<MSG>* messages);
  // False when there is no display to show a box on.
  bool (*show_message_box)(const char* text, const char* caption);
};

extern const BackendOps kSdlBackend;
extern const BackendOps kOffscreenBackend;
const BackendOps& active_backend();

// Records why the current call failed, as the layer's last_error(); returns false so a
// failing path reads `return set_error("...")`.
bool set_error(std::string reason);

struct WindowClass {
  std::string name;
  HINSTANCE instance;
  ATOM atom;
  UINT style;
  WNDPROC procedure;
  HBRUSH background;
};
// Null when no class of that name (or atom) is registered for the instance.
const WindowClass* find_class(LPCSTR name, HINSTANCE instance);
bool class_in_use(const WindowClass& window_class);

struct WindowRecord {
  HWND handle;
  const BackendOps* backend;
  void* native;
  WNDPROC procedure;
  const WindowClass* window_class;
  std::string title;
  DWORD style;
  bool visible;
  bool presented;   // a frame has been shown; the class brush no longer paints
  bool destroying;  // WM_DESTROY is being sent; a second DestroyWindow does nothing
  // A frame being written into the lent client area (lend_client_pixels); null when none.
  LentFrameDone lent_done = nullptr;
  void* lent_context = nullptr;
};
WindowRecord* find_window(HWND handle);
std::vector<HWND> live_windows();
// Shows a lent frame once its writer is done; without `wait`, only when it already is.
void settle_lent_frame(WindowRecord* record, bool wait);
void settle_lent_frames(bool wait);
// WM_PAINT's default: the class brush, until the first frame replaces it.
void paint_default(HWND handle);

// Stock brushes paint their colour as 0x00RRGGBB; false for a brush that paints nothing.
bool brush_colour(HBRUSH brush, std::uint32_t* colour);

// The standard frame at 96 dpi around a client area, per side.
RECT frame_insets(DWORD style, bool menu);

// Nearest-pixel stretch of a whole picture onto a whole target, sampling at pixel centres.
void stretch_pixels(const std::uint32_t* source, int source_width, int source_height,
                    std::ptrdiff_t source_pitch_bytes, std::uint32_t* target, int target_width,
                    int target_height, std::ptrdiff_t target_pitch_bytes);

// The queue's insertion point: stamps the time and appends.
void post_message(MSG message);
void discard_messages_for(HWND handle);

// The keyboard for a message box about to be shown on an X server, from before it is
// made until it is answered: the focus where no window manager gives it, and space as an
// answer. Null, and nothing to stop, where there is no X server to reach.
struct BoxKeyboard;
BoxKeyboard* start_box_keyboard(const char* caption);
void stop_box_keyboard(BoxKeyboard* keyboard);

// SIGINT and SIGTERM become a close request while a window exists.
void watch_termination_signals();
void stop_watching_termination_signals();
bool take_termination_request();

}  // namespace window
