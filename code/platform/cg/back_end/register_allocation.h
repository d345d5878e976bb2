// Register allocation: an optimised program with virtual temporaries, virtual uniform
// registers and a literal pool -> the profile's registers. Uniforms the code reads get
// constant registers (register(cN) honoured), literals are packed into def registers
// (several numbers share one), temporaries get r registers by linear scan over their live
// ranges; unread parameters keep no register. Fails with a diagnostic when the profile's
// registers run out.
#pragma once

#include "platform/cg/back_end/device_program.h"
#include "platform/cg/front_end/diagnostics.h"

namespace cg {

bool allocate_registers(DeviceProgram& program, DiagnosticList& diagnostics, SourceLoc where);

}  // namespace cg
