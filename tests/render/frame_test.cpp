#include <gtest/gtest.h>

#include <png.h>

#include <cstdlib>
#include <filesystem>
#include <set>

#include "main/graphics.h"
#include "platform/d3d9/device_control.h"
#include "platform/d3dx/image.h"
#include "picture_writers/picture_writers.h"
#include "platform/window/window_backend.h"
#include "program_fixture.h"
#include "scene/animation.h"

namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kClearColour = 0x004C4C;

// Both strings have the "caption: text" form that boxes_since() builds, so they compare directly
// with its lines.
const std::string kLoadError = "Error: Error Loading Texture";
const std::string kPixelError = "Shader Error: Error Compiling Pixel Shader";

// Shift 16 gives red, 8 green and 0 blue: 0x004C4C yields 0, 76 and 76.
int channel(std::uint32_t pixel, int shift) { return int((pixel >> shift) & 0xFF); }

// Decodes a PNG into the layout the screenshots use, one 0x00RRGGBB word per pixel. The result is
// usable only when it returns true, since the size is filled in before the pixels are decoded.
bool read_png(const fs::path& path, tool::Screenshot* frame) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
  image.format = PNG_FORMAT_BGRA;
  frame->width = int(image.width);
  frame->height = int(image.height);
  frame->pixels.assign(std::size_t(image.width) * image.height, 0);
  // A row stride of 0 tells libpng that the rows are packed without gaps, which is how the vector
  // was sized.
  if (!png_image_finish_read(&image, nullptr, frame->pixels.data(), 0, nullptr)) return false;
  // BGRA bytes read as a little-endian word carry alpha on top, so an opaque 0xFF004C4C must
  // become 0x004C4C to equal a screenshot's pixel.
  for (std::uint32_t& p : frame->pixels) p &= 0x00FFFFFF;
  return true;
}

// Compares a frame with its golden picture within `tolerance` per channel on all but a
// few pixels (edges may fall either way by a rounding). On failure the actual picture and
// the difference are written beside the build for a person to look at. With
// GLIMMER_UPDATE_GOLDEN=1 the golden is rewritten instead.
void expect_matches_golden(const tool::Screenshot& actual, const std::string& name, int tolerance) {
  const fs::path golden = fs::path(GLIMMER_SOURCE_DIR) / "tests" / "golden" / (name + ".png");
  std::string error;
  // Only the variable's presence counts, so even the value 0 rewrites the golden and skips the
  // comparison.
  if (std::getenv("GLIMMER_UPDATE_GOLDEN")) {
    ASSERT_TRUE(tool::write_screenshot_png(golden.string(), actual, &error)) << error;
    return;
  }
  tool::Screenshot expected;
  ASSERT_TRUE(read_png(golden, &expected)) << "cannot read " << golden;
  // The loop below uses one index for both pixel arrays, so the sizes must agree first. A failed
  // ASSERT leaves only this helper; the calling test goes on.
  ASSERT_EQ(actual.width, expected.width);
  ASSERT_EQ(actual.height, expected.height);
  tool::Screenshot difference = actual;
  std::size_t off = 0;
  for (std::size_t i = 0; i < actual.pixels.size(); ++i) {
    int worst = 0;
    for (int shift : {0, 8, 16})
      worst = std::max(worst, std::abs(channel(actual.pixels[i], shift) - channel(expected.pixels[i], shift)));
    // Errors are shown as grey, eight times enlarged so small ones can be seen: a difference of 6
    // becomes 48, and 32 or more becomes white.
    difference.pixels[i] = std::uint32_t(std::min(255, worst * 8)) * 0x010101u;
    if (worst > tolerance) ++off;
  }
  // One pixel in a thousand may be off: a 624 x 441 picture has 275184 pixels, so 275 are let
  // through and the 276th fails.
  const std::size_t allowed = actual.pixels.size() / 1000;
  if (off > allowed) {
    const fs::path out = fs::current_path() / (name + ".actual.png");
    const fs::path diff = fs::current_path() / (name + ".diff.png");
    tool::write_screenshot_png(out.string(), actual, &error);
    tool::write_screenshot_png(diff.string(), difference, &error);
    ADD_FAILURE() << off << " pixels differ by more than " << tolerance << " from " << golden
                  << "; see " << out << " and " << diff;
  }
}

