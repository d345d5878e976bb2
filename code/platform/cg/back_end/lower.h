// Lowering: a checked program -> a device program with virtual temporaries, literals in
// a pool and uniforms in virtual constant registers (each parameter's registers
// contiguous, in parameter order; register allocation places them).
//
// Lowering evaluates the tree symbolically: every value is a list of scalar components,
// each a register component or a known number, so swizzles, constructors, struct members
// and constant indices cost no instructions, and arithmetic on known numbers is done at
// once. Branches are turned into selects under a guard (both sides computed, results
// merged with cmp), which keeps texture reads and derivatives out of flow control and
// lets loops with known bounds unroll; every user function is inlined.
#pragma once

#include "platform/cg/front_end/ast.h"
#include "platform/cg/back_end/device_program.h"
#include "platform/cg/front_end/diagnostics.h"

namespace cg {

// Unrolled loop iterations, over the whole program: bounds the work a hostile loop nest
// can cause while leaving room for the long fixed loops real shaders write.
constexpr int kMaxUnrolledIterations = 4096;
// Iterations unrolled of a loop whose end depends on data before it is emitted as a
// device loop instead (where the profile has one).
constexpr int kMaxUnrolledDataExits = 64;
// Instructions lowering may emit before it gives up; optimisation only shrinks a program,
// so anything past this could never fit the profile's slots.
constexpr int kMaxLoweredInstructions = 65536;
// Scalar components one variable may have: four times the largest register file
// (256 constants), so anything bigger could never be placed and is refused up front.
constexpr int kMaxValueComponents = 4096;
// Dynamic indexing of a local array becomes a select per element.
constexpr int kMaxSelectIndexedElements = 256;

// How far lowering unrolls loops with a known count. Without a bound every such loop
// unrolls whole; with one, a loop whose unrolled code passes `loop_instructions` lowered
// instructions stays a device loop where the profile has them.
struct UnrollBound {
  int loop_instructions = 0;  // 0: no bound
};

bool lower(const Program& program, const ProfileLimits& limits, DeviceProgram* out,
           DiagnosticList& diagnostics, UnrollBound bound = {});

}  // namespace cg
