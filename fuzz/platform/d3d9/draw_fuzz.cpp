// One device on a small offscreen window. Each input sets render, stage and sampler states
// from its first bytes, then draws the rest as pre-transformed or transformed vertices
// (floats taken as they come) in a list, strip or fan, on the fixed-function path, and
// flushes. Nothing may crash, hang or read outside a buffer.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "offscreen_device/offscreen_device.h"
#include "platform/d3d9/d3d9.h"
#include "platform/d3d9/device_control.h"

namespace {

struct Device {
  IDirect3DDevice9* device = nullptr;
  IDirect3DTexture9* texture = nullptr;
  IDirect3DCubeTexture9* cube = nullptr;
  offscreen::DeviceHandles screen;
  Device() {
    offscreen::DeviceOptions options;
    options.width = 70, options.height = 50;
    options.depth = true;
    options.behaviour = 0;
    if (!offscreen::open_device(options, &screen, nullptr)) return;
    device = screen.device;
    d3d9::set_worker_count(device, 0);
    device->CreateTexture(8, 4, 0, 0, D3DFMT_DXT1, D3DPOOL_MANAGED, &texture, nullptr);
    device->CreateCubeTexture(4, 0, 0, D3DFMT_R5G6B5, D3DPOOL_MANAGED, &cube, nullptr);
  }
};

template <class T>
T take(const uint8_t*& p, const uint8_t* end) {
  T v{};
  if (size_t(end - p) >= sizeof v) std::memcpy(&v, p, sizeof v), p += sizeof v;
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Device d;
  if (!d.device) return 0;
  IDirect3DDevice9* dev = d.device;
  const uint8_t* p = data;
  const uint8_t* end = data + size;
  const uint8_t choice = take<uint8_t>(p, end);
  // States from small tables of their meaningful values, plus a raw value now and then.
  const D3DRENDERSTATETYPE states[] = {D3DRS_ZENABLE, D3DRS_ZFUNC, D3DRS_CULLMODE, D3DRS_ALPHABLENDENABLE,
                                       D3DRS_SRCBLEND, D3DRS_DESTBLEND, D3DRS_BLENDOP, D3DRS_ALPHATESTENABLE,
                                       D3DRS_ALPHAFUNC, D3DRS_ALPHAREF, D3DRS_SHADEMODE, D3DRS_LIGHTING,
                                       D3DRS_COLORWRITEENABLE, D3DRS_SEPARATEALPHABLENDENABLE, D3DRS_SPECULARENABLE};
  for (D3DRENDERSTATETYPE s : states) dev->SetRenderState(s, take<uint8_t>(p, end) % 17);
  for (DWORD t : {D3DTSS_COLOROP, D3DTSS_ALPHAOP}) dev->SetTextureStageState(0, D3DTEXTURESTAGESTATETYPE(t), take<uint8_t>(p, end) % 28);
  for (DWORD t : {D3DTSS_COLORARG1, D3DTSS_COLORARG2, D3DTSS_ALPHAARG1, D3DTSS_TEXCOORDINDEX})
    dev->SetTextureStageState(0, D3DTEXTURESTAGESTATETYPE(t), take<uint8_t>(p, end));
  for (DWORD t : {D3DSAMP_ADDRESSU, D3DSAMP_ADDRESSV, D3DSAMP_MAGFILTER, D3DSAMP_MINFILTER, D3DSAMP_MIPFILTER,
                  D3DSAMP_MAXMIPLEVEL})
    dev->SetSamplerState(0, D3DSAMPLERSTATETYPE(t), take<uint8_t>(p, end) % 7);
  dev->SetSamplerState(0, D3DSAMP_MIPMAPLODBIAS, take<DWORD>(p, end));
  dev->SetTexture(0, (choice & 1) ? static_cast<IDirect3DBaseTexture9*>(d.cube) : d.texture);
  D3DVIEWPORT9 vp{take<uint8_t>(p, end) % 70u, take<uint8_t>(p, end) % 50u, 0, 0, 0, 1};
  vp.Width = 1 + take<uint8_t>(p, end) % (70 - vp.X);
  vp.Height = 1 + take<uint8_t>(p, end) % (50 - vp.Y);
  dev->SetViewport(&vp);
  D3DMATRIX m;
  std::memset(&m, 0, sizeof m);
  for (int i = 0; i < 4; ++i) m.m[i][i] = 1;
  if (choice & 2) {
    for (auto& row : m.m)
      for (float& v : row) v = take<float>(p, end);
  }
  dev->SetTransform(D3DTS_PROJECTION, &m);

  // The rest: vertices of 7 floats (position 4, colour bits 1, texture 2).
  const bool transformed = choice & 4;
  const DWORD fvf = (transformed ? D3DFVF_XYZW : D3DFVF_XYZRHW) | D3DFVF_DIFFUSE | D3DFVF_TEX1;
  std::vector<uint8_t> vertices(p, end);
  const UINT stride = 28;
  const UINT count = UINT(vertices.size() / stride);
  const D3DPRIMITIVETYPE type = (choice >> 3) % 3 == 0 ? D3DPT_TRIANGLELIST
                                : (choice >> 3) % 3 == 1 ? D3DPT_TRIANGLESTRIP
                                                          : D3DPT_TRIANGLEFAN;
  UINT primitives = type == D3DPT_TRIANGLELIST ? count / 3 : (count >= 3 ? count - 2 : 0);
  dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF102030, 1.0f, 0);
  dev->SetFVF(fvf);
  dev->BeginScene();
  if (primitives) dev->DrawPrimitiveUP(type, primitives, vertices.data(), stride);
  dev->EndScene();
  d3d9::set_reference_path(dev, (choice & 0x80) != 0);
  d3d9::finish_recorded_work(dev);
  d3d9::set_reference_path(dev, false);
  return 0;
}
