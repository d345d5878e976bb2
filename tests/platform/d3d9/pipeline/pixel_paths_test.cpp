// The table of pixel paths: every path's oracle chain ends at an oracle of its own stage,
// every named test exists, the reference flag leads every choice to its oracle and the
// fast path to a path checked against it, and docs/pixel_paths.md is the table as text
// (GLIMMER_UPDATE_GOLDEN=1 rewrites it).
#include "platform/d3d9/pipeline/pixel_paths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/d3d9/shader/assembler.h"

namespace d3d9 {
namespace {

// A file that cannot be opened gives an empty string, which the callers detect. Binary mode keeps
// line endings as they are, so the text can be compared and written back byte for byte.
std::string file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Follows oracles to the path that is its own; a chain longer than the table is a loop.
PixelPath final_oracle(PixelPath path) {
  // A chain without a repeat visits each row at most once, so still moving after size() + 1 steps
  // proves a loop.
  for (size_t step = 0; step <= pixel_path_table().size(); ++step) {
    const PixelPathRow& row = pixel_path_row(path);
    if (row.oracle == path) return path;
    path = row.oracle;
  }
  // The failure is recorded and a valid path still returned, so the caller can go on to look up
  // its row.
  ADD_FAILURE() << "the oracles of " << pixel_path_row(path).name << " form a loop";
  return path;
}

TEST(PixelPaths, OraclesEndAtAnOracleOfTheSameStageAndEveryNamedTestExists) {
  for (const PixelPathRow& row : pixel_path_table()) {
    const PixelPathRow& oracle = pixel_path_row(final_oracle(row.path));
    EXPECT_STREQ(oracle.stage, row.stage) << row.name;
    // A refused pixel must stay within its stage. A path that falls back to itself passes
    // trivially.
    EXPECT_STREQ(pixel_path_row(row.falls_back).stage, row.stage) << row.name;
    const std::string test(row.test);
    const size_t dot = test.find('.');
    // This one is an ASSERT because the two substr calls below need a real dot position; the other
    // checks let the loop go on to the next row.
    ASSERT_NE(dot, std::string::npos) << row.name << ": " << test;
    const std::string source = file_text(std::string(GLIMMER_SOURCE_DIR) + "/" + row.test_file);
    EXPECT_FALSE(source.empty()) << row.name << ": no " << row.test_file;
    // "Suite.Name" becomes "Suite, Name)", the text inside a TEST or TEST_F line. The closing
    // parenthesis stops a name from matching a longer one that starts the same way. The search is
    // textual, so a declaration split over two lines would not be found.
    const std::string declared = test.substr(0, dot) + ", " + test.substr(dot + 1) + ")";
    EXPECT_NE(source.find(declared), std::string::npos) << row.name << ": " << row.test_file << " has no " << test;
  }
}

// Assembles the text and compiles the tokens as a pixel shader. An assembly error is reported
// here; the compiled result is not checked, so the caller must test it for null.
std::shared_ptr<const ShaderProgram> pixel_program(const char* text) {
  std::vector<DWORD> tokens;
  std::string error;
  // EXPECT rather than ASSERT, since gtest's fatal assertions need a function that returns void.
  EXPECT_TRUE(shader_assemble(text, &tokens, &error)) << error;
  return shader_compile(tokens.data(), tokens.size(), ShaderKind::kPixel, &error);
}

TEST(PixelPaths, TheReferenceFlagLeadsEveryChoiceToItsOracle) {
  __builtin_cpu_init();
  // The expected fast paths depend on the processor, so the tables below choose by this flag and
  // the test holds with or without AVX2.
  const bool avx2 = __builtin_cpu_supports("avx2");
  DrawRecord fixed, texture_only, spans, straight, branching;
  texture_only.fixed_texture_only = true;
  // Texel spans change the walk but not the shading: this record still expects the fixed texture
  // stage.
  spans.fixed_texture_only = spans.texel_spans = true;
  straight.program = pixel_program("ps_3_0\ndcl_texcoord0 v0\nmul oC0, v0, v0\n");
  // The if block gives the program flow control, yet the expected shading path is the same as for
  // the straight-line one.
  branching.program = pixel_program("ps_3_0\ndefb b0, true\ndcl_texcoord0 v0\nmov oC0, v0\nif b0\nadd oC0, v0, v0\nendif\n");
  ASSERT_TRUE(straight.program && branching.program);
  struct DrawCase {
    const char* name;
    // The cases hold references, so the records above must outlive the table.
    const DrawRecord& draw;
    PixelPath walk, shading;  // on the fast path
  } draws[] = {
      {"fixed", fixed, PixelPath::kTriangleWalk, PixelPath::kFixedStages},
      {"texture only", texture_only, PixelPath::kTriangleWalk, PixelPath::kFixedTextureStage},
      {"texel spans", spans, PixelPath::kTexelSpans, PixelPath::kFixedTextureStage},
      {"straight-line program", straight, PixelPath::kTriangleWalk,
       avx2 ? PixelPath::kFusedMachineCode : PixelPath::kFastInterpreter},
      {"flow control", branching, PixelPath::kTriangleWalk,
       avx2 ? PixelPath::kFusedMachineCode : PixelPath::kFastInterpreter},
  };
  for (const DrawCase& c : draws) {
    EXPECT_EQ(walk_path(c.draw, false), c.walk) << c.name;
    EXPECT_EQ(shading_path(c.draw, false), c.shading) << c.name;
    // The reference choice is derived from the table instead of being written out, so a changed
    // oracle moves this expectation with it.
    EXPECT_EQ(walk_path(c.draw, true), final_oracle(c.walk)) << c.name;
    EXPECT_EQ(shading_path(c.draw, true), final_oracle(c.shading)) << c.name;
  }

  SamplerSetup point, linear, cube_point;
  point.mag = point.min = D3DTEXF_POINT, point.mip = D3DTEXF_NONE;
  // Copied from point after its filters are set, so the two differ in the cube flag alone.
  cube_point = point, cube_point.cube = true;
  linear.mag = linear.min = D3DTEXF_LINEAR, linear.mip = D3DTEXF_NONE;
  SampleRequest derivatives, explicit_level;
  explicit_level.lod_source = SampleRequest::Lod::kExplicit;
  // A point sampler with an explicit level is also expected here, not on the point path: the
  // request counts as well as the filters.
  const PixelPath filtered = avx2 ? PixelPath::kFilteredEightLanes : PixelPath::kFilteredPerLane;
  struct SampleCase {
    const char* name;
    const SamplerSetup& setup;
    const SampleRequest& request;
    PixelPath fast;
  } samples[] = {
      {"point", point, derivatives, PixelPath::kPointWrap},
      {"cube point", cube_point, derivatives, PixelPath::kCubePoint},
      {"point at an explicit level", point, explicit_level, filtered},
      {"linear", linear, derivatives, filtered},
  };
  for (const SampleCase& c : samples) {
    EXPECT_EQ(sample_path(c.setup, c.request, false), c.fast) << c.name;
    EXPECT_EQ(sample_path(c.setup, c.request, true), final_oracle(c.fast)) << c.name;
  }
  EXPECT_EQ(vertex_path(true), final_oracle(vertex_path(false)));
}

// The table as the document shows it.
std::string table_text() {
  std::string text = "| stage | path | taken where | refused, goes to | must agree with | test |\n"
                     "|---|---|---|---|---|---|\n";
  for (const PixelPathRow& row : pixel_path_table()) {
    // A row that names itself has nowhere to fall back to, and is shown as a dash; the oracle
    // column treats itself the same way.
    const std::string falls_back = row.falls_back == row.path ? "—" : pixel_path_row(row.falls_back).name;
    const std::string oracle = row.oracle == row.path ? "— (an oracle)" : pixel_path_row(row.oracle).name;
    text += std::string("| ") + row.stage + " | " + row.name + " | " + row.entry + " | " + falls_back + " | " +
            oracle + " | `" + row.test_file + "` " + row.test + " |\n";
  }
  return text;
}

TEST(PixelPaths, TheDocumentShowsTheTable) {
  const std::string path = std::string(GLIMMER_SOURCE_DIR) + "/docs/pixel_paths.md";
  const std::string begin = "<!-- the table: pixel_path_table() in code/platform/d3d9/pipeline/pixel_paths.cpp -->\n";
  const std::string end = "<!-- end of the table -->\n";
  std::string document = file_text(path);
  const size_t from = document.find(begin), to = document.find(end);
  // Requiring from < to also keeps the length to - first below from wrapping round. A missing
  // document reads as empty and stops here too.
  ASSERT_TRUE(from != std::string::npos && to != std::string::npos && from < to) << path << " has no table markers";
  // The span starts after the opening marker and ends before the closing one, so a rewrite leaves
  // both in place for the next run.
  const size_t first = from + begin.size();
  const std::string shown = document.substr(first, to - first);
  // Only the variable's presence counts, so even the value 0 asks for a rewrite. A document that
  // already matches is not written.
  if (shown != table_text() && std::getenv("GLIMMER_UPDATE_GOLDEN")) {
    document.replace(first, to - first, table_text());
    std::ofstream(path, std::ios::binary) << document;
    return;
  }
  EXPECT_EQ(shown, table_text()) << path << " is not the table; GLIMMER_UPDATE_GOLDEN=1 rewrites it";
}

}  // namespace
}  // namespace d3d9
