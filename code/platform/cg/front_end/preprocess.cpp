// The preprocessor. Each file is scanned into preprocessing tokens line by line; a line
// starting with `#` is a directive, any other line (joined with the following ones while
// a function-like macro's arguments are open) is macro-expanded and written out.
//
// Expansion follows the hide-set rule: each token carries the set of macros it came
// through, and a macro never expands a token that already carries it, so `#define A A`
// and mutual recursion end by themselves. Depth, size and count limits stop the rest.
//
// Output: source tokens keep their columns (the gap between two tokens on one line is
// written as spaces), each line starts a verbatim map segment, and each run of tokens
// from one macro use is a fixed segment at that use.
#include "platform/cg/front_end/preprocess.h"

#include <algorithm>
#include <bitset>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>

#include "platform/cg/front_end/char_class.h"
#include "platform/cg/front_end/parse.h"
#include "platform/cg/front_end/punctuators.h"

namespace cg {

namespace {

// Tokens one compile may make by expanding macros; an exponential macro hits this long
// before it exhausts memory.
constexpr std::size_t kMaxExpansionTokens = 1u << 20;
// Lines a function-like macro's arguments may span.
constexpr int kMaxArgumentLines = 256;
// `#line` renamings whose source text is kept for quoting.
constexpr int kMaxQuotedLineDirectives = 16;
// Parentheses and operators nested in one #if expression.
constexpr int kMaxIfExpressionDepth = 64;

// A '\n' is a token of its own because directives and macro lines end there. kEnd repeats: once
// the text is used up, each further call of next() returns it again.
enum class PpKind : std::uint8_t { kIdent, kNumber, kString, kPunct, kOther, kNewline, kEnd };

// Tokens are copied freely between lists, so `text` is a view. It points into a file's text, a
// string in kept_ or a literal, and that storage has to outlive the token.
struct PpToken {
  PpKind kind = PpKind::kEnd;
  bool space_before = false;
  bool from_macro = false;   // made by an expansion: maps to `loc` as one fixed segment
  bool no_expand = false;    // an identifier that must never expand again
  // An index into Preprocessor::hide_nodes_. Lists share their tails and existing nodes are not
  // edited, so copying this number copies the set.
  std::uint32_t hide = 0;    // hide-set list head (0 = empty)
  std::string_view text;
  SourceLoc loc;
};

// Reads preprocessing tokens from one file's text. Backslash-newline is a space.
class Scanner {
 public:
  // `text` must stay in place while the scanner or tokens from it are in use, since it is viewed
  // and not copied.
  Scanner(std::string_view text, std::uint32_t file, DiagnosticList& diagnostics)
      : text_(text), file_(file), diagnostics_(diagnostics) {
    // Editors on some systems start a UTF-8 file with a byte-order mark; it is no text.
    if (text_.starts_with("\xEF\xBB\xBF")) pos_ = line_start_ = 3;
  }

  PpToken next() {
    PpToken t;
    // Leading blanks are skipped before the position is taken, so `loc` names the token's first
    // character. The flag matters later to `#define F(`, where a space decides the kind of macro,
    // and to `#` stringizing.
    t.space_before = skip_space();
    t.loc = {file_, line_, static_cast<std::uint32_t>(pos_ - line_start_ + 1)};
    if (pos_ >= text_.size()) {
      t.kind = PpKind::kEnd;
      return t;
    }
    std::size_t start = pos_;
    char c = text_[pos_];
    if (c == '\n') {
      ++pos_;
      // Comes after ++pos_, because new_line() records pos_ as the start of the line that follows.
      new_line();
      t.kind = PpKind::kNewline;
      t.text = text_.substr(start, 1);
      return t;
    }
    if (is_ident_start(c)) {
      while (pos_ < text_.size() && is_ident_char(text_[pos_])) ++pos_;
      t.kind = PpKind::kIdent;
    } else if (is_digit(c) || (c == '.' && pos_ + 1 < text_.size() && is_digit(text_[pos_ + 1]))) {
      // Steps over the first character before the loop, so that text_[pos_ - 1] below lies inside
      // the number.
      ++pos_;
      while (pos_ < text_.size()) {
        char d = text_[pos_];
        // A sign belongs to the number after an exponent letter, except in hexadecimal where `e`
        // is a digit. `1.5e-3` is therefore one token, while `0xE+1` is `0xE`, `+` and `1`.
        if ((d == '+' || d == '-') && (text_[pos_ - 1] == 'e' || text_[pos_ - 1] == 'E') &&
            !(text_[start] == '0' && start + 1 < text_.size() &&
              (text_[start + 1] == 'x' || text_[start + 1] == 'X'))) {
          ++pos_;
        } else if (is_ident_char(d) || d == '.') {
          ++pos_;
        } else {
          break;
        }
      }
      t.kind = PpKind::kNumber;
    } else if (c == '"' || c == '\'') {
      ++pos_;
      while (pos_ < text_.size() && text_[pos_] != c && text_[pos_] != '\n') {
        // An escaped character is stepped over together with its backslash, so `\"` does not close
        // the string. A backslash right before a newline is not an escape here, and the string
        // ends at that newline.
        if (text_[pos_] == '\\' && pos_ + 1 < text_.size() && text_[pos_ + 1] != '\n') ++pos_;
        ++pos_;
      }
      if (pos_ < text_.size() && text_[pos_] == c) {
        ++pos_;
      } else {
        // Reported at the opening quote. The token still comes out as a string holding the text up
        // to the newline, so the line goes on being processed.
        diagnostics_.error(DiagCode::kLexString, t.loc, "missing closing quote");
      }
      t.kind = PpKind::kString;
    } else {
      // The scan advances by this length, so it has to be at least 1 for next() to make progress
      // on whatever character stands here.
      std::size_t length = punctuator_length(text_, pos_, Punctuators::kPreprocessor);
      pos_ += length;
      // strchr also finds the terminating zero of its list, so a zero byte in the source has to be
      // ruled out by hand to become kOther.
      t.kind = std::strchr("+-*/%<>=!&|^~?:;,.()[]{}#", c) && c != '\0' ? PpKind::kPunct
                                                                       : PpKind::kOther;
    }
    t.text = text_.substr(start, pos_ - start);
    return t;
  }

  // Most lines need nothing from the preprocessor: no directive, no macro, no comment
  // opening, string or splice. Such a line is taken whole, newline included, and its
  // text (without a trailing // comment) returned. Otherwise nothing is consumed.
  template <typename IsMacro>
  bool plain_line(const IsMacro& is_macro, std::string_view* content, SourceLoc* loc) {
    // Works on a local offset and writes pos_ at the very end. Each early `return false` thus
    // leaves the scanner where it was, and next() can read the same line from its start.
    std::size_t n = text_.size();
    std::size_t p = pos_;
    if (p >= n) return false;
    while (p < n && (text_[p] == ' ' || text_[p] == '\t' || text_[p] == '\r')) ++p;
    // A `#` counts as a directive when it comes first after the blanks. One further along the line
    // is ordinary text.
    if (p < n && text_[p] == '#') return false;
    std::size_t start = p;
    std::size_t end = p;
    while (p < n && text_[p] != '\n') {
      char c = text_[p];
      if (is_ident_start(c)) {
        std::size_t word = p;
        while (p < n && is_ident_char(text_[p])) ++p;
        // One possible macro name sends the whole line down the token path, since its expansion
        // changes the text and the positions after it.
        if (is_macro(text_.substr(word, p - word))) return false;
        // `end` follows the last character that is neither blank nor comment, which trims trailing
        // blanks and a `//` comment. For `x = 1;  // one` the content is `x = 1;`.
        end = p;
      } else if (is_digit(c)) {
        while (p < n && (is_ident_char(text_[p]) || text_[p] == '.')) ++p;
        // Letters inside a number are swallowed with it, so the `f` of `2f` or the `x` of `0x10`
        // is not looked up as a macro name.
        end = p;
      } else if (c == ' ' || c == '\t' || c == '\r') {
        ++p;
      } else if (c == '/' && p + 1 < n && text_[p + 1] == '/') {
        p = line_end(p);
      } else if (c == '/' && p + 1 < n && text_[p + 1] == '*') {
        return false;
      } else if (c == '"' || c == '\'' || c == '\\') {
        return false;
      } else {
        end = ++p;
      }
    }
    *content = text_.substr(start, end - start);
    *loc = {file_, line_, static_cast<std::uint32_t>(start - line_start_ + 1)};
    pos_ = p;
    // The last line of a file may lack a newline. pos_ then equals n, and the next call returns
    // false at its first test.
    if (pos_ < n) {
      ++pos_;
      new_line();
    }
    return true;
  }

