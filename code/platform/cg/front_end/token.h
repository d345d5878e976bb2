// A token of the expanded text. `text` views the expanded buffer (no copies); `loc` is
// the original position the source map gives its first byte.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cg/front_end/ast.h"

namespace cg {

enum class TokenKind : std::uint8_t { kIdentifier, kKeyword, kInt, kFloat, kString, kPunct, kEnd };

// 32 bytes: a shader's tokens fit in a few pages. Literal values are read from `text`
// when the parser needs them (int_value, float_value in lex.h).
struct Token {
  TokenKind kind = TokenKind::kEnd;
  char suffix = 0;              // kFloat: 'f', 'h', 'x' or 0; kInt: 'u' or 0
  std::string_view text;
  SourceLoc loc;
};

using TokenList = std::vector<Token>;

// The value of a literal the lexer accepted: a kInt (decimal, 0x hex or 0 octal, all
// 32 bits) or a kFloat (in range for a float). Defined with the lexer.
std::int64_t int_value(const Token& t);
double float_value(const Token& t);

std::string dump(const TokenList& tokens);

}  // namespace cg
