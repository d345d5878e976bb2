#include "platform/cg/front_end/diagnostics.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/cg/front_end_fixture.h"

namespace {

using cg_test::compile;

TEST(Diagnostics, ListingQuotesTheLineWithACaretUnderTheColumn) {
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

}  // namespace
