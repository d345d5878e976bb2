/*
 * Runs the preprocessor on small in-memory sources and checks the expanded text, the diagnostics
 * and the source positions. Sources go through run, which preprocesses them as main.cg and keeps a
 * squeezed copy of the output for comparison beside the raw result. Tables cover ordinary
 * expansion and bad directives. The remaining tests build include sets or generated sources, and
 * the depth limits are tried exactly at the limit and one past it. Position checks lex the raw
 * text together with its map, because the squeezed copy no longer matches that map.
 */
#include "platform/cg/front_end/preprocess.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "platform/cg/front_end/lex.h"
#include "platform/cg/front_end_fixture.h"

namespace {

using cg::DiagCode;

// The text with blanks kept only where they separate two words, so rows compare tokens
// whatever spacing the expansion chose.
std::string squeeze(const std::string& text) {
  // The cast matters because isalnum is undefined for negative char values. A quote counts as a
  // word character, so the blanks in b 100 "generated.cg" both survive.
  auto word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '"'; };
  std::string out;
  bool space = false;
  for (char c : text) {
    if (c == ' ' || c == '\n' || c == '\t') {
      space = true;
      continue;
    }
    // A pending blank is written only once the next character is known, so leading and trailing
    // blanks vanish and a run shrinks to one. "x = 2.0 * 2.0;" becomes "x=2.0*2.0;", while "float
    // F;" keeps its blank.
    if (space && !out.empty() && word(out.back()) && word(c)) out += ' ';
    space = false;
    out += c;
  }
  return out;
}

// The text here is the squeezed form for comparisons; result.text stays as the preprocessor wrote
// it and is the one to lex with result.map.
struct Expanded {
  std::string text;
  cg::DiagnosticList diagnostics;
  cg::PreprocessResult result;
};

// With the default resolver no file can be found, so a source that includes something must bring
// its own files.
Expanded run(const std::string& source, const cg::MemoryIncludeResolver& includes = {},
             const std::vector<cg::Define>& defines = {}) {
  Expanded e;
  e.result = cg::preprocess(source, "main.cg", includes, defines, e.diagnostics);
  e.text = squeeze(e.result.text);
  return e;
}

// Expected text is squeezed before the comparison too, so rows can be written with readable
// spacing.
struct ExpansionCase {
  const char* name;
  const char* source;
  const char* expected;
};

TEST(Preprocess, ExpandsMacrosAndConditionals) {
  // The rescanning row turns H into G, which then takes the (2) that follows it in the source and
  // gives 2 + 1. In the mutual row A becomes B and then A again, where expansion stops, so both
  // names come back unchanged.
  const ExpansionCase cases[] = {
      {"object", "#define K 2.0\nx = K * K;", "x = 2.0 * 2.0;"},
      {"function", "#define SQ(a) ((a) * (a))\ny = SQ(x + 1);", "y = ((x + 1) * (x + 1));"},
      {"nested arguments", "#define F(a, b) a - b\nF((1, 2), g(3, 4))", "(1, 2) - g(3, 4)"},
      {"macro in argument", "#define ONE 1\n#define ID(x) x\nID(ONE)", "1"},
      {"result rescanned", "#define G(x) x + 1\n#define H G\nH(2)", "2 + 1"},
      {"name without parens", "#define F(x) x\nfloat F;", "float F;"},
      {"self reference stops", "#define A A + 1\nA", "A + 1"},
      {"mutual reference stops", "#define A B\n#define B A\nA B", "A B"},
      {"stringize", "#define S(x) #x\nS(a  +  \"b\")", "\"a + \\\"b\\\"\""},
      {"paste", "#define CAT(a, b) a##b\nCAT(TEX, COORD0) CAT(float, 4)", "TEXCOORD0 float4"},
      {"undef", "#define A 1\n#undef A\nA", "A"},
      {"arguments over lines", "#define F(a, b) a + b\nF(1,\n  2)", "1 + 2"},
      {"ifdef", "#define A\n#ifdef A\nyes\n#else\nno\n#endif", "yes"},
      {"ifndef", "#ifndef A\nyes\n#endif", "yes"},
      {"elif chain", "#define V 3\n#if V == 1\none\n#elif V == 3\nthree\n#else\nother\n#endif",
       "three"},
      {"defined", "#define A\n#if defined(A) && !defined B\nyes\n#endif", "yes"},
      {"arithmetic", "#if (2 + 3) * 4 == 20 && 7 % 4 == 3 && (1 << 4) == 0x10\nyes\n#endif", "yes"},
      {"unknown name is zero", "#if UNKNOWN\nno\n#else\nyes\n#endif", "yes"},
      {"skipped region ignores junk", "#if 0\n#bogus\n#error no\n#endif\nok", "ok"},
      {"nested skip", "#if 0\n#if 1\nno\n#endif\n#else\nyes\n#endif", "yes"},
      {"line", "a __LINE__\n\nb __LINE__", "a 1 b 3"},
      {"file", "__FILE__", "\"main.cg\""},
      {"pragma ignored", "#pragma pack_matrix(row_major)\n#pragma whatever\nx", "x"},
      {"comments", "a /* b \n c */ d // e\nf", "a d f"},
      {"line splice", "#define LONG 1 + \\\n 2\nLONG", "1 + 2"},
      {"variadic", "#define V(a, ...) a(__VA_ARGS__)\nV(f, 1, 2)", "f(1, 2)"},
  };
  for (const ExpansionCase& c : cases) {
    Expanded e = run(c.source);
    EXPECT_EQ(e.text, squeeze(c.expected)) << c.name;
    // Matching text is not enough: a row that expands correctly but also reports an error fails.
    EXPECT_FALSE(e.diagnostics.has_errors()) << c.name;
  }
}