TEST_F(ProgramTest, ShippedDataStartsWithoutBoxesAndDrawsTheGoldenFrames) {
  ASSERT_TRUE(start());
  EXPECT_TRUE(boxes_since(boxes_before_).empty());
  EXPECT_NE(my_texture, nullptr);
  EXPECT_NE(my_background, nullptr);
  EXPECT_NE(my_cubeTexture, nullptr);

  tool::Screenshot first = frame();
  ASSERT_EQ(first.width, 624);
  ASSERT_EQ(first.height, 441);
  expect_matches_golden(first, "frame_1", 6);
  // The background covers the whole picture, so the clear colour never shows.
  for (std::uint32_t p : first.pixels) ASSERT_NE(p, kClearColour);

  tool::Screenshot fortieth;
  // Frame 1 is already drawn, so 39 more bring the animation to frame 40; only the last picture is
  // kept.
  for (int n = 2; n <= 40; ++n) fortieth = frame();
  expect_matches_golden(fortieth, "frame_40", 6);
  EXPECT_TRUE(reports_since(reports_before_).empty());
  EXPECT_TRUE(boxes_since(boxes_before_).empty());
}

// With the device drawing on one thread, a process that may use two CPUs or more reads
// and compiles the pixel file on a helper while the vertex file compiles: the frames are
// the same, and a mistake saved in the file gives its box in the next frame.
TEST_F(ProgramTest, ThePixelFileCompiledAheadDrawsTheSameFrames) {
  ASSERT_TRUE(start());
  ASSERT_TRUE(d3d9::set_worker_count(my_device, 1));
  expect_matches_golden(frame(), "frame_1", 6);
  write_file("pixel_shader.cg", "float4 main() : COLOR { return undefined_name; }\n");
  const std::size_t before = window::shown_message_boxes().size();
  frame();
  const std::vector<std::string> boxes = boxes_since(before);
  ASSERT_FALSE(boxes.empty());
  EXPECT_EQ(boxes.front(), kPixelError);
  EXPECT_TRUE(reports_since(reports_before_).empty());
}

TEST_F(ProgramTest, OnlyFacesTurnedTowardsTheCameraAreDrawn) {
  // Each face in its own colour: at most three can be seen, whatever the spin.
  write_file("pixel_shader.cg",
             "float4 main(float3 n : TEXCOORD1, uniform sampler2D testTexture,\n"
             "            uniform samplerCUBE environmentMap) : COLOR\n"
             "{ return float4(n * 0.5 + 0.5, 1); }\n");
  ASSERT_TRUE(start());
  for (int n = 1; n <= 30; ++n) {
    const tool::Screenshot f = frame();
    std::set<std::uint32_t> faces;
    for (std::uint32_t p : f.pixels) {
      const int r = channel(p, 16), g = channel(p, 8), b = channel(p, 0);
      // Face colours have each channel at 0, 128 or 255.
      auto level = [](int c) { return c < 3 || c > 252 || std::abs(c - 128) < 3; };
      // A face along an axis has one channel at an end and two in the middle: normal (1, 0, 0)
      // gives about (255, 128, 128). The sum counts the middle channels, so plain grey (128, 128,
      // 128) scores 3 and is left out.
      if (level(r) && level(g) && level(b) && (std::abs(r - 128) < 3) + (std::abs(g - 128) < 3) + (std::abs(b - 128) < 3) == 2)
        faces.insert(p);
    }
    EXPECT_LE(faces.size(), 3u) << "frame " << n;
    // The lower bound keeps the test from passing when no face is drawn at all.
    EXPECT_GE(faces.size(), 1u) << "frame " << n;
  }
}

TEST_F(ProgramTest, MissingPicturesGiveOneBoxEachInLoadOrder) {
  remove_file("INCloudsCubemap.dds");
  ASSERT_TRUE(start());
  // Comparing whole vectors checks the number of boxes as well as their text.
  EXPECT_EQ(boxes_since(boxes_before_), std::vector<std::string>{kLoadError});
  EXPECT_EQ(my_cubeTexture, nullptr);
  frame();  // binding a null cube texture is no error; the frame runs to its end
  // The count is still one after a frame, so drawing does not repeat the load error.
  EXPECT_EQ(boxes_since(boxes_before_).size(), 1u);
}

TEST_F(ProgramTest, AllPicturesMissingGiveThreeBoxesAndTheProgramRunsOn) {
  for (const char* name : {"image.bmp", "background.jpg", "INCloudsCubemap.dds"}) remove_file(name);
  ASSERT_TRUE(start());
  EXPECT_EQ(boxes_since(boxes_before_), (std::vector<std::string>{kLoadError, kLoadError, kLoadError}));
  const tool::Screenshot f = frame();
  EXPECT_EQ(f.width, 624);
}

