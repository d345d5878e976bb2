// The frame and `glimmerbox-tool check` give one verdict on the pixel program's samplers:
// each case runs a frame offscreen and `check` on the same folder, and both must say the
// same sentences (and only the frame shows a box for a sampler cgD3D9SetTexture refused).
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "program_fixture.h"
#include "support/row_names.h"

namespace {

struct SamplerCase {
  const char* name;
  const char* parameters;  // after the inputs the vertex program writes
  const char* colour;      // what main returns
  std::vector<std::string> said;  // the sentences about the samplers, in order
  std::size_t boxes;              // "Error cgD3D9SetTexture" boxes in a frame
};

const SamplerCase kCases[] = {
    {"declared_but_unread_even_of_the_wrong_kinds", "uniform samplerCUBE testTexture, uniform sampler2D environmentMap",
     "color", {}, 0},
    {"renamed", "uniform sampler2D diffuseMap, uniform samplerCUBE environmentMap",
     "tex2D(diffuseMap, uv) + texCUBE(environmentMap, r)",
     {"testTexture cannot be bound: pixel_shader.cg has no parameter of that name (it declares sampler2D "
      "'diffuseMap', samplerCUBE 'environmentMap')"},
     1},
    {"cube_read_where_the_frame_binds_a_flat_picture", "uniform samplerCUBE testTexture, uniform samplerCUBE environmentMap",
     "texCUBE(testTexture, r) + texCUBE(environmentMap, r)",
     {"pixel_shader.cg's 'testTexture' is samplerCUBE but the frame binds a sampler2D picture there; what it reads "
      "is undefined"},
     0},
    {"flat_read_where_the_frame_binds_a_cube", "uniform sampler2D testTexture, uniform sampler2D environmentMap",
     "tex2D(testTexture, uv) + tex2D(environmentMap, uv)",
     {"pixel_shader.cg's 'environmentMap' is sampler2D but the frame binds a samplerCUBE picture there; what it "
      "reads is undefined"},
     0},
    {"missing", "uniform float4 tint", "color * tint",
     {"testTexture cannot be bound: pixel_shader.cg has no parameter of that name",
      "environmentMap cannot be bound: pixel_shader.cg has no parameter of that name"},
     2},
    {"a_uniform_that_is_not_a_sampler", "uniform sampler2D testTexture, uniform float4 environmentMap",
     "tex2D(testTexture, uv) * environmentMap",
     {"environmentMap cannot be bound: pixel_shader.cg's 'environmentMap' is float4, not a sampler"}, 1},
};

std::string pixel_program(const SamplerCase& row) {
  return std::string("float4 main(float4 color : COLOR0, float2 uv : TEXCOORD0, float3 r : TEXCOORD4,\n") + "  " +
         row.parameters + ") : COLOR\n{\n  return " + row.colour + ";\n}\n";
}

// The lines of `text` that speak of either sampler.
std::vector<std::string> sampler_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (line.find("testTexture") != std::string::npos || line.find("environmentMap") != std::string::npos)
      lines.push_back(line);
  return lines;
}

class SamplerVerdict : public ProgramTest, public ::testing::WithParamInterface<SamplerCase> {};

TEST_P(SamplerVerdict, TheFrameAndCheckSayTheSame) {
  const SamplerCase& row = GetParam();
  // A frame of the shipped program first: what an earlier test left failing clears there.
  ASSERT_TRUE(start());
  frame();
  write_file("pixel_shader.cg", pixel_program(row));
  ::testing::internal::CaptureStderr();
  frame();
  const std::string frame_said = ::testing::internal::GetCapturedStderr();
  const std::vector<std::string> boxes = boxes_since(boxes_before_);

  int status = -1;
  const std::string check_said = run_tool({"check", "--dir", dir_.string()}, &status);

  EXPECT_EQ(sampler_lines(frame_said), row.said) << frame_said;
  EXPECT_EQ(sampler_lines(check_said), row.said) << check_said;
  EXPECT_EQ(boxes, std::vector<std::string>(row.boxes, "cgD3DSetTexture: Error cgD3D9SetTexture"));
  EXPECT_EQ(status, row.said.empty() ? 0 : 1) << check_said;
}

INSTANTIATE_TEST_SUITE_P(Cases, SamplerVerdict, ::testing::ValuesIn(kCases), RowName());

}  // namespace
