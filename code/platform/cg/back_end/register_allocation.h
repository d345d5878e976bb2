// Register allocation: an optimised program with virtual temporaries, virtual uniform
// registers and a literal pool -> the profile's registers. Uniforms the code reads get
// constant registers (register(cN) honoured), literals are packed into def registers
// (several numbers share one), temporaries share r registers lane by lane where their
// components' lives do not overlap (each its own register when `share_temporaries` is
// false); unread parameters keep no register. Fails with a diagnostic when the profile's
// registers run out.
#pragma once

#include "platform/cg/back_end/device_program.h"
#include "platform/cg/front_end/diagnostics.h"

namespace cg {

bool allocate_registers(DeviceProgram& program, DiagnosticList& diagnostics, SourceLoc where,
                        bool share_temporaries = true);

}  // namespace cg
