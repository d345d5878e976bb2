// What one instruction computes, on known float4 values: the arithmetic both lowering
// (which folds as it emits, so loop counts and indices become known) and the optimiser's
// constant folding use. The results are the executors' bits: the same arithmetic rules
// (rcp of -0 is +inf, pow(0, 0) is NaN, frc stays below 1, exp and log approximated).
#pragma once

#include <array>

#include "platform/cg/back_end/device_program.h"

namespace cg {

using Float4 = std::array<float, 4>;

// False for instructions that have no value to fold (texture reads, derivatives, flow).
// `sources` are the values after swizzle and modifiers; `out` gets all four components.
bool evaluate_instruction(Opcode op, const Float4* sources, int source_count, Float4* out);

// Reads a source's four components from a float4 register value, applying swizzle,
// absolute and negate.
Float4 apply_source_modifiers(const Source& source, const Float4& reg);

// A result written with saturate, as the device clamps it (NaN becomes 0).
Float4 saturate(const Float4& value);

}  // namespace cg
