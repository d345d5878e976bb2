/*
 * Runs source text through the preprocessor, the lexer and the parser, then compares the untyped
 * tree, or the diagnostics, with what is expected. The three stages share one diagnostic list, and
 * the parsed declarations are read while the storage they were built with is still alive. Trees
 * and declarations are compared as dumped text, so one string covers shape, names and placements.
 * Errors are checked by line and message fragment, and the limits by a source at the bound and
 * another just past it.
 */
#include "platform/cg/front_end/parse.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/cg/front_end_fixture.h"
#include "platform/cg/front_end/lex.h"
#include "platform/cg/front_end/program_storage.h"

namespace {

using cg::DiagCode;

// Keeps the text and storage together with the declarations built from them, so a test can follow
// the pointers in `declarations` for as long as it holds this object.
struct Parsed {
  cg::ProgramStorage storage;
  cg::DiagnosticList diagnostics;
  std::vector<cg::TopLevel> declarations;
};

void parse_into(Parsed& p, const std::string& source) {
  // The resolver is empty, so sources in these tests cannot include other files.
  cg::PreprocessResult pre = cg::preprocess(source, "test.cg", cg::MemoryIncludeResolver{}, {}, p.diagnostics);
  // The text has to reach its final place before it is lexed, because tokens view the buffer they
  // were read from. Moving it afterwards could leave them pointing at the old one, as a short
  // string keeps its characters inside the object.
  p.storage.text = std::move(pre.text);
  cg::TokenList tokens = cg::lex(p.storage.text, pre.map, p.diagnostics);
  p.declarations = cg::parse(tokens, p.storage, p.diagnostics);
}

// The parsed (untyped) tree of `expression` as the only statement of a function.
std::string expression_tree(const std::string& expression) {
  Parsed p;
  parse_into(p, "void f() { " + expression + "; }");
  // An error is returned as text, so a row that fails to parse shows its message in the comparison
  // instead of ending the test.
  if (p.diagnostics.has_errors()) return "error: " + p.diagnostics.all()[0].message;
  for (const cg::TopLevel& d : p.declarations) {
    if (d.kind == cg::TopLevel::kFunction && d.function->body) {
      // The function holds one statement, so the first is the one under test.
      std::string s = cg::dump(d.function->body->stmts[0]);
      while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
      return s;
    }
  }
  return "no function";
}

TEST(Parse, OperatorPrecedenceAndAssociativity) {
  struct Row {
    const char* expression;
    const char* tree;
  };
  // Each tree is written operator first, so the nesting shows the grouping. Addition binds tighter
  // than a shift, and == tighter than &, as in C. Assignment and ?: group to the right. A
  // parenthesised name is a cast only when it names a type: "(half)(x + y)" casts, while "(a) + b"
  // adds. The generic vector<float, 3> and matrix<half, 2, 3> come out as float3 and half2x3.
  const Row rows[] = {
      {"a + b * c", "(+ a (* b c))"},
      {"a - b - c", "(- (- a b) c)"},
      {"a * b / c % d", "(% (/ (* a b) c) d)"},
      {"a << 1 + b", "(<< a (+ 1 b))"},
      {"a < b == c > d", "(== (< a b) (> c d))"},
      {"a & b == c", "(& a (== b c))"},
      {"a | b ^ c & d", "(| a (^ b (& c d)))"},
      {"a || b && c | d", "(|| a (&& b (| c d)))"},
      {"a ? b : c ? d : e", "(?: a b (?: c d e))"},
      {"x = y = z", "(= x (= y z))"},
      {"x += y *= 2", "(+= x (*= y 2))"},
      {"x = a ? b : c", "(= x (?: a b c))"},
      {"a, b = c", "(, a (= b c))"},
      {"-a * b", "(* (- a) b)"},
      {"!a && ~b", "(&& (! a) (~ b))"},
      {"-a.x", "(- (.x a))"},
      {"++a[i]", "(++ ([] a i))"},
      {"a++ + --b", "(+ (post++ a) (-- b))"},
      {"(float3)v * 2", "(* (cast float3 v) 2)"},
      {"(half)(x + y)", "(cast half (+ x y))"},
      {"(a) + b", "(+ a b)"},
      {"float4(p, 1.0).xyz", "(.xyz (construct float4 p 1.0))"},
      {"(float4(1, 2, 3, 4))", "(construct float4 1 2 3 4)"},
      {"vector<float, 3>(1, 2, 3)", "(construct float3 1 2 3)"},
      {"matrix<half, 2, 3>(m)", "(construct half2x3 m)"},
      {"mul(m, v)[0]._m00", "(._m00 ([] (call mul m v) 0))"},
      {"s.light[2].color.rgb", "(.rgb (.color ([] (.light s) 2)))"},
      {"true || false", "(|| true false)"},
  };
  for (const Row& r : rows) EXPECT_EQ(expression_tree(r.expression), r.tree) << r.expression;
}

TEST(Parse, DeclarationsSemanticsAndPlacements) {
  Parsed p;
  // The last line ends in a semicolon and has no body, so the function must be listed as a
  // prototype.
  parse_into(p,
             "struct V { float4 p : POSITION; float2 uv[2] : TEXCOORD3; };\n"
             "typedef float4 color4;\n"
             "uniform float4x4 mvp : register(c4);\n"
             "sampler2D tex : TEXUNIT2;\n"
             "static const int N = 3;\n"
             "static const float table[N * 2] = { 1, 2, 3, 4, 5, 6 };\n"
             "const float scale = 2;\n"
             "color4 shade(in V v, out float d : DEPTH, inout float3 n, uniform sampler2D s : register(s1)) : COLOR;\n");
  ASSERT_FALSE(p.diagnostics.has_errors()) << p.diagnostics.all()[0].message;
  std::string all;
  for (const cg::TopLevel& d : p.declarations) {
    if (d.kind == cg::TopLevel::kStruct) {
      for (const cg::Member& m : d.structure->members) {
        // The semantic is printed in its two parts: TEXCOORD3 is base TEXCOORD with index 3, and
        // POSITION, written without a number, gets index 0.
        all += cg::dump(m.type) + " " + std::string(m.name) + " " + std::string(m.semantic.base) +
               std::to_string(m.semantic.index) + "\n";
      }
    }
    if (d.kind == cg::TopLevel::kVariable) {
      const cg::Variable* v = d.variable;
      // Storage is printed as the number of its enumerator, so reordering that enum changes the
      // expected text below.
      all += cg::dump(v->type) + " " + std::string(v->name) + " storage" +
             std::to_string(static_cast<int>(v->storage)) + " c" + std::to_string(v->placement.constant_register) +
             " " + std::string(v->semantic.text) + "\n";
    }
    if (d.kind == cg::TopLevel::kFunction) {
      const cg::Function* f = d.function;
      all += cg::dump(f->return_type) + " " + std::string(f->name) + " : " + std::string(f->return_semantic.text);
      for (std::uint32_t i = 0; i < f->param_count; ++i) {
        all += " | " + cg::dump(f->params[i]->type) + " dir" +
               std::to_string(static_cast<int>(f->params[i]->direction)) +
               (f->params[i]->is_uniform ? " uniform" : "") + " s" +
               std::to_string(f->params[i]->placement.sampler_register);
      }
      all += f->body ? " body\n" : " prototype\n";
    }
  }
  // A register of -1 means that none was asked for. N * 2 has already been folded, which gives
  // `table` the type float[6], and the typedef color4 appears as float4. A file-level const has
  // the same storage as a static one, 1, while `mvp` and `tex` have 0. Directions are 0 for in or
  // nothing written, 1 for out and 2 for inout. TEXUNIT2 stays a semantic of `tex` and does not
  // set its register.
  EXPECT_EQ(all,
            "float4 p POSITION0\n"
            "float2[2] uv TEXCOORD3\n"
            "float4x4 mvp storage0 c4 \n"
            "sampler2D tex storage0 c-1 TEXUNIT2\n"
            "int N storage1 c-1 \n"
            "float[6] table storage1 c-1 \n"
            "float scale storage1 c-1 \n"
            "float4 shade : COLOR | V dir0 s-1 | float dir1 s-1 | float3 dir2 s-1 | sampler2D dir0 uniform s1 prototype\n");
}

// The struct is declared after the function that holds it, so the function is not the
// last declaration when its body ends (found by the front-end fuzzer).
TEST(Parse, AProfileOverloadWhoseBodyDeclaresAStructKeepsItsProfile) {
  Parsed p;
  parse_into(p, "ps_3_0 float4 main() : COLOR { struct S { float a; }; S s; s.a = 1; return s.a; }\n");
  ASSERT_FALSE(p.diagnostics.has_errors()) << p.diagnostics.all()[0].message;
  const cg::Function* main = nullptr;
  // The function is found by kind because the struct from its body is in the same list, so its
  // position is not fixed.
  for (const cg::TopLevel& d : p.declarations)
    if (d.kind == cg::TopLevel::kFunction) main = d.function;
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(main->profile, "ps_3_0");
}

TEST(Parse, StatementForms) {
  Parsed p;
  parse_into(p,
             "void f() {\n"
             "  for (int i = 0, j = 1; i < 4; i++) { if (i == 2) continue; else break; }\n"
             "  while (x) x--;\n"
             "  do { discard; } while (false);\n"
             "  float a[3] = { 1, 2, 3 }, b;\n"
             "  float4(1, 2, 3, 4);\n"
             "  ;\n"
             "  return;\n"
             "}\n");
  ASSERT_FALSE(p.diagnostics.has_errors()) << p.diagnostics.all()[0].message;
  const cg::Stmt* body = p.declarations[0].function->body;
  // Counts the function's own statements, not those nested in the loops. The lone semicolon counts
  // as an empty statement.
  ASSERT_EQ(body->stmt_count, 7u);
  // "float4(1, 2, 3, 4);" must be an expression although it starts with a type name, as a
  // declaration does. The parser has to look past the type to tell them apart.
  const cg::StmtKind kinds[] = {cg::StmtKind::kFor, cg::StmtKind::kWhile, cg::StmtKind::kDo,
                                cg::StmtKind::kDecl, cg::StmtKind::kExpr, cg::StmtKind::kEmpty,
                                cg::StmtKind::kReturn};
  for (std::uint32_t i = 0; i < 7; ++i) EXPECT_EQ(body->stmts[i]->kind, kinds[i]) << i;
  // A declaration with several names is one statement holding several variables: i and j here, a
  // and b in the fourth statement.
  EXPECT_EQ(body->stmts[0]->init->var_count, 2u);
  EXPECT_EQ(body->stmts[3]->var_count, 2u);
  EXPECT_EQ(body->stmts[3]->vars[0]->initializer->kind, cg::ExprKind::kInitList);
}

TEST(Parse, RecoversToReportSeveralErrors) {
  Parsed p;
  parse_into(p,
             "float4 f() {\n"
             "  float a = ;\n"          // 2
             "  float b = 1 +* 2;\n"   // 3: no second message for the same statement
             "  return a b;\n"         // 4
             "}\n"
             "float g( { }\n"          // 6
             "float ok() { return 1; }\n");
  std::vector<unsigned> lines;
  for (const cg::Diagnostic& d : p.diagnostics.all()) lines.push_back(d.loc.line);
  EXPECT_EQ(lines, (std::vector<unsigned>{2, 3, 4, 6}));
  EXPECT_NE(p.diagnostics.all()[0].message.find("expected an expression before ';'"), std::string::npos)
      << p.diagnostics.all()[0].message;
  EXPECT_NE(p.diagnostics.all()[2].message.find("expected ';' before 'b'"), std::string::npos)
      << p.diagnostics.all()[2].message;
}

TEST(Parse, SyntaxErrorMessages) {
  struct Row {
    const char* source;
    unsigned line;
    const char* fragment;
  };
  const Row rows[] = {
      {"float4 f() { return 1 }", 1, "expected ';' before '}'"},
      {"struct S {\n  float a\n};", 2, "expected ';' after 'a'"},
      {"float4 f() {\n  return 1\n}", 2, "expected ';' after '1'"},
      {"void f() {\n  x = (1 + 2;\n}", 2, "expected ')' before ';'"},
      {"\nfoo x;", 2, "expected a declaration"},
      {"void f() { switch (x) {} }", 1, "'switch' is not supported"},
      {"float a[x];", 1, "array size must be a constant integer"},
      {"float a[0];", 1, "array size 0 is outside"},
      {"struct S { float a; float a; };", 1, "member 'a' declared twice"},
      {"float4 f(float x : register(q1));", 1, "expected register(cN) or register(sN)"},
      {"void f() {", 1, "expected '}' before end of file"},
  };
  for (const Row& r : rows) {
    Parsed p;
    parse_into(p, r.source);
    ASSERT_TRUE(p.diagnostics.has_errors()) << r.source;
    // Just the first diagnostic is compared, so a row may produce more after it.
    EXPECT_EQ(p.diagnostics.all()[0].loc.line, r.line) << r.source;
    EXPECT_NE(p.diagnostics.all()[0].message.find(r.fragment), std::string::npos)
        << r.source << ": " << p.diagnostics.all()[0].message;
  }
}

TEST(Parse, ArraySizeLimit) {
  Parsed at;
  // An array of exactly kMaxArraySize elements is accepted; one more, below, is refused with
  // kArraySize.
  parse_into(at, "float a[" + std::to_string(cg::kMaxArraySize) + "];");
  EXPECT_FALSE(at.diagnostics.has_errors());
  Parsed past;
  parse_into(past, "float a[" + std::to_string(cg::kMaxArraySize + 1) + "];");
  ASSERT_TRUE(past.diagnostics.has_errors());
  EXPECT_EQ(past.diagnostics.all()[0].code, DiagCode::kArraySize);
}

// The statement is one level; each parenthesis or prefix operator another. A chain of
// binary operators is no nesting: it has a bound of its own, on operators in one path.
TEST(Parse, NestingLimit) {
  // Puts `n` openings around a single 1, and as many closings when `close` is not empty.
  auto nested = [](const char* open, const char* close, int n) {
    std::string s = "void f() { x = ";
    for (int i = 0; i < n; ++i) s += open;
    s += "1";
    for (int i = 0; i < n; ++i) s += close;
    return s + "; }";
  };
  // Here `n` counts operators, not operands: chain(2) writes "1 + 1 + 1".
  auto chain = [](int n) {
    std::string s = "void f() { x = 1";
    for (int i = 0; i < n; ++i) s += " + 1";
    return s + "; }";
  };
  const int limit = cg::kMaxNestingDepth - 2;  // the statement and the assignment
  // Parentheses around a chain still nest, and the chain inside adds to the operators
  // of the chain outside it.
  auto chains_in_parens = [](int inner, int outer) {
    std::string s = "void f() { x = (1";
    for (int i = 0; i < inner; ++i) s += " + 1";
    s += ")";
    for (int i = 0; i < outer; ++i) s += " * 2";
    return s + "; }";
  };
  const int operators = cg::kMaxOperatorDepth;
  // With `operators` - 10 inside the parentheses, 10 outside reach the bound exactly and 11 pass
  // it, although neither chain is too long by itself. The space in "- " keeps two minus signs from
  // lexing as one "--", which would halve the nesting.
  for (auto [name, at, past] : {std::tuple{"parens", nested("(", ")", limit), nested("(", ")", limit + 1)},
                                std::tuple{"negation", nested("- ", "", limit), nested("- ", "", limit + 1)},
                                std::tuple{"chain", chain(operators), chain(operators + 1)},
                                std::tuple{"chains in parentheses", chains_in_parens(operators - 10, 10),
                                           chains_in_parens(operators - 10, 11)}}) {
    Parsed ok;
    parse_into(ok, at);
    EXPECT_FALSE(ok.diagnostics.has_errors()) << name;
    Parsed bad;
    parse_into(bad, past);
    ASSERT_TRUE(bad.diagnostics.has_errors()) << name;
    EXPECT_EQ(bad.diagnostics.all()[0].code, DiagCode::kParseNesting) << name;
    // Passing a limit must give one message: the parentheses or operators left unread may not set
    // off further syntax errors.
    EXPECT_EQ(bad.diagnostics.all().size(), 1u) << name;
  }
  // Where the parser folds the tree it cut short (an array size), it must not trip on it.
  std::string size = "float a[";
  // An array size is evaluated during parsing, so the nesting error arises inside an expression
  // that the parser goes on to use. The 8 extra signs put it clearly past the limit.
  for (int i = 0; i < cg::kMaxNestingDepth + 8; ++i) size += "- ";
  Parsed cut;
  parse_into(cut, size + "1];");
  ASSERT_TRUE(cut.diagnostics.has_errors());
  EXPECT_EQ(cut.diagnostics.all()[0].code, DiagCode::kParseNesting);
  // Blocks nest through statements, one level each; the function's own is free.
  auto blocks = [](int n) {
    return "void f() " + std::string(static_cast<std::size_t>(n), '{') + std::string(static_cast<std::size_t>(n), '}');
  };
  Parsed shallow;
  // One of the braces is the function's own, so kMaxNestingDepth + 1 pairs are exactly
  // kMaxNestingDepth nested blocks.
  parse_into(shallow, blocks(cg::kMaxNestingDepth + 1));
  EXPECT_FALSE(shallow.diagnostics.has_errors());
  Parsed deep;
  parse_into(deep, blocks(cg::kMaxNestingDepth + 2));
  ASSERT_TRUE(deep.diagnostics.has_errors());
  EXPECT_EQ(deep.diagnostics.all()[0].code, DiagCode::kParseNesting);
}

TEST(Parse, NodeLimit) {
  // The variable, its list and one node per element.
  auto table = [](std::size_t elements) {
    std::string s = "static const float t[] = {";
    for (std::size_t i = 0; i < elements; ++i) s += "0,";
    return s + "};";
  };
  Parsed at;
  // Two nodes go to the variable and its list, so this many elements make exactly kMaxNodes. The
  // table below has one element more and passes the limit by one node.
  parse_into(at, table(cg::kMaxNodes - 2));
  EXPECT_FALSE(at.diagnostics.has_errors());
  Parsed past;
  parse_into(past, table(cg::kMaxNodes - 1));
  ASSERT_TRUE(past.diagnostics.has_errors());
  EXPECT_EQ(past.diagnostics.all()[0].code, DiagCode::kParseNodeLimit);
}

}  // namespace
