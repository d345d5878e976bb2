// Stand-in until the device exists: the handles, all null; nothing to create or release.
#include "main/graphics.h"

IDirect3D9* my_D3D = nullptr;
IDirect3DDevice9* my_device = nullptr;
IDirect3DTexture9* my_texture = nullptr;
IDirect3DTexture9* my_background = nullptr;
IDirect3DCubeTexture9* my_cubeTexture = nullptr;

void init_graphics() {}
void cleanup_graphics() {}
