// The parts of stb this layer uses: DXT block encoding, and TGA and Radiance HDR decoding.
// Their implementations are compiled once, in stb_libs.cpp, with our size limit.
#pragma once

#include <stb_dxt.h>
#include <stb_image.h>