  // The raw rest of the current line (for #error), without consuming the newline.
  std::string_view rest_of_line() {
    // Leading blanks go first, so the message starts at its first visible character. The newline
    // stays for the caller, whose next token must be kNewline to close the directive.
    skip_space();
    std::size_t start = pos_;
    while (pos_ < text_.size() && text_[pos_] != '\n') ++pos_;
    std::string_view s = text_.substr(start, pos_ - start);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
  }

  std::uint32_t line() const { return line_; }

 private:
  void new_line() {
    // Each place that consumes a '\n' as a line end must call this with pos_ already past it.
    // Columns are pos_ - line_start_ + 1, so a missed call would shift both line and column of
    // what follows.
    ++line_;
    line_start_ = pos_;
  }
  // The offset of the newline ending the line at `from` (or the end): memchr, because
  // comments are a good part of a shader's bytes.
  std::size_t line_end(std::size_t from) const {
    const void* newline = std::memchr(text_.data() + from, '\n', text_.size() - from);
    return newline ? static_cast<std::size_t>(static_cast<const char*>(newline) - text_.data()) : text_.size();
  }
  // Skips blanks, comments and line splices; true if anything was skipped.
  bool skip_space() {
    bool skipped = false;
    while (pos_ < text_.size()) {
      char c = text_[pos_];
      // '\r' is a blank like the others, so a file with CRLF line ends gives the same tokens as
      // one with LF.
      if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
        ++pos_;
      } else if (c == '\\' && pos_ + 1 < text_.size() &&
                 (text_[pos_ + 1] == '\n' ||
                  (text_[pos_ + 1] == '\r' && pos_ + 2 < text_.size() && text_[pos_ + 2] == '\n'))) {
        // The splice is 2 bytes with LF and 3 with CRLF. The line number still advances, so tokens
        // after a splice carry their true source line although no kNewline token comes between.
        pos_ += text_[pos_ + 1] == '\n' ? 2 : 3;
        new_line();
      } else if (c == '/' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '/') {
        pos_ = line_end(pos_);
      } else if (c == '/' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '*') {
        // Kept because an unterminated comment is noticed at the end of the file, where the
        // position would tell the reader nothing.
        SourceLoc at{file_, line_, static_cast<std::uint32_t>(pos_ - line_start_ + 1)};
        pos_ += 2;
        for (;;) {
          if (pos_ >= text_.size()) {
            diagnostics_.error(DiagCode::kPpUnterminatedComment, at, "unterminated comment");
            break;
          }
          if (text_[pos_] == '*' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '/') {
            pos_ += 2;
            break;
          }
          if (text_[pos_] == '\n') {
            ++pos_;
            new_line();
          } else {
            ++pos_;
          }
        }
      } else {
        break;
      }
      skipped = true;
    }
    return skipped;
  }

  std::string_view text_;
  std::uint32_t file_;
  DiagnosticList& diagnostics_;
  std::size_t pos_ = 0;
  std::size_t line_start_ = 0;
  std::uint32_t line_ = 1;
};

// One definition. The name, the parameters and the body tokens are views into the text of the file
// that defined them, so that text must stay alive as long as the table is used.
struct Macro {
  std::string_view name;
  std::uint32_t id = 0;  // what hide sets hold; a redefinition gets a new one
  bool function_like = false;
  // `...` is stored in `params` under the spelling __VA_ARGS__, so substitution finds it through
  // param_index like a named parameter.
  bool variadic = false;
  std::vector<std::string_view> params;
  std::vector<PpToken> body;
  // The two builtins have no body. expand_fully makes their token on the spot from the position of
  // the use.
  bool builtin_line = false;
  bool builtin_file = false;
};

// One open #if. At most one branch is emitted: `taken` is set once a branch has been chosen, and
// later #elif and #else branches then stay inactive.
struct Conditional {
  bool parent_active = true;  // whether the enclosing region is emitted
  bool taken = false;         // a branch of this #if has been emitted
  bool seen_else = false;
  bool active = true;         // the current branch is emitted
  // The position of the opening `#`, for the report when the matching #endif does not come.
  SourceLoc loc;
};

// Holds the state of one compile. process_file reads a file and hands directives to directive()
// and other lines to expand_and_emit(); #include calls process_file again on the same macro table,
// conditional stack and output. Setting stopped_ ends the loops at each level of that recursion,
// so a limit is reported once and the work unwinds. run() moves the result out, so an object
// serves one run.
class Preprocessor {
 public:
  Preprocessor(const IncludeResolver& includes, DiagnosticList& diagnostics)
      : includes_(includes), diagnostics_(diagnostics) {
    hide_nodes_.reserve(256);
    // A link of 0 ends each hide list, so a real node must not get index 0. This entry occupies
    // it.
    hide_nodes_.push_back({0, 0});  // index 0 is the empty set
  }

  PreprocessResult run(std::string_view source, std::string file_name,
                       const std::vector<Define>& defines) {
    // Comes before the options, so a define given by the caller can replace a builtin like an
    // earlier definition.
    define_builtins();
    result_.text.reserve(source.size() + source.size() / 4 + 64);
    result_.map.reserve(source.size() / 24 + 8);
    // Each option adds one file entry, so the main file's index is defines.size(): with two
    // options they are 0 and 1 and the main file is 2.
    for (const Define& d : defines) define_from_option(d);
    if (source.size() > kMaxSourceBytes) {
      diagnostics_.error(DiagCode::kPpOutputLimit, SourceLoc{},
                         "the source holds more than " + std::to_string(kMaxSourceBytes) + " bytes");
      result_.files.push_back({std::move(file_name), {}, 0});
      // result_ is a member, so a plain `return result_` would copy the whole text and map.
      return std::move(result_);
    }
    std::uint32_t main = add_file(std::move(file_name), std::string(source));
    include_stack_.push_back(main);
    process_file(main);
    // Nothing views the texts any more: the expansion is its own copy.
    result_.files.reserve(texts_.size());
    // The order has to stay that of names_: a SourceLoc's `file` is an index into this list, and
    // renamed #line entries take part in the same numbering.
    for (std::size_t i = 0; i < texts_.size(); ++i) {
      result_.files.push_back({std::move(names_[i]), std::move(*texts_[i]), line_offsets_[i]});
    }
    return std::move(result_);
  }

 private:
  // ---- files ---------------------------------------------------------------------------

  std::uint32_t add_file(std::string name, std::string text, int line_offset = 0) {
    names_.push_back(std::move(name));
    // The string sits behind a pointer so that it stays put when the vector grows. Scanners,
    // tokens and macros of outer files hold views into it while an include adds more files.
    texts_.push_back(std::make_unique<std::string>(std::move(text)));
    line_offsets_.push_back(line_offset);
    physical_.push_back(static_cast<std::uint32_t>(names_.size() - 1));
    return static_cast<std::uint32_t>(names_.size() - 1);
  }

  std::string_view keep(std::string s) {
    // A deque does not move its elements on push_back, so views handed out earlier stay valid,
    // even for short strings stored inside the string object itself.
    kept_.push_back(std::move(s));
    return kept_.back();
  }

