// The windows of the process: handles, their records, creation and destruction, and the
// client area the device presents into. A handle is a number never reused, so a stale
// handle is recognised as dead rather than aliasing a newer window.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "platform/window/layer.h"

namespace window {
namespace {

// Larger client areas are refused: a window bigger than any display is a caller's slip,
// and the offscreen backend would have to allocate it.
constexpr LONG kMaxClientSide = 16384;
// What an outer size of CW_USEDEFAULT becomes.
constexpr int kDefaultOuterWidth = 640;
constexpr int kDefaultOuterHeight = 480;

// Never destroyed: windows live until the process ends (the program never destroys its
// own), and their backend state must stay reachable rather than vanish before exit.
std::map<HWND, std::unique_ptr<WindowRecord>>& table() {
  static auto* windows = new std::map<HWND, std::unique_ptr<WindowRecord>>;
  return *windows;
}
std::uintptr_t next_handle = 0x10010;

void paint_background(const WindowRecord& record) {
  std::uint32_t colour = 0;
  if (brush_colour(record.window_class->background, &colour)) record.backend->fill(record.native, colour);
}

}  // namespace

WindowRecord* find_window(HWND handle) {
  auto it = table().find(handle);
  return it == table().end() ? nullptr : it->second.get();
}

std::vector<HWND> live_windows() {
  std::vector<HWND> handles;
  for (const auto& [handle, record] : table()) {
    if (!record->destroying) handles.push_back(handle);
  }
  return handles;
}

bool class_in_use(const WindowClass& window_class) {
  for (const auto& [handle, record] : table()) {
    if (record->window_class == &window_class) return true;
  }
  return false;
}

bool client_size(HWND handle, int* width, int* height) {
  WindowRecord* record = find_window(handle);
  if (record == nullptr) return set_error("client_size: not a live window");
  record->backend->client_size(record->native, width, height);
  return true;
}

void settle_lent_frame(WindowRecord* record, bool wait) {
  if (record->lent_done == nullptr || !record->lent_done(record->lent_context, wait)) return;
  record->lent_done = nullptr;
  record->lent_context = nullptr;
  if (!record->backend->show(record->native)) {
    // The frame was handed over long ago: nobody is left to return the failure to.
    std::fprintf(stderr, "present: %s\n", last_error());
    return;
  }
  record->presented = true;
}

void settle_lent_frames(bool wait) {
  for (auto& [handle, record] : table()) settle_lent_frame(record.get(), wait);
}

bool lend_client_pixels(HWND handle, int width, int height, LentFrameDone done, void* context, ClientPixels* out) {
  WindowRecord* record = find_window(handle);
  if (record == nullptr || done == nullptr || out == nullptr) return false;
  settle_lent_frame(record, true);
  if (!record->backend->lend(record->native, width, height, out)) return false;
  record->lent_done = done;
  record->lent_context = context;
  return true;
}

bool show_lent_pixels(HWND handle) {
  WindowRecord* record = find_window(handle);
  if (record == nullptr || record->lent_done == nullptr) return false;
  settle_lent_frame(record, true);
  return true;
}

bool present(HWND handle, const std::uint32_t* pixels, int width, int height, std::ptrdiff_t pitch_bytes) {
  WindowRecord* record = find_window(handle);
  if (record == nullptr) return set_error("present: not a live window");
  settle_lent_frame(record, true);
  if (pixels == nullptr || width <= 0 || height <= 0 ||
      pitch_bytes < static_cast<std::ptrdiff_t>(width) * static_cast<std::ptrdiff_t>(sizeof(std::uint32_t))) {
    return set_error("present: no picture, or a pitch shorter than a row");
  }
  if (!record->backend->present(record->native, pixels, width, height, pitch_bytes)) return false;
  record->presented = true;
  return true;
}

const std::uint32_t* offscreen_pixels(HWND handle, int* width, int* height) {
  WindowRecord* record = find_window(handle);
  if (record == nullptr) return nullptr;
  settle_lent_frame(record, true);
  return record->backend->pixels(record->native, width, height);
}

void paint_default(HWND handle) {
  WindowRecord* record = find_window(handle);
  if (record == nullptr) return;
  settle_lent_frame(record, true);
  if (!record->presented) paint_background(*record);
}

}  // namespace window

