// Runs a compiled program once on the device's executor: the tool's `eval` and the
// compiler's tests. Inputs are given by semantic, uniforms by parameter name (their
// floats as cgD3D9SetUniform takes them), textures through the device's sampling
// interface by sampler unit. A pixel program runs as one quad whose four pixels see the
// same inputs, so derivatives are zero.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cg/back_end/compile.h"
#include "platform/d3d9/shader/executor.h"

namespace cg {

struct EvalInput {
  std::string semantic;  // "POSITION", "TEXCOORD1", "COLOR", "VPOS", "VFACE"
  std::array<float, 4> value{0, 0, 0, 1};
};

struct EvalUniform {
  std::string name;
  std::vector<float> floats;
};

struct EvalOutput {
  std::string semantic;  // as the program declared it ("POSITION", "COLOR0", "DEPTH")
  std::array<float, 4> value{};
};

struct EvalResult {
  std::vector<EvalOutput> outputs;
  bool killed = false;  // a pixel program discarded the pixel
};

// One key for every spelling of an input's semantic: "COLOR", "color0" and "COL0" give the
// same, as do "VFACE" and "FACE", and "VPOS", "WPOS" and (in a pixel program) "POSITION".
std::string input_key(std::string_view semantic, bool vertex_program);

// Whether `semantic` ("COLOR", "texcoord1", "VFACE") names an input the program declares,
// read or not: the rule evaluate_program takes inputs by, for a caller that checks its
// arguments before running anything.
bool takes_input(const CompiledProgram& program, const std::string& semantic);

bool evaluate_program(const CompiledProgram& program, const std::vector<EvalInput>& inputs,
                      const std::vector<EvalUniform>& uniforms, const d3d9::TextureSampling* sampling,
                      EvalResult* result, std::string* error,
                      d3d9::ExecutionPath path = d3d9::ExecutionPath::kFast);

}  // namespace cg