  void process_file(std::uint32_t file) {
    Scanner scanner(*texts_[file], file, diagnostics_);
    // Conditionals above this mark were opened by this file. What is left of them at the end is
    // reported and popped, which gives the including file back the state it had at its #include.
    std::size_t conditional_base = conditionals_.size();
    current_file_ = file;
    std::vector<PpToken> line;
    line.reserve(64);
    auto is_macro = [this](std::string_view name) { return may_be_macro(name); };
    std::string_view plain;
    SourceLoc plain_loc;
    // To be called at the start of a line. It takes plain lines whole for as long as they last,
    // then returns the first token of a line that needs the token path. In a skipped region plain
    // lines are consumed without output.
    auto next_line_start = [&]() {
      while (!stopped_ && scanner.plain_line(is_macro, &plain, &plain_loc)) {
        if (active() && !plain.empty()) emit_text(plain, reported(plain_loc));
      }
      return scanner.next();
    };
    PpToken t = next_line_start();
    while (t.kind != PpKind::kEnd && !stopped_) {
      if (t.kind == PpKind::kNewline) {
        t = next_line_start();
        continue;
      }
      if (t.kind == PpKind::kPunct && t.text == "#") {
        line.clear();
        SourceLoc hash = t.loc;
        t = scanner.next();
        if (t.kind == PpKind::kIdent && t.text == "error" && active()) {
          // #error keeps its text as written, quotes and all.
          line.push_back(t);
          PpToken message = t;
          // Taken raw from the scanner and not token by token, so an apostrophe in the message
          // does not start a string and raise a lexical error.
          message.text = scanner.rest_of_line();
          line.push_back(message);
          t = scanner.next();
        }
        // Reads up to and including the newline, which stays in `t` for the outer loop.
        // line_directive depends on this: scanner.line() already names the line after the
        // directive.
        for (; t.kind != PpKind::kNewline && t.kind != PpKind::kEnd; t = scanner.next()) {
          line.push_back(t);
        }
        directive(hash, line, scanner);
        current_file_ = file;
        continue;
      }
      // An ordinary line: gather it, plus following lines while parentheses are open
      // after a function-like macro name, so its arguments may span lines.
      line.clear();
      // Open minus closed parentheses of the gathered tokens. Above zero at a line's end, a
      // macro's argument list may go on in the next line.
      int open = 0;
      bool has_function_macro = false;
      int extra_lines = 0;
      for (;;) {
        for (; t.kind != PpKind::kNewline && t.kind != PpKind::kEnd; t = scanner.next()) {
          if (t.kind == PpKind::kPunct) {
            if (t.text == "(") ++open;
            if (t.text == ")") --open;
          } else if (t.kind == PpKind::kIdent && !has_function_macro && may_be_macro(t.text)) {
            // may_be_macro has just found the name in the table, so the iterator is valid. Once
            // one function-like macro is seen the lookups stop, because the flag holds for the
            // whole gathered line.
            has_function_macro = macros_.find(t.text)->second.function_like;
          }
          line.push_back(t);
        }
        // Lines are joined just for output that will be expanded. In a skipped region, without a
        // function-like macro, with balanced parentheses, at the end of the file or past the line
        // limit, the gathered text goes on as it is.
        if (!(open > 0 && has_function_macro && active()) || t.kind == PpKind::kEnd ||
            ++extra_lines > kMaxArgumentLines) {
          break;
        }
        t = scanner.next();  // past the newline
        // `t` keeps the `#`, so the outer loop picks it up as a directive. The unfinished
        // arguments are expanded first and reported as unterminated if the macro needed them.
        if (t.kind == PpKind::kPunct && t.text == "#") break;  // a directive ends the arguments
      }
      if (active()) expand_and_emit(line);
    }
    if (!stopped_) {
      while (conditionals_.size() > conditional_base) {
        diagnostics_.error(DiagCode::kPpUnterminatedIf, conditionals_.back().loc,
                           "#if without #endif");
        conditionals_.pop_back();
      }
    }
  }

  // The top entry is enough: its `active` was computed with parent_active, so a region nested in a
  // skipped one is inactive too.
  bool active() const { return conditionals_.empty() || conditionals_.back().active; }

  // ---- directives ------------------------------------------------------------------------

  void directive(SourceLoc hash, std::vector<PpToken>& line, Scanner& scanner) {
    if (line.empty()) return;  // the null directive
    std::string_view name = line[0].text;
    SourceLoc at = line[0].loc;
    line.erase(line.begin());  // what follows the name; `name` views the text, not the vector
    std::vector<PpToken>& args = line;

    if (name == "if" || name == "ifdef" || name == "ifndef") {
      // Nothing is pushed for the refused #if, so its #endif would not match. Stopping the whole
      // run avoids that mismatch and the errors it would cause.
      if (conditionals_.size() >= static_cast<std::size_t>(kMaxConditionalDepth)) {
        diagnostics_.error(DiagCode::kPpNestingLimit, at,
                           "#if nested more than " + std::to_string(kMaxConditionalDepth) + " deep");
        stopped_ = true;
        return;
      }
      // Conditionals are tracked even in skipped regions, to pair each #endif with its own #if.
      // The condition itself is not evaluated there, so it may hold anything.
      bool parent = active();
      bool value = false;
      if (parent) {
        if (name == "if") {
          value = evaluate_condition(args, at);
        } else if (args.empty() || args[0].kind != PpKind::kIdent) {
          diagnostics_.error(DiagCode::kPpDirective, at, "#" + std::string(name) + " needs a macro name");
        } else {
          // For #ifdef the right side is true and the result is "defined". For #ifndef it is
          // false, which turns the test round: an undefined name gives false == false, hence true.
          value = (macros_.count(args[0].text) != 0) == (name == "ifdef");
        }
      }
      // After a bad condition `value` is false, so the branch is skipped and a later #else can
      // still be emitted.
      conditionals_.push_back({parent, value, false, parent && value, hash});
      return;
    }
    if (name == "elif" || name == "else" || name == "endif") {
      if (conditionals_.empty()) {
        diagnostics_.error(DiagCode::kPpUnbalanced, at, "#" + std::string(name) + " without #if");
        return;
      }
      Conditional& c = conditionals_.back();
      if (name == "endif") {
        conditionals_.pop_back();
        return;
      }
      if (c.seen_else) {
        diagnostics_.error(DiagCode::kPpUnbalanced, at, "#" + std::string(name) + " after #else");
        return;
      }
      if (name == "else") {
        c.seen_else = true;
        // Reads `taken` before the next line sets it. In the other order the #else branch would
        // not be emitted.
        c.active = c.parent_active && !c.taken;
        c.taken = true;
        return;
      }
      c.active = false;
      // Once a branch was taken, or inside a skipped region, the condition of an #elif is not
      // evaluated and gives no diagnostics. With #if 0, #elif 1, #elif 1 the second branch is
      // emitted and the third is not even read.
      if (c.parent_active && !c.taken) {
        bool value = evaluate_condition(args, at);
        conditionals_.back().active = value;
        conditionals_.back().taken = value;
      }
      return;
    }
    if (!active()) return;  // unknown directives in skipped regions are not errors

    if (name == "define") {
      define(args, at);
    } else if (name == "undef") {
      if (args.empty() || args[0].kind != PpKind::kIdent) {
        diagnostics_.error(DiagCode::kPpDirective, at, "#undef needs a macro name");
      } else {
        // The bit in macro_initials_ stays set, since other names may share the letter. The set is
        // a filter, so a stale bit costs one table lookup and changes no result.
        macros_.erase(args[0].text);
      }
    } else if (name == "include") {
      include(args, at);
    } else if (name == "line") {
      line_directive(args, at, scanner);
    } else if (name == "error") {
      std::string text = args.empty() ? std::string() : std::string(args[0].text);
      diagnostics_.error(DiagCode::kPpError, at, "#error " + text);
    } else if (name == "pragma") {
      // Records the name the file was opened under, not one given by #line, because include()
      // compares it with the resolver's name.
      if (!args.empty() && args[0].text == "once") once_.push_back(names_[current_file_]);
      // Every other pragma belongs to some other compiler; accepted and ignored.
    } else if (name == "warning") {
      // Not standard here, but common in shared headers; reported, not fatal.
      std::string text;
      for (const PpToken& t : args) text += (text.empty() ? "" : " ") + std::string(t.text);
      diagnostics_.warning(DiagCode::kPpError, at, "#warning " + text);
    } else {
      diagnostics_.error(DiagCode::kPpDirective, at, "unknown directive #" + std::string(name));
    }
  }

  void define_builtins() {
    Macro line;
    line.name = "__LINE__";
    line.id = next_macro_id_++;
    line.builtin_line = true;
    macros_.emplace(line.name, line);
    // One bit serves both builtins, since both names start with an underscore.
    macro_initials_['_'] = true;
    Macro file;
    file.name = "__FILE__";
    file.id = next_macro_id_++;
    file.builtin_file = true;
    macros_.emplace(file.name, file);
  }

