// IDirect3D9: one adapter with a 32-bit desktop, and windowed devices on it.
#include <new>

#include "platform/d3d9/caps.h"
#include "platform/d3d9/device.h"
#include "platform/d3d9/ref_counted.h"
#include "platform/window/window_backend.h"

namespace d3d9 {
namespace {

// The desktop mode reported when the window layer has no display to ask.
constexpr UINT kDesktopWidth = 1024, kDesktopHeight = 768, kDesktopRefresh = 60;

// Stateless apart from its reference count: adapter queries answer with fixed values, and
// CreateDevice turns the caller's parameters into DeviceSettings.
class Direct3D final : public RefCounted<IDirect3D9> {
 public:
  UINT GetAdapterCount() override { return 1; }

  HRESULT GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE* mode) override {
    if (adapter != D3DADAPTER_DEFAULT || !mode) return D3DERR_INVALIDCALL;
    *mode = D3DDISPLAYMODE{kDesktopWidth, kDesktopHeight, kDesktopRefresh, D3DFMT_X8R8G8B8};
    return D3D_OK;
  }

  HRESULT GetDeviceCaps(UINT adapter, D3DDEVTYPE type, D3DCAPS9* caps) override {
    // The range test accepts the device types numbered from HAL to NULLREF; all of them get the
    // same caps and the same device.
    if (adapter != D3DADAPTER_DEFAULT || !caps || type < D3DDEVTYPE_HAL || type > D3DDEVTYPE_NULLREF)
      return D3DERR_INVALIDCALL;
    describe_caps(caps);
    // Set after describe_caps so that the caller's type is the one reported.
    caps->DeviceType = type;
    return D3D_OK;
  }

  HRESULT CreateDevice(UINT adapter, D3DDEVTYPE type, HWND focus, DWORD /*behaviour*/,
                       D3DPRESENT_PARAMETERS* params, IDirect3DDevice9** out) override {
    // Once out is known to be valid it is cleared, so every later failure leaves the caller with a
    // null device.
    if (!out) return D3DERR_INVALIDCALL;
    *out = nullptr;
    if (adapter != D3DADAPTER_DEFAULT || !params || type < D3DDEVTYPE_HAL || type > D3DDEVTYPE_NULLREF)
      return D3DERR_INVALIDCALL;
    // Full-screen modes need a display this device does not own.
    if (!params->Windowed) return D3DERR_NOTAVAILABLE;
    HWND window = params->hDeviceWindow ? params->hDeviceWindow : focus;
    int client_width = 0, client_height = 0;
    // The client size is needed even when explicit dimensions are given, because this call is also
    // the check that the window is usable.
    if (!window || !window::client_size(window, &client_width, &client_height)) return D3DERR_INVALIDCALL;
    DeviceSettings settings;
    settings.window = window;
    // A zero dimension takes the client area's, each on its own: width 0 and height 480 in an
    // 800x600 client make 800x480. A minimised or empty client can still yield zero, which the
    // next check refuses.
    settings.width = params->BackBufferWidth ? params->BackBufferWidth : UINT(client_width);
    settings.height = params->BackBufferHeight ? params->BackBufferHeight : UINT(client_height);
    if (settings.width == 0 || settings.height == 0 || settings.width > kMaxTextureSize ||
        settings.height > kMaxTextureSize)
      return D3DERR_INVALIDCALL;
    D3DFORMAT format = params->BackBufferFormat == D3DFMT_UNKNOWN ? D3DFMT_X8R8G8B8 : params->BackBufferFormat;
    if (format != D3DFMT_X8R8G8B8 && format != D3DFMT_A8R8G8B8) return D3DERR_NOTAVAILABLE;
    settings.format = format;
    settings.depth = params->EnableAutoDepthStencil != 0;
    // The depth format matters only when automatic depth is requested; the depth surface is
    // 16-bit, so only the D16 formats pass.
    if (settings.depth && params->AutoDepthStencilFormat != D3DFMT_D16 &&
        params->AutoDepthStencilFormat != D3DFMT_D16_LOCKABLE)
      return D3DERR_NOTAVAILABLE;
    if (params->MultiSampleType != D3DMULTISAMPLE_NONE) return D3DERR_NOTAVAILABLE;
    // The documented write-back: what the device actually made.
    params->BackBufferWidth = settings.width;
    params->BackBufferHeight = settings.height;
    params->BackBufferFormat = format;
    if (params->BackBufferCount == 0) params->BackBufferCount = 1;
    Device* device = nullptr;
    try {
      device = new Device(this, settings);
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    // The constructor reports failed surfaces through ready() rather than by throwing. The device
    // is reference counted with a private destructor, so it is given up with Release, not delete.
    if (!device->ready()) {
      device->Release();
      return E_OUTOFMEMORY;
    }
    *out = device;
    return D3D_OK;
  }
};

}  // namespace
}  // namespace d3d9

IDirect3D9* Direct3DCreate9(UINT sdk_version) {
  if (sdk_version != D3D_SDK_VERSION) return nullptr;
  // The nothrow form makes exhausted memory a null return, the way this entry point reports every
  // failure.
  return new (std::nothrow) d3d9::Direct3D();
}
