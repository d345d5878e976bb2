/*
 * Runs small texts through the lexer and checks the tokens, diagnostics and positions that come
 * back. Tokens are views into the source text and the list closes with a kEnd token, so the tests
 * keep the text in a named string and count one token more than they wrote. Bad input is reported
 * in the diagnostic list while lexing goes on. The limits on literal length and token count are
 * tried exactly at the bound and one past it.
 */
#include "platform/cg/front_end/lex.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using cg::DiagCode;
using cg::TokenKind;

// Tokens view `text`, which must outlive them.
cg::TokenList lex(const std::string& text, cg::DiagnosticList& d) {
  // The map is empty because the tests that come through here do not look at positions. The
  // position test calls cg::lex with a map of its own.
  return cg::lex(text, cg::SourceMap{}, d);
}

TEST(Lex, KindsValuesAndSuffixes) {
  struct Row {
    const char* text;
    TokenKind kind;
    double value;
    char suffix;
  };
  // A leading 0 means octal, so 017 is 1 * 8 + 7 = 15. Hex literals may fill 32 bits, up to
  // 4294967295, while a decimal one stops at 2147483647; the error table further down holds the
  // first value past each. An f suffix makes a float even without a point, as in "3f".
  const Row rows[] = {
      {"42", TokenKind::kInt, 42, 0},           {"0x1F", TokenKind::kInt, 31, 0},
      {"017", TokenKind::kInt, 15, 0},          {"7u", TokenKind::kInt, 7, 'u'},
      {"2147483647", TokenKind::kInt, 2147483647.0, 0},
      {"0xFFFFFFFF", TokenKind::kInt, 4294967295.0, 0},
      {"1.5", TokenKind::kFloat, 1.5, 0},       {".25", TokenKind::kFloat, 0.25, 0},
      {"3.", TokenKind::kFloat, 3, 0},          {"1e3", TokenKind::kFloat, 1000, 0},
      {"2.5e-1f", TokenKind::kFloat, 0.25, 'f'}, {"0.5h", TokenKind::kFloat, 0.5, 'h'},
      {"1.0x", TokenKind::kFloat, 1, 'x'},      {"3f", TokenKind::kFloat, 3, 'f'},
      {"3.4e38", TokenKind::kFloat, 3.4e38, 0},
      {"float4x4", TokenKind::kIdentifier, 0, 0}, {"_m00", TokenKind::kIdentifier, 0, 0},
      {"uniform", TokenKind::kKeyword, 0, 0},  {"discard", TokenKind::kKeyword, 0, 0},
      {"<<=", TokenKind::kPunct, 0, 0},        {"&&", TokenKind::kPunct, 0, 0},
      {"\"annotation\"", TokenKind::kString, 0, 0},
  };
  for (const Row& r : rows) {
    cg::DiagnosticList d;
    // The copy must outlive `t`: a temporary made in the call would be gone before t[0].text is
    // read.
    std::string text = r.text;
    cg::TokenList t = lex(text, d);
    ASSERT_EQ(t.size(), 2u) << r.text;
    EXPECT_FALSE(d.has_errors()) << r.text;
    EXPECT_EQ(t[0].kind, r.kind) << r.text;
    EXPECT_EQ(t[0].text, r.text);
    if (r.kind == TokenKind::kInt) {
      // A double holds each 32-bit integer exactly, so this comparison loses nothing, even for
      // 0xFFFFFFFF.
      EXPECT_EQ(static_cast<double>(cg::int_value(t[0])), r.value) << r.text;
    }
    if (r.kind == TokenKind::kFloat) {
      EXPECT_FLOAT_EQ(static_cast<float>(cg::float_value(t[0])), static_cast<float>(r.value)) << r.text;
    }
    EXPECT_EQ(t[0].suffix, r.suffix) << r.text;
    EXPECT_EQ(t[1].kind, TokenKind::kEnd);
  }
}

TEST(Lex, TokensViewTheBufferAndSplitSwizzlesAndOperators) {
  // Operators take the longest match from the left, so "--->" becomes "--", "-" and ">", with no
  // arrow token. The number in "1.0.xx" ends at its second point, which leaves a swizzle on a
  // literal.
  std::string text = "a.xyz+=b--->c 1.0.xx";
  cg::DiagnosticList d;
  cg::TokenList t = lex(text, d);
  std::string joined;
  for (const cg::Token& k : t) {
    if (k.kind == TokenKind::kEnd) break;
    // The bounds are compared by address, since equal characters in a copy would pass a text
    // comparison.
    EXPECT_GE(k.text.data(), text.data());
    EXPECT_LE(k.text.data() + k.text.size(), text.data() + text.size());
    joined += std::string(k.text) + "|";
  }
  EXPECT_EQ(joined, "a|.|xyz|+=|b|--|-|>|c|1.0|.|xx|");
}

