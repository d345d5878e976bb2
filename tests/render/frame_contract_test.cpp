// What standard error says about each way the data can fall short of what the frame
// needs: each explanation once while its failure lasts, one line when it clears.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "program_fixture.h"
#include "support/row_names.h"

namespace {

// Reads from the source tree, not the test's scratch folder, so it still gives the good text after
// a test has broken its copy. Binary mode keeps the bytes as they are. A file that cannot be
// opened gives an empty string, which the check in replaced then reports.
std::string shipped(const std::string& name) {
  std::ifstream in(std::string(GLIMMER_SOURCE_DIR) + "/data/" + name, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Every occurrence, as a person renaming a thing would.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  // Fails when the shipped file no longer holds the pattern; otherwise a row would run with an
  // unbroken program. ASSERT_NE cannot stand here, since it needs a function returning void.
  EXPECT_NE(text.find(from), std::string::npos) << from;
  // The search resumes after the inserted text, because a replacement may contain its own pattern:
  // "float3 N" becomes "float3 N N", and searching again from the same place would never end.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

std::size_t occurrences(const std::string& text, const std::string& fragment) {
  std::size_t count = 0;
  // Steps by one character, so overlapping matches count too: "aa" occurs twice in "aaa".
  for (std::size_t at = text.find(fragment); at != std::string::npos; at = text.find(fragment, at + 1)) ++count;
  return count;
}

struct Breakage {
  const char* name;
  const char* file;
  const char* from;  // in the shipped file
  const char* to;
  // Matched as a fragment of standard error. A closing newline in the row also pins where the
  // sentence ends.
  const char* said;     // once over several frames
  const char* cleared;  // once after the shipped file is back
};

const Breakage kBreakages[] = {
    {"renamed_sampler", "pixel_shader.cg", "testTexture", "diffuseMap",
     "testTexture cannot be bound: pixel_shader.cg has no parameter of that name (it declares sampler2D "
     "'diffuseMap', samplerCUBE 'environmentMap')\n",
     "testTexture is bound again\n"},
    {"pixel_program_that_does_not_compile", "pixel_shader.cg", "float3 N", "float3 N N",
     "pixel_shader.cg does not compile (its diagnostics are above)", "pixel_shader.cg compiles again\n"},
    {"renamed_uniform", "vertex_shader.cg", "worldViewProj", "wvp",
     "vertex_shader.cg has no uniform 'worldViewProj' (the frame sets a float4x4 of that name)\n",
     "vertex_shader.cg has its uniform 'worldViewProj' again\n"},
    {"uniform_of_the_wrong_size", "vertex_shader.cg", "uniform float4 eyePosition", "uniform float3 eyePosition",
     "vertex_shader.cg's 'eyePosition' is float3 (3 floats); the frame sets a float4 (4 floats)\n",
     "vertex_shader.cg's 'eyePosition' is a float4 again\n"},
    {"input_the_layout_lacks", "vertex_shader.cg", "float2 texcoord : TEXCOORD0;\n};", "float2 texcoord : TEXCOORD5;\n};",
     "vertex_shader.cg reads TEXCOORD5 ('IN.texcoord'), which the frame's vertex layout does not supply (it has "
     "POSITION0, NORMAL0, COLOR0, TEXCOORD0)\n",
     "vertex_shader.cg reads only what the vertex layout supplies again\n"},
    {"output_the_pixel_program_reads", "vertex_shader.cg", "reflection : TEXCOORD4;", "reflection : TEXCOORD5;",
     "pixel_shader.cg reads TEXCOORD4 ('reflection'), which vertex_shader.cg does not write\n",
     "vertex_shader.cg writes TEXCOORD4 again\n"},
};

class Explained : public ProgramTest, public ::testing::WithParamInterface<Breakage> {};

TEST_P(Explained, OnceWhileItLastsAndOnceWhenItClears) {
  const Breakage& row = GetParam();
  const std::string good = shipped(row.file);
  // Broken before the start, so the very first frame meets the failure.
  write_file(row.file, replaced(good, row.from, row.to));
  ASSERT_TRUE(start());
  ::testing::internal::CaptureStderr();
  // Several frames are needed to tell once from every time: a line repeated each frame would count
  // 4 here.
  for (int n = 0; n < 4; ++n) frame();
  const std::string while_broken = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(occurrences(while_broken, row.said), 1u) << while_broken;

  // The program keeps running, so the frames below must notice the restored file without a
  // restart.
  write_file(row.file, good);
  ::testing::internal::CaptureStderr();
  for (int n = 0; n < 3; ++n) frame();
  const std::string after_fix = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(occurrences(after_fix, row.cleared), 1u) << after_fix;
  // Even the first frame after the repair must not repeat the explanation.
  EXPECT_EQ(occurrences(after_fix, row.said), 0u) << after_fix;
}

INSTANTIATE_TEST_SUITE_P(Data, Explained, ::testing::ValuesIn(kBreakages), RowName());

// A semantic names its register in any case and without its index 0: the layout's
// COLOR0 supplies `color`, and a written `texcoord4` is the TEXCOORD4 the pixel program reads.
TEST_F(ProgramTest, SemanticsMatchWhateverTheirCaseAndAMissingIndex) {
  std::string vertex = replaced(shipped("vertex_shader.cg"), "float4 color    : COLOR0;", "float4 color    : color;");
  // Edits the text already changed above, so one file carries both the lower-case semantic and the
  // missing index.
  vertex = replaced(vertex, "reflection : TEXCOORD4;", "reflection : texcoord4;");
  write_file("vertex_shader.cg", vertex);
  ::testing::internal::CaptureStderr();
  // Capture is already on, so anything said while starting would also break the empty output
  // expected below.
  ASSERT_TRUE(start());
  for (int n = 0; n < 2; ++n) frame();
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(said, "");
  EXPECT_TRUE(boxes_since(boxes_before_).empty());
  EXPECT_TRUE(reports_since(reports_before_).empty());
}

TEST_F(ProgramTest, AnUndecodablePictureIsNamedWithTheDecodersReason) {
  // Begins with the BM signature of a bitmap, but what follows is no valid header.
  write_file("image.bmp", "BM this is not a bitmap");
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(start());
  const std::string said = ::testing::internal::GetCapturedStderr();
  // Exactly one box, so the other two pictures must still have loaded.
  EXPECT_EQ(boxes_since(boxes_before_), std::vector<std::string>{"Error: Error Loading Texture"});
  // The fragment stops after the colon, leaving the wording of the decoder's reason free.
  EXPECT_EQ(occurrences(said, "image.bmp cannot be loaded: "), 1u) << said;
}

TEST_F(ProgramTest, AProgramsWarningsAreSaidOncePerDistinctSource) {
  const std::string good = shipped("pixel_shader.cg");
  write_file("pixel_shader.cg", "#warning first\n" + good);
  ASSERT_TRUE(start());
  ::testing::internal::CaptureStderr();
  for (int n = 0; n < 3; ++n) frame();
  // A different first line makes this a new source, whose warning is due again although the rest
  // is unchanged.
  write_file("pixel_shader.cg", "#warning second\n" + good);
  for (int n = 0; n < 3; ++n) frame();
  const std::string said = ::testing::internal::GetCapturedStderr();
  // Six frames but two sources: a warning repeated per frame would give 6, and one said only once
  // per file name would give 1.
  EXPECT_EQ(occurrences(said, ": warning C"), 2u) << said;
  // If the first warning is absent, find returns npos, the largest value, and the comparison fails
  // as well.
  EXPECT_LT(said.find("#warning first"), said.find("#warning second")) << said;
  EXPECT_TRUE(boxes_since(boxes_before_).empty());
}

}  // namespace
