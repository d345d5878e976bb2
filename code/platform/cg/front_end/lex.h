// The lexer: expanded text and its source map -> tokens, ending in one kEnd token.
// Errors (a stray character, a malformed or oversized literal) are reported and the
// offending bytes skipped, so the parser still sees the rest.
#pragma once

#include <cstddef>
#include <string_view>

#include "platform/cg/front_end/diagnostics.h"
#include "platform/cg/front_end/source_map.h"
#include "platform/cg/front_end/token.h"

namespace cg {

// One token per ~2 bytes of a hostile 4 MiB expansion would be millions; no shader
// comes near this, and it bounds the parser's input.
constexpr std::size_t kMaxTokens = 1u << 20;
// Digits in a numeric literal; longer is a typo or an attack, not a constant.
constexpr std::size_t kMaxLiteralLength = 64;

TokenList lex(std::string_view text, const SourceMap& map, DiagnosticList& diagnostics);

}  // namespace cg
