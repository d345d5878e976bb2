// The checker: the parsed declarations -> the checked Program for one profile and entry.
// Resolves names to variables, calls to user functions (by overload) or the standard
// library, swizzles and members; types every expression and makes each implicit
// conversion an explicit node; refuses recursion; flattens the entry's varying inputs
// and outputs and the program's uniform parameters.
#pragma once

#include <string_view>

#include "platform/cg/front_end/ast.h"
#include "platform/cg/front_end/diagnostics.h"

namespace cg {

// A chain of user-function calls deeper than this is refused: every call is inlined, so
// the depth multiplies the lowered size (recursion is refused outright).
constexpr int kMaxCallDepth = 64;

// Fills the program's checked fields; false when an error was reported. Debug builds
// then verify the tree (below) and assert.
bool check(Program& program, std::string_view entry, DiagnosticList& diagnostics);

// What lowering relies on, tested over a checked tree (the functions the entry reaches,
// whose errors are the only ones that fail a compile): every expression typed (never
// with the error type), names and calls resolved, operands converted to the types
// their operators take, assignments to lvalues of their own type. False with the first
// broken node described in `why`.
bool verify_checked_tree(const Program& program, std::string* why);

}  // namespace cg
