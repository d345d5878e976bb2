// Names other shading languages use where Cg has its own: the hint that follows the error
// refusing one, so a program brought over from GLSL or HLSL learns the Cg spelling. The
// spellings Cg takes with a warning instead ("fract", "mix") are the library's own, in
// builtins.h.
#pragma once

#include <string>
#include <string_view>

namespace cg {

// For an undeclared function: "; Cg calls it 'rsqrt'", or "" when there is none.
std::string function_spelling_hint(std::string_view name);

// For a semantic this side of the program does not take (`base` upper-cased, as
// Semantic::base): the Cg semantic it means, or "" when there is none.
std::string_view semantic_meant(std::string_view base);

}  // namespace cg
