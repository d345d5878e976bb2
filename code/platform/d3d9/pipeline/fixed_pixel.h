// The fixed-function pixel path: texture stages run in order over a batch of pixel quads,
// each stage combining its colour and alpha arguments (texture, diffuse, current, ...) with
// its operation and saturating the result, as programmable hardware emulates them.
#pragma once

#include <cstddef>

#include "platform/d3d9/pipeline/pipeline.h"

namespace d3d9 {

// inputs: rows (slot * 4 + component) of `lanes` floats, slots as FixedPixelSetup names
// them. colour_out: rows r, g, b, a. lanes is a multiple of 4 (whole quads).
void shade_fixed_pixels(const FixedPixelSetup& setup, const SamplerSetup* samplers, bool specular_add,
                        const float* inputs, size_t lanes, float* colour_out, bool reference);

// The whole fixed path when it is one stage selecting its texture's colour and alpha:
// the texels go straight to colour_out.
void sample_texture_stage(const FixedPixelSetup& setup, const SamplerSetup* samplers, const float* inputs,
                          size_t lanes, float* colour_out);
bool is_texture_only(const FixedPixelSetup& setup, bool specular_add);

// Per-quad differences of a row of lane values, in the executor's convention: right minus
// left along a row, bottom minus top along a column.
void quad_derivatives(const float* values, size_t lanes, float* ddx, float* ddy);

}  // namespace d3d9
