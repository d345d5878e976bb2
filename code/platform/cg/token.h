// A token of the expanded text. `text` views the expanded buffer (no copies); `loc` is
// the original position the source map gives its first byte.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cg/ast.h"

namespace cg {

enum class TokenKind : std::uint8_t { kIdentifier, kKeyword, kInt, kFloat, kString, kPunct, kEnd };

struct Token {
  TokenKind kind = TokenKind::kEnd;
  std::string_view text;
  SourceLoc loc;
  std::int64_t int_value = 0;   // kInt
  double float_value = 0;       // kFloat
  char suffix = 0;              // kFloat: 'f', 'h', 'x' or 0; kInt: 'u' or 0
};

using TokenList = std::vector<Token>;

std::string dump(const TokenList& tokens);

}  // namespace cg
