// Assembler text -> token stream. The syntax is the printer's:
//   ps_3_0                         version line first (vs_3_0, ps_3_0, vs_2_0, ps_2_0)
//   dcl_texcoord0 v0.xy            usage and index; dcl_2d s0 / dcl_cube / dcl_volume
//   def c0, 1, 0.5, 0, -2          also defi i0, 3, 0, 1, 0 and defb b0, true
//   texld r0, v0, s0               texldp, texldb; texldl; texldd r0, v0, s0, r1, r2
//   mad_sat r1.xyz, -r0_abs.x, c[a0.x + 3], v1
//   if_lt r0.x, c0.y / break_ge / setp_gt p0.x, ... / (p0.x) add ... / (!p0.y) mov ...
// Comments run from "//" or ";" to the end of the line.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/d3d9/shader/isa.h"

namespace d3d9 {

// Appends nothing and returns false with *error = "line N: reason" on bad text. Only
// checks the syntax; shader_compile checks the program.
bool shader_assemble(std::string_view text, std::vector<DWORD>* tokens, std::string* error);

}  // namespace d3d9