  void define_from_option(const Define& d) {
    // Written as a source line so that the scanner and define() apply their usual rules. A name
    // such as `F(x)` gives a function-like macro, an empty value an empty body, and errors point
    // into an entry called <command line>.
    std::string text = "#define " + d.name + " " + d.value + "\n";
    std::uint32_t file = add_file("<command line>", std::move(text));
    Scanner scanner(*texts_[file], file, diagnostics_);
    std::vector<PpToken> tokens;
    for (PpToken t = scanner.next(); t.kind != PpKind::kEnd && t.kind != PpKind::kNewline;
         t = scanner.next()) {
      tokens.push_back(t);
    }
    if (tokens.size() >= 2) {
      // Drops `#` and `define`, the two tokens that directive handling would have removed.
      std::vector<PpToken> args(tokens.begin() + 2, tokens.end());
      define(args, tokens[1].loc);
    }
  }

  void define(const std::vector<PpToken>& args, SourceLoc at) {
    if (args.empty() || args[0].kind != PpKind::kIdent) {
      diagnostics_.error(DiagCode::kPpDirective, at, "#define needs a macro name");
      return;
    }
    Macro m;
    m.name = args[0].text;
    // A fresh id for each definition, also when the name was known. Hide sets hold ids and not
    // names.
    m.id = next_macro_id_++;
    std::size_t i = 1;
    // The parenthesis must touch the name. `#define F(x) x` takes one argument, while `#define F
    // (x)` is an object-like macro whose body is `(x)`.
    if (args.size() > 1 && args[1].text == "(" && !args[1].space_before) {
      m.function_like = true;
      i = 2;
      bool closed = false;
      while (i < args.size()) {
        const PpToken& t = args[i++];
        if (t.text == ")") {
          closed = true;
          break;
        }
        if (t.text == ",") continue;
        if (t.text == "...") {
          m.variadic = true;
          m.params.push_back("__VA_ARGS__");
        } else if (t.kind == PpKind::kIdent) {
          m.params.push_back(t.text);
        } else {
          break;
        }
        // Leaves `closed` false, so too many parameters are reported as a malformed list and the
        // macro is not defined.
        if (m.params.size() > static_cast<std::size_t>(kMaxMacroParams)) break;
      }
      if (!closed) {
        diagnostics_.error(DiagCode::kPpDirective, at,
                           "malformed parameter list of macro '" + std::string(m.name) + "'");
        return;
      }
    }
    for (; i < args.size(); ++i) {
      PpToken t = args[i];
      // Body tokens start with an empty hide set. The macros they came through are added at each
      // use, when that history is known.
      t.hide = 0;
      m.body.push_back(t);
    }
    auto it = macros_.find(m.name);
    if (it != macros_.end()) {
      if (!same_definition(it->second, m)) {
        diagnostics_.warning(DiagCode::kPpRedefinition, at,
                             "macro '" + std::string(m.name) + "' redefined");
      }
      // The table's key keeps viewing the name in the earlier definition's text. That works
      // because the texts live to the end of the run.
      it->second = std::move(m);
    } else {
      // The view is copied out first, since `m` is moved from in the call that also needs the key.
      std::string_view key = m.name;
      macro_initials_[static_cast<unsigned char>(key[0])] = true;
      macros_.emplace(key, std::move(m));
    }
  }

  static bool same_definition(const Macro& a, const Macro& b) {
    // Bodies are compared by spelling, token by token, so a repeat that differs in spacing or
    // comments passes without a warning. A changed parameter name counts as a different
    // definition.
    if (a.function_like != b.function_like || a.params != b.params || a.body.size() != b.body.size())
      return false;
    for (std::size_t i = 0; i < a.body.size(); ++i) {
      if (a.body[i].text != b.body[i].text) return false;
    }
    return true;
  }

  void include(const std::vector<PpToken>& raw, SourceLoc at) {
    std::vector<PpToken> args = raw;
    // Covers `#include NAME`, where the name expands to a quoted or bracketed form. The literal
    // forms are used as they stand.
    if (!args.empty() && args[0].kind == PpKind::kIdent) args = expand_fully(raw);
    std::string name;
    if (!args.empty() && args[0].kind == PpKind::kString && args[0].text.size() >= 2) {
      name = std::string(args[0].text.substr(1, args[0].text.size() - 2));
    } else if (!args.empty() && args[0].text == "<") {
      // The scanner has cut `<dir/a.h>` into tokens, so the name is put together again from their
      // spellings, without the blanks between them.
      for (std::size_t i = 1; i < args.size() && args[i].text != ">"; ++i) name += args[i].text;
    } else {
      diagnostics_.error(DiagCode::kPpDirective, at, "#include needs a \"file\" name");
      return;
    }
    // The stack also holds the main file, so its size is one more than the number of open
    // includes. With `>` exactly kMaxIncludeDepth nested includes are accepted.
    if (include_stack_.size() > static_cast<std::size_t>(kMaxIncludeDepth)) {
      diagnostics_.error(DiagCode::kPpIncludeDepth, at,
                         "#include nested more than " + std::to_string(kMaxIncludeDepth) + " deep");
      stopped_ = true;
      return;
    }
    if (++includes_followed_ > kMaxIncludes) {
      diagnostics_.error(DiagCode::kPpIncludeBudget, at,
                         "more than " + std::to_string(kMaxIncludes) + " #include in one compile");
      stopped_ = true;
      return;
    }
    // The resolver may bring in no more than one file's limit or what is left for the compile,
    // whichever is smaller. As long as it keeps to `budget`, included_bytes_ cannot pass
    // kMaxIncludedBytes and this subtraction cannot wrap.
    const std::uint64_t budget = std::min(kMaxSourceBytes, kMaxIncludedBytes - included_bytes_);
    IncludedText found = includes_.resolve(names_[current_file_], name, budget);
    if (found.status == files::ReadStatus::kMissing) {
      diagnostics_.error(DiagCode::kPpIncludeNotFound, at, "cannot open include file \"" + name + "\"");
      return;
    }
    if (found.status == files::ReadStatus::kRefused) {
      // Once the bytes left for this compile are fewer than a file may hold, a refusal
      // may be the budget's: say so, and read nothing more.
      const bool short_budget = budget < kMaxSourceBytes;
      diagnostics_.error(short_budget ? DiagCode::kPpIncludeBudget : DiagCode::kPpIncludeNotFound, at,
                         "cannot read include file \"" + name + "\": " + found.problem +
                             (short_budget ? " (the includes of one compile may bring in " +
                                                 std::to_string(kMaxIncludedBytes) + " bytes)"
                                           : ""));
      if (short_budget) stopped_ = true;
      return;
    }
    included_bytes_ += found.text.size();
    std::string resolved = std::move(found.name);
    std::string text = std::move(found.text);
    // Names are compared as strings, so a header marked once is recognised when the resolver
    // returns the same spelling again.
    if (std::find(once_.begin(), once_.end(), resolved) != once_.end()) return;
    // A guarded header may come back once while it is open (its guard then skips it); a
    // third time on the stack means nothing stops the recursion.
    int open_count = 0;
    for (std::uint32_t f : include_stack_) open_count += names_[f] == resolved;
    if (open_count >= 2) {
      std::string chain;
      for (std::uint32_t f : include_stack_) chain += names_[f] + " -> ";
      diagnostics_.error(DiagCode::kPpIncludeCycle, at, "#include cycle: " + chain + resolved);
      stopped_ = true;
      return;
    }
    std::uint32_t file = add_file(resolved, std::move(text));
    // Pushed before the file is read and popped after it, so the cycle test and the depth test
    // inside it see this file as open.
    include_stack_.push_back(file);
    std::uint32_t saved = current_file_;
    process_file(file);
    current_file_ = saved;
    include_stack_.pop_back();
  }

