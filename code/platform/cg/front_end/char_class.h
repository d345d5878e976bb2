// Character classes of source text, shared by the preprocessor and the lexer. Both test
// every byte of a shader each frame; one table load replaces a chain of range tests.
#pragma once

#include <array>
#include <cstdint>

namespace cg {

namespace char_class {
inline constexpr std::uint8_t kIdentStart = 1;  // a-z A-Z _
inline constexpr std::uint8_t kDigit = 2;       // 0-9
inline constexpr std::uint8_t kSpace = 4;       // blank, tab, newline, carriage return, form feed, vertical tab

inline constexpr std::array<std::uint8_t, 256> kTable = [] {
  std::array<std::uint8_t, 256> t{};
  for (int c = 'a'; c <= 'z'; ++c) t[static_cast<std::size_t>(c)] = kIdentStart;
  for (int c = 'A'; c <= 'Z'; ++c) t[static_cast<std::size_t>(c)] = kIdentStart;
  t['_'] = kIdentStart;
  for (int c = '0'; c <= '9'; ++c) t[static_cast<std::size_t>(c)] = kDigit;
  for (char c : {' ', '\t', '\n', '\r', '\f', '\v'}) t[static_cast<unsigned char>(c)] = kSpace;
  return t;
}();

inline bool is(char c, std::uint8_t classes) { return (kTable[static_cast<unsigned char>(c)] & classes) != 0; }
}  // namespace char_class

inline bool is_ident_start(char c) { return char_class::is(c, char_class::kIdentStart); }
inline bool is_digit(char c) { return char_class::is(c, char_class::kDigit); }
inline bool is_ident_char(char c) { return char_class::is(c, char_class::kIdentStart | char_class::kDigit); }
inline bool is_space(char c) { return char_class::is(c, char_class::kSpace); }

}  // namespace cg
