// The lexer. Reads the expanded text once, front to back, and walks the source map in
// step with it, so each token's original position costs a comparison, not a search.
// Type names (float4, half3x3, sampler2D ...) are identifiers here: the parser knows
// them along with the typedef and struct names, which the lexer cannot.
#include "platform/cg/front_end/lex.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/cg/front_end/char_class.h"
#include "platform/cg/front_end/punctuators.h"

namespace cg {

namespace {

// Lexical errors after which the rest is not worth reading (binary junk, a wrong file).
constexpr int kMaxLexErrors = 20;

// Matching is exact and case-sensitive. The parser's qualifier and statement rules test for
// kKeyword, so a new word must be added to a bucket here as well as to the rule that reads it.
// `switch` and `goto` are listed although no rule accepts them, which lets the parser name them as
// not supported.
bool is_keyword(std::string_view s) {
  // Bucketed by first letter: an identifier meets at most a handful of comparisons.
  static constexpr std::string_view kB[] = {"break"};
  static constexpr std::string_view kC[] = {"case", "const", "continue"};
  static constexpr std::string_view kD[] = {"default", "discard", "do"};
  static constexpr std::string_view kE[] = {"else", "enum", "extern"};
  static constexpr std::string_view kF[] = {"false", "for"};
  static constexpr std::string_view kG[] = {"goto"};
  static constexpr std::string_view kI[] = {"if", "in", "inline", "inout", "interface"};
  static constexpr std::string_view kO[] = {"out"};
  static constexpr std::string_view kP[] = {"packed"};
  static constexpr std::string_view kR[] = {"register", "return"};
  static constexpr std::string_view kS[] = {"shared", "sizeof", "static", "struct", "switch"};
  static constexpr std::string_view kT[] = {"true", "typedef"};
  static constexpr std::string_view kU[] = {"uniform", "union", "unsigned"};
  static constexpr std::string_view kV[] = {"varying", "volatile"};
  static constexpr std::string_view kW[] = {"while"};
  auto any = [&](const auto& bucket) {
    for (std::string_view k : bucket) {
      if (k == s) return true;
    }
    return false;
  };
  // The bounds are the shortest and longest entries, `do` and `interface`; a longer keyword needs
  // the upper one raised. The test also keeps s[0] off an empty view.
  if (s.size() < 2 || s.size() > 9) return false;
  switch (s[0]) {
    case 'b': return any(kB);
    case 'c': return any(kC);
    case 'd': return any(kD);
    case 'e': return any(kE);
    case 'f': return any(kF);
    case 'g': return any(kG);
    case 'i': return any(kI);
    case 'o': return any(kO);
    case 'p': return any(kP);
    case 'r': return any(kR);
    case 's': return any(kS);
    case 't': return any(kT);
    case 'u': return any(kU);
    case 'v': return any(kV);
    case 'w': return any(kW);
    default: return false;
  }
}

// Serves one pass over one text: pos_ and segment_ only move forward and are never reset.
class Lexer {
 public:
  Lexer(std::string_view text, const SourceMap& map, DiagnosticList& diagnostics)
      : text_(text), map_(map), diagnostics_(diagnostics) {}

  // A failed read() adds no token but has moved pos_ on, so the loop always progresses. However it
  // ends, kEnd is appended last; the parser stops on that token and its peek() falls back to it.
  TokenList run() {
    TokenList tokens;
    tokens.reserve(text_.size() / 3 + 16);
    while (errors_ < kMaxLexErrors) {
      skip_space();
      if (pos_ >= text_.size()) break;
      // Tested after skip_space() and the end check, so a text of exactly kMaxTokens tokens with
      // only trailing space still passes.
      if (tokens.size() >= kMaxTokens) {
        diagnostics_.error(DiagCode::kLexTokenLimit, loc_at(pos_),
                           "more than " + std::to_string(kMaxTokens) + " tokens");
        break;
      }
      Token t;
      if (read(&t)) tokens.push_back(t);
    }
    Token end;
    end.kind = TokenKind::kEnd;
    // Errors found at the end of the file then point at the last real token instead of trailing
    // blank space or comments.
    end.loc = tokens.empty() ? loc_at(0) : tokens.back().loc;
    end.text = text_.substr(text_.size());
    tokens.push_back(end);
    return tokens;
  }