TEST(Preprocess, CommandLineDefines) {
  // FAST is given without a value, since #ifdef asks only whether the name exists; STEPS carries
  // the text that must appear in the output.
  Expanded e = run("#ifdef FAST\nSTEPS\n#endif", {}, {{"FAST"}, {"STEPS", "8"}});
  EXPECT_EQ(e.text, "8");
}

TEST(Preprocess, RedefinitionWarnsButIdenticalDoesNot) {
  Expanded same = run("#define A 1\n#define A 1\nA");
  // Stricter than has_errors: an identical redefinition may not leave even a warning.
  EXPECT_TRUE(same.diagnostics.all().empty());
  Expanded changed = run("#define A 1\n#define A 2\nA");
  ASSERT_EQ(changed.diagnostics.all().size(), 1u);
  EXPECT_EQ(changed.diagnostics.all()[0].code, DiagCode::kPpRedefinition);
  EXPECT_EQ(changed.diagnostics.all()[0].severity, cg::Severity::kWarning);
  // A warning does not block the directive, so the later definition is the one in force.
  EXPECT_EQ(changed.text, "2");
}

// The line is where the first diagnostic must point, counted from 1, and the fragment need only
// occur somewhere in its message.
struct ErrorCase {
  const char* name;
  const char* source;
  DiagCode code;
  unsigned line;
  const char* fragment;
};

TEST(Preprocess, ReportsBadDirectives) {
  const ErrorCase cases[] = {
      {"error directive", "\n#error shader needs \"X\"", DiagCode::kPpError, 2, "shader needs \"X\""},
      {"unterminated if", "#if 1\nx", DiagCode::kPpUnterminatedIf, 1, "#if without #endif"},
      {"endif alone", "x\n#endif", DiagCode::kPpUnbalanced, 2, "#endif without #if"},
      {"else after else", "#if 1\n#else\n#else\n#endif", DiagCode::kPpUnbalanced, 3, "after #else"},
      {"unknown directive", "#frobnicate", DiagCode::kPpDirective, 1, "#frobnicate"},
      {"missing include", "\n\n#include \"nothere.cg\"", DiagCode::kPpIncludeNotFound, 3, "nothere.cg"},
      {"argument count", "#define F(a, b) a\nF(1)", DiagCode::kPpMacroArgs, 2, "takes 2 arguments, given 1"},
      {"unterminated arguments", "#define F(a) a\nF(1", DiagCode::kPpMacroArgs, 2, "unterminated"},
      {"division by zero", "#if 1 / 0\n#endif", DiagCode::kPpIfExpression, 1, "division by zero"},
      {"bad if", "#if 1 +\n#endif", DiagCode::kPpIfExpression, 1, "ends early"},
      {"unterminated comment", "x\n/* never closed", DiagCode::kPpUnterminatedComment, 2, "unterminated"},
  };
  for (const ErrorCase& c : cases) {
    Expanded e = run(c.source);
    // Must be fatal, because element 0 is read next; a row without diagnostics therefore ends the
    // test and later rows do not run.
    ASSERT_FALSE(e.diagnostics.all().empty()) << c.name;
    const cg::Diagnostic& d = e.diagnostics.all()[0];
    EXPECT_EQ(d.code, c.code) << c.name;
    EXPECT_EQ(d.loc.line, c.line) << c.name;
    EXPECT_NE(d.message.find(c.fragment), std::string::npos) << c.name << ": " << d.message;
  }
}

