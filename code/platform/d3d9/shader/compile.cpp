// shader_compile and the run entry points: decode -> validate -> fast form, and the
// switch between the fast path and the reference interpreter.
#include <string>

#include "platform/d3d9/shader/executor.h"
#include "platform/d3d9/shader/fast.h"
#include "platform/d3d9/shader/jit_cache.h"
#include "platform/d3d9/shader/validate.h"

namespace d3d9 {

// Each stage fills in the same ShaderProgram and the next reads it. The first failure returns
// null, so a half-built program never reaches the caller.
std::shared_ptr<const ShaderProgram> shader_compile(const DWORD* tokens, size_t max_tokens, ShaderKind kind,
                                                    std::string* error) {
  auto program = std::make_shared<ShaderProgram>();
  if (!shader_decode(tokens, max_tokens, &program->decoded, error)) return nullptr;
  // The stream names its own kind in its first token, so this can only be compared once decoding
  // has succeeded.
  if (program->decoded.kind != kind) {
    if (error) *error = kind == ShaderKind::kVertex ? "token 0: not a vertex program" : "token 0: not a pixel program";
    return nullptr;
  }
  program->kind = kind;
  program->version = program->decoded.version;
  // Copies only through the end token, however large max_tokens is; GetFunction reports its size
  // from this copy.
  program->tokens.assign(tokens, tokens + program->decoded.token_count);
  if (!shader_validate(program.get(), error)) return nullptr;
  // Comes last, so that a fast form is only asked for once the program has passed validation.
  program->fast = cached_fast_program(*program);
  return program;
}


void run_vertex_batch(const ShaderProgram& program, const ShaderConstants& constants, const TextureSampling* sampling,
                      const float* inputs, float* outputs, size_t count, ExecutionPath path) {
  if (count == 0) return;
  // kInterpreter takes the fast branch too, and run_fast_vertices is not told which of the two was
  // asked for.
  if (path == ExecutionPath::kReference)
    run_reference_vertices(program, constants, sampling, inputs, outputs, count);
  else
    run_fast_vertices(program, constants, sampling, inputs, outputs, count);
}

void run_pixel_quads(const ShaderProgram& program, const ShaderConstants& constants, const TextureSampling* sampling,
                     const float* inputs, size_t quad_count, const uint8_t* live_mask, float* outputs,
                     uint8_t* killed_mask, ExecutionPath path) {
  // With no quads, outputs and killed_mask are left as they were, not cleared.
  if (quad_count == 0) return;
  // The fast call's last argument is true for kFast and false for kInterpreter, which keeps the
  // latter off machine code.
  if (path == ExecutionPath::kReference)
    run_reference_quads(program, constants, sampling, inputs, quad_count, live_mask, outputs, killed_mask);
  else
    run_fast_quads(program, constants, sampling, inputs, quad_count, live_mask, outputs, killed_mask,
                   path == ExecutionPath::kFast);
}

// Takes no ExecutionPath: the reference interpreter reads lane arrays, and planes supply none.
void run_pixel_quads_from_planes(const ShaderProgram& program, const ShaderConstants& constants,
                                 const TextureSampling* sampling, const PixelInputPlanes& inputs, size_t quad_count,
                                 const uint8_t* live_mask, float* outputs, uint8_t* killed_mask) {
  if (quad_count == 0) return;
  run_fast_quads_from_planes(program, constants, sampling, inputs, quad_count, live_mask, outputs, killed_mask);
}

}  // namespace d3d9
