// Graphics start-up and shutdown: the process-lifetime device objects, made on my_hWnd
// before the loop and released after it.
#pragma once

#include "render/graphics_objects.h"

// Creates the Direct3D object and the device, sets the fixed render states and loads the
// three textures, each failed load reported by a message box. When the Direct3D object
// or the device cannot be made, it says so on standard error and posts a quit message
// with E_FAIL, so the program ends instead of running without anything to draw on.
void init_graphics();
// Releases what exists: the cube texture, the background, the image, the device, the
// Direct3D object.
void cleanup_graphics();
