// The 2-D and cube texture file loaders, with every option at its default: format from
// the file's content, sizes rounded up to powers of two, a full mip chain, managed pool.
// On failure the texture handle is left as it was and last_load_error() says why.
#pragma once

#include "platform/d3d9/d3d9.h"

// The kit's result code for a file whose content cannot be used.
constexpr HRESULT D3DXERR_INVALIDDATA = MAKE_D3DHRESULT(2905);

HRESULT D3DXCreateTextureFromFileA(IDirect3DDevice9* pDevice, const char* pSrcFile,
                                   IDirect3DTexture9** ppTexture);
HRESULT D3DXCreateCubeTextureFromFileA(IDirect3DDevice9* pDevice, const char* pSrcFile,
                                       IDirect3DCubeTexture9** ppCubeTexture);

// Narrow strings are the only ones this system builds with.
inline HRESULT D3DXCreateTextureFromFile(IDirect3DDevice9* pDevice, const char* pSrcFile,
                                         IDirect3DTexture9** ppTexture) {
  return D3DXCreateTextureFromFileA(pDevice, pSrcFile, ppTexture);
}
inline HRESULT D3DXCreateCubeTextureFromFile(IDirect3DDevice9* pDevice, const char* pSrcFile,
                                             IDirect3DCubeTexture9** ppCubeTexture) {
  return D3DXCreateCubeTextureFromFileA(pDevice, pSrcFile, ppCubeTexture);
}

namespace d3dx {

// Why the calling thread's last failed load failed; empty after a success.
const char* last_load_error();

}  // namespace d3dx