  void line_directive(const std::vector<PpToken>& args, SourceLoc at, Scanner& scanner) {
    std::vector<PpToken> expanded = expand_fully(args);
    if (expanded.empty() || expanded[0].kind != PpKind::kNumber) {
      diagnostics_.error(DiagCode::kPpDirective, at, "#line needs a line number");
      return;
    }
    long long line = 0;
    for (char c : expanded[0].text) {
      // The bound is tested before the multiplication. The largest value that gets through is
      // 100000000 * 10 + 9 = 1000000009, which still fits the int used for the offset below.
      if (!is_digit(c) || line > 100000000) {
        diagnostics_.error(DiagCode::kPpDirective, at, "bad #line number");
        return;
      }
      line = line * 10 + (c - '0');
    }
    std::string name = names_[current_file_];
    if (expanded.size() > 1 && expanded[1].kind == PpKind::kString && expanded[1].text.size() >= 2) {
      name = std::string(expanded[1].text.substr(1, expanded[1].text.size() - 2));
    }
    // The lines after this one are numbered from `line`; the same text under the new
    // name, offset so quoted source lines still come from the right physical line.
    std::uint32_t physical_next = scanner.line();  // the newline is already read
    int offset = static_cast<int>(line) - static_cast<int>(physical_next);
    // The same file, offset and name give the same numbering, so the entry is reused. Sources that
    // repeat equivalent #line directives then do not add a file entry each time.
    std::string key = std::to_string(current_file_) + ":" + std::to_string(offset) + ":" + name;
    auto known = renamed_.find(key);
    if (known != renamed_.end()) {
      line_redirect_[current_file_] = known->second;
      return;
    }
    // Generated sources carry a #line per line; past a few, their lines are not quoted.
    std::string text = ++renamed_files_ <= kMaxQuotedLineDirectives ? *texts_[current_file_] : "";
    std::uint32_t renamed = add_file(name, std::move(text), offset);
    physical_[renamed] = current_file_;
    // current_file_ stays the physical file. The redirect is applied when a position is reported,
    // so scanner positions remain true to the text.
    line_redirect_[current_file_] = renamed;
    renamed_.emplace(std::move(key), renamed);
  }

  // ---- #if expressions -------------------------------------------------------------------

  bool evaluate_condition(const std::vector<PpToken>& args, SourceLoc at) {
    // `defined X` and `defined(X)` are resolved before any expansion.
    std::vector<PpToken> resolved;
    for (std::size_t i = 0; i < args.size(); ++i) {
      if (args[i].kind == PpKind::kIdent && args[i].text == "defined") {
        std::size_t j = i + 1;
        // Both spellings end with j on the macro name. `i` is then set to the last token used, the
        // name or the closing parenthesis, and the loop's ++i steps past it.
        bool paren = j < args.size() && args[j].text == "(";
        if (paren) ++j;
        if (j >= args.size() || args[j].kind != PpKind::kIdent || (paren && (j + 1 >= args.size() || args[j + 1].text != ")"))) {
          diagnostics_.error(DiagCode::kPpIfExpression, at, "'defined' needs a macro name");
          return false;
        }
        PpToken value = args[i];
        value.kind = PpKind::kNumber;
        // Literals have static storage, so these views need no keep().
        value.text = macros_.count(args[j].text) ? "1" : "0";
        resolved.push_back(value);
        i = paren ? j + 1 : j;
        continue;
      }
      resolved.push_back(args[i]);
    }
    std::vector<PpToken> tokens = expand_fully(resolved);
    IfParser p{tokens, 0, at, false, 0, diagnostics_};
    long long v = p.conditional();
    // The grammar stops at the first token it cannot use. Tokens left over, as in `1 2`, therefore
    // make the condition an error and not a silent success.
    if (!p.failed && p.pos < tokens.size()) {
      p.fail("unexpected '" + std::string(tokens[p.pos].text) + "' in #if");
    }
    if (p.failed) return false;
    return v != 0;
  }

  // Parses and evaluates in one pass, by precedence climbing over tokens that are already
  // expanded: conditional() reads `?:`, binary() the operators and unary() the operands. The first
  // failure is reported and `failed` stays set, so the callers wind down without further messages
  // and the result is discarded.
  struct IfParser {
    const std::vector<PpToken>& t;
    std::size_t pos;
    SourceLoc at;
    bool failed;
    int depth;
    DiagnosticList& diagnostics;

    void fail(const std::string& message) {
      if (!failed) diagnostics.error(DiagCode::kPpIfExpression, at, message);
      failed = true;
    }
    bool accept(std::string_view s) {
      if (pos < t.size() && t[pos].kind == PpKind::kPunct && t[pos].text == s) {
        ++pos;
        return true;
      }
      return false;
    }
    long long conditional() {
      // Both conditional() and unary() count a level, so a parenthesis costs two. Starting from 2
      // for a plain operand, k parentheses reach 2 + 2k, and 31 of them just fit into 64. On
      // failure the level is not given back, which does no harm because parsing ends.
      if (++depth > kMaxIfExpressionDepth) {
        fail("#if expression nested too deeply");
        return 0;
      }
      long long c = binary(0);
      if (accept("?")) {
        // Each arm is a full conditional, so `a ? b : c ? d : e` groups to the right.
        long long a = conditional();
        if (!accept(":")) fail("expected ':' in #if");
        long long b = conditional();
        c = c ? a : b;
      }
      --depth;
      return c;
    }
    static int precedence(std::string_view op) {
      static const std::pair<const char*, int> kTable[] = {
          {"||", 1}, {"&&", 2}, {"|", 3}, {"^", 4}, {"&", 5}, {"==", 6}, {"!=", 6},
          {"<", 7}, {">", 7}, {"<=", 7}, {">=", 7}, {"<<", 8}, {">>", 8}, {"+", 9},
          {"-", 9}, {"*", 10}, {"/", 10}, {"%", 10}};
      for (auto& [s, p] : kTable) {
        if (op == s) return p;
      }
      // 0 means "not a binary operator". `?`, `:` and `)` end up here and stop the loop in
      // binary(), leaving them to the caller.
      return 0;
    }
    long long binary(int min_precedence) {
      long long lhs = unary();
      while (!failed && pos < t.size() && t[pos].kind == PpKind::kPunct) {
        std::string_view op = t[pos].text;
        int p = precedence(op);
        // Equal precedence stops the inner call, which makes operators group to the left: in 8 - 3
        // - 2 the right side of the first minus is 3 alone, giving 5 and then 3. In 1 + 2 * 3 the
        // `*` has 10 against 9, so the right side becomes 6 and the sum 7.
        if (p == 0 || p <= min_precedence) break;
        ++pos;
        long long rhs = binary(p);
        // `+`, `-`, `*` and `<<` work on unsigned copies, where overflow wraps. On signed values
        // it would be undefined behaviour.
        unsigned long long ul = static_cast<unsigned long long>(lhs);
        unsigned long long ur = static_cast<unsigned long long>(rhs);
        if (op == "||") lhs = lhs || rhs;
        else if (op == "&&") lhs = lhs && rhs;
        else if (op == "|") lhs = lhs | rhs;
        else if (op == "^") lhs = lhs ^ rhs;
        else if (op == "&") lhs = lhs & rhs;
        else if (op == "==") lhs = lhs == rhs;
        else if (op == "!=") lhs = lhs != rhs;
        else if (op == "<") lhs = lhs < rhs;
        else if (op == ">") lhs = lhs > rhs;
        else if (op == "<=") lhs = lhs <= rhs;
        else if (op == ">=") lhs = lhs >= rhs;
        else if (op == "<<") lhs = static_cast<long long>(ul << (ur & 63));
        else if (op == ">>") lhs = lhs >> (ur & 63);
        else if (op == "+") lhs = static_cast<long long>(ul + ur);
        else if (op == "-") lhs = static_cast<long long>(ul - ur);
        else if (op == "*") lhs = static_cast<long long>(ul * ur);
        else if (op == "/" || op == "%") {
          // The second case is the one signed division whose result does not fit: -INT64_MIN is
          // beyond the range, and the remainder has the same problem. Both are refused under the
          // same message.
          if (rhs == 0 || (lhs == INT64_MIN && rhs == -1)) {
            fail("division by zero in #if");
            return 0;
          }
          lhs = op == "/" ? lhs / rhs : lhs % rhs;
        }
      }
      return lhs;
    }
    long long unary() {
      if (failed) return 0;
      if (++depth > kMaxIfExpressionDepth) {
        fail("#if expression nested too deeply");
        return 0;
      }
      long long v = 0;
      if (accept("!")) v = !unary();
      else if (accept("-")) v = static_cast<long long>(0ull - static_cast<unsigned long long>(unary()));
      else if (accept("+")) v = unary();
      else if (accept("~")) v = ~unary();
      else if (accept("(")) {
        v = conditional();
        if (!accept(")")) fail("expected ')' in #if");
      } else if (pos < t.size() && t[pos].kind == PpKind::kNumber) {
        v = number(t[pos++].text);
      } else if (pos < t.size() && t[pos].kind == PpKind::kIdent) {
        ++pos;  // an identifier that is not a macro counts as 0
        v = 0;
      } else {
        fail(pos < t.size() ? "unexpected '" + std::string(t[pos].text) + "' in #if"
                            : "#if expression ends early");
      }
      --depth;
      return v;
    }
    long long number(std::string_view s) {
      // Unsigned, so a literal too large for 64 bits wraps round without undefined behaviour.
      unsigned long long v = 0;
      int base = 10;
      std::size_t i = 0;
      if (s.size() > 1 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        i = 2;
      } else if (s.size() > 1 && s[0] == '0') {
        base = 8;
      }
      for (; i < s.size(); ++i) {
        char c = s[i];
        int d = c >= '0' && c <= '9' ? c - '0'
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10 : 99;
        // Digits end at the first character that is none in this base, and the rest must be a
        // suffix of u and l letters. `0x1Fu` gives 31 and `010` gives 8, while `09` stops at the 9
        // and is reported as a bad number.
        if (d >= base) break;
        v = v * base + d;
      }
      for (; i < s.size(); ++i) {
        char c = s[i];
        if (c != 'u' && c != 'U' && c != 'l' && c != 'L') {
          fail("bad number '" + std::string(s) + "' in #if");
          return 0;
        }
      }
      return static_cast<long long>(v);
    }
  };