TEST(Lex, ErrorsSkipTheBadBytesAndGoOn) {
  struct Row {
    const char* text;
    DiagCode code;
    const char* fragment;
  };
  // 1e39 is refused because it is above the largest float, about 3.4e38. "09" has a digit that
  // octal lacks, and "0x" has no digits at all.
  const Row rows[] = {
      {"a @ b", DiagCode::kLexCharacter, "invalid character '@'"},
      {"a \x01 b", DiagCode::kLexCharacter, "0x01"},
      {"a 2147483648 b", DiagCode::kLexLiteral, "too large"},
      {"a 0x100000000 b", DiagCode::kLexLiteral, "too large"},
      {"a 1e39 b", DiagCode::kLexLiteral, "out of range"},
      {"a 12abc b", DiagCode::kLexLiteral, "malformed"},
      {"a 09 b", DiagCode::kLexLiteral, "malformed"},
      {"a 0x b", DiagCode::kLexLiteral, "malformed"},
  };
  for (const Row& r : rows) {
    cg::DiagnosticList d;
    std::string text = r.text;
    cg::TokenList t = lex(text, d);
    // Exactly one diagnostic also shows that a literal like 12abc is dropped whole: a leftover
    // "abc" would appear as an extra token below.
    ASSERT_EQ(d.all().size(), 1u) << r.text;
    EXPECT_EQ(d.all()[0].code, r.code) << r.text;
    EXPECT_NE(d.all()[0].message.find(r.fragment), std::string::npos) << d.all()[0].message;
    ASSERT_EQ(t.size(), 3u) << r.text;  // a, b, end
    EXPECT_EQ(t[1].text, "b");
  }
}

TEST(Lex, LiteralLengthLimit) {
  cg::DiagnosticList at;
  // The "0." takes two characters, so this literal is exactly kMaxLiteralLength long and the one
  // below is a character longer.
  std::string digits(cg::kMaxLiteralLength - 2, '1');
  lex("0." + digits, at);
  EXPECT_FALSE(at.has_errors());
  cg::DiagnosticList past;
  lex("0." + digits + "1", past);
  ASSERT_TRUE(past.has_errors());
  EXPECT_NE(past.all()[0].message.find("longer than"), std::string::npos);
}

TEST(Lex, TokenCountLimit) {
  std::string at;
  at.reserve(cg::kMaxTokens * 2);
  for (std::size_t i = 0; i < cg::kMaxTokens; ++i) at += "a ";
  cg::DiagnosticList ok;
  // The extra one is the end token, which does not count against the limit.
  EXPECT_EQ(lex(at, ok).size(), cg::kMaxTokens + 1);
  EXPECT_FALSE(ok.has_errors());
  cg::DiagnosticList past;
  // `at` ends in a space, so this "a" is a separate token, the first past the limit.
  lex(at + "a", past);
  ASSERT_TRUE(past.has_errors());
  EXPECT_EQ(past.all()[0].code, DiagCode::kLexTokenLimit);
}

TEST(Lex, GivesUpAfterManyErrors) {
  cg::DiagnosticList d;
  lex(std::string(10000, '@'), d);
  // Without a cap there would be 10000 diagnostics, one for each bad character.
  EXPECT_LE(d.all().size(), 25u);
}

TEST(Lex, PositionsComeFromTheSourceMap) {
  // Two verbatim lines and one macro expansion at 2:5.
  std::string text = "ab cd\nxy 1 + 2 z";
  // Each entry starts at a byte offset and holds until the next one. When its flag is false the
  // column advances with the offset: "cd" is at offset 3, so 1 + 3 gives column 4. When it is
  // true, each token in the range gets the entry's own position, so "1" at offset 9 and "2" at
  // offset 13 are both 2:5. The entry at 15 returns to verbatim text for "z".
  cg::SourceMap map = {{0, {0, 1, 1}, false}, {6, {0, 2, 1}, false}, {8, {0, 2, 5}, true},
                       {15, {0, 2, 9}, false}};
  cg::DiagnosticList d;
  cg::TokenList t = cg::lex(text, map, d);
  auto at = [&](std::size_t i) { return std::to_string(t[i].loc.line) + ":" + std::to_string(t[i].loc.column); };
  EXPECT_EQ(at(1), "1:4");  // cd
  EXPECT_EQ(at(2), "2:1");  // xy
  EXPECT_EQ(at(3), "2:5");  // 1, from the macro
  EXPECT_EQ(at(5), "2:5");  // 2, from the same macro
  EXPECT_EQ(at(6), "2:9");  // z
}

}  // namespace
