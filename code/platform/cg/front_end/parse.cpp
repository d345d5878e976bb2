// The parser: tokens -> top-level declarations. Recursive descent, one function per
// grammar rule with the rule above it; a cursor member stands for the "rest of the
// tokens" each rule would otherwise return. Types are resolved while reading, since
// whether `X (` starts a declaration, a cast or a call depends on X being a type.
//
// Errors: the first error sets `panic_`, which silences the parser until it has skipped
// to the next statement or declaration (clox's panic mode). Every rule still returns a
// node, so callers need no error paths; such a tree is never checked.
#include "platform/cg/front_end/parse.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <memory_resource>
#include <unordered_map>

#include "platform/cg/front_end/scratch.h"
#include "platform/cg/front_end/semantics.h"

namespace cg {

namespace {

// Matches a base name as a prefix and reads what is left as the shape. "float" gives rows 0 and
// cols 0 (a scalar), "float3" gives rows 0 and cols 3 (a vector), "float3x4" gives rows 3 and cols
// 4. Callers tell the three apart by those zeros. The outputs mean something only when the result
// is true: a failed match may already have written the scalar.
bool parse_numeric_type_name(std::string_view name, Scalar* scalar, int* rows, int* cols) {
  static constexpr std::pair<std::string_view, Scalar> kBases[] = {{"float", Scalar::kFloat},
                                                          {"half", Scalar::kHalf},
                                                          {"fixed", Scalar::kFixed},
                                                          {"int", Scalar::kInt},
                                                          {"bool", Scalar::kBool},
                                                          // computed as float: the device has nothing wider
                                                          {"double", Scalar::kFloat}};
  for (auto& [base, s] : kBases) {
    std::string_view b = base;
    // The size test has to come first, since it is what makes reading name[0] valid for an empty
    // name. The first-character test then rejects most names before any substring is compared.
    if (name.size() < b.size() || name[0] != b[0] || name.substr(0, b.size()) != b) continue;
    std::string_view rest = name.substr(b.size());
    *scalar = s;
    if (rest.empty()) {
      *rows = 0;
      *cols = 0;
      return true;
    }
    // Sizes run from 1 to 4, so "float5" and "float0" are not types but ordinary identifiers.
    auto digit = [](char c) { return c >= '1' && c <= '4'; };
    if (rest.size() == 1 && digit(rest[0])) {
      *rows = 0;
      *cols = rest[0] - '0';
      return true;
    }
    if (rest.size() == 3 && digit(rest[0]) && rest[1] == 'x' && digit(rest[2])) {
      *rows = rest[0] - '0';
      *cols = rest[2] - '0';
      return true;
    }
    // No base is a prefix of another, so once one has matched, a bad remainder settles the answer.
    // "interior" matches "int", leaves "erior" and ends here.
    return false;
  }
  return false;
}

// GLSL's vector and matrix names (vec3, ivec2, bvec4, mat3, mat2x3), met in files written for
// both languages. matNxM keeps its digits in order, as the files that write it mean the Cg
// floatNxM of the same spelling.
bool parse_glsl_type_name(std::string_view name, Scalar* scalar, int* rows, int* cols) {
  // vecN, ivecN, bvecN, matN, matNxM: four to six characters. Most names fail at the first.
  if (name.size() < 4 || name.size() > 6) return false;
  auto digit = [](char c) { return c >= '2' && c <= '4'; };
  std::string_view rest;
  switch (name[0]) {
    case 'v': *scalar = Scalar::kFloat; rest = name.substr(1); break;
    case 'i': *scalar = Scalar::kInt; rest = name.substr(2); break;
    case 'b': *scalar = Scalar::kBool; rest = name.substr(2); break;
    case 'm': {
      if (name[1] != 'a' || name[2] != 't') return false;
      *scalar = Scalar::kFloat;
      rest = name.substr(3);
      if (rest.size() == 1 && digit(rest[0])) {
        *rows = *cols = rest[0] - '0';
        return true;
      }
      if (rest.size() == 3 && digit(rest[0]) && rest[1] == 'x' && digit(rest[2])) {
        *rows = rest[0] - '0';
        *cols = rest[2] - '0';
        return true;
      }
      return false;
    }
    default: return false;
  }
  if (name[0] != 'v' && name[1] != 'v') return false;
  if (rest.size() != 3 || rest[0] != 'e' || rest[1] != 'c' || !digit(rest[2])) return false;
  *rows = 0;
  *cols = rest[2] - '0';
  return true;
}

bool sampler_kind(std::string_view name, SamplerKind* kind) {
  // Seven is the length of "sampler", the shortest spelling in the table. The match below is on
  // the whole name, so "sampler2" is not a sampler, and kind is left untouched on failure.
  if (name.size() < 7 || name[0] != 's') return false;
  static constexpr std::pair<std::string_view, SamplerKind> kSamplers[] = {
      {"sampler", SamplerKind::kGeneric}, {"sampler1D", SamplerKind::k1D},
      {"sampler2D", SamplerKind::k2D},    {"sampler3D", SamplerKind::k3D},
      {"samplerCUBE", SamplerKind::kCube}, {"samplerRECT", SamplerKind::kRect}};
  for (auto& [n, k] : kSamplers) {
    if (name == n) {
      *kind = k;
      return true;
    }
  }
  return false;
}

// The qualifiers that change the tree. The others that is_qualifier() accepts, such as packed or
// volatile, are read and dropped, and inout is stored as both in and out.
struct Qualifiers {
  bool is_static = false;
  bool is_const = false;
  bool is_uniform = false;
  bool is_inline = false;
  bool in = false;
  bool out = false;
  SourceLoc loc;
};

class Parser {
 public:
  Parser(const TokenList& tokens, ProgramStorage& storage, DiagnosticList& diagnostics)
      : tokens_(tokens), storage_(storage), types_(storage.types), diagnostics_(diagnostics) {}

  // program = (typedef | struct-declaration | function | global-declaration)*
  std::vector<TopLevel> program() {
    while (!at_end() && !stopped_) {
      // Each round must consume something or the loop would not end. If neither the rule nor the
      // recovery moved the position, the token is skipped by hand, but never the end token, so
      // tok() stays in range.
      std::size_t before = pos_;
      top_level();
      if (panic_) synchronize_top_level();
      if (pos_ == before && !at_end()) ++pos_;
    }
    return std::move(declarations_);
  }

 private:
  // ---- tokens ----------------------------------------------------------------------------

  const Token& tok() const { return tokens_[pos_]; }
  const Token& peek(std::size_t n = 1) const {
    // Looking past the end yields the last token, which is the end token. Rules can therefore peek
    // two or more tokens ahead without checking how many remain.
    std::size_t i = pos_ + n;
    return i < tokens_.size() ? tokens_[i] : tokens_.back();
  }
  bool at_end() const { return tok().kind == TokenKind::kEnd; }
  // Compared byte by byte: the spellings asked for are one to eight bytes, where a call
  // to memcmp costs more than the comparison.
  bool equal(std::string_view s) const {
    const Token& t = tok();
    // Literals and the end token never match, whatever their text, so consume() cannot step past
    // the end of the list.
    if (t.kind != TokenKind::kPunct && t.kind != TokenKind::kKeyword && t.kind != TokenKind::kIdentifier) return false;
    if (t.text.size() != s.size()) return false;
    for (std::size_t i = 0; i < s.size(); ++i)
      if (t.text[i] != s[i]) return false;
    return true;
  }
  bool consume(std::string_view s) {
    if (!equal(s)) return false;
    ++pos_;
    return true;
  }
  void expect(std::string_view s) {
    // On failure the position does not move. The caller carries on as if the token had been there,
    // and panic_ keeps the errors that follow from being reported.
    if (consume(s)) return;
    // A missing ';' or ')' at the end of a line belongs to that line, not to the next.
    if (pos_ > 0 && tokens_[pos_ - 1].loc.line != tok().loc.line && tok().kind != TokenKind::kEnd) {
      const Token& last = tokens_[pos_ - 1];
      SourceLoc after = last.loc;
      // Points just behind the previous token: one of 3 characters at column 10 gives column 13.
      after.column += static_cast<std::uint32_t>(last.text.size());
      error_at(after, "expected '" + std::string(s) + "' after " + describe(last));
      return;
    }
    error_here("expected '" + std::string(s) + "'");
  }