TEST_F(ProgramTest, PicturesAreRecognisedByContentNotName) {
  // The .jpg name now holds BMP bytes. The single box expected below belongs to the cube map, so
  // this file must load without one.
  copy_shipped("image.bmp", "background.jpg");
  // A one-face DDS (a plain 2-D picture) cannot be the cube map.
  d3dx::Image flat = d3dx::single_picture(d3dx::FileFormat::kDds, D3DFMT_X8R8G8B8, 8, 8,
                                          std::vector<std::uint8_t>(8 * 8 * 4, 0x80));
  const std::vector<std::uint8_t> dds = d3dx::write_dds(flat);
  write_file("INCloudsCubemap.dds", std::string(dds.begin(), dds.end()));
  ASSERT_TRUE(start());
  EXPECT_NE(my_background, nullptr);
  EXPECT_EQ(boxes_since(boxes_before_), std::vector<std::string>{kLoadError});
  EXPECT_EQ(my_cubeTexture, nullptr);
}

TEST_F(ProgramTest, BrokenPixelProgramGivesItsBoxEveryFrameAndTheFrameGoesOn) {
  write_file("pixel_shader.cg", "float4 main() : COLOR { return undefined_name; }\n");
  ASSERT_TRUE(start());
  for (int n = 1; n <= 3; ++n) {
    // The mark is taken anew in each round, so every frame has to add its own box; one left from
    // an earlier frame does not count.
    const std::size_t before = window::shown_message_boxes().size();
    const tool::Screenshot f = frame();
    const std::vector<std::string> boxes = boxes_since(before);
    ASSERT_FALSE(boxes.empty()) << "frame " << n;
    EXPECT_EQ(boxes.front(), kPixelError);
    EXPECT_EQ(f.width, 624);
  }
}

TEST_F(ProgramTest, ParameterAndLayoutChecksAreReportedOnceWhileTheyFail) {
  // This program takes a TEXCOORD1 input and a three-component eyePosition, which the two expected
  // reports are about. The worldViewInv term multiplies a zero vector: it adds nothing to the
  // position but keeps the parameter in use.
  write_file("vertex_shader.cg",
             "float4 main(float3 p : POSITION, float2 t : TEXCOORD1, uniform float4x4 worldViewProj,\n"
             "            uniform float4x4 worldViewInv, uniform float3 eyePosition,\n"
             "            uniform float4 lightVector) : POSITION\n"
             "{ return mul(worldViewProj, float4(p + t.xxx + eyePosition + lightVector.xyz, 1))\n"
             "         + mul(worldViewInv, float4(0, 0, 0, 0)); }\n");
  ASSERT_TRUE(start());
  // Three frames run with the same faults, yet two reports are expected in all, so a check that
  // keeps failing must not report again.
  for (int n = 0; n < 3; ++n) frame();
  EXPECT_EQ(reports_since(reports_before_),
            (std::vector<std::string>{"cgD3D9ValidateVertexDeclaration( my_CGprogram_vertex, declaration )",
                                      "cgD3D9TypeToSize(cgGetParameterType(my_CGparam_eyePosition)) == 4"}));
}

TEST_F(ProgramTest, AnEditedPixelProgramShowsInTheNextFrame) {
  ASSERT_TRUE(start());
  const tool::Screenshot before = frame();
  write_file("pixel_shader.cg",
             "float4 main(uniform sampler2D testTexture, uniform samplerCUBE environmentMap) : COLOR\n"
             "{ return float4(1, 0, 1, 1); }\n");
  // The program is not restarted in between, so this one frame has to notice the new file, compile
  // it and draw with it.
  const tool::Screenshot after = frame();
  std::size_t magenta = 0;
  for (std::uint32_t p : after.pixels) magenta += p == 0xFF00FF;
  std::size_t magenta_before = 0;
  for (std::uint32_t p : before.pixels) magenta_before += p == 0xFF00FF;
  // The threshold asks for a real area of magenta, not stray pixels, and the zero count before the
  // edit shows that the colour came from it.
  EXPECT_GT(magenta, 1000u);
  EXPECT_EQ(magenta_before, 0u);
}

TEST_F(ProgramTest, HundredsOfFramesReleaseWhatTheyMake) {
  // Under the sanitizer build, leak checking at exit covers what this leaves behind.
  ASSERT_TRUE(start());
  // Calls run_frame() directly because no picture is needed, which spares 300 read-backs.
  for (int n = 0; n < 300; ++n) tool::run_frame();
  // SetUp puts the angle at 0, so the sum is about 24. It is compared with a margin because 300
  // single-precision additions round differently from one product.
  EXPECT_NEAR(my_angle, 300 * 0.08f, 0.01f);
}

}  // namespace
