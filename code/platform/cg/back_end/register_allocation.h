// Register allocation: an optimised program with virtual temporaries, virtual uniform
// registers and a literal pool -> the profile's registers. Uniforms the code reads get
// constant registers (register(cN) honoured), literals are packed into def registers
// (several numbers share one), temporaries share r registers lane by lane where their
// components' lives do not overlap (each its own register when `share_temporaries` is
// false); unread parameters keep no register. Fails with a diagnostic when the profile's
// registers run out.
#pragma once

#include <cstdint>

#include "platform/cg/back_end/device_program.h"
#include "platform/cg/front_end/diagnostics.h"

namespace cg {

// Registers the device runs no slower for: up to half the profile's temporaries, where
// searching for a tighter placement or order is not worth its time.
inline bool plenty(int registers_used, int registers) { return registers_used <= registers / 2; }

// kTooMany: the temporaries would take more than `at_most` registers (when it is not
// negative), or more than the profile has, and the program is left as it was.
enum class Allocation : std::uint8_t { kDone, kTooMany, kFailed };

Allocation allocate_registers(DeviceProgram& program, DiagnosticList& diagnostics, SourceLoc where,
                              bool share_temporaries = true, int at_most = -1);

}  // namespace cg