  // ---- expansion -------------------------------------------------------------------------

  bool hidden(std::uint32_t set, std::uint32_t macro) const { return contains(set, macro); }
  // Returns a new set and leaves the old one as it was: the new node links to `set` as its tail.
  // Tokens that hold the old index are not affected.
  std::uint32_t hide_add(std::uint32_t set, std::uint32_t macro) {
    hide_nodes_.push_back({macro, set});
    return static_cast<std::uint32_t>(hide_nodes_.size() - 1);
  }
  std::uint32_t hide_union(std::uint32_t a, std::uint32_t b) {
    // Prepend a's members onto b; sets are short (nesting of macros in one use).
    for (std::uint32_t i = a; i != 0; i = hide_nodes_[i].next) {
      if (!contains(b, hide_nodes_[i].macro)) b = hide_add(b, hide_nodes_[i].macro);
    }
    return b;
  }
  bool contains(std::uint32_t set, std::uint32_t macro) const {
    for (std::uint32_t i = set; i != 0; i = hide_nodes_[i].next) {
      if (hide_nodes_[i].macro == macro) return true;
    }
    return false;
  }
  // Builds a new list of the members found in both. The order of members is reversed on the way,
  // which has no meaning for a set.
  std::uint32_t hide_intersect(std::uint32_t a, std::uint32_t b) {
    std::uint32_t out = 0;
    for (std::uint32_t i = a; i != 0; i = hide_nodes_[i].next) {
      if (contains(b, hide_nodes_[i].macro)) out = hide_add(out, hide_nodes_[i].macro);
    }
    return out;
  }

  bool budget(std::size_t tokens, SourceLoc at) {
    // The total runs over the whole compile and is not reset per line or macro. The hide nodes are
    // bounded as well, since sets can grow faster than the tokens that carry them.
    expansion_tokens_ += tokens;
    if (expansion_tokens_ > kMaxExpansionTokens || hide_nodes_.size() > kMaxExpansionTokens) {
      if (!stopped_) {
        diagnostics_.error(DiagCode::kPpExpansionLimit, at,
                           "macro expansion makes more than " + std::to_string(kMaxExpansionTokens) +
                               " tokens");
      }
      stopped_ = true;
      return false;
    }
    return true;
  }

  // Expands `input` completely (the stack holds what is left, next token at the back).
  std::vector<PpToken> expand_fully(const std::vector<PpToken>& input, int depth = 0) {
    std::vector<PpToken> out;
    // Depth counts arguments expanded inside arguments, where expand_fully and substitute call
    // each other. Rescanning a macro's result uses the explicit stack and adds no C++ recursion.
    if (depth > kMaxExpansionDepth) {
      if (!stopped_) {
        diagnostics_.error(DiagCode::kPpExpansionLimit, input.empty() ? SourceLoc{} : input[0].loc,
                           "macro arguments nested more than " + std::to_string(kMaxExpansionDepth) +
                               " deep");
      }
      stopped_ = true;
      return out;
    }
    out.reserve(input.size() + 32);
    std::vector<PpToken> stack;
    stack.reserve(input.size() + 32);
    // Reversed, so that taking from the back yields tokens in source order. Replacement bodies are
    // pushed in reverse for the same reason, and are rescanned together with what follows the
    // macro use.
    stack.assign(input.rbegin(), input.rend());
    while (!stack.empty() && !stopped_) {
      PpToken t = stack.back();
      stack.pop_back();
      if (t.kind != PpKind::kIdent || t.no_expand) {
        out.push_back(t);
        continue;
      }
      auto it = macros_.find(t.text);
      if (it == macros_.end() || hidden(t.hide, it->second.id)) {
        // Marked for good: a macro name refused once by its hide set stays an ordinary identifier
        // in later rescans too, for example after being expanded as an argument.
        if (it != macros_.end()) t.no_expand = true;
        out.push_back(t);
        continue;
      }
      const Macro& m = it->second;
      // Tokens made by an expansion already carry the reported position of the outermost use. For
      // a source token the #line renaming is applied here, so the whole nest maps to one place.
      SourceLoc origin = t.from_macro ? t.loc : reported(t.loc);
      if (m.builtin_line || m.builtin_file) {
        PpToken v = t;
        v.from_macro = true;
        SourceLoc where = t.from_macro ? t.loc : reported(t.loc);
        if (m.builtin_line) {
          v.kind = PpKind::kNumber;
          // The digits need storage that outlives the token, hence keep(). The line is that of the
          // outermost macro use, also when __LINE__ stands in another macro's body.
          v.text = keep(std::to_string(where.line));
        } else {
          v.kind = PpKind::kString;
          v.text = keep("\"" + names_[where.file] + "\"");
        }
        out.push_back(v);
        continue;
      }
      std::uint32_t id = m.id;
      if (!m.function_like) {
        if (!budget(m.body.size(), origin)) break;
        // The set for what this use produces: the name's own history plus this macro. With
        // `#define A B` and `#define B A`, an A becomes B with {A}, then A with {A, B}, and stops
        // there.
        std::uint32_t hs = hide_add(t.hide, id);
        for (auto b = m.body.rbegin(); b != m.body.rend(); ++b) {
          PpToken c = *b;
          c.hide = hide_union(hs, c.hide);
          c.loc = origin;
          c.from_macro = true;
          stack.push_back(c);
        }
        // The first token takes over the spacing of the name it replaces, so stringizing an
        // argument sees the blanks as the source had them. An empty body has no token to receive
        // it.
        if (!m.body.empty()) stack.back().space_before = t.space_before;
        continue;
      }
      // A function-like macro name not followed by '(' is an ordinary identifier.
      if (stack.empty() || stack.back().text != "(") {
        out.push_back(t);
        continue;
      }
      stack.pop_back();
      // Starts with one empty argument, since `F()` has text for one argument even if it is empty.
      // Commas at level 0 add the others.
      std::vector<std::vector<PpToken>> args(1);
      int level = 0;
      PpToken close;
      bool closed = false;
      bool too_deep = false;
      while (!stack.empty()) {
        PpToken a = stack.back();
        stack.pop_back();
        if (a.kind == PpKind::kPunct) {
          if (a.text == "(") {
            // Parentheses in an argument nest as the parser counts them, and each level
            // expanded costs a copy of what is inside: past the parser's limit the text
            // could never compile, so it is refused before any copy is made.
            if (++level >= kMaxNestingDepth) {
              too_deep = true;
              break;
            }
          } else if (a.text == ")" && level-- == 0) {
            close = a;
            closed = true;
            break;
          } else if (a.text == "," && level == 0 &&
                     !(m.variadic && args.size() == m.params.size())) {
            args.emplace_back();
            continue;
          }
        }
        args.back().push_back(a);
      }
      if (too_deep) {
        diagnostics_.error(DiagCode::kPpExpansionLimit, origin,
                           "arguments of macro '" + std::string(m.name) + "' nested more than " +
                               std::to_string(kMaxNestingDepth) + " deep");
        stopped_ = true;
        break;
      }
      // The search has emptied the stack, so nothing is left to expand. The name and its partial
      // arguments are dropped from the output.
      if (!closed) {
        diagnostics_.error(DiagCode::kPpMacroArgs, origin,
                           "unterminated argument list of macro '" + std::string(m.name) + "'");
        break;
      }
      // For a macro without parameters the single empty argument means "none". With one parameter,
      // `F()` passes it an empty argument.
      if (args.size() == 1 && args[0].empty() && m.params.empty()) args.clear();
      // A variadic call may leave out its final argument: with parameters (f, ...) the call F(x)
      // has 1 + 1 == 2. The resize below then supplies an empty one, so args can be indexed by
      // parameter.
      if (args.size() != m.params.size() &&
          !(m.variadic && args.size() + 1 == m.params.size())) {
        diagnostics_.error(DiagCode::kPpMacroArgs, origin,
                           "macro '" + std::string(m.name) + "' takes " +
                               std::to_string(m.params.size()) + " arguments, given " +
                               std::to_string(args.size()));
        // The call with its arguments has been taken off the stack, so the output goes on with the
        // token after the closing parenthesis.
        continue;
      }
      args.resize(m.params.size());
      // The name and its closing parenthesis may come from different expansions. Just the macros
      // that both came through are kept, plus this one, so a call completed by text from outside
      // is not hidden more than needed.
      std::uint32_t hs = hide_add(hide_intersect(t.hide, close.hide), id);
      std::vector<PpToken> body = substitute(m, args, origin, depth);
      if (!budget(body.size(), origin)) break;
      for (auto b = body.rbegin(); b != body.rend(); ++b) {
        PpToken c = *b;
        // Tokens from an argument keep their own history and get that of the call added to it.
        c.hide = hide_union(hs, c.hide);
        c.loc = origin;
        c.from_macro = true;
        stack.push_back(c);
      }
      if (!body.empty()) stack.back().space_before = t.space_before;
    }
    return out;
  }

