// The process-lifetime device objects: made by graphics start-up before the message loop,
// read by every frame, released after the loop. They live here, below the application
// shell, so the frame reads them without reaching up into the layer that calls it.
#pragma once

#include "platform/d3d9/d3d9.h"

extern IDirect3D9* my_D3D;
extern IDirect3DDevice9* my_device;
extern IDirect3DTexture9* my_texture;       // "image.bmp", the pixel program's testTexture
extern IDirect3DTexture9* my_background;    // "background.jpg", the background quad
extern IDirect3DCubeTexture9* my_cubeTexture;  // "INCloudsCubemap.dds", environmentMap

namespace render {
// The pictures start-up loads from the working directory.
constexpr const char* kImageFile = "image.bmp";
constexpr const char* kBackgroundFile = "background.jpg";
constexpr const char* kCubeMapFile = "INCloudsCubemap.dds";
}  // namespace render
