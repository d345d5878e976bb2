/*
 * Defines the shared device pointers, null at first, which lets render_frame detect a missing
 * device.
 */
#include "render/graphics_objects.h"

IDirect3D9* my_D3D = nullptr;
IDirect3DDevice9* my_device = nullptr;
IDirect3DTexture9* my_texture = nullptr;
IDirect3DTexture9* my_background = nullptr;
IDirect3DCubeTexture9* my_cubeTexture = nullptr;
