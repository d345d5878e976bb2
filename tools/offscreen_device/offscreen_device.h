// A window on the offscreen backend and a device on it, made in the order the program
// makes them (window class, window, Direct3DCreate9, CreateDevice) and released in reverse.
// For code that needs a device but not the program's start-up.
#pragma once

#include <string>

#include "platform/d3d9/d3d9.h"
#include "platform/window/win32.h"

namespace offscreen {

// The window class open_device registers, for callers that open more windows beside it.
inline constexpr char kWindowClass[] = "glimmer_offscreen_device";

struct DeviceOptions {
  // The window's size; the back buffer takes its client area. With client_size, the size
  // of that area instead, the window made around it for its style.
  int width = 64;
  int height = 64;
  bool client_size = false;
  DWORD style = WS_POPUP | WS_VISIBLE;
  D3DFORMAT format = D3DFMT_X8R8G8B8;
  bool depth = false;  // a D16 depth buffer
  DWORD behaviour = D3DCREATE_SOFTWARE_VERTEXPROCESSING;
  DWORD interval = D3DPRESENT_INTERVAL_DEFAULT;
};

// What open_device made; a caller may release or replace any of it before close_device.
struct DeviceHandles {
  HWND window = nullptr;
  IDirect3D9* d3d = nullptr;
  IDirect3DDevice9* device = nullptr;
  int width = 0, height = 0;  // the back buffer's size as CreateDevice settled it
};

// The references left on each object after its Release (0 when nothing else holds it),
// for callers that check for leaks.
struct Remaining {
  ULONG device = 0;
  ULONG d3d = 0;
};

// False, with what failed in `error`, when a step fails; what was made is then released.
bool open_device(const DeviceOptions& options, DeviceHandles* out, std::string* error);
// Releases what is not null, device first, and destroys the window; clears the handles.
Remaining close_device(DeviceHandles* handles);

// The same, closed when it goes out of scope.
class Device {
 public:
  Device() = default;
  ~Device() { close(); }
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  bool open(const DeviceOptions& options, std::string* error) { return open_device(options, &handles_, error); }
  Remaining close() { return close_device(&handles_); }

  HWND window() const { return handles_.window; }
  IDirect3D9* d3d() const { return handles_.d3d; }
  IDirect3DDevice9* device() const { return handles_.device; }
  int width() const { return handles_.width; }
  int height() const { return handles_.height; }

 private:
  DeviceHandles handles_;
};

}  // namespace offscreen
