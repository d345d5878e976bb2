// The checker: the parsed declarations -> the checked Program for one profile and entry.
// Resolves names to variables, calls to user functions (by overload) or the standard
// library, swizzles and members; types every expression and makes each implicit
// conversion an explicit node; refuses recursion; flattens the entry's varying inputs
// and outputs and the program's uniform parameters.
#pragma once

#include <string_view>

#include "platform/cg/ast.h"
#include "platform/cg/diagnostics.h"

namespace cg {

// A chain of user-function calls deeper than this is refused: every call is inlined, so
// the depth multiplies the lowered size (recursion is refused outright).
constexpr int kMaxCallDepth = 64;

// Fills the program's checked fields; false when an error was reported.
bool check(Program& program, std::string_view entry, DiagnosticList& diagnostics);

}  // namespace cg