 private:
  SourceLoc loc_at(std::size_t offset) {
    if (map_.empty()) return {0, 1, static_cast<std::uint32_t>(offset + 1)};
    while (segment_ + 1 < map_.size() && map_[segment_ + 1].offset <= offset) ++segment_;
    const MapSegment& s = map_[segment_];
    SourceLoc loc = s.loc;
    // In a segment that starts at offset 100 and column 5, offset 107 gives column 12; a fixed
    // segment gives its one position to all its offsets. The offset test matters when run() asks
    // for offset 0 after errors have moved segment_ on: the unsigned subtraction would wrap.
    if (!s.fixed && offset >= s.offset) loc.column += static_cast<std::uint32_t>(offset - s.offset);
    return loc;
  }

  // The preprocessor passes lines without macros through as written, so a comment
  // inside one line may reach here.
  void skip_space() {
    while (pos_ < text_.size()) {
      char c = text_[pos_];
      if (is_space(c)) {
        ++pos_;
      } else if (c == '/' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '*') {
        std::size_t end = text_.find("*/", pos_ + 2);
        pos_ = end == std::string_view::npos ? text_.size() : end + 2;
      } else if (c == '/' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '/') {
        while (pos_ < text_.size() && text_[pos_] != '\n') ++pos_;
      } else {
        break;
      }
    }
  }

  // Errors that should count toward the limit go through here. The equality test adds the closing
  // message once, and run() stops at its next loop test.
  void error(DiagCode code, SourceLoc loc, std::string message) {
    diagnostics_.error(code, loc, std::move(message));
    if (++errors_ == kMaxLexErrors) {
      diagnostics_.error(code, loc, "too many errors in the source; giving up");
    }
  }

  // Expects pos_ on a byte that is neither space nor past the end. Returns false only after
  // reporting an error, and then *t must not be used.
  bool read(Token* t) {
    std::size_t start = pos_;
    t->loc = loc_at(start);
    char c = text_[pos_];
    if (is_ident_start(c)) {
      while (pos_ < text_.size() && is_ident_char(text_[pos_])) ++pos_;
      t->text = text_.substr(start, pos_ - start);
      t->kind = is_keyword(t->text) ? TokenKind::kKeyword : TokenKind::kIdentifier;
      return true;
    }
    // Must come before the punctuation test: `.5` is a number, while the dot in `a.x` is
    // punctuation.
    if (is_digit(c) || (c == '.' && pos_ + 1 < text_.size() && is_digit(text_[pos_ + 1]))) {
      return number(t);
    }
    if (c == '"') {
      ++pos_;
      // A newline ends the string too, unless a backslash precedes it, so a missing quote does not
      // swallow the following lines. The token's text keeps its quotes and escapes as written.
      while (pos_ < text_.size() && text_[pos_] != '"' && text_[pos_] != '\n') {
        if (text_[pos_] == '\\' && pos_ + 1 < text_.size()) ++pos_;
        ++pos_;
      }
      if (pos_ < text_.size() && text_[pos_] == '"') ++pos_;
      t->kind = TokenKind::kString;
      t->text = text_.substr(start, pos_ - start);
      return true;
    }
    // strchr also matches the terminating zero, so without the first test a NUL byte would pass as
    // punctuation.
    if (c != '\0' && std::strchr("+-*/%<>=!&|^~?:;,.()[]{}", c)) {
      std::size_t n = punctuator_length(text_, pos_, Punctuators::kCg);
      pos_ += n;
      t->kind = TokenKind::kPunct;
      t->text = text_.substr(start, n);
      return true;
    }
    ++pos_;
    // Where char is signed, a byte such as 0xE9 would otherwise be negative and print as
    // 0xFFFFFFE9.
    unsigned char u = static_cast<unsigned char>(c);
    char shown[32];
    if (u >= 0x20 && u < 0x7f) {
      std::snprintf(shown, sizeof shown, "'%c'", c);
    } else {
      std::snprintf(shown, sizeof shown, "0x%02X", u);
    }
    error(DiagCode::kLexCharacter, t->loc, std::string("invalid character ") + shown);
    return false;
  }

