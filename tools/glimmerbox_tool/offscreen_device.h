// A device on a small offscreen window, for the commands that load pictures or compile
// for the device's profiles without running the program. Released in reverse order.
#pragma once

#include <string>

#include "platform/d3d9/d3d9.h"
#include "platform/window/win32.h"

namespace tool {

struct OffscreenDevice {
  HWND window = nullptr;
  IDirect3D9* d3d = nullptr;
  IDirect3DDevice9* device = nullptr;
  bool registered = false;

  // False, with the reason, when the window or the device cannot be had.
  bool open(std::string& error);
  ~OffscreenDevice();
};

}  // namespace tool
