// The two ends of a fused pixel function, around the program's own code
// (jit_program.cpp): before it, the interpolation of the input rows the program reads
// from the triangle's planes; after it, the draw's output merge (alpha test, depth test
// and write, blend, write mask, store) straight into the target. Both work on the
// machine's fused fields (fast_form.h) and do exactly what the separate stages do
// (shade.cpp's interpolation, output_merge.cpp), so the fused path draws the same bits.
//
// Register convention as jit_program.cpp's: arena in rbx, machine in r12, the lane-group
// offset in r13, arena + r13 in r14, the splat table in r15.
#pragma once

#include <asmjit/x86.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/d3d9/shader/fast_form.h"
#include "platform/d3d9/shader/jit_emitter.h"

namespace d3d9::jit {

// Bits (input register * 4 + component) of the rows a program's code reads.
uint64_t input_rows_read(const FastProgram& fast);

// Arena offsets of the temporary and output rows that the program, or the merge, reads
// before the program writes them: the only ones a fused call must start at zero.
std::vector<uint32_t> rows_read_unwritten(const FastProgram& fast, const FusedKey& key);

// The interpolation's loop over the lane groups, with and_then() emitting more of the loop's
// body after each group's rows (r13 and r14 the group's, as in a run's loop).
void emit_interpolation(asmjit::x86::Assembler& a, LaneEmitter& e, const FastProgram& fast, const FusedKey& key,
                        const std::function<void()>& and_then);
void emit_merge(asmjit::x86::Assembler& a, LaneEmitter& e, const FastProgram& fast, const FusedKey& key);

}  // namespace d3d9::jit
