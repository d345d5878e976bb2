/*
 * Creates a Direct3D 9 device on a 64 by 64 offscreen window. open() selects the offscreen backend
 * before its first window call, then makes the class, the window, the Direct3D object and the
 * device in turn. A failed step sets error and returns false, and the destructor gives back
 * whatever was already made.
 */
#include "offscreen_device.h"

#include "platform/window/window_backend.h"

namespace tool {
namespace {
char kClassName[] = "glimmerbox_tool_device";
}  // namespace

bool OffscreenDevice::open(std::string& error) {
  window::select_backend(window::Backend::kOffscreen);
  WNDCLASSEXA c{};
  c.cbSize = sizeof c;
  c.lpfnWndProc = DefWindowProcA;
  c.lpszClassName = kClassName;
  if (!(registered = RegisterClassExA(&c) != 0)) return (error = "cannot register a window class", false);
  window = CreateWindowExA(0, kClassName, kClassName, 0, 0, 0, 64, 64, nullptr, nullptr, nullptr, nullptr);
  if (!window) return (error = "cannot open an offscreen window", false);
  d3d = Direct3DCreate9(D3D_SDK_VERSION);
  if (!d3d) return (error = "cannot create the Direct3D object", false);
  D3DDISPLAYMODE mode{};
  d3d->GetAdapterDisplayMode(D3DADAPTER_DEFAULT, &mode);
  D3DPRESENT_PARAMETERS pp{};
  pp.BackBufferFormat = mode.Format;
  pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
  pp.Windowed = TRUE;
  pp.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
  HRESULT hr = d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, window, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp,
                                 &device);
  if (hr != D3D_OK || !device) return (error = "cannot create the device", false);
  return true;
}

// Runs in reverse order of creation, since the device was made on the window and the window uses
// the class. The tests skip whatever open() did not reach.
OffscreenDevice::~OffscreenDevice() {
  if (device) device->Release();
  if (d3d) d3d->Release();
  if (window) DestroyWindow(window);
  if (registered) UnregisterClassA(kClassName, nullptr);
}

}  // namespace tool
