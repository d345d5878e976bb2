// Decoded program -> its interface (declared inputs, outputs, samplers, constants) or a
// reason it may not run. After this pass every register index is in range, every read
// register is declared, flow control is well nested within the depth limits, and every
// operand's register file suits its position, so the executors need no checks of their own.
#pragma once

#include <string>

#include "platform/d3d9/shader/executor.h"

namespace d3d9 {

// Register counts for a program's kind and version.
struct ShaderLimits {
  unsigned temps, inputs, float_constants, samplers, outputs;
};
ShaderLimits shader_limits(ShaderKind kind, unsigned major);

// Fills program->inputs, outputs, samplers, defs and flags from program->decoded.
bool shader_validate(ShaderProgram* program, std::string* error);

}  // namespace d3d9
