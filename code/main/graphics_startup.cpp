/*
 * Brings Direct3D up in a fixed order, since each step needs the one before it: the object, the
 * display mode, the device, its render states, the textures. The results land in shared globals,
 * which teardown releases from the textures back to the object. Failing to get the object or the
 * device ends the sequence at once, while a failed texture is reported and start-up carries on.
 * my_hWnd must hold the window before the device is made.
 */
#include "main/graphics.h"

#include <cstdio>
#include <cstring>

#include "main/application.h"
#include "platform/d3dx/texture_loaders.h"
#include "platform/window/win32.h"

namespace {

// The box names no file, so the line on standard error says which and why.
void report_load(const char* file, HRESULT result) {
  if (result == 0) return;
  std::fprintf(stderr, "%s cannot be loaded: %s\n", file, d3dx::last_load_error());
  // Flushed first because the message box blocks until it is dismissed.
  std::fflush(stderr);
  MessageBoxA(nullptr, "Error Loading Texture", "Error", MB_OK);
}

void give_up(const char* what, HRESULT result) {
  std::fprintf(stderr, "glimmerbox: %s failed (0x%08X); nothing can be drawn\n", what,
               static_cast<unsigned>(result));
  // Only queues WM_QUIT: init_graphics returns normally, the message loop ends on that message,
  // and cleanup still runs.
  PostQuitMessage(E_FAIL);
}

}  // namespace

void init_graphics() {
  my_D3D = Direct3DCreate9(D3D_SDK_VERSION);
  if (my_D3D == nullptr) return give_up("Direct3DCreate9", E_FAIL);

  D3DDISPLAYMODE d3ddm;
  std::memset(&d3ddm, 0, sizeof d3ddm);
  my_D3D->GetAdapterDisplayMode(D3DADAPTER_DEFAULT, &d3ddm);

  D3DPRESENT_PARAMETERS d3dpp;
  std::memset(&d3dpp, 0, sizeof d3dpp);
  // In windowed mode a zero size means the window's client area, and the null hDeviceWindow below
  // means the focus window, my_hWnd.
  d3dpp.BackBufferWidth = 0;
  d3dpp.BackBufferHeight = 0;
  d3dpp.BackBufferFormat = d3ddm.Format;
  d3dpp.BackBufferCount = 0;
  d3dpp.MultiSampleType = D3DMULTISAMPLE_NONE;
  d3dpp.MultiSampleQuality = 0;
  d3dpp.SwapEffect = D3DSWAPEFFECT_DISCARD;
  d3dpp.hDeviceWindow = nullptr;
  d3dpp.Windowed = TRUE;
  d3dpp.EnableAutoDepthStencil = TRUE;
  d3dpp.AutoDepthStencilFormat = D3DFMT_D16;
  d3dpp.Flags = 0;
  d3dpp.FullScreen_RefreshRateInHz = 0;
  d3dpp.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;

  const HRESULT created = my_D3D->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, my_hWnd,
                                               D3DCREATE_SOFTWARE_VERTEXPROCESSING, &d3dpp, &my_device);
  if (created != D3D_OK || my_device == nullptr) {
    my_device = nullptr;
    return give_up("CreateDevice", created != D3D_OK ? created : E_FAIL);
  }

  my_device->SetRenderState(D3DRS_LIGHTING, FALSE);
  my_device->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
  my_device->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
  my_device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  // With the next state this gives source * a + target * (1 - a): at alpha 0.25, a quarter of the
  // new colour and three quarters of the old.
  my_device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  my_device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);

  using render::kBackgroundFile;
  using render::kCubeMapFile;
  using render::kImageFile;
  report_load(kImageFile, D3DXCreateTextureFromFileA(my_device, kImageFile, &my_texture));
  report_load(kBackgroundFile, D3DXCreateTextureFromFileA(my_device, kBackgroundFile, &my_background));
  report_load(kCubeMapFile, D3DXCreateCubeTextureFromFileA(my_device, kCubeMapFile, &my_cubeTexture));
}

void cleanup_graphics() {
  // The null tests let this run after a start that stopped early. The pointers are not cleared, so
  // it must run only once.
  if (my_cubeTexture) my_cubeTexture->Release();
  if (my_background) my_background->Release();
  if (my_texture) my_texture->Release();
  if (my_device) my_device->Release();
  if (my_D3D) my_D3D->Release();
}