  int param_index(const Macro& m, std::string_view name) const {
    for (std::size_t i = 0; i < m.params.size(); ++i) {
      if (m.params[i] == name) return static_cast<int>(i);
    }
    return -1;
  }

  // Builds the replacement list of one call. A parameter next to `#` or `##` is used as written,
  // elsewhere it is replaced by its fully expanded argument. The hide sets and positions of the
  // result are set by the caller.
  std::vector<PpToken> substitute(const Macro& m, const std::vector<std::vector<PpToken>>& args,
                                  SourceLoc origin, int depth) {
    std::vector<PpToken> out;
    const std::vector<PpToken>& body = m.body;
    // Expansions are made on first need and kept. A parameter used several times is expanded once,
    // and one used just with `#` or `##` not at all.
    std::vector<std::vector<PpToken>> expanded(args.size());
    std::vector<bool> done(args.size(), false);
    for (std::size_t i = 0; i < body.size(); ++i) {
      const PpToken& t = body[i];
      if (t.text == "#" && i + 1 < body.size() && param_index(m, body[i + 1].text) >= 0) {
        const std::vector<PpToken>& arg = args[param_index(m, body[i + 1].text)];
        std::string s = "\"";
        for (std::size_t k = 0; k < arg.size(); ++k) {
          // A run of blanks becomes one space and leading blanks vanish. Quotes and backslashes
          // are escaped, so the argument `a  + "b"` becomes the string `"a + \"b\""`.
          if (k && arg[k].space_before) s += ' ';
          for (char c : arg[k].text) {
            if (c == '"' || c == '\\') s += '\\';
            s += c;
          }
        }
        s += '"';
        PpToken str = t;
        str.kind = PpKind::kString;
        str.text = keep(std::move(s));
        out.push_back(str);
        // Skips the parameter name, which the string has replaced.
        ++i;
        continue;
      }
      if (t.text == "##" && !out.empty() && i + 1 < body.size()) {
        // Paste the last token out with the next body token (or the first of its argument).
        const PpToken& next = body[i + 1];
        int p = param_index(m, next.text);
        std::vector<PpToken> rhs = p >= 0 ? args[p] : std::vector<PpToken>{next};
        ++i;
        // Pasting with an empty argument leaves the left token as it is.
        if (rhs.empty()) continue;
        PpToken lhs = out.back();
        out.pop_back();
        std::string joined = std::string(lhs.text) + std::string(rhs[0].text);
        // The joined spelling is scanned again to learn its kind: `a` and `1` give an identifier,
        // `1` and `2` a number. A second token before the end means the pair does not form one
        // token, which is reported.
        Scanner rescan(keep(joined), origin.file, diagnostics_);
        PpToken pasted = rescan.next();
        PpToken after = rescan.next();
        pasted.text = kept_.back();
        if (after.kind != PpKind::kEnd) {
          diagnostics_.error(DiagCode::kPpMacroArgs, origin,
                             "pasting \"" + std::string(lhs.text) + "\" and \"" +
                                 std::string(rhs[0].text) + "\" does not give one token");
        }
        pasted.space_before = lhs.space_before;
        pasted.loc = origin;
        // The pasted token is new and has no history of its own. The caller adds the set of this
        // call, so a paste that spells the macro's own name still does not expand it again.
        pasted.hide = 0;
        out.push_back(pasted);
        // Just the argument's first token takes part in the paste. The others follow unexpanded
        // and are looked at again in the rescan.
        for (std::size_t k = 1; k < rhs.size(); ++k) out.push_back(rhs[k]);
        continue;
      }
      int p = t.kind == PpKind::kIdent ? param_index(m, t.text) : -1;
      if (p >= 0) {
        bool pasted_next = i + 1 < body.size() && body[i + 1].text == "##";
        if (pasted_next) {
          // Raw tokens, because the `##` that comes next pastes onto the last of them as it was
          // written.
          for (const PpToken& a : args[p]) out.push_back(a);
          continue;
        }
        if (!done[p]) {
          expanded[p] = expand_fully(args[p], depth + 1);
          done[p] = true;
        }
        bool first = true;
        for (PpToken a : expanded[p]) {
          // The first token takes the spacing of the parameter in the body, the others keep the
          // spacing they had in the argument.
          if (first) a.space_before = t.space_before;
          first = false;
          out.push_back(a);
        }
        continue;
      }
      out.push_back(t);
    }
    return out;
  }

  // ---- output ----------------------------------------------------------------------------

  bool may_be_macro(std::string_view name) const {
    // `name` must not be empty, as its first byte is read. The cast keeps bytes above 127 from
    // turning into a negative index.
    return macro_initials_[static_cast<unsigned char>(name[0])] && macros_.count(name) != 0;
  }

  void expand_and_emit(const std::vector<PpToken>& line) {
    bool any_macro = false;
    for (const PpToken& t : line) {
      if (t.kind == PpKind::kIdent && may_be_macro(t.text)) {
        any_macro = true;
        break;
      }
    }
    if (any_macro) {
      for (const PpToken& t : expand_fully(line)) emit(t);
    } else if (!line.empty() && line.front().loc.line == line.back().loc.line) {
      emit_span(line.front(), line.back());
    } else {
      for (const PpToken& t : line) emit(t);
    }
  }

  // A whole source line without macros goes out as written, one segment; a comment
  // inside it is the lexer's to skip.
  void emit_span(const PpToken& first, const PpToken& last) {
    const char* begin = first.text.data();
    // Both views must lie in the same file text for this subtraction. They do, because the tokens
    // come from one gathered line and have not been expanded.
    std::size_t size = static_cast<std::size_t>(last.text.data() + last.text.size() - begin);
    emit_text(std::string_view(begin, size), reported(first.loc));
  }

  // Text from one source line, starting at `loc`.
  void emit_text(std::string_view text, SourceLoc loc) {
    // The column is counted in as well, since start_line may write that many blanks before the
    // text.
    if (!room_for(loc.column + text.size(), loc)) return;
    start_line(loc);
    // Recorded after start_line, so the offset is that of the first character of the text and not
    // of the indentation.
    result_.map.push_back({static_cast<std::uint32_t>(result_.text.size()), loc, false});
    result_.text.append(text);
    last_fixed_ = false;
    last_loc_ = loc;
    last_end_column_ = loc.column + static_cast<std::uint32_t>(text.size());
  }

