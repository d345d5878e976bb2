/*
 * Checks the text a front-end compile reports for its errors and warnings: a header with file,
 * line, severity and code, then the quoted source line and a caret. Some tests compile small
 * shaders and compare the result's listing or its diagnostics; others hand-built diagnostics and
 * source files straight to the formatter, to reach locations and line lengths a short shader would
 * not give. The long-line test goes through a helper that splits a listing back into its quoted
 * and caret lines. Tests share no state, so their order does not matter.
 */
#include "platform/cg/front_end/diagnostics.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/cg/front_end_fixture.h"

namespace {

using cg_test::compile;

TEST(Diagnostics, ListingQuotesTheLineWithACaretUnderTheColumn) {
  // The tab is repeated in the expected caret line, so the caret lines up at whatever tab width
  // the viewer uses. The identifier is at column 17: the two-space indent, the tab, then 15 spaces
  // for columns 2 to 16.
  cg::FrontEndResult r = compile(
      "float4 main(float4 c : COLOR0) : COLOR\n"
      "{\n"
      "\tfloat4 x = c * undefined_gain;\n"
      "  return x;\n"
      "}\n");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.listing,
            "test.cg(3) : error C4001: undeclared identifier 'undefined_gain'\n"
            "  \tfloat4 x = c * undefined_gain;\n"
            "  \t               ^\n");
}

TEST(Diagnostics, WarningsAreListedWhenTheCompileSucceeds) {
  cg::FrontEndResult r = compile(
      "float4 main(float4 c : COLOR0) : COLOR {\n"
      "  float3 rgb = c;\n"
      "  return float4(rgb, 1);\n"
      "}\n");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.listing,
            "test.cg(2) : warning C7002: implicit truncation of float4 to float3\n"
            "    float3 rgb = c;\n"
            "                 ^\n");
}

TEST(Diagnostics, EveryErrorOfARecoveredParseIsListedWithItsFile) {
  // The included file and the main source each hold one syntax error, so the parser has to recover
  // from the first, in another file, to reach the second.
  cg::MemoryIncludeResolver files;
  files.add("shared/util.cg", "float helper(float x) {\n  return x +;\n}\n");
  cg::FrontEndResult r = compile(
      "#include \"shared/util.cg\"\n"
      "float4 main(float4 c : COLOR0) : COLOR {\n"
      "  float4 a = c c;\n"
      "  return a;\n"
      "}\n",
      cg::Profile::kPs30, "main", files);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.listing,
            "shared/util.cg(2) : error C3001: expected an expression before ';'\n"
            "    return x +;\n"
            "              ^\n"
            "test.cg(3) : error C3001: expected ';' before 'c'\n"
            "    float4 a = c c;\n"
            "                 ^\n");
}

TEST(Diagnostics, FormatWithoutALocationOrSource) {
  std::vector<cg::SourceFile> files = {{"a.cg", "", 0}};
  cg::Diagnostic no_line{cg::Severity::kError, cg::DiagCode::kNoEntry, {0, 0, 0}, "entry function 'main' not found"};
  EXPECT_EQ(cg::format_listing({no_line}, files), "a.cg : error C4012: entry function 'main' not found\n");
  // A line past the end of the text (a #line that lied) is named but not quoted.
  files[0].text = "one line\n";
  cg::Diagnostic past{cg::Severity::kWarning, cg::DiagCode::kTruncation, {0, 40, 3}, "m"};
  EXPECT_EQ(cg::format_listing({past}, files), "a.cg(40) : warning C7002: m\n");
}

TEST(Diagnostics, LineDirectiveKeepsQuotingThePhysicalLine) {
  cg::FrontEndResult r = compile(
      "#line 200 \"generated.cg\"\n"
      "float4 main(float4 c : COLOR0) : COLOR { return c * nope; }\n");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.listing,
            "generated.cg(200) : error C4001: undeclared identifier 'nope'\n"
            "  float4 main(float4 c : COLOR0) : COLOR { return c * nope; }\n"
            "                                                      ^\n");
}

// The quoted line and the caret line of a one-diagnostic listing.
struct Quote {
  std::string line, caret;
};

Quote quote_of(const std::string& text, std::uint32_t column) {
  std::vector<cg::SourceFile> files = {{"a.cg", text, 0}};
  const std::string listing =
      cg::format_listing({{cg::Severity::kError, cg::DiagCode::kSyntax, {0, 1, column}, "m"}}, files);
  // Skips the header line: `first` is where the quoted line starts and `second` where the caret
  // line starts.
  const std::size_t first = listing.find('\n') + 1, second = listing.find('\n', first) + 1;
  // Each line loses its two-space indent and its newline, hence the 3 taken off the length. This
  // holds only if the listing has exactly three lines.
  return {listing.substr(first + 2, second - first - 3), listing.substr(second + 2, listing.size() - second - 3)};
}

