// `glimmerbox-tool probe` at a pixel of the cube and one of the background of the shipped
// data: it names the draw that covered the pixel and what the pixel stage made there, the
// colour reaching the merge is what was stored, and the back buffer's pixel is the one the
// frame shows; a pixel off the back buffer or a missing --pixel is a usage error.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "program_fixture.h"
#include "support/row_names.h"

namespace {

constexpr int kFrames = 10;

struct ProbeRow {
  const char* name;
  int x, y;
  const char* draw;    // the heading of the draw that stored the pixel
  const char* stage;   // a line that draw's stage printed
};

const ProbeRow kPixels[] = {
    {"cube", 312, 220, "the cube, shaded by pixel_shader.cg", "oC0"},
    {"background", 20, 20, "the background, through the fixed-function texture stages",
     "stage 0: colour SELECTARG1(TEXTURE"},
};

// The 32-bit value after `label` on the last line holding it; false when there is none.
bool last_hex_after(const std::string& text, const std::string& label, std::uint32_t* value) {
  const std::size_t at = text.rfind(label);
  if (at == std::string::npos) return false;
  *value = std::uint32_t(std::stoul(text.substr(at + label.size()), nullptr, 16));
  return true;
}

// The stored 8-bit value of a colour channel: clamp, v * 255 + 0.5, truncated.
std::uint32_t unorm8(float v) { return std::uint32_t(std::fmin(std::fmax(v, 0.0f), 1.0f) * 255.0f + 0.5f); }

class Probe : public ProgramTest, public ::testing::WithParamInterface<ProbeRow> {};

TEST_P(Probe, SaysWhatTheDeviceComputedAndEndsAtTheFramesPixel) {
  const ProbeRow& row = GetParam();
  int status = -1;
  const std::string pixel = std::to_string(row.x) + "," + std::to_string(row.y);
  const std::string out =
      run_tool({"probe", "--dir", dir_.string(), "--frames", std::to_string(kFrames), "--pixel", pixel}, &status);
  ASSERT_EQ(status, 0) << out;

  // The last draw that stored the pixel is the row's, and its stage said what it did.
  const std::size_t stored_at = out.rfind("  stored: ");
  ASSERT_NE(stored_at, std::string::npos) << out;
  const std::size_t draw_at = out.rfind("\ndraw ", stored_at);
  ASSERT_NE(draw_at, std::string::npos) << out;
  const std::string last = out.substr(draw_at, out.find("\ndraw ", stored_at) - draw_at);
  EXPECT_NE(last.find(row.draw), std::string::npos) << last;
  EXPECT_NE(last.find(row.stage), std::string::npos) << last;

  // What reached the merge is what was stored (no blending here).
  std::istringstream reached(last.substr(last.find("colour reaching the merge") + 25));
  float r = 0, g = 0, b = 0;
  reached >> r >> g >> b;
  std::uint32_t stored = 0;
  ASSERT_TRUE(last_hex_after(last, "stored: 0x", &stored)) << last;
  EXPECT_EQ(stored & 0xFFFFFF, unorm8(r) << 16 | unorm8(g) << 8 | unorm8(b)) << last;

  std::uint32_t back = 0;
  ASSERT_TRUE(last_hex_after(out, "back buffer at " + pixel + ": 0x", &back)) << out;
  EXPECT_EQ(back & 0xFFFFFF, stored & 0xFFFFFF) << out;

  // The frame the program itself draws has that pixel.
  ASSERT_TRUE(start());
  tool::Screenshot shown;
  for (int n = 0; n < kFrames; ++n) shown = frame();
  ASSERT_GT(shown.width, row.x);
  EXPECT_EQ(shown.pixels[std::size_t(row.y) * shown.width + row.x], back & 0xFFFFFF) << out;
}

INSTANTIATE_TEST_SUITE_P(ShippedData, Probe, ::testing::ValuesIn(kPixels), RowName());

TEST_F(ProgramTest, ProbeRefusesAPixelOffTheBackBufferOrNone) {
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"probe", "--dir", dir_.string(), "--pixel", "624,0"},
        std::vector<std::string>{"probe", "--dir", dir_.string(), "--pixel", "3"},
        std::vector<std::string>{"probe", "--dir", dir_.string()}}) {
    int status = -1;
    run_tool(arguments, &status);
    EXPECT_EQ(status, 2) << arguments.back();
  }
}

}  // namespace