  // Tokens keep the source's lines: a token from the line the last one came from (or whose
  // macro use is on it) continues the output line; any other starts a new one. A source
  // token keeps its gap to the source token before it; next to an expansion, whose text
  // has its own length, a token goes to its source column when the line is still short of
  // it, else one space on, so no two tokens run together.
  void emit(const PpToken& t) {
    // With N defined as 42, `x = N + 1;` gives `x = 42 + 1;` in three segments. `x =` starts at
    // offset 0; `42` is a fixed segment at offset 4 for column 5; `+` would belong in column 7,
    // but the line is already that long, so one space is added and a verbatim segment starts at
    // offset 7.
    std::string& out = result_.text;
    const SourceLoc loc = t.from_macro ? t.loc : reported(t.loc);
    if (!room_for(loc.column + t.text.size(), loc)) return;
    const bool same_line = !out.empty() && last_loc_.file == loc.file && last_loc_.line == loc.line;
    if (t.from_macro) {
      if (!same_line) {
        start_line(loc);
      } else if (!(last_fixed_ && same(last_loc_, loc))) {
        pad_to(loc.column);
      } else {
        out += ' ';
      }
      // Tokens from the same use share one segment. last_fixed_ is part of the test because a
      // source token sets last_loc_ as well.
      if (!(last_fixed_ && same(last_loc_, loc)))
        result_.map.push_back({static_cast<std::uint32_t>(out.size()), loc, true});
      last_fixed_ = true;
    } else {
      if (same_line && !last_fixed_ && last_end_column_ <= loc.column) {
        // No new segment is needed: output and source advance by the same number of columns, so
        // the open verbatim segment still holds. A comment between the tokens turns into blanks of
        // the same width.
        out.append(loc.column - last_end_column_, ' ');
      } else {
        if (same_line)
          pad_to(loc.column);
        else
          start_line(loc);
        result_.map.push_back({static_cast<std::uint32_t>(out.size()), loc, false});
      }
      last_fixed_ = false;
      last_end_column_ = loc.column + static_cast<std::uint32_t>(t.text.size());
    }
    last_loc_ = loc;
    out.append(t.text);
  }

  // A new output line indented to `loc`'s column, as the source line was.
  void start_line(SourceLoc loc) {
    std::string& out = result_.text;
    if (!out.empty()) out += '\n';
    // Taken after the newline and before the indentation, because pad_to measures output columns
    // from here.
    line_start_ = out.size();
    out.append(loc.column > 1 ? loc.column - 1 : 0, ' ');
  }

  // Spaces up to `column` of the output line, at least one.
  void pad_to(std::uint32_t column) {
    std::string& out = result_.text;
    // The 1-based column the next character would get. With 9 characters on the line it is 10, so
    // a target of 13 adds 3 spaces and a target of 8 adds one.
    const std::size_t at = out.size() - line_start_ + 1;
    out.append(at < column ? column - at : 1, ' ');
  }

  // False, after one diagnostic, once `bytes` more would pass the expanded text's limit.
  bool room_for(std::size_t bytes, SourceLoc loc) {
    if (result_.text.size() + bytes + 256 <= kMaxExpandedBytes) return true;
    if (!stopped_) {
      diagnostics_.error(DiagCode::kPpOutputLimit, loc,
                         "preprocessed source exceeds " + std::to_string(kMaxExpandedBytes) + " bytes");
    }
    stopped_ = true;
    return false;
  }

  // A scanner position as people number it: after a #line, in the renamed entry.
  SourceLoc reported(SourceLoc loc) const {
    auto redirect = line_redirect_.find(loc.file);
    if (redirect == line_redirect_.end()) return loc;
    loc.file = redirect->second;
    // The file is switched first, because the offset belongs to the renamed entry and not to the
    // physical file. The column is the same in both.
    loc.line = static_cast<std::uint32_t>(static_cast<int>(loc.line) + line_offsets_[loc.file]);
    return loc;
  }

  static bool same(SourceLoc a, SourceLoc b) {
    return a.file == b.file && a.line == b.line && a.column == b.column;
  }

  const IncludeResolver& includes_;
  DiagnosticList& diagnostics_;
  PreprocessResult result_;
  // names_, texts_ and line_offsets_ are indexed by file number, the same number that a SourceLoc
  // carries.
  std::vector<std::string> names_;
  std::vector<std::unique_ptr<std::string>> texts_;
  std::vector<int> line_offsets_;
  std::vector<std::uint32_t> physical_;  // the file whose text an entry's lines are from
  int renamed_files_ = 0;
  std::unordered_map<std::string, std::uint32_t> renamed_;  // "file:offset:name" -> entry
  std::deque<std::string> kept_;
  // The keys view the macro names inside texts_, so no text may be freed or changed while lookups
  // still happen.
  std::unordered_map<std::string_view, Macro> macros_;
  std::bitset<256> macro_initials_;  // first letters of defined names: most lookups end here
  std::uint32_t next_macro_id_ = 1;
  struct HideNode {
    std::uint32_t macro;
    std::uint32_t next;
  };
  std::vector<HideNode> hide_nodes_;
  std::size_t expansion_tokens_ = 0;
  // One stack for the whole include nest, which is how a header included from a skipped-to or
  // active branch knows its surroundings.
  std::vector<Conditional> conditionals_;
  std::vector<std::uint32_t> include_stack_;
  int includes_followed_ = 0;
  std::size_t included_bytes_ = 0;
  std::vector<std::string> once_;
  // From a physical file to the entry its latest #line selected. Files without a #line have no
  // entry, and their positions are reported unchanged.
  std::unordered_map<std::uint32_t, std::uint32_t> line_redirect_;
  std::uint32_t current_file_ = 0;
  // Set when a limit is hit. It is not cleared again, and it also silences the missing #endif
  // reports that an early end would cause.
  bool stopped_ = false;
  // These four describe the end of the output: whether the last text came from a macro, its
  // position, the source column after it, and where the line began. emit() uses them to choose
  // between continuing a line or segment and starting a new one.
  bool last_fixed_ = false;
  SourceLoc last_loc_;
  std::uint32_t last_end_column_ = 0;
  std::size_t line_start_ = 0;  // offset of the output line being written
};

}  // namespace

// Tries the directory of the including file first, then the search directories in their order; an
// absolute name is tried alone. From `a/main.h`, the name `b.h` is looked up as `a/b.h` before the
// search directories.
IncludedText FileIncludeResolver::resolve(std::string_view including_file, std::string_view name,
                                         std::uint64_t max_bytes) const {
  std::string n(name);
  std::vector<std::string> places;
  if (!n.empty() && n[0] == '/') {
    places.push_back(n);
  } else {
    std::string dir(including_file);
    std::size_t slash = dir.find_last_of('/');
    places.push_back((slash == std::string::npos ? std::string() : dir.substr(0, slash + 1)) + n);
    for (const std::string& d : search_dirs_) places.push_back(d + (d.empty() || d.back() == '/' ? "" : "/") + n);
  }
  IncludedText found;
  for (const std::string& path : places) {
    files::ReadResult read = files::read_bounded(path, max_bytes, found.text);
    // Just a missing file moves the search on. One that exists but is refused ends it, so the
    // caller reports that file and does not quietly get another one of the same name.
    if (read.status == files::ReadStatus::kMissing) continue;
    found.status = read.status;
    found.problem = std::move(read.problem);
    if (read.ok()) found.name = path;
    break;
  }
  return found;
}

void MemoryIncludeResolver::add(std::string name, std::string text) {
  files_.emplace_back(std::move(name), std::move(text));
}

// Follows the order of the file resolver with names in place of paths: the including file's
// directory first, then the bare name. Entries are searched in the order they were added, so the
// first of two with the same name is used.
IncludedText MemoryIncludeResolver::resolve(std::string_view including_file, std::string_view name,
                                            std::uint64_t max_bytes) const {
  std::string dir(including_file);
  std::size_t slash = dir.find_last_of('/');
  dir = slash == std::string::npos ? std::string() : dir.substr(0, slash + 1);
  IncludedText found;
  for (const std::string& candidate : {dir + std::string(name), std::string(name)}) {
    for (const auto& [n, t] : files_) {
      if (n != candidate) continue;
      if (t.size() > max_bytes) {
        found.status = files::ReadStatus::kRefused;
        found.problem = "'" + n + "' holds more than " + std::to_string(max_bytes) + " bytes, the most it may";
      } else {
        found.status = files::ReadStatus::kRead;
        found.name = n;
        found.text = t;
      }
      return found;
    }
  }
  return found;
}

// Builds a fresh Preprocessor for each call, so macros, conditionals and limits do not carry over
// from one compile to the next.
PreprocessResult preprocess(std::string_view source, std::string file_name,
                            const IncludeResolver& includes, const std::vector<Define>& defines,
                            DiagnosticList& diagnostics) {
  Preprocessor p(includes, diagnostics);
  return p.run(source, std::move(file_name), defines);
}

}  // namespace cg