  // decimal, 0x hex or 0 octal integers with an optional u; decimal floats with an
  // optional exponent and an f, h (half) or x (fixed) suffix.
  bool number(Token* t) {
    std::size_t start = pos_;
    bool is_float = false;
    bool hex = text_[pos_] == '0' && pos_ + 1 < text_.size() &&
               (text_[pos_ + 1] == 'x' || text_[pos_ + 1] == 'X');
    if (hex) {
      pos_ += 2;
      while (pos_ < text_.size() && std::isxdigit(static_cast<unsigned char>(text_[pos_]))) ++pos_;
    } else {
      while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
      if (pos_ < text_.size() && text_[pos_] == '.') {
        is_float = true;
        ++pos_;
        while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
      }
      if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
        // pos_ moves past the `e` only once a digit is seen. In `1e` the letter stays behind and
        // is caught below as glued to the number.
        std::size_t e = pos_ + 1;
        if (e < text_.size() && (text_[e] == '+' || text_[e] == '-')) ++e;
        if (e < text_.size() && is_digit(text_[e])) {
          is_float = true;
          pos_ = e;
          while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
        }
      }
    }
    // Marks the end before any suffix, so the length limit and the value checks below see only the
    // number itself.
    std::size_t digits_end = pos_;
    char suffix = 0;
    if (pos_ < text_.size()) {
      char s = text_[pos_];
      // Hex is left out because `f` is a digit there: `0x1f` is 31, while `1f` is the float 1.
      if (!hex && (s == 'f' || s == 'F' || s == 'h' || s == 'H' || s == 'x' || s == 'X')) {
        is_float = true;
        suffix = static_cast<char>(s | 0x20);
        ++pos_;
      } else if (s == 'u' || s == 'U') {
        suffix = 'u';
        ++pos_;
      } else if (s == 'l' || s == 'L') {
        // Accepted but not recorded: suffix stays 0, and int_value() and float_value() stop at the
        // letter.
        ++pos_;
      }
    }
    // Letters glued to a number (1.0ff, 12abc) are a typo, not two tokens.
    bool malformed = false;
    while (pos_ < text_.size() && (is_ident_char(text_[pos_]) || text_[pos_] == '.')) {
      // `1.xxx` is a swizzle on a literal; stop before the dot when digits ended.
      if (text_[pos_] == '.') break;
      // Taking the whole run gives one error for `12abc`, not an error followed by a stray
      // identifier.
      ++pos_;
      malformed = true;
    }
    t->text = text_.substr(start, pos_ - start);
    t->suffix = suffix;
    if (malformed) {
      error(DiagCode::kLexLiteral, t->loc, "malformed number '" + std::string(t->text) + "'");
      return false;
    }
    if (digits_end - start > kMaxLiteralLength) {
      error(DiagCode::kLexLiteral, t->loc,
            "numeric literal longer than " + std::to_string(kMaxLiteralLength) + " characters");
      return false;
    }
    if (is_float) {
      // Only a literal with many digits or a large exponent can be out of a float's
      // range; the rest skip the conversion.
      std::string_view digits = text_.substr(start, digits_end - start);
      std::size_t e = digits.find_first_of("eE");
      int exponent = 0;
      if (e != std::string_view::npos) {
        for (std::size_t i = e + 1; i < digits.size(); ++i) {
          // The cap stops growth at five digits, so an absurdly long exponent cannot overflow the
          // int. The sign is not a digit and is skipped, then applied below.
          if (is_digit(digits[i]) && exponent < 10000) exponent = exponent * 10 + (digits[i] - '0');
        }
        if (digits.size() > e + 1 && digits[e + 1] == '-') exponent = -exponent;
      }
      // Counts the digits before the dot or exponent. `1.5e40` gives 1 + 40 = 41, so it is
      // converted and rejected; `123.0` gives 3 and is skipped. A sum of 30 or less means a value
      // below 1e30, well within a float. Leading zeros only cost a needless conversion.
      std::size_t whole = digits.substr(0, std::min(e, digits.find('.'))).size();
      double v = 0;
      if (static_cast<int>(whole) + exponent > 30) v = std::strtod(std::string(digits).c_str(), nullptr);
      if (!std::isfinite(v) || v > 3.4028234663852886e38) {
        error(DiagCode::kLexLiteral, t->loc, "floating-point literal '" + std::string(t->text) +
                                                 "' out of range");
        return false;
      }
      t->kind = TokenKind::kFloat;
      return true;
    }
    unsigned long long v = 0;
    bool overflow = false;
    // A lone `0` stays decimal; `010` is octal 8, and `08` fails the digit test below.
    int base = hex ? 16 : (digits_end - start > 1 && text_[start] == '0') ? 8 : 10;
    for (std::size_t i = start + (hex ? 2 : 0); i < digits_end; ++i) {
      char c = text_[i];
      int d = is_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10;
      if (d >= base) {
        error(DiagCode::kLexLiteral, t->loc, "malformed number '" + std::string(t->text) + "'");
        return false;
      }
      v = v * base + d;
      // The flag is sticky because v may wrap later in a long literal. It cannot miss: from a
      // 32-bit v, one more digit yields at most 36 bits.
      if (v > 0xFFFFFFFFull) overflow = true;
    }
    if (hex && digits_end == start + 2) {
      error(DiagCode::kLexLiteral, t->loc, "malformed number '" + std::string(t->text) + "'");
      return false;
    }
    // Integers are 32-bit; a hex or unsigned literal may use all 32 bits.
    if (overflow || (v > 0x7FFFFFFFull && !hex && suffix != 'u')) {
      // `2147483647` passes, but `2147483648` needs a `u` or hex spelling. The minus sign is a
      // separate token, so `-2147483648` is refused as well.
      error(DiagCode::kLexLiteral, t->loc, "integer literal '" + std::string(t->text) + "' too large");
      return false;
    }
    t->kind = TokenKind::kInt;
    return true;
  }

