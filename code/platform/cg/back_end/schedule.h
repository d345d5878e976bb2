// Scheduling before register allocation: an optimised program with virtual temporaries ->
// the same instructions, each value (texture reads included) moved down within its block
// to just before the first instruction that depends on it, wherever that leaves fewer
// components live between. Flow instructions, writes of outputs and a0, and texkill keep
// their places and order; texture reads and derivatives never pass a texkill; nothing
// leaves its block, so what a loop body reads stays in the loop.
#pragma once

#include "platform/cg/back_end/device_program.h"

namespace cg {

// kNeverRaise moves an instruction only when no point it passes is left with more
// components live; kLastReads weighs only the sources it reads for the last time, so a
// move may hold a shared source longer, for the values the next moves free. Neither takes
// fewer registers everywhere.
enum class SchedulePolicy : std::uint8_t { kNeverRaise, kLastReads };

// Whether any instruction moved.
bool schedule(DeviceProgram& program, SchedulePolicy policy);

}  // namespace cg
