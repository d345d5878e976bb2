// The fast internal form as text: the arena's layout, where each input slot is copied in
// and each output slot out, then one instruction a line with its operands named by the
// register their arena rows belong to. What `glimmerbox-tool compile --dump fast` prints.
#pragma once

#include <string>

#include "platform/d3d9/shader/executor.h"

namespace d3d9 {

// Temporaries are named t0, t1, ... in the order the form lays them out (those a batch
// may read before writing first), not by the program's r#; every other register keeps its
// program name. A constant reads its splat; def'd values are merged in when a call starts.
std::string dump_fast_form(const ShaderProgram& program);

}  // namespace d3d9
