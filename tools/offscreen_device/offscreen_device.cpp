/*
 * Opens a Direct3D 9 device on a window of the offscreen backend and takes it down again.
 * open_device closes whatever the handles already hold, so they must be default or live, then
 * fills them step by step. A failure at any step passes through one lambda that closes what exists
 * so far and leaves the handles null.
 */
#include "offscreen_device/offscreen_device.h"

#include "platform/window/window_backend.h"

namespace offscreen {
namespace {

LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
  return DefWindowProcA(window, message, w, l);
}

// One class for every device of the process, registered on first use.
bool register_class() {
  // The static keeps the first result: a second registration of the same name would fail, and a
  // failed first one is not retried.
  static const bool registered = [] {
    WNDCLASSEXA record{};
    record.cbSize = sizeof(record);
    record.lpfnWndProc = procedure;
    record.hInstance = GetModuleHandleA(nullptr);
    record.lpszClassName = kWindowClass;
    return RegisterClassExA(&record) != 0;
  }();
  return registered;
}

}  // namespace

bool open_device(const DeviceOptions& options, DeviceHandles* out, std::string* error) {
  close_device(out);
  auto fail = [&](const std::string& what) {
    close_device(out);
    if (error) *error = what;
    return false;
  };
  if (!window::select_backend(window::Backend::kOffscreen))
    return fail(std::string("cannot select the offscreen window backend: ") + window::last_error());
  if (!register_class()) return fail("cannot register the offscreen window class");
  RECT frame{0, 0, options.width, options.height};
  // The frame grows outwards, so left and top can turn negative: with a 3-pixel border, a 64-wide
  // area becomes -3..67, a window 70 wide.
  if (options.client_size) AdjustWindowRect(&frame, options.style, FALSE);
  out->window = CreateWindowExA(0, kWindowClass, "offscreen", options.style, 0, 0, frame.right - frame.left,
                                frame.bottom - frame.top, nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
  if (!out->window) return fail(std::string("cannot open an offscreen window: ") + window::last_error());
  out->d3d = Direct3DCreate9(D3D_SDK_VERSION);
  if (!out->d3d) return fail("Direct3DCreate9 failed");
  // The back buffer size stays zero, so CreateDevice takes the client area and writes the size
  // back here.
  D3DPRESENT_PARAMETERS params{};
  params.BackBufferFormat = options.format;
  params.SwapEffect = D3DSWAPEFFECT_DISCARD;
  params.Windowed = TRUE;
  params.EnableAutoDepthStencil = options.depth;
  params.AutoDepthStencilFormat = D3DFMT_D16;
  params.PresentationInterval = options.interval;
  HRESULT hr = out->d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, out->window, options.behaviour, &params,
                                      &out->device);
  if (FAILED(hr) || !out->device) return fail("CreateDevice failed");
  out->width = int(params.BackBufferWidth), out->height = int(params.BackBufferHeight);
  return true;
}

Remaining close_device(DeviceHandles* handles) {
  Remaining left;
  // The device holds a reference to its IDirect3D9, so releasing it first lets the second count
  // reach 0.
  if (handles->device) left.device = handles->device->Release();
  if (handles->d3d) left.d3d = handles->d3d->Release();
  if (handles->window) DestroyWindow(handles->window);
  *handles = DeviceHandles{};
  return left;
}

}  // namespace offscreen
