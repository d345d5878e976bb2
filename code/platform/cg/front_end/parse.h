// The parser: tokens -> the syntax tree of top-level declarations, by recursive descent,
// one function per grammar rule. Types are resolved as they are read (struct and typedef
// names are known in order), so the tree holds Type pointers, not type syntax. After an
// error the parser skips to the next `;` or `}` and reports nothing until then.
#pragma once

#include <cstddef>
#include <vector>

#include "platform/cg/front_end/ast.h"
#include "platform/cg/front_end/diagnostics.h"
#include "platform/cg/front_end/program_storage.h"
#include "platform/cg/front_end/token.h"

namespace cg {

// Nesting beyond this is not a shader: each parenthesis, argument list (calls and
// constructors), initialiser list, statement inside another, prefix operator, cast,
// assignment in an assignment, and each link of a postfix chain counts one level; a chain
// of binary or comma operators is read by a loop and is not nesting (kMaxOperatorDepth). Every stage recurses on the tree, so this one limit bounds their stacks too;
// lowering keeps it over each chain of inlined calls. The deepest level measured costs
// 27 KB of stack under AddressSanitizer (a call whose argument the checker converts:
// two expression frames and the call's), so 128 levels take 3.5 MiB of the 8 MiB
// main thread, with room for what runs beneath.
constexpr int kMaxNestingDepth = 128;
// Binary and comma operators on one path of an expression's tree (`a + b + c` is two),
// and over each chain of inlined calls in lowering. A left-associative chain nests its
// tree one node per operator; lowering walks a chain by a loop, but the checker and the
// tree's other readers recurse on it, so it has a bound of its own. Measured under
// AddressSanitizer, 1024 operators inside 124 levels of parentheses leave the stack room.
constexpr int kMaxOperatorDepth = 1024;
// Syntax-tree nodes of one program; bounds the arena for a hostile source that lexes
// fine (a shader has a few thousand).
constexpr std::size_t kMaxNodes = 1u << 18;
// Members of one struct; checked pairwise for repeats, and far more than any register
// file or varying set holds.
constexpr std::size_t kMaxStructMembers = 1024;
// Errors before the parser gives up: the rest would be noise.
constexpr int kMaxParseErrors = 20;

std::vector<TopLevel> parse(const TokenList& tokens, ProgramStorage& storage,
                            DiagnosticList& diagnostics);

}  // namespace cg