TEST(Diagnostics, ALongLineIsQuotedAroundTheCaretAndMarkedWhereCut) {
  const std::string plain = std::string(5000, 'a');
  // The column for this text must be odd: characters start at even offsets, so column 2501 (offset
  // 2500) puts the 'X' on a first byte, not in the middle of a character.
  std::string accents;
  while (accents.size() < 5000) accents += "\xc3\xa9";  // 'é', two bytes each
  struct Row {
    const char* name;
    std::string text;
    std::uint32_t column;  // 1-based, where 'X' is put
    bool cut_before, cut_after;
  };
  const Row rows[] = {
      {"at the start", plain, 1, false, true},
      {"in the middle", plain, 2500, true, true},
      {"at the end", plain, 5000, true, false},
      {"control bytes, escaped", std::string(5000, '\x01'), 2500, true, true},
      {"two-byte characters", accents, 2501, true, true},
      {"just fits", std::string(cg::kListingLineWidth, 'a'), 100, false, false},
      {"one past", std::string(cg::kListingLineWidth + 1, 'a'), 100, false, true},
  };
  for (const Row& r : rows) {
    std::string text = r.text;
    text[r.column - 1] = 'X';
    // The second line shows that quoting stops at the newline, not at the end of the text.
    const Quote q = quote_of(text + "\nsecond line\n", r.column);
    EXPECT_EQ(q.line.rfind("...", 0) == 0, r.cut_before) << r.name;
    // The size check comes first because `size() - 3` would wrap around on a shorter line and make
    // `compare` throw.
    EXPECT_EQ(q.line.size() >= 3 && q.line.compare(q.line.size() - 3, 3, "...") == 0, r.cut_after) << r.name;
    // The 6 allows for a three-character "..." at both ends.
    EXPECT_LE(q.line.size(), cg::kListingLineWidth + 6) << r.name;
    // The caret stands under the column it names.
    ASSERT_EQ(q.caret.back(), '^') << r.name;
    const std::size_t under = q.caret.size() - 1;
    ASSERT_LT(under, q.line.size()) << r.name;
    // Finding the 'X' by the caret's offset in the printed line also covers the escaped row, where
    // a source byte and its printed form can differ in width.
    EXPECT_EQ(q.line[under], 'X') << r.name << ": " << q.line;
    // A cut never splits a character.
    const std::size_t after_cut = r.cut_before ? 3 : 0;
    // A UTF-8 continuation byte has 10 as its top two bits, so the first byte kept after the
    // leading marker must not match that pattern.
    EXPECT_NE(static_cast<unsigned char>(q.line[after_cut]) & 0xC0, 0x80) << r.name;
  }
}

TEST(Diagnostics, AListingOfAMegabyteLineStaysShort) {
  const std::string line(4u << 20, '\x01');
  std::vector<cg::SourceFile> files = {{"a.cg", line, 0}};
  // Every diagnostic points at the middle of the same 4 MiB line, so quoting it whole would repeat
  // it for each one. The bound below allows three listing widths per diagnostic on average.
  std::vector<cg::Diagnostic> all(cg::kMaxDiagnostics, {cg::Severity::kError, cg::DiagCode::kLexCharacter, {0, 1, 1u << 21}, "m"});
  EXPECT_LT(cg::format_listing(all, files).size(), cg::kMaxDiagnostics * 3 * cg::kListingLineWidth);
}

TEST(Diagnostics, TheCapSaysHowManyOfEachWereLeftOut) {
  // Warnings come before errors, so once the warnings alone fill the cap, the errors are among
  // those left out. Numbered names keep the declarations distinct.
  auto source = [](std::size_t warnings, std::size_t errors) {
    std::string s = "float4 main(float4 c : COLOR0) : COLOR {\n";
    for (std::size_t i = 0; i < warnings; ++i) s += "  float3 w" + std::to_string(i) + " = c;\n";
    for (std::size_t i = 0; i < errors; ++i) s += "  c = c + nope" + std::to_string(i) + ";\n";
    return s + "  return c;\n}\n";
  };
  struct Row {
    std::size_t warnings, errors;
    bool ok;
    const char* note;  // empty: none
  };
  const Row rows[] = {
      {cg::kMaxDiagnostics, 0, true, ""},
      {cg::kMaxDiagnostics + 1, 0, true, "too many diagnostics; 1 more warning not listed"},
      {cg::kMaxDiagnostics + 50, 0, true, "too many diagnostics; 50 more warnings not listed"},
      {cg::kMaxDiagnostics + 50, 3, false, "too many diagnostics; 3 more errors and 50 more warnings not listed"},
  };
  for (const Row& r : rows) {
    cg::FrontEndResult result = compile(source(r.warnings, r.errors));
    EXPECT_EQ(result.ok(), r.ok) << r.note;
    if (!*r.note) {
      EXPECT_EQ(result.diagnostics.size(), r.warnings);
      continue;
    }
    // The note is one extra entry after the full cap, so the vector may hold one more than
    // `kMaxDiagnostics`.
    ASSERT_EQ(result.diagnostics.size(), cg::kMaxDiagnostics + 1) << r.note;
    EXPECT_EQ(result.diagnostics.back().code, cg::DiagCode::kTooManyDiagnostics);
    EXPECT_EQ(result.diagnostics.back().message, r.note);
    // The note is an error when errors were left out, and a warning when only warnings were.
    EXPECT_EQ(result.diagnostics.back().severity, r.ok ? cg::Severity::kWarning : cg::Severity::kError);
  }
}

}  // namespace
