// Rewrites of a lowered device program (virtual temporaries, literal pool), each its own
// function returning whether it changed anything; `optimise` runs them to a fixed point.
// Effects outside the program (outputs, texkill, flow control, a0) are never removed.
#pragma once

#include <cstdint>

#include "platform/cg/back_end/device_program.h"

namespace cg {

// An instruction whose sources are all literals becomes a mov of its value.
bool fold_constants(DeviceProgram& program);
// Uses of a temporary written once by a plain mov read the mov's source instead.
bool propagate_copies(DeviceProgram& program);
// `op t; mov X, t` with t read nowhere else becomes `op X` when nothing touches X between.
bool coalesce_moves(DeviceProgram& program);
// `mul t, a, b; add d, t, c` with t read nowhere else becomes `mad d, a, b, c` when nothing
// between rewrites a or b. The device's mad rounds the product and then the sum, as the
// pair does, so the bits stay.
bool fuse_multiply_adds(DeviceProgram& program);
// Instructions whose results nothing reads are dropped, and write masks trimmed to the
// components read.
bool eliminate_dead_code(DeviceProgram& program);
// An instruction repeating an earlier one's computation is dropped; its readers read
// the earlier result (share_values.cpp).
bool share_common_values(DeviceProgram& program);

// `fuse_multiply_adds` false leaves mul and add pairs alone (tests compare both forms).
void optimise(DeviceProgram& program, bool fuse_multiply_adds = true);

// Operand components (before the swizzle) that source `s` of `in` uses, and the register
// components (after it) that it reads; bit i is component i.
std::uint8_t source_lanes(const Instruction& in, int s);
std::uint8_t source_read_mask(const Instruction& in, int s);

// Structural invariants after a pass (debug builds): operand counts match the
// instruction table, temporaries below temp_count, literals inside the pool, balanced
// flow control. Returns an empty string when the program is well formed.
std::string verify_program(const DeviceProgram& program, bool allocated);

}  // namespace cg
