// The entry's interface, after the checker has typed the tree and found the entry: its
// parameters and return value flattened into varyings, checked against the profile's
// semantics, and the program's uniforms (global and entry parameters) flattened into
// leaf parameters, checked against the profile's registers and samplers.
#pragma once

#include <unordered_set>

#include "platform/cg/front_end/ast.h"
#include "platform/cg/front_end/diagnostics.h"

namespace cg {

// Fills program.inputs, outputs and uniforms for program.entry. `used` holds the uniform
// variables read by a function the entry reaches; the rest are parameters that are not
// referenced.
void flatten_entry_interface(Program& program, const std::unordered_set<const Variable*>& used,
                             DiagnosticList& diagnostics);

}  // namespace cg
