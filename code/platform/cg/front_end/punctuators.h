// The longest punctuator at a position of source text, one rule for the preprocessor and
// the lexer. The preprocessor reads C's set, as a C preprocessor would, so it keeps `##`,
// `...` and `->` whole as well; Cg has none of those three, and its lexer splits them.
#pragma once

#include <cstddef>
#include <string_view>

namespace cg {

enum class Punctuators { kCg, kPreprocessor };

inline std::size_t punctuator_length(std::string_view t, std::size_t pos, Punctuators set) {
  const bool preprocessor = set == Punctuators::kPreprocessor;
  char c = t[pos];
  char d = pos + 1 < t.size() ? t[pos + 1] : '\0';
  char e = pos + 2 < t.size() ? t[pos + 2] : '\0';
  switch (c) {
    case '<':
    case '>':
      if (d == c) return e == '=' ? 3 : 2;
      return d == '=' ? 2 : 1;
    case '+': case '&': case '|': return d == c || d == '=' ? 2 : 1;
    case '-': return d == c || d == '=' || (preprocessor && d == '>') ? 2 : 1;
    case '*': case '/': case '%': case '^': case '=': case '!': return d == '=' ? 2 : 1;
    case ':': return d == c ? 2 : 1;
    case '#': return preprocessor && d == c ? 2 : 1;
    case '.': return preprocessor && d == '.' && e == '.' ? 3 : 1;
    default: return 1;
  }
}

}  // namespace cg