TEST(Preprocess, IncludesRelativeToTheIncludingFileWithTrueLines) {
  cg::MemoryIncludeResolver files;
  files.add("lib/common.cg", "#include \"inner.cg\"\nfloat common;\n");
  files.add("lib/inner.cg", "\nfloat inner;\n");
  // A decoy beside main.cg: lib/common.cg asks for "inner.cg" and must get the one in its own
  // folder, or this text shows up in the output.
  files.add("inner.cg", "wrong file");
  Expanded e = run("#include \"lib/common.cg\"\nfloat after;\n", files);
  EXPECT_EQ(e.text, squeeze("float inner; float common; float after;"));
  // Each token maps back to its own file and line.
  cg::DiagnosticList d;
  cg::TokenList tokens = cg::lex(e.result.text, e.result.map, d);
  // Three declarations of three tokens each fill indexes 0 to 8, which puts the declared names at
  // 1, 4 and 7.
  ASSERT_GE(tokens.size(), 9u);
  auto where = [&](std::size_t i) {
    return e.result.files[tokens[i].loc.file].name + ":" + std::to_string(tokens[i].loc.line) + ":" +
           std::to_string(tokens[i].loc.column);
  };
  EXPECT_EQ(where(1), "lib/inner.cg:2:7");
  EXPECT_EQ(where(4), "lib/common.cg:2:7");
  EXPECT_EQ(where(7), "main.cg:2:7");
}

TEST(Preprocess, GuardedHeadersAndPragmaOnceIncludeOnce) {
  cg::MemoryIncludeResolver files;
  // The two headers include each other. The first a.cg defines A_CG and enters b.cg, whose include
  // of a.cg is then skipped by the guard, so b is declared before a and no cycle is reported.
  files.add("a.cg", "#ifndef A_CG\n#define A_CG\n#include \"b.cg\"\nfloat a;\n#endif\n");
  files.add("b.cg", "#ifndef B_CG\n#define B_CG\n#include \"a.cg\"\nfloat b;\n#endif\n");
  files.add("once.cg", "#pragma once\nfloat once;\n");
  Expanded e = run("#include \"a.cg\"\n#include \"a.cg\"\n#include \"once.cg\"\n#include \"once.cg\"\n", files);
  EXPECT_FALSE(e.diagnostics.has_errors());
  EXPECT_EQ(e.text, squeeze("float b; float a; float once;"));
}

// The same mutual inclusion without guards never ends by itself, so it must be an error that names
// the chain.
TEST(Preprocess, IncludeCycleIsRefused) {
  cg::MemoryIncludeResolver files;
  files.add("a.cg", "#include \"b.cg\"\n");
  files.add("b.cg", "#include \"a.cg\"\n");
  Expanded e = run("#include \"a.cg\"\n", files);
  ASSERT_TRUE(e.diagnostics.has_errors());
  EXPECT_EQ(e.diagnostics.all()[0].code, DiagCode::kPpIncludeCycle);
  EXPECT_NE(e.diagnostics.all()[0].message.find("a.cg -> b.cg"), std::string::npos);
}

// A chain main -> f1 -> ... -> fN of distinct files.
cg::MemoryIncludeResolver include_chain(int n) {
  // Distinct names keep the cycle check out of play, leaving depth as the only thing to refuse.
  // For n = 2, f1.cg includes f2.cg and f2.cg holds the declaration.
  cg::MemoryIncludeResolver files;
  for (int i = 1; i <= n; ++i) {
    std::string next = i < n ? "#include \"f" + std::to_string(i + 1) + ".cg\"\n" : "float deepest;\n";
    files.add("f" + std::to_string(i) + ".cg", next);
  }
  return files;
}

TEST(Preprocess, IncludeDepthLimit) {
  // The main source does not count towards the limit: exactly kMaxIncludeDepth files below it are
  // accepted.
  Expanded at = run("#include \"f1.cg\"\n", include_chain(cg::kMaxIncludeDepth));
  EXPECT_FALSE(at.diagnostics.has_errors());
  EXPECT_EQ(at.text, squeeze("float deepest;"));
  Expanded past = run("#include \"f1.cg\"\n", include_chain(cg::kMaxIncludeDepth + 1));
  ASSERT_TRUE(past.diagnostics.has_errors());
  EXPECT_EQ(past.diagnostics.all()[0].code, DiagCode::kPpIncludeDepth);
}