HWND WINAPI CreateWindowExA(DWORD dwExStyle, LPCSTR lpClassName, LPCSTR lpWindowName, DWORD dwStyle, int X,
                            int Y, int nWidth, int nHeight, HWND hWndParent, HMENU hMenu, HINSTANCE hInstance,
                            LPVOID lpParam) {
  using namespace window;
  (void)dwExStyle;
  (void)lpParam;
  const WindowClass* window_class = find_class(lpClassName, hInstance);
  if (window_class == nullptr) return set_error("CreateWindowExA: the class is not registered"), nullptr;
  if ((dwStyle & WS_CHILD) || hWndParent != nullptr) {
    return set_error("CreateWindowExA: child windows are not supported"), nullptr;
  }
  if (nWidth == CW_USEDEFAULT) {
    nWidth = kDefaultOuterWidth;
    nHeight = kDefaultOuterHeight;
  }
  const RECT insets = frame_insets(dwStyle, hMenu != nullptr);
  // An outer size smaller than its frame leaves a client area of one pixel, not of none:
  // a window always has something to present into.
  const LONG client_width = std::max<LONG>(1, static_cast<LONG>(nWidth) - insets.left - insets.right);
  const LONG client_height = std::max<LONG>(1, static_cast<LONG>(nHeight) - insets.top - insets.bottom);
  if (client_width > kMaxClientSide || client_height > kMaxClientSide) {
    return set_error("CreateWindowExA: the client area is larger than 16384 pixels on a side"), nullptr;
  }

  const BackendOps& backend = active_backend();
  const HWND handle = reinterpret_cast<HWND>(next_handle);
  const char* title = lpWindowName != nullptr ? lpWindowName : "";
  const NativeWindowSpec spec{handle,
                              title,
                              X == CW_USEDEFAULT,
                              X == CW_USEDEFAULT ? 0 : X,
                              X == CW_USEDEFAULT ? 0 : Y,
                              static_cast<int>(client_width),
                              static_cast<int>(client_height),
                              (dwStyle & WS_VISIBLE) != 0,
                              (dwStyle & WS_THICKFRAME) != 0};
  // Watching starts before the window appears, so a signal sent as soon as it can be seen
  // already closes it; one that came while creation failed gets its default action.
  const bool first_window = live_windows().empty();
  if (first_window) watch_termination_signals();
  void* native = backend.create_window(spec);
  if (native == nullptr) {
    if (first_window) stop_watching_termination_signals();
    return nullptr;
  }
  next_handle += 2;

  auto record = std::make_unique<WindowRecord>(WindowRecord{handle, &backend, native, window_class->procedure,
                                                            window_class, title, dwStyle,
                                                            (dwStyle & WS_VISIBLE) != 0, false, false});
  paint_background(*record);
  table().emplace(handle, std::move(record));
  return handle;
}

BOOL WINAPI DestroyWindow(HWND hWnd) {
  using namespace window;
  WindowRecord* record = find_window(hWnd);
  if (record == nullptr) return set_error("DestroyWindow: not a live window"), FALSE;
  if (record->destroying) return TRUE;
  record->destroying = true;
  // Sent, not posted: the procedure sees WM_DESTROY while the window still exists.
  record->procedure(hWnd, WM_DESTROY, 0, 0);
  record = find_window(hWnd);
  settle_lent_frame(record, true);
  record->backend->destroy_window(record->native);
  table().erase(hWnd);
  discard_messages_for(hWnd);
  if (live_windows().empty()) stop_watching_termination_signals();
  return TRUE;
}

BOOL WINAPI IsWindow(HWND hWnd) { return window::find_window(hWnd) != nullptr ? TRUE : FALSE; }

BOOL WINAPI ShowWindow(HWND hWnd, int nCmdShow) {
  window::WindowRecord* record = window::find_window(hWnd);
  if (record == nullptr) return FALSE;
  const BOOL was_visible = record->visible ? TRUE : FALSE;
  const bool visible = nCmdShow != SW_HIDE;
  if (visible != record->visible) {
    record->backend->set_visible(record->native, visible);
    record->visible = visible;
  }
  return was_visible;
}

BOOL WINAPI UpdateWindow(HWND hWnd) {
  window::WindowRecord* record = window::find_window(hWnd);
  if (record == nullptr) return FALSE;
  // Nothing is ever invalidated but the fresh window, so painting it once is the update.
  if (!record->presented) record->procedure(hWnd, WM_PAINT, 0, 0);
  return TRUE;
}

BOOL WINAPI GetClientRect(HWND hWnd, RECT* lpRect) {
  int width = 0;
  int height = 0;
  if (lpRect == nullptr || !window::client_size(hWnd, &width, &height)) return FALSE;
  *lpRect = RECT{0, 0, width, height};
  return TRUE;
}

int WINAPI GetWindowTextA(HWND hWnd, LPSTR lpString, int nMaxCount) {
  window::WindowRecord* record = window::find_window(hWnd);
  if (record == nullptr || lpString == nullptr || nMaxCount <= 0) return 0;
  const std::size_t count = std::min(record->title.size(), static_cast<std::size_t>(nMaxCount - 1));
  std::memcpy(lpString, record->title.data(), count);
  lpString[count] = '\0';
  return static_cast<int>(count);
}