  std::string describe(const Token& t) const {
    if (t.kind == TokenKind::kEnd) return "end of file";
    return "'" + std::string(t.text.substr(0, 40)) + "'";
  }

  // All syntax errors pass through here, so that one mistake yields one message. While panic_ is
  // set, later errors are dropped and not counted; they are reported again once a synchronize
  // function has cleared it. stopped_ is never cleared.
  void error_at(SourceLoc loc, std::string message, DiagCode code = DiagCode::kSyntax) {
    if (panic_ || stopped_) return;
    panic_ = true;
    // Remembered so that synchronize_statement() can tell whether the failed rule went on to
    // consume tokens after the error.
    error_pos_ = pos_;
    diagnostics_.error(code, loc, std::move(message));
    if (++errors_ >= kMaxParseErrors) {
      // Goes straight to the diagnostics, because panic_ was set a few lines up and error_at()
      // would drop the message.
      diagnostics_.error(DiagCode::kSyntax, loc, "too many errors; giving up");
      stopped_ = true;
    }
  }
  void error_here(const std::string& what) { error_at(tok().loc, what + " before " + describe(tok())); }

  // Skip to just past the next ';' at this brace level, or to a '}' that closes it.
  void synchronize_statement() {
    // The rule that failed may already have eaten the ';' that ends its statement.
    if (pos_ > error_pos_ && tokens_[pos_ - 1].kind == TokenKind::kPunct && tokens_[pos_ - 1].text == ";") {
      // For `x = ;` the error is found at the ';', then expect(";") consumes it. The position is
      // now one past the error and right behind a ';', so skipping further would lose the next,
      // healthy statement.
      panic_ = false;
      return;
    }
    int depth = 0;
    while (!at_end()) {
      if (equal("{")) {
        ++depth;
      } else if (equal("}")) {
        // A '}' at this level closes the enclosing block or struct, so it is left for that rule's
        // own expect("}"). Consuming it would make the parser take the rest of the function for
        // part of this block.
        if (depth == 0) break;
        --depth;
        // The end of a braced group that began during the skip also ends the skip, since what
        // follows it is likely a new statement.
        if (depth == 0) {
          ++pos_;
          break;
        }
      } else if (equal(";") && depth == 0) {
        ++pos_;
        break;
      }
      ++pos_;
    }
    panic_ = false;
  }
  void synchronize_top_level() {
    int depth = 0;
    while (!at_end()) {
      if (equal("{")) {
        ++depth;
      } else if (equal("}")) {
        // Unlike in synchronize_statement(), a '}' is consumed even when no '{' was seen, since
        // nothing at the top level is waiting for it. The ';' after a struct's closing brace goes
        // with it.
        --depth;
        if (depth <= 0) {
          ++pos_;
          if (equal(";")) ++pos_;
          break;
        }
      } else if (equal(";") && depth <= 0) {
        ++pos_;
        break;
      }
      ++pos_;
    }
    panic_ = false;
  }

  // Bounds recursion: every rule that can nest calls this on entry.
  bool enter(SourceLoc loc) {
    // On success the caller must call leave() or subtract its count from depth_ later. On failure
    // the callers return without doing so, which does no harm because stopped_ is set by then and
    // the parse is winding down.
    if (++depth_ > kMaxNestingDepth) {
      if (!stopped_) {
        // Reaching the limit must be reported even in the middle of a panic, so the panic is
        // lifted first. error_at() then sets it again, which silences whatever the unwinding rules
        // would say.
        panic_ = false;
        error_at(loc, "nesting deeper than " + std::to_string(kMaxNestingDepth) + " levels",
                 DiagCode::kParseNesting);
        stopped_ = true;
      }
      return false;
    }
    return true;
  }
  void leave() { --depth_; }

  // ---- nodes -----------------------------------------------------------------------------

