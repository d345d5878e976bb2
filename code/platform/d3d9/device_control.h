// Controls of this device beyond the platform's interface, for tests, benchmarks and the
// companion tool.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/d3d9/d3d9.h"

namespace d3d9 {

// Threads that rasterise a flush: the caller plus threads - 1 helpers; 0 and 1 both run
// everything on the caller's thread. A new device takes GLIMMER_D3D9_WORKERS when set,
// else as many as the CPUs the process may use (usable_cpus.h); fewer when no more can start
// (said on stderr). False for a device this layer did not make, or when memory ran out
// (the device keeps the threads it had).
bool set_worker_count(IDirect3DDevice9* device, unsigned threads);
// Threads that rasterise a flush, the caller's included; 0 for a device this layer did not make.
unsigned worker_count(IDirect3DDevice9* device);
// The slow reference path: no covered-tile or specialised loops, the executor's
// interpreter. The fast path must draw the same pixels. A new device takes
// GLIMMER_D3D9_PATH (draw_path_setting.h), else the fast path.
bool set_reference_path(IDirect3DDevice9* device, bool reference);
// Whether the device draws on the reference path; false for a device this layer did not make.
bool reference_path(IDirect3DDevice9* device);

// Rasterises everything recorded so far, as Present would, without showing it.
bool finish_recorded_work(IDirect3DDevice9* device);

// Rasterises recorded work, then copies the back buffer (rows of 0xAARRGGBB; the top
// byte is 0 for X8R8G8B8) or the 16-bit depth buffer.
bool read_back_buffer(IDirect3DDevice9* device, std::vector<uint32_t>* pixels, int* width, int* height);
bool read_depth_buffer(IDirect3DDevice9* device, std::vector<uint16_t>* depth, int* width, int* height);

}  // namespace d3d9