// For n = 2 this gives two #if 1 lines, x, and two #endif lines, so x survives only if each level
// is entered and closed.
std::string nested_ifs(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += "#if 1\n";
  s += "x\n";
  for (int i = 0; i < n; ++i) s += "#endif\n";
  return s;
}

TEST(Preprocess, ConditionalDepthLimit) {
  Expanded at = run(nested_ifs(cg::kMaxConditionalDepth));
  EXPECT_FALSE(at.diagnostics.has_errors());
  EXPECT_EQ(at.text, "x");
  Expanded past = run(nested_ifs(cg::kMaxConditionalDepth + 1));
  ASSERT_TRUE(past.diagnostics.has_errors());
  EXPECT_EQ(past.diagnostics.all()[0].code, DiagCode::kPpNestingLimit);
}

// F(F(F(...1...))): each argument is expanded before substitution, one level deeper.
std::string argument_nest(int n) {
  std::string use = "1";
  // Wraps from the inside out: n = 2 gives F(F(1)), which still expands to 1.
  for (int i = 0; i < n; ++i) use = "F(" + use + ")";
  return "#define F(x) x\n" + use + "\n";
}

TEST(Preprocess, ExpansionDepthLimit) {
  Expanded at = run(argument_nest(cg::kMaxExpansionDepth));
  EXPECT_FALSE(at.diagnostics.has_errors());
  EXPECT_EQ(at.text, "1");
  Expanded past = run(argument_nest(cg::kMaxExpansionDepth + 1));
  ASSERT_TRUE(past.diagnostics.has_errors());
  EXPECT_EQ(past.diagnostics.all()[0].code, DiagCode::kPpExpansionLimit);
}

TEST(Preprocess, ExponentialMacroStopsCleanly) {
  // Each level doubles: 2^40 tokens if nothing stopped it.
  std::string s = "#define M0 x\n";
  // M1 is two copies of M0, M2 four and so on, so a short source asks for an enormous expansion.
  for (int i = 1; i <= 40; ++i) {
    s += "#define M" + std::to_string(i) + " M" + std::to_string(i - 1) + " M" + std::to_string(i - 1) + "\n";
  }
  s += "M40\n";
  Expanded e = run(s);
  ASSERT_TRUE(e.diagnostics.has_errors());
  EXPECT_EQ(e.diagnostics.all()[0].code, DiagCode::kPpExpansionLimit);
  // The size cap holds for the output of a failed run as well.
  EXPECT_LE(e.result.text.size(), cg::kMaxExpandedBytes);
}

TEST(Preprocess, ExpandedSizeLimit) {
  // Many short lines each expanding one macro to a long body: the output cap, not the
  // expansion budget, is what stops it.
  std::string body(200, 'x');
  std::string s = "#define LONG " + body + "\n";
  std::string line = "LONG LONG LONG LONG LONG\n";
  std::string lines;
  // A line expands to about 1,000 bytes, so 5,000 of them exceed the cap only while
  // kMaxExpandedBytes stays below about 5 MB; raising it needs more lines here.
  for (int i = 0; i < 5000; ++i) lines += line;  // about 5 MB expanded
  Expanded past = run(s + lines);
  ASSERT_TRUE(past.diagnostics.has_errors());
  EXPECT_EQ(past.diagnostics.all()[0].code, DiagCode::kPpOutputLimit);
  EXPECT_LE(past.result.text.size(), cg::kMaxExpandedBytes);
}

TEST(Preprocess, LineDirectiveRenumbers) {
  Expanded e = run("a\n#line 100 \"generated.cg\"\nb __LINE__ __FILE__\n");
  EXPECT_EQ(e.text, squeeze("a b 100 \"generated.cg\""));
  cg::DiagnosticList d;
  cg::TokenList tokens = cg::lex(e.result.text, e.result.map, d);
  // Token 0 is the a before the directive and token 1 is b, the first one under the new name.
  EXPECT_EQ(e.result.files[tokens[1].loc.file].name, "generated.cg");
  EXPECT_EQ(tokens[1].loc.line, 100u);
}

}  // namespace
