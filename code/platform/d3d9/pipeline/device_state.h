// Everything a draw reads, as one plain value: render, texture-stage and sampler states,
// transforms, viewport and program constants. The device owns one; draws take what they
// need of it when they are recorded. Objects bound to the device (textures, buffers,
// programs) live beside it in the device, since they hold references.
#pragma once

#include <cstdint>

#include "platform/d3d9/d3d9.h"
#include "platform/d3d9/shader/isa.h"

namespace d3d9 {

// Samplers 0..15, then D3DDMAPSAMPLER and the four vertex samplers.
constexpr unsigned kSamplerSlots = kPixelSamplerCount + 1 + kVertexSamplers;
// The slot of a sampler or texture stage number, or -1 when the number names none.
int sampler_slot(DWORD sampler);

// Transform states kept: world matrices 0..255, view, projection, eight texture matrices.
constexpr unsigned kWorldMatrices = 256;

struct DeviceState {
  DWORD render[kRenderStateCount];
  DWORD stage[kTextureStageCount][kTextureStageStateCount];
  DWORD sampler[kSamplerSlots][kSamplerStateCount];
  D3DMATRIX world[kWorldMatrices];
  D3DMATRIX view;
  D3DMATRIX projection;
  D3DMATRIX texture[8];
  D3DVIEWPORT9 viewport;
  float vs_float[kVertexFloatConstants][4];
  int vs_int[kIntConstants][4];
  BOOL vs_bool[kBoolConstants];
  float ps_float[kPixelFloatConstants][4];
  int ps_int[kIntConstants][4];
  BOOL ps_bool[kBoolConstants];
};

// The documented state of a new device with a back buffer of the given size;
// has_depth: an automatic depth buffer exists (ZENABLE starts TRUE).
void reset_to_defaults(DeviceState* state, unsigned width, unsigned height, bool has_depth);

// Where a transform state is kept, or null for a state number the device has no matrix for.
D3DMATRIX* transform_slot(DeviceState* state, D3DTRANSFORMSTATETYPE type);

}  // namespace d3d9
