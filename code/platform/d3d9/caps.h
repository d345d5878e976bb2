// What the device reports it can do, once for IDirect3D9 and the device.
#pragma once

#include "platform/d3d9/d3d9.h"

namespace d3d9 {

// Draws larger than this are refused: a draw is set up whole before any of it is
// rasterised, so this bounds what one call can make the device hold (a few hundred bytes
// per triangle, up to seven triangles per clipped one).
constexpr DWORD kMaxPrimitiveCount = 0x0003FFFF;
constexpr DWORD kMaxStreamStride = 508;

void describe_caps(D3DCAPS9* caps);

}  // namespace d3d9