  bool count_node(SourceLoc loc) {
    if (++nodes_ > kMaxNodes) {
      if (!stopped_) {
        panic_ = false;
        error_at(loc, "program larger than " + std::to_string(kMaxNodes) + " syntax nodes",
                 DiagCode::kParseNodeLimit);
        stopped_ = true;
      }
      return false;
    }
    return true;
  }
  Expr* new_expr(ExprKind kind, SourceLoc loc) {
    count_node(loc);
    Expr* e = storage_.arena.make<Expr>();
    e->kind = kind;
    e->loc = loc;
    return e;
  }
  Expr* new_binary(ExprKind kind, Op op, Expr* lhs, Expr* rhs, SourceLoc loc) {
    Expr* e = new_expr(kind, loc);
    e->op = op;
    e->operand[0] = lhs;
    e->operand[1] = rhs;
    int depth = std::max(lhs ? lhs->operator_depth : 0, rhs ? rhs->operator_depth : 0);
    return with_operator_depth(e, depth + (kind == ExprKind::kBinary || kind == ExprKind::kComma));
  }
  // Sets e's operator_depth from its children, once they are all in place.
  Expr* with_operator_depth(Expr* e) {
    int depth = 0;
    for (const Expr* o : e->operand)
      if (o) depth = std::max<int>(depth, o->operator_depth);
    for (std::uint32_t i = 0; i < e->arg_count; ++i)
      if (e->args[i]) depth = std::max<int>(depth, e->args[i]->operator_depth);
    return with_operator_depth(e, depth);
  }
  Expr* with_operator_depth(Expr* e, int depth) {
    if (depth > kMaxOperatorDepth) {
      if (!stopped_) {
        panic_ = false;
        error_at(e->loc, "operators chained deeper than " + std::to_string(kMaxOperatorDepth) + " levels",
                 DiagCode::kParseNesting);
        stopped_ = true;
      }
      depth = kMaxOperatorDepth;
    }
    e->operator_depth = static_cast<std::uint16_t>(depth);
    return e;
  }
  Expr* error_expr(SourceLoc loc) { return new_expr(ExprKind::kIntLiteral, loc); }
  Stmt* new_stmt(StmtKind kind, SourceLoc loc) {
    count_node(loc);
    Stmt* s = storage_.arena.make<Stmt>();
    s->kind = kind;
    s->loc = loc;
    return s;
  }
  // Lists under construction share one stack (a nested list pushes above its parent's
  // items), so building a call's arguments allocates nothing but the arena copy.
  template <typename T>
  T** pop_list(std::size_t base, std::uint32_t* count) {
    std::size_t n = scratch_.size() - base;
    *count = static_cast<std::uint32_t>(n);
    T** out = storage_.arena.make_array<T>(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<T*>(scratch_[base + i]);
    scratch_.resize(base);
    return out;
  }

  // ---- types -----------------------------------------------------------------------------

  bool is_qualifier(const Token& t) const {
    if (t.kind != TokenKind::kKeyword) return false;
    static constexpr std::string_view kQualifiers[] = {"static", "const",    "uniform", "in",
                                                       "out",    "inout",    "inline",  "packed",
                                                       "extern", "volatile", "shared",  "varying",
                                                       // computed as the device computes int: in floats
                                                       "unsigned"};
    for (std::string_view q : kQualifiers) {
      if (t.text == q) return true;
    }
    return false;
  }

  bool is_type_name(const Token& t) const {
    if (t.kind == TokenKind::kKeyword) return t.text == "struct";
    if (t.kind != TokenKind::kIdentifier) return false;
    Scalar s;
    int r, c;
    SamplerKind k;
    return t.text == "void" || t.text == "vector" || t.text == "matrix" ||
           parse_numeric_type_name(t.text, &s, &r, &c) || sampler_kind(t.text, &k) ||
           type_names_.count(t.text) != 0 || glsl_type_name(t.text, &s, &r, &c);
  }
  // At the start of a statement, a type's name used as a variable's: `vector` or
  // `matrix` followed by neither `<` nor a declarator, or a struct's name followed by
  // neither a name nor `(`.
  bool names_a_variable(const Token& t) const {
    const Token& next = peek();
    if (t.text == "vector" || t.text == "matrix") return next.text != "<" && next.kind != TokenKind::kIdentifier;
    if (t.kind != TokenKind::kIdentifier || !type_names_.count(t.text)) return false;
    return next.kind != TokenKind::kIdentifier && next.text != "(";
  }

  bool is_builtin_type_name(const Token& t) const {
    Scalar s;
    int r, c;
    if (t.kind != TokenKind::kIdentifier) return false;
    switch (t.text[0]) {  // float half fixed int bool double vector matrix
      case 'f': case 'h': case 'i': case 'b': case 'd': case 'v': case 'm': break;
      default: return false;
    }
    return t.kind == TokenKind::kIdentifier &&
           (t.text == "vector" || t.text == "matrix" || parse_numeric_type_name(t.text, &s, &r, &c) ||
            glsl_type_name(t.text, &s, &r, &c));
  }

  // A GLSL spelling is a type unless the file has given the name a meaning of its own (a
  // typedef, or a #define already replaced it).
  bool glsl_type_name(std::string_view name, Scalar* s, int* rows, int* cols) const {
    return parse_glsl_type_name(name, s, rows, cols) && type_names_.count(name) == 0;
  }

  // qualifiers = ("static" | "const" | "uniform" | "in" | "out" | "inout" | "inline"
  //              | "packed" | "extern" | "volatile" | "shared" | "varying" | "unsigned")*
  Qualifiers qualifiers() {
    Qualifiers q;
    q.loc = tok().loc;
    while (is_qualifier(tok())) {
      std::string_view t = tok().text;
      if (t == "static") q.is_static = true;
      else if (t == "const") q.is_const = true;
      else if (t == "uniform") q.is_uniform = true;
      else if (t == "inline") q.is_inline = true;
      else if (t == "in") q.in = true;
      else if (t == "out") q.out = true;
      else if (t == "inout") q.in = q.out = true;
      ++pos_;
    }
    return q;
  }

  // type = "void" | scalar-vector-or-matrix-name | sampler-name
  //      | "vector" ("<" scalar "," N ">")? | "matrix" ("<" scalar "," R "," C ">")?
  //      | struct-specifier | typedef-name | struct-name
  const Type* type() {
    const Token& t = tok();
    if (t.kind == TokenKind::kKeyword && t.text == "struct") return struct_specifier();
    if (t.kind != TokenKind::kIdentifier) {
      error_here("expected a type");
      return types_.error_type();
    }
    ++pos_;
    if (t.text == "void") return types_.void_type();
    Scalar s;
    int rows, cols;
    if (parse_numeric_type_name(t.text, &s, &rows, &cols)) {
      if (t.text.starts_with("double")) {
        diagnostics_.warning(DiagCode::kPortability, t.loc, "'" + std::string(t.text) + "' is computed as float");
      }
      if (cols == 0) return types_.scalar(s);
      if (rows == 0) return types_.vector(s, cols);
      return types_.matrix(s, rows, cols);
    }
    SamplerKind k;
    if (sampler_kind(t.text, &k)) return types_.sampler(k);
    if (t.text == "AttribArray" && equal("<")) {
      // attrib-array = "AttribArray" "<" type ">": a geometry program's input, one element
      // per vertex of its primitive; as unsized as that primitive.
      ++pos_;
      const Type* element = type();
      expect(">");
      ++attrib_arrays_;
      return types_.array(element, 0);
    }
    if (glsl_type_name(t.text, &s, &rows, &cols)) {
      const Type* meant = rows == 0 ? types_.vector(s, cols) : types_.matrix(s, rows, cols);
      // Once per spelling: a file written in GLSL's names writes them on every line.
      if (std::find(glsl_spellings_warned_.begin(), glsl_spellings_warned_.end(), t.text) ==
          glsl_spellings_warned_.end()) {
        glsl_spellings_warned_.push_back(t.text);
        diagnostics_.warning(DiagCode::kPortability, t.loc,
                             "'" + std::string(t.text) + "' is GLSL's spelling; Cg writes '" + meant->name() + "'");
      }
      return meant;
    }
    if (t.text == "vector" || t.text == "matrix") {
      bool is_matrix = t.text == "matrix";
      if (!consume("<")) return is_matrix ? types_.matrix(Scalar::kFloat, 4, 4) : types_.vector(Scalar::kFloat, 4);
      const Token& base = tok();
      int r0 = 0, c0 = 0;
      if (!parse_numeric_type_name(base.text, &s, &r0, &c0) || r0 || c0) {
        error_here("expected a scalar type");
        return types_.error_type();
      }
      ++pos_;
      int dims[2] = {1, 1};
      for (int i = 0; i < (is_matrix ? 2 : 1); ++i) {
        expect(",");
        if (tok().kind != TokenKind::kInt || int_value(tok()) < 1 || int_value(tok()) > 4) {
          error_here("expected a size from 1 to 4");
          return types_.error_type();
        }
        dims[i] = static_cast<int>(int_value(tok()));
        ++pos_;
      }
      expect(">");
      return is_matrix ? types_.matrix(s, dims[0], dims[1]) : types_.vector(s, dims[0]);
    }
    auto it = type_names_.find(t.text);
    if (it != type_names_.end()) return it->second;
    error_at(t.loc, "unknown type '" + std::string(t.text) + "'");
    return types_.error_type();
  }

  // struct-specifier = "struct" ident? ("{" member-declaration* "}")?
  const Type* struct_specifier() {
    SourceLoc loc = tok().loc;
    ++pos_;  // struct
    std::string_view name;
    if (tok().kind == TokenKind::kIdentifier) {
      name = tok().text;
      ++pos_;
    }
    if (!equal("{")) {
      auto it = type_names_.find(name);
      if (!name.empty() && it != type_names_.end()) return it->second;
      error_at(loc, name.empty() ? "expected '{' after 'struct'"
                                 : "unknown struct '" + std::string(name) + "'");
      return types_.error_type();
    }
    ++pos_;
    StructType* s = types_.new_struct();
    s->name = name.empty() ? storage_.intern("<anonymous struct>") : name;
    s->loc = loc;
    const Type* result = types_.structure(s);
    if (!enter(loc)) return result;
    while (!equal("}") && !at_end() && !stopped_) {
      std::size_t before = pos_;
      member_declaration(s);
      if (panic_) synchronize_statement();
      if (pos_ == before) ++pos_;
    }
    leave();
    expect("}");
    if (!name.empty()) {
      // Files pasted together from one header define the same struct twice; the second
      // is the first, so values of the two pass for each other.
      auto earlier = type_names_.find(name);
      if (earlier != type_names_.end() && same_members(earlier->second, *s)) return earlier->second;
      type_names_[name] = result;
    }
    declarations_.push_back({TopLevel::kStruct, nullptr, nullptr, s});
    return result;
  }

  static bool same_members(const Type* t, const StructType& s) {
    if (t->kind != TypeKind::kStruct || t->structure->members.size() != s.members.size()) return false;
    for (std::size_t i = 0; i < s.members.size(); ++i) {
      const Member& a = t->structure->members[i];
      const Member& b = s.members[i];
      if (a.name != b.name || a.type != b.type || a.semantic.text != b.semantic.text || a.is_uniform != b.is_uniform)
        return false;
    }
    return true;
  }

  // member-declaration = qualifiers type ident array-suffix* semantic? ("," ...)* ";"
  void member_declaration(StructType* s) {
    bool is_uniform = qualifiers().is_uniform;
    const Type* base = type();
    do {
      if (tok().kind != TokenKind::kIdentifier) {
        error_here("expected a member name");
        return;
      }
      Member m;
      m.name = tok().text;
      m.loc = tok().loc;
      m.is_uniform = is_uniform;
      ++pos_;
      // The base type is shared by the whole comma list and the suffix belongs to one name: in
      // `float a[2], b;` only a is an array.
      m.type = array_suffix(base);
      // binding() reads both semantics and registers; a register given on a member is parsed and
      // then dropped.
      Placement unused;
      binding(&m.semantic, &unused);
      if (s->members.size() == kMaxStructMembers) {
        error_at(m.loc, "struct '" + std::string(s->name) + "' has more than " +
                            std::to_string(kMaxStructMembers) + " members", DiagCode::kArraySize);
        return;
      }
      for (const Member& other : s->members) {
        if (other.name == m.name) {
          // The error is raised but the member is still added and the list read on to its ';'.
          // synchronize_statement() then sees that ';' behind the error and skips nothing, so the
          // next member is parsed as usual.
          error_at(m.loc, "member '" + std::string(m.name) + "' declared twice", DiagCode::kRedeclared);
        }
      }
      s->members.push_back(m);
    } while (consume(","));
    expect(";");
  }

  // array-suffix = ("[" constant-expression? "]")*
  // The outermost size is written first: float a[2][3] is two arrays of three.
  const Type* array_suffix(const Type* base) {
    std::vector<std::uint32_t> sizes;
    while (equal("[")) {
      SourceLoc loc = tok().loc;
      ++pos_;
      if (consume("]")) {
        sizes.push_back(0);  // sized by the initialiser
        continue;
      }
      // A full expression would also take a comma, so the rule below the comma and assignment
      // operators is used.
      Expr* e = conditional();
      expect("]");
      std::int64_t n = 0;
      if (!fold_int(e, &n)) {
        error_at(loc, "array size must be a constant integer", DiagCode::kArraySize);
        n = 1;
      } else if (n < 1 || n > static_cast<std::int64_t>(kMaxArraySize)) {
        error_at(loc, "array size " + std::to_string(n) + " is outside 1.." + std::to_string(kMaxArraySize),
                 DiagCode::kArraySize);
        // A bad size becomes 1 so that a well-formed array type can still be built after the
        // error.
        n = 1;
      }
      sizes.push_back(static_cast<std::uint32_t>(n));
    }
    const Type* t = base;
    std::uint64_t total = 1;
    // A typedef may bring its own array sizes, and these count towards the limit: with `typedef
    // float Row[4];`, `Row m[2]` is eight elements.
    for (const Type* e = base; e->kind == TypeKind::kArray; e = e->element) total *= e->array_size;
    // Types are built from the inside out, so the sizes are taken last first. For `float a[2][3]`
    // this makes an array of 3 floats, then an array of 2 of those, with total going 3, 6.
    for (auto it = sizes.rbegin(); it != sizes.rend(); ++it) {
      // t is the array about to be wrapped in another one. If it has no size, a size was left out
      // at an inner level, as in `float a[2][]`; `float a[][3]` passes.
      if (t->kind == TypeKind::kArray && t->array_size == 0) {
        error_at(tok().loc, "only the first array size may be left out", DiagCode::kArraySize);
      }
      total *= std::max<std::uint32_t>(*it, 1);
      if (total > kMaxArraySize) {
        error_at(tok().loc, "array of more than " + std::to_string(kMaxArraySize) + " elements",
                 DiagCode::kArraySize);
        return t;
      }
      t = types_.array(t, *it);
    }
    return t;
  }

  // Evaluates the few forms allowed as a constant: literals, recorded constant names, unary plus
  // and minus, and the integer operators below. With N recorded as 4, `N * 2 + 1` gives 9.
  // Everything else, such as a cast, a call or `?:`, returns false, and the caller decides whether
  // that is an error.
  bool fold_int(const Expr* e, std::int64_t* out) {
    if (!e) return false;  // a subtree cut short by an error
    switch (e->kind) {
      case ExprKind::kIntLiteral: *out = e->int_value; return true;
      case ExprKind::kName: {
        auto it = int_constants_.find(e->name);
        if (it == int_constants_.end()) return false;
        *out = it->second;
        return true;
      }
      case ExprKind::kUnary: {
        std::int64_t v;
        if (!fold_int(e->operand[0], &v)) return false;
        if (e->op == Op::kNeg) *out = -v;
        else if (e->op == Op::kPlus) *out = v;
        else return false;
        return true;
      }
      case ExprKind::kBinary: {
        std::int64_t a, b;
        if (!fold_int(e->operand[0], &a) || !fold_int(e->operand[1], &b)) return false;
        // Array sizes are small: keep folding inside a range that cannot overflow.
        if (a > (1 << 30) || a < -(1 << 30) || b > (1 << 30) || b < -(1 << 30)) return false;
        // With both operands within 2^30 in size, the largest results come from a product or a
        // shift by 30 and reach 2^60, which fits 64 bits. A result past the range is caught when
        // it becomes an operand of the next operator. A zero divisor or a shift count out of range
        // makes the expression not constant.
        switch (e->op) {
          case Op::kAdd: *out = a + b; return true;
          case Op::kSub: *out = a - b; return true;
          case Op::kMul: *out = a * b; return true;
          case Op::kDiv: if (b == 0) return false; *out = a / b; return true;
          case Op::kMod: if (b == 0) return false; *out = a % b; return true;
          case Op::kShl: if (b < 0 || b > 30) return false; *out = a << b; return true;
          case Op::kShr: if (b < 0 || b > 62) return false; *out = a >> b; return true;
          default: return false;
        }
      }
      default: return false;
    }
  }

  // binding = (":" (semantic | "register" "(" ident ")"))*
  void binding(Semantic* semantic, Placement* placement) {
    // Several bindings may follow each other, as in `: COLOR0 : register(c3)`; a later one of the
    // same sort replaces the earlier.
    while (equal(":")) {
      ++pos_;
      if (tok().kind == TokenKind::kKeyword && tok().text == "register") {
        SourceLoc loc = tok().loc;
        ++pos_;
        expect("(");
        // Accepts one letter and one to four digits. The length limit keeps std::stoi in range,
        // since the largest number is 9999, and the digit test keeps it from seeing text it cannot
        // convert. "c12" sets constant register 12 and "S0" sampler register 0.
        std::string_view r = tok().text;
        if (tok().kind == TokenKind::kIdentifier && r.size() >= 2 &&
            (r[0] == 'c' || r[0] == 's' || r[0] == 'C' || r[0] == 'S') && r.size() <= 5 &&
            r.find_first_not_of("0123456789", 1) == std::string_view::npos) {
          int n = std::stoi(std::string(r.substr(1)));
          if (r[0] == 'c' || r[0] == 'C') placement->constant_register = n;
          else placement->sampler_register = n;
          ++pos_;
        } else {
          error_at(loc, "expected register(cN) or register(sN)", DiagCode::kBadSemantic);
          return;
        }
        expect(")");
        continue;
      }
      if (tok().kind != TokenKind::kIdentifier) {
        error_here("expected a semantic");
        return;
      }
      *semantic = make_semantic(tok().text);
      // A negative index is how semantic_index() reports a number that is too large.
      if (semantic->index < 0) {
        error_at(tok().loc, "the index of semantic " + describe(tok()) + " is past " +
                                std::to_string(kMaxSemanticIndex), DiagCode::kBadSemantic);
      }
      ++pos_;
    }
    annotations();
  }

  // annotations = "<" ... ">": metadata for other tools, skipped.
  void annotations() {
    if (!equal("<")) return;
    while (!at_end() && !equal(">")) ++pos_;
    expect(">");
  }

  // Splits the trailing digits from the name and upper-cases the rest, so spellings that differ in
  // case share one base. "texcoord12" gives the base "TEXCOORD" and passes "12" to
  // semantic_index(); without digits an empty string is passed. The text keeps the original
  // spelling.
  Semantic make_semantic(std::string_view text) {
    Semantic s;
    s.text = text;
    std::size_t digits = text.size();
    while (digits > 0 && std::isdigit(static_cast<unsigned char>(text[digits - 1]))) --digits;
    std::string base(text.substr(0, digits));
    for (char& c : base) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    auto it = interned_semantics_.find(base);
    if (it == interned_semantics_.end()) {
      std::string_view v = storage_.intern(base);
      // The key has to be the interned view. The local string dies when this function returns, and
      // a view of it as a key would dangle. Each distinct base is interned once.
      it = interned_semantics_.emplace(v, v).first;
    }
    s.base = it->second;
    std::string_view number = text.substr(digits);
    s.index = semantic_index(number);
    return s;
  }

  // ---- top level ---------------------------------------------------------------------------

  // top-level = "typedef" qualifiers type declarator ";"
  //           | qualifiers type ";"                                   (a struct alone)
  //           | qualifiers type ident "(" parameters ")" binding (block | ";")
  //           | qualifiers type declarator ("," declarator)* ";"
  void top_level() {
    SourceLoc loc = tok().loc;
    if (consume("typedef")) {
      qualifiers();
      const Type* t = type();
      if (tok().kind != TokenKind::kIdentifier) {
        error_here("expected a name for the typedef");
        return;
      }
      std::string_view name = tok().text;
      ++pos_;
      t = array_suffix(t);
      type_names_[name] = t;
      expect(";");
      declarations_.push_back({TopLevel::kTypedef, nullptr, nullptr, nullptr});
      return;
    }
    if (consume(";")) return;
    bool geometry = false;
    while (is_primitive_qualifier(tok())) {
      geometry = true;
      ++pos_;
    }
    Qualifiers q = qualifiers();
    // A profile's name before a function's type: that profile's overload.
    std::string_view profile;
    if (tok().kind == TokenKind::kIdentifier && !is_type_name(tok()) && is_type_name(peek())) {
      profile = tok().text;
      ++pos_;
    }
    if (!is_type_name(tok())) {
      error_here("expected a declaration");
      return;
    }
    const Type* t = type();
    if (consume(";") && profile.empty()) return;
    if (tok().kind == TokenKind::kIdentifier && peek().kind == TokenKind::kPunct && peek().text == "(") {
      // Not declarations_.back(): a typedef or struct in the body may have come after it.
      Function* f = function(q, t, loc);
      f->profile = profile;
      f->is_geometry |= geometry;
      return;
    }
    if (geometry) {
      error_here("expected a geometry program's function after its primitive");
      return;
    }
    if (!profile.empty()) {
      error_here("expected a function after the profile '" + std::string(profile) + "'");
      return;
    }
    do {
      Variable* v = declarator(q, t, q.is_static || (q.is_const && !q.is_uniform)
                                         ? Storage::kStaticGlobal : Storage::kGlobalUniform);
      if (!v) return;
      if (v->storage == Storage::kGlobalUniform) v->is_uniform = true;
      declarations_.push_back({TopLevel::kVariable, v, nullptr, nullptr});
    } while (consume(","));
    expect(";");
  }

  // primitive-qualifier = "POINT" | "LINE" | "LINE_ADJ" | "TRIANGLE" | "TRIANGLE_ADJ"
  //                     | "POINT_OUT" | "LINE_OUT" | "TRIANGLE_OUT"
  static bool is_primitive_qualifier(const Token& t) {
    if (t.kind != TokenKind::kIdentifier) return false;
    static constexpr std::string_view kPrimitives[] = {"POINT",        "LINE",      "LINE_ADJ", "TRIANGLE",
                                                       "TRIANGLE_ADJ", "POINT_OUT", "LINE_OUT", "TRIANGLE_OUT"};
    for (std::string_view p : kPrimitives)
      if (t.text == p) return true;
    return false;
  }

  // declarator = ident array-suffix binding ("=" initializer)?
  Variable* declarator(const Qualifiers& q, const Type* base, Storage storage) {
    // Null means that no name was found and the error is already reported. Every caller tests for
    // it and ends its list.
    if (tok().kind != TokenKind::kIdentifier) {
      error_here("expected a name");
      return nullptr;
    }
    Variable* v = storage_.arena.make<Variable>();
    count_node(tok().loc);
    v->name = tok().text;
    v->loc = tok().loc;
    ++pos_;
    v->type = array_suffix(base);
    v->storage = storage;
    v->is_const = q.is_const;
    v->is_uniform = q.is_uniform;
    binding(&v->semantic, &v->placement);
    if (consume("=")) v->initializer = initializer();
    // Globals, parameters and locals draw from the same counter, so an id is unique within the
    // program.
    v->id = next_variable_id_++;
    // `static const int N = 4;` may size later arrays.
    std::int64_t n;
    // `static const int N = 2 * 8;` records N as 16. An initialiser that does not fold is no error
    // here; the name is simply not recorded, and using it as an array size is refused later.
    if (q.is_const && v->initializer && v->type->kind == TypeKind::kScalar &&
        v->type->scalar == Scalar::kInt && fold_int(v->initializer, &n)) {
      int_constants_[v->name] = n;
    }
    return v;
  }

  // initializer = "{" (initializer ("," initializer)* ","?)? "}" | assign
  Expr* initializer() {
    if (!equal("{")) return assign();
    SourceLoc loc = tok().loc;
    ++pos_;
    Expr* e = new_expr(ExprKind::kInitList, loc);
    if (!enter(loc)) return e;
    std::size_t base = scratch_.size();
    while (!equal("}") && !at_end() && !panic_) {
      Expr* item = initializer();
      scratch_.push_back(item);
      if (!consume(",")) break;
    }
    leave();
    expect("}");
    e->args = pop_list<Expr>(base, &e->arg_count);
    return with_operator_depth(e);
  }

  // function = qualifiers type ident "(" ("void" | parameter ("," parameter)*)? ")" binding
  //            (block | ";")
  Function* function(const Qualifiers& q, const Type* return_type, SourceLoc loc) {
    Function* f = storage_.arena.make<Function>();
    count_node(loc);
    f->name = tok().text;
    f->loc = tok().loc;
    f->return_type = return_type;
    f->is_inline = q.is_inline;
    ++pos_;
    expect("(");
    std::size_t base = scratch_.size();
    attrib_arrays_ = 0;
    if (equal("void") && peek().text == ")") ++pos_;
    while (!equal(")") && !at_end() && !panic_) {
      Variable* p = parameter();
      if (!p) break;
      scratch_.push_back(p);
      if (!consume(",")) break;
    }
    expect(")");
    f->is_geometry = attrib_arrays_ > 0;
    f->params = pop_list<Variable>(base, &f->param_count);
    Placement unused;
    binding(&f->return_semantic, &unused);
    declarations_.push_back({TopLevel::kFunction, nullptr, f, nullptr});
    if (consume(";")) return f;
    if (!equal("{")) {
      error_here("expected a function body");
      return f;
    }
    f->body = block();
    return f;
  }

  // parameter = qualifiers type array-suffix qualifiers ident array-suffix binding ("=" assign)?
  // Files write the qualifier after the type too (`float4 out pos`), and the array on the
  // type (`float2[16] taps`, `float2[] p`); an array left unsized takes any size per call.
  Variable* parameter() {
    Qualifiers q = qualifiers();
    const Type* t = array_suffix(type());
    Qualifiers after = qualifiers();
    q.is_static |= after.is_static;
    q.is_const |= after.is_const;
    q.is_uniform |= after.is_uniform;
    q.in |= after.in;
    q.out |= after.out;
    Variable* v = declarator(q, t, Storage::kParameter);
    if (!v) return nullptr;
    v->direction = q.out ? (q.in ? Direction::kInOut : Direction::kOut) : Direction::kIn;
    return v;
  }

  // ---- statements ------------------------------------------------------------------------

  // block = "{" statement* "}"
  Stmt* block() {
    Stmt* s = new_stmt(StmtKind::kBlock, tok().loc);
    expect("{");
    std::size_t base = scratch_.size();
    while (!equal("}") && !at_end() && !stopped_) {
      std::size_t before = pos_;
      Stmt* item = statement();
      // Pushed only after the statement is complete, so the lists of nested blocks and calls have
      // already been popped from above this block's items.
      scratch_.push_back(item);
      // The innermost block recovers, so an error costs one statement and not the rest of the
      // function.
      if (panic_) synchronize_statement();
      if (pos_ == before && !equal("}")) ++pos_;
    }
    expect("}");
    s->stmts = pop_list<Stmt>(base, &s->stmt_count);
    return s;
  }

  bool starts_declaration() const {
    if (is_qualifier(tok())) return true;
    if (!is_type_name(tok())) return false;
    if (tok().kind == TokenKind::kKeyword) return true;  // struct
    // A struct's name may also name a variable (`Light Light;`), and `matrix` a
    // parameter: a declaration is a type followed by its declarator's name.
    if (names_a_variable(tok())) return false;
    // `float4(...)` or `vector<float, 3>(...)` at the start of a statement is a
    // constructor expression.
    if (!is_builtin_type_name(tok())) return peek().kind == TokenKind::kIdentifier;
    // Finds the token behind the type. In `vector<float, 3>(v)` the scan stops at '>' and steps
    // over it to '(', so this is an expression; with a name there it is a declaration. The end
    // token stops the scan when '>' is missing.
    std::size_t after = 1;
    if (peek().text == "<") {
      while (peek(after).kind != TokenKind::kEnd && peek(after).text != ">") ++after;
      ++after;
    }
    return peek(after).text != "(";
  }

  // statement = block | "if" "(" expr ")" statement ("else" statement)?
  //           | "for" "(" (declaration | expr? ";") expr? ";" expr? ")" statement
  //           | "while" "(" expr ")" statement | "do" statement "while" "(" expr ")" ";"
  //           | "break" ";" | "continue" ";" | "return" expr? ";" | "discard" ";"
  //           | declaration | expr? ";"
  Stmt* statement() {
    SourceLoc loc = tok().loc;
    if (!enter(loc)) return new_stmt(StmtKind::kEmpty, loc);
    // The body returns from many places, so the depth is counted here, where one leave() serves
    // them all.
    Stmt* s = statement_body(loc);
    leave();
    return s;
  }

  Stmt* statement_body(SourceLoc loc) {
    if (equal("{")) return block();
    if (consume("if")) {
      Stmt* s = new_stmt(StmtKind::kIf, loc);
      expect("(");
      s->condition = expr();
      expect(")");
      s->body = statement();
      // The inner statement returns only after looking for its own else, so in `if (a) if (b) x;
      // else y;` the else belongs to the second if.
      if (consume("else")) s->else_body = statement();
      return s;
    }
    if (consume("for")) {
      Stmt* s = new_stmt(StmtKind::kFor, loc);
      expect("(");
      if (!consume(";")) {
        // declaration() consumes its own ';', an expression does not, hence the expect() in the
        // other branch only.
        if (starts_declaration()) {
          s->init = declaration();
        } else {
          s->init = new_stmt(StmtKind::kExpr, tok().loc);
          s->init->expr = expr();
          expect(";");
        }
      }
      if (!equal(";")) s->condition = expr();
      expect(";");
      if (!equal(")")) s->expr = expr();
      expect(")");
      s->body = statement();
      return s;
    }
    if (consume("while")) {
      Stmt* s = new_stmt(StmtKind::kWhile, loc);
      expect("(");
      s->condition = expr();
      expect(")");
      s->body = statement();
      return s;
    }
    if (consume("do")) {
      Stmt* s = new_stmt(StmtKind::kDo, loc);
      s->body = statement();
      expect("while");
      expect("(");
      s->condition = expr();
      expect(")");
      expect(";");
      return s;
    }
    if (consume("break")) {
      expect(";");
      return new_stmt(StmtKind::kBreak, loc);
    }
    if (consume("continue")) {
      expect(";");
      return new_stmt(StmtKind::kContinue, loc);
    }
    if (consume("discard")) {
      expect(";");
      return new_stmt(StmtKind::kDiscard, loc);
    }
    if (consume("return")) {
      Stmt* s = new_stmt(StmtKind::kReturn, loc);
      if (!equal(";")) s->expr = expr();
      expect(";");
      return s;
    }
    if (consume(";")) return new_stmt(StmtKind::kEmpty, loc);
    if (tok().kind == TokenKind::kKeyword &&
        (tok().text == "switch" || tok().text == "case" || tok().text == "default" ||
         tok().text == "goto" || tok().text == "typedef")) {
      // The token is not consumed; synchronize_statement() skips it. Without this case these words
      // would reach primary() and give a less helpful message.
      error_at(loc, "'" + std::string(tok().text) + "' is not supported here");
      return new_stmt(StmtKind::kEmpty, loc);
    }
    if (starts_declaration()) return declaration();
    Stmt* s = new_stmt(StmtKind::kExpr, loc);
    s->expr = expr();
    expect(";");
    return s;
  }

  // declaration = qualifiers type declarator ("," declarator)* ";"
  Stmt* declaration() {
    Stmt* s = new_stmt(StmtKind::kDecl, tok().loc);
    Qualifiers q = qualifiers();
    const Type* t = type();
    if (equal(";") && t->kind == TypeKind::kStruct) {  // a local struct definition alone
      ++pos_;
      return s;
    }
    std::size_t base = scratch_.size();
    do {
      Variable* v = declarator(q, t, q.is_static ? Storage::kStaticGlobal : Storage::kLocal);
      if (!v) break;
      // A `static` local keeps its value across calls; shaders run each call from
      // scratch, so it is an ordinary local with its initial value.
      v->storage = Storage::kLocal;
      scratch_.push_back(v);
    } while (consume(","));
    expect(";");
    s->vars = pop_list<Variable>(base, &s->var_count);
    return s;
  }

  // ---- expressions -----------------------------------------------------------------------

  // expr = assign ("," assign)*
  Expr* expr() {
    Expr* e = assign();
    while (equal(",") && !stopped_) {
      SourceLoc loc = tok().loc;
      ++pos_;
      e = new_binary(ExprKind::kComma, Op::kNone, e, assign(), loc);
    }
    return e;
  }

  // assign = conditional (("=" | "+=" | "-=" | "*=" | "/=" | "%=" | "&=" | "|=" | "^="
  //                        | "<<=" | ">>=") assign)?
  Expr* assign() {
    Expr* lhs = conditional();
    static constexpr std::pair<std::string_view, Op> kAssignOps[] = {
        {"=", Op::kNone},    {"+=", Op::kAdd},    {"-=", Op::kSub},   {"*=", Op::kMul},
        {"/=", Op::kDiv},    {"%=", Op::kMod},    {"&=", Op::kBitAnd}, {"|=", Op::kBitOr},
        {"^=", Op::kBitXor}, {"<<=", Op::kShl},   {">>=", Op::kShr}};
    // Every assignment operator ends in '='; most expressions end at ';', ',' or ')'.
    if (tok().kind == TokenKind::kPunct && tok().text.back() == '=') {
      for (auto& [spelling, op] : kAssignOps) {
        if (tok().text == spelling) {
          SourceLoc loc = tok().loc;
          ++pos_;
          if (!enter(loc)) return lhs;
          // Recursing on the right makes assignment group to the right: `a = b = c` is a = (b =
          // c). A plain '=' is stored with Op::kNone and `+=` with Op::kAdd. Whether the left side
          // can be assigned to is not tested here.
          Expr* e = new_binary(ExprKind::kAssign, op, lhs, assign(), loc);
          leave();
          return e;
        }
      }
    }
    return lhs;
  }

  // conditional = logical-or ("?" expr ":" conditional)?
  Expr* conditional() {
    Expr* c = binary(0);
    if (!equal("?")) return c;
    SourceLoc loc = tok().loc;
    ++pos_;
    if (!enter(loc)) return c;
    Expr* e = new_expr(ExprKind::kConditional, loc);
    e->operand[0] = c;
    e->operand[1] = expr();
    expect(":");
    e->operand[2] = conditional();
    leave();
    return with_operator_depth(e);
  }

  // logical-or = logical-and ("||" logical-and)*      logical-and = bit-or ("&&" bit-or)*
  // bit-or = bit-xor ("|" bit-xor)*                    bit-xor = bit-and ("^" bit-and)*
  // bit-and = equality ("&" equality)*                 equality = relational (("=="|"!=") relational)*
  // relational = shift (("<"|">"|"<="|">=") shift)*    shift = additive (("<<"|">>") additive)*
  // additive = multiplicative (("+"|"-") multiplicative)*
  // multiplicative = unary (("*"|"/"|"%") unary)*
  // One precedence-climbing loop stands for these ten rules; the table is C's order.
  static int precedence(const Token& t, Op* op) {
    // Returns 0 for a token that is not a binary operator, which ends the loop in binary(), and
    // writes op only on a match. Compound assignments must give 0 so that assign() sees them:
    // `<<=` fails on length, `+=` on its second character.
    if (t.kind != TokenKind::kPunct || t.text.size() > 2) return 0;
    char c = t.text[0];
    char d = t.text.size() == 2 ? t.text[1] : '\0';
    auto is = [&](Op o, int level) {
      *op = o;
      return level;
    };
    switch (c) {
      case '|': return d == '|' ? is(Op::kOr, 1) : d == 0 ? is(Op::kBitOr, 3) : 0;
      case '&': return d == '&' ? is(Op::kAnd, 2) : d == 0 ? is(Op::kBitAnd, 5) : 0;
      case '^': return d == 0 ? is(Op::kBitXor, 4) : 0;
      case '=': return d == '=' ? is(Op::kEq, 6) : 0;
      case '!': return d == '=' ? is(Op::kNe, 6) : 0;
      case '<': return d == 0 ? is(Op::kLt, 7) : d == '=' ? is(Op::kLe, 7) : d == '<' ? is(Op::kShl, 8) : 0;
      case '>': return d == 0 ? is(Op::kGt, 7) : d == '=' ? is(Op::kGe, 7) : d == '>' ? is(Op::kShr, 8) : 0;
      case '+': return d == 0 ? is(Op::kAdd, 9) : 0;
      case '-': return d == 0 ? is(Op::kSub, 9) : 0;
      case '*': return d == 0 ? is(Op::kMul, 10) : 0;
      case '/': return d == 0 ? is(Op::kDiv, 10) : 0;
      case '%': return d == 0 ? is(Op::kMod, 10) : 0;
      default: return 0;
    }
  }

  // A chain `a + b + c ...` is read by this loop, not by recursion: it is not nesting.
  // Its tree still deepens one node per operator, which operator_depth bounds.
  Expr* binary(int min_level) {
    Expr* lhs = unary();
    Op op = Op::kNone;
    int level;
    while ((level = precedence(tok(), &op)) > min_level && !stopped_) {
      SourceLoc loc = tok().loc;
      ++pos_;
      Expr* rhs = binary(level);
      lhs = new_binary(ExprKind::kBinary, op, lhs, rhs, loc);
    }
    return lhs;
  }

  // unary = ("+" | "-" | "!" | "~" | "++" | "--") unary | "(" type ")" unary | postfix
  Expr* unary() {
    SourceLoc loc = tok().loc;
    static constexpr std::pair<std::string_view, Op> kUnaryOps[] = {{"+", Op::kPlus},    {"-", Op::kNeg},
                                                          {"!", Op::kNot},     {"~", Op::kBitNot},
                                                          {"++", Op::kPreInc}, {"--", Op::kPreDec}};
    const char first = tok().text.empty() ? '\0' : tok().text[0];
    if (tok().kind == TokenKind::kPunct && (first == '+' || first == '-' || first == '!' || first == '~')) {
      for (auto& [spelling, op] : kUnaryOps) {
        if (tok().text == spelling) {
          ++pos_;
          Expr* e = new_expr(ExprKind::kUnary, loc);
          e->op = op;
          e->operand[0] = error_expr(loc);
          if (!enter(loc)) return e;
          e->operand[0] = unary();
          leave();
          return with_operator_depth(e, e->operand[0]->operator_depth);
        }
      }
    }
    bool vector_or_matrix_name = (peek().text == "vector" || peek().text == "matrix") && peek(2).text != "<";
    if (equal("(") && is_type_name(peek()) && !vector_or_matrix_name &&
        !(peek().kind == TokenKind::kIdentifier && peek(2).text == "(") &&
        (is_builtin_type_name(peek()) || peek().kind == TokenKind::kKeyword || peek(2).text == ")" ||
         peek(2).text == "[")) {
      ++pos_;
      const Type* t = type();
      t = array_suffix(t);
      expect(")");
      Expr* e = new_expr(ExprKind::kCast, loc);
      e->target_type = t;
      e->operand[0] = error_expr(loc);
      if (!enter(loc)) return e;
      e->operand[0] = unary();
      leave();
      return with_operator_depth(e, e->operand[0]->operator_depth);
    }
    return postfix();
  }

  // postfix = primary ("[" expr "]" | "." ident | "++" | "--")*
  Expr* postfix() {
    Expr* e = primary();
    int chain = 0;
    struct Restore {
      int& depth;
      int& chain;
      ~Restore() { depth -= chain; }
    } restore{depth_, chain};
    for (;;) {
      SourceLoc loc = tok().loc;
      if (equal("[") || equal(".") || equal("++") || equal("--")) {
        if (!enter(loc)) return e;
        ++chain;
      }
      if (consume("[")) {
        Expr* index = expr();
        expect("]");
        e = new_binary(ExprKind::kIndex, Op::kNone, e, index, loc);
        continue;
      }
      if (consume(".")) {
        if (tok().kind != TokenKind::kIdentifier) {
          error_here("expected a member or swizzle after '.'");
          return e;
        }
        Expr* m = new_expr(ExprKind::kMember, loc);
        m->operand[0] = e;
        m->name = tok().text;
        ++pos_;
        e = with_operator_depth(m, e->operator_depth);
        continue;
      }
      if (equal("++") || equal("--")) {
        Expr* u = new_expr(ExprKind::kUnary, loc);
        u->op = equal("++") ? Op::kPostInc : Op::kPostDec;
        u->operand[0] = e;
        ++pos_;
        e = with_operator_depth(u, e->operator_depth);
        continue;
      }
      return e;
    }
  }

  // arguments = "(" (assign ("," assign)*)? ")"
  // A geometry program's emitVertex gives each value its semantic: `emitVertex(p : POSITION)`.
  void arguments(Expr* e) {
    SourceLoc loc = tok().loc;
    expect("(");
    if (!enter(loc)) return;
    std::size_t base = scratch_.size();
    bool semantics = e->kind == ExprKind::kCall && e->name.size() == 10 && e->name == "emitVertex";
    while (!equal(")") && !at_end() && !panic_) {
      Expr* arg = assign();
      scratch_.push_back(arg);
      if (semantics && consume(":")) {
        if (tok().kind != TokenKind::kIdentifier) {
          error_here("expected a semantic");
          break;
        }
        ++pos_;
      }
      if (!consume(",")) break;
    }
    leave();
    expect(")");
    e->args = pop_list<Expr>(base, &e->arg_count);
    with_operator_depth(e);
  }

  // primary = "(" expr ")" | int | float | "true" | "false"
  //         | builtin-type arguments | ident arguments | ident
  Expr* primary() {
    const Token& t = tok();
    SourceLoc loc = t.loc;
    if (consume("(")) {
      if (!enter(loc)) return error_expr(loc);
      Expr* e = expr();
      leave();
      expect(")");
      // Parentheses leave no node of their own; they show only in the shape of the tree.
      return e;
    }
    if (t.kind == TokenKind::kInt) {
      Expr* e = new_expr(ExprKind::kIntLiteral, loc);
      e->int_value = int_value(t);
      ++pos_;
      return e;
    }
    if (t.kind == TokenKind::kFloat) {
      Expr* e = new_expr(ExprKind::kFloatLiteral, loc);
      e->float_value = float_value(t);
      e->literal_suffix = t.suffix;
      ++pos_;
      return e;
    }
    if (t.kind == TokenKind::kKeyword && (t.text == "true" || t.text == "false")) {
      Expr* e = new_expr(ExprKind::kBoolLiteral, loc);
      e->int_value = t.text == "true";
      ++pos_;
      return e;
    }
    // Without '<', vector and matrix are taken for variables in an expression and fall through to
    // the name case below.
    bool type_used_as_name = (t.text == "vector" || t.text == "matrix") && peek().text != "<";
    if ((is_builtin_type_name(t) && !type_used_as_name) ||
        (t.kind == TokenKind::kIdentifier && peek().text == "(" && type_names_.count(t.text))) {
      // T(...) for a vector, matrix or struct; T[](...) or T[N](...) for an array.
      Expr* e = new_expr(ExprKind::kConstruct, loc);
      // The name has not been consumed yet; type() reads it again, which also handles
      // `vector<float, 3>(...)`.
      e->target_type = type();
      std::int64_t size = 0;
      bool array = false;
      if (consume("[")) {
        array = true;
        if (!consume("]")) {
          SourceLoc at = tok().loc;
          Expr* n = conditional();
          expect("]");
          if (!fold_int(n, &size) || size < 1 || size > static_cast<std::int64_t>(kMaxArraySize)) {
            error_at(at, "array size must be a constant integer from 1 to " + std::to_string(kMaxArraySize),
                     DiagCode::kArraySize);
            // Replaces whatever fold_int() left behind, so the cast to 32 bits below always gets a
            // value in range.
            size = 1;
          }
        }
      }
      if (!equal("(")) {
        error_here("expected '(' after a type in an expression");
        return e;
      }
      arguments(e);
      if (array) {
        // Zero is left only by `[]`, where the arguments set the size: `float[](1, 2, 3)` is an
        // array of 3. Clamping keeps it in the permitted range, so an empty list gives 1. A
        // written size is not compared with the argument count here.
        if (size == 0) size = std::max<std::int64_t>(1, std::min<std::int64_t>(e->arg_count, kMaxArraySize));
        e->target_type = types_.array(e->target_type, static_cast<std::uint32_t>(size));
      }
      return e;
    }
    if (t.kind == TokenKind::kIdentifier) {
      ++pos_;
      // A name is stored as written, without asking whether such a function or variable exists.
      // Struct and typedef names before '(' were taken by the case above.
      if (equal("(")) {
        Expr* e = new_expr(ExprKind::kCall, loc);
        e->name = t.text;
        arguments(e);
        return e;
      }
      Expr* e = new_expr(ExprKind::kName, loc);
      e->name = t.text;
      return e;
    }
    // The offending token is not consumed, so the enclosing rule may still find the ';' or ')' it
    // expects. The loops in block() and program() see to it that the parser moves on.
    error_here("expected an expression");
    return error_expr(loc);
  }

  const TokenList& tokens_;
  ProgramStorage& storage_;
  TypeTable& types_;
  DiagnosticList& diagnostics_;
  std::size_t pos_ = 0;
  bool panic_ = false;
  std::size_t error_pos_ = 0;  // where the error that set panic_ was found
  bool stopped_ = false;
  int errors_ = 0;
  int depth_ = 0;
  std::size_t nodes_ = 0;
  int next_variable_id_ = 0;
  int attrib_arrays_ = 0;  // AttribArray parameters of the function being read
  std::vector<TopLevel> declarations_;
  std::vector<std::string_view> glsl_spellings_warned_;
  // The shipped pair's lists and names fit; the tables below live in it.
  static constexpr std::size_t kScratchBytes = 8 * 1024;
  Scratch<kScratchBytes> memory_;
  std::pmr::vector<void*> scratch_{memory_.get()};
  std::pmr::unordered_map<std::string_view, const Type*> type_names_{memory_.get()};
  std::pmr::unordered_map<std::string_view, std::int64_t> int_constants_{memory_.get()};
  std::pmr::unordered_map<std::string_view, std::string_view> interned_semantics_{memory_.get()};
};

}  // namespace

// The returned entries point at nodes in the storage's arena, so the storage must outlive them. A
// list comes back even after errors; the diagnostics tell whether it is complete.
std::vector<TopLevel> parse(const TokenList& tokens, ProgramStorage& storage,
                            DiagnosticList& diagnostics) {
  return Parser(tokens, storage, diagnostics).program();
}

}  // namespace cg
