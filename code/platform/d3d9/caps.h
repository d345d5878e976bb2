// What the device reports it can do, once for IDirect3D9 and the device.
#pragma once

#include "platform/d3d9/d3d9.h"

namespace d3d9 {

// Draws larger than this are refused: it bounds what one call can make the device allocate.
constexpr DWORD kMaxPrimitiveCount = 0x00FFFFFF;
constexpr DWORD kMaxStreamStride = 508;

void describe_caps(D3DCAPS9* caps);

}  // namespace d3d9
