// The fast internal form: built once per program by shader_compile, run by
// run_vertex_batch and run_pixel_quads when the path is kFast.
#pragma once

#include <memory>

#include "platform/d3d9/shader/executor.h"

namespace d3d9 {

// Register offsets and jump targets are resolved here once, so the run functions below only follow
// them, batch by batch.
std::shared_ptr<const FastProgram> build_fast_program(const ShaderProgram& program);

// A count that is not a multiple of 64 leaves spare lanes in its last batch: 100 vertices take two
// batches, with 28 lanes past the count.
void run_fast_vertices(const ShaderProgram& program, const ShaderConstants& constants,
                       const TextureSampling* sampling, const float* inputs, float* outputs, size_t count);
// A quad is four neighbouring lanes, so one batch holds 16 quads.
void run_fast_quads(const ShaderProgram& program, const ShaderConstants& constants,
                    const TextureSampling* sampling, const float* inputs, size_t quad_count,
                    const uint8_t* live_mask, float* outputs, uint8_t* killed_mask, bool machine_code);

void run_fast_quads_from_planes(const ShaderProgram& program, const ShaderConstants& constants,
                                const TextureSampling* sampling, const PixelInputPlanes& inputs, size_t quad_count,
                                const uint8_t* live_mask, float* outputs, uint8_t* killed_mask);

// The reference interpreter (reference.cpp).
void run_reference_vertices(const ShaderProgram& program, const ShaderConstants& constants,
                            const TextureSampling* sampling, const float* inputs, float* outputs,
                            size_t count);
// It takes the arguments of run_fast_quads except machine_code, and the results of the two have to
// agree to the bit.
void run_reference_quads(const ShaderProgram& program, const ShaderConstants& constants,
                         const TextureSampling* sampling, const float* inputs, size_t quad_count,
                         const uint8_t* live_mask, float* outputs, uint8_t* killed_mask);

}  // namespace d3d9