  std::string_view text_;
  const SourceMap& map_;
  DiagnosticList& diagnostics_;
  std::size_t pos_ = 0;
  std::size_t segment_ = 0;
  int errors_ = 0;
};

}  // namespace

// Token texts are views into `text`, which must outlive them. The syntax tree keeps such views as
// names, which is why compile_front_end moves the text into the program's storage before lexing.
TokenList lex(std::string_view text, const SourceMap& map, DiagnosticList& diagnostics) {
  return Lexer(text, map, diagnostics).run();
}

// Expects a kInt token, whose digits number() has already checked, and repeats its choice of base:
// `017u` gives 15. The result is never negative, as 0xFFFFFFFF fits in 64 bits.
std::int64_t int_value(const Token& t) {
  std::string_view s = t.text;
  int base = 10;
  std::size_t i = 0;
  if (s.size() > 1 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    i = 2;
  } else if (s.size() > 1 && s[0] == '0') {
    base = 8;
  }
  std::uint64_t v = 0;
  for (; i < s.size(); ++i) {
    char c = s[i];
    // 99 exceeds every base, so a `u` or `l` suffix ends the loop.
    int d = is_digit(c) ? c - '0' : std::isxdigit(static_cast<unsigned char>(c)) ? (c | 0x20) - 'a' + 10 : 99;
    if (d >= base) break;
    v = v * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(d);
  }
  return static_cast<std::int64_t>(v);
}

// Expects a kFloat token. A value too small for a double leaves v at 0, because from_chars does
// not write its result when out of range. No rounding to half or fixed happens here; the parser
// stores the suffix beside the value.
double float_value(const Token& t) {
  std::string_view digits = t.text.substr(0, t.text.size() - (t.suffix ? 1 : 0));
  double v = 0;
  std::from_chars(digits.data(), digits.data() + digits.size(), v);
  return v;
}

std::string dump(const TokenList& tokens) {
  // Indexed by TokenKind's numeric value, so the names must stay in that enum's order.
  static const char* const kKinds[] = {"ident", "keyword", "int", "float", "string", "punct", "end"};
  std::string out;
  for (const Token& t : tokens) {
    out += std::to_string(t.loc.line) + ":" + std::to_string(t.loc.column) + " " +
           kKinds[static_cast<int>(t.kind)] + " " + std::string(t.text) + "\n";
  }
  return out;
}

}  // namespace cg
