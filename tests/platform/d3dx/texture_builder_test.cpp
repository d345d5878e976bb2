// Texture shapes as the loaders' defaults choose them, and the levels built for them:
// stored levels kept byte for byte, missing ones made from the level above, pictures of
// other sizes resampled, formats the device lacks converted.
#include <gtest/gtest.h>

#include "platform/d3dx/texture_builder.h"
#include "test_pictures.h"

namespace d3dx::test {
namespace {

// Encodes the opaque busy_pattern into the requested format, in a buffer sized by surface_bytes so
// that a block-compressed format gets its own size and not four bytes a pixel. The image is
// labelled kBmp whatever the format, even for DXT1.
Image picture(std::uint32_t w, std::uint32_t h, D3DFORMAT format = D3DFMT_X8R8G8B8) {
  Pixels p = busy_pattern(w, h, false);
  std::vector<std::uint8_t> bytes(surface_bytes(format, w, h));
  from_bgra8(format, p.data(), w, h, bytes.data());
  return single_picture(FileFormat::kBmp, format, w, h, std::move(bytes));
}

TEST(TextureBuilder, PlansPowersOfTwoWithinTheDevicesLimits) {
  struct Case {
    const char* name;
    std::uint32_t w, h;
    DeviceLimits limits;
    std::uint32_t tw, th, levels;
  };
  // The level count follows the longer side down to 1, so 1024x512 has 11 levels (1024 is 2 to the
  // 10th, plus one). Limits bring sides down: under a maximum of 3000 the width becomes 2048,
  // since 4096 would not fit. With an aspect limit of 8, 300x20 would round to 512x32, a ratio of
  // 16, so the expected width is 256.
  const Case cases[] = {
      {"640x480 rounds up each side", 640, 480, {}, 1024, 512, 11},
      {"already a power of two", 256, 256, {}, 256, 256, 9},
      {"one pixel", 1, 1, {}, 1, 1, 1},
      {"just past a power of two", 257, 3, {}, 512, 4, 10},
      {"device maximum", 640, 480, {.max_width = 256, .max_height = 256}, 256, 256, 9},
      {"maximum that is no power of two", 3000, 100, {.max_width = 3000, .max_height = 3000}, 2048, 128, 12},
      {"aspect ratio", 300, 20, {.max_aspect = 8}, 256, 32, 9},
      {"square only", 640, 480, {.square_only = true}, 1024, 1024, 11},
      {"no mip maps", 640, 480, {.mipmap = false}, 1024, 512, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TextureShape s = plan_texture(picture(c.w, c.h), c.limits);
    EXPECT_EQ(s.width, c.tw);
    EXPECT_EQ(s.height, c.th);
    EXPECT_EQ(s.levels, c.levels);
  }
  Image cube = picture(200, 200);
  TextureShape s = plan_cube_texture(cube, {});
  EXPECT_EQ(s.width, 256u);
  EXPECT_EQ(s.height, 256u);
  EXPECT_EQ(s.levels, 9u);
}

TEST(TextureBuilder, ResampledPictureGetsAFullChainOfMeans) {
  Image image = picture(640, 480);
  TextureShape shape = plan_texture(image, {});
  std::vector<Surface> levels = build_levels(image, 0, shape);
  ASSERT_EQ(levels.size(), 11u);
  // The shorter side reaches 1 first and must stay there: at level 10, 512 >> 10 is 0, so the
  // expected height is clamped to 1.
  for (std::uint32_t l = 0; l < levels.size(); ++l) {
    EXPECT_EQ(levels[l].width, std::max(1u, 1024u >> l)) << l;
    EXPECT_EQ(levels[l].height, std::max(1u, 512u >> l)) << l;
    EXPECT_EQ(levels[l].bytes.size(), std::size_t(levels[l].width) * levels[l].height * 4) << l;
  }
  // The last level is the picture's mean colour, within the rounding of ten halvings.
  Pixels source = bgra_of(image);
  // Only blue, green and red are compared, because the fourth byte of X8R8G8B8 carries no colour.
  // The last level is a single pixel, so its byte c is channel c itself.
  for (int c = 0; c < 3; ++c) {
    double mean = 0;
    for (std::size_t i = c; i < source.size(); i += 4) mean += source[i];
    mean /= 640.0 * 480;
    EXPECT_NEAR(levels.back().bytes[c], mean, 3) << c;
  }
}

TEST(TextureBuilder, FlatPictureGivesFlatLevelsOfTheSameColour) {
  // 640x480 has to be enlarged to 1024x512 first, so both the resampler and the halving must
  // return the colour exactly. Rounding leaves no excuse for a difference: four samples of 17 give
  // (68 + 2) / 4 = 17.
  std::vector<std::uint8_t> flat(640 * 480 * 4);
  for (std::size_t i = 0; i < flat.size(); i += 4) flat[i] = 17, flat[i + 1] = 140, flat[i + 2] = 233, flat[i + 3] = 0;
  Image image = single_picture(FileFormat::kJpg, D3DFMT_X8R8G8B8, 640, 480, flat);
  for (const Surface& s : build_levels(image, 0, plan_texture(image, {}))) {
    SCOPED_TRACE(std::to_string(s.width) + "x" + std::to_string(s.height));
    for (std::size_t i = 0; i < s.bytes.size(); i += 4)
      ASSERT_TRUE(s.bytes[i] == 17 && s.bytes[i + 1] == 140 && s.bytes[i + 2] == 233) << i / 4;
  }
}

// Makes a square DDS image holding only the first `stored` levels of its chain, largest first,
// which is the order the tests index surfaces in.
Image partial_dds(std::uint32_t side, std::uint32_t stored) {
  Image image;
  image.file_format = FileFormat::kDds;
  image.format = D3DFMT_X8R8G8B8;
  image.width = image.height = side;
  image.levels = stored;
  for (std::uint32_t l = 0; l < stored; ++l) {
    // Each stored level its own pattern, not the mean of the one above, so a rebuilt
    // level would show.
    std::uint32_t s = std::max(1u, side >> l);
    Pixels p = busy_pattern(s, s, false);
    // busy_pattern depends only on x and y, so without this shift every level would start with the
    // same pixels. Only blue moves: its first value is 3 at level 0 and 53 at level 1, wrapping at
    // 256.
    for (std::size_t i = 0; i < p.size(); i += 4) p[i] = std::uint8_t(p[i] + 50 * l);
    Surface surface{s, s, std::vector<std::uint8_t>(s * s * 4)};
    from_bgra8(D3DFMT_X8R8G8B8, p.data(), s, s, surface.bytes.data());
    image.surfaces.push_back(std::move(surface));
  }
  return image;
}

TEST(TextureBuilder, KeepsStoredLevelsAndMakesTheRest) {
  Image image = partial_dds(8, 2);
  std::vector<Surface> levels = build_levels(image, 0, plan_texture(image, {}));
  ASSERT_EQ(levels.size(), 4u);
  EXPECT_EQ(levels[0].bytes, image.surfaces[0].bytes);
  EXPECT_EQ(levels[1].bytes, image.surfaces[1].bytes);
  const std::uint8_t* above = image.surfaces[1].bytes.data();  // 4x4
  // A 4x4 level has 16 bytes a row, so these offsets are the blue bytes of the top left 2x2
  // pixels. They hold 53, 90, 64 and 101, which sum to 308 and give 77.
  unsigned sum = above[0] + above[4] + above[16] + above[20];
  EXPECT_EQ(levels[2].bytes[0], (sum + 2) / 4);
  EXPECT_EQ(levels[3].width, 1u);
}

TEST(TextureBuilder, StartsLowerInTheFilesChainWhenTheDeviceIsSmaller) {
  // The file stores 16, 8, 4, 2 and 1. With the device capped at 8, texture level l must be stored
  // level l + 1 byte for byte; halving the 16x16 level would give other bytes.
  Image image = partial_dds(16, 5);
  TextureShape shape = plan_texture(image, {.max_width = 8, .max_height = 8});
  ASSERT_EQ(shape.width, 8u);
  std::vector<Surface> levels = build_levels(image, 0, shape);
  ASSERT_EQ(levels.size(), 4u);
  for (int l = 0; l < 4; ++l) EXPECT_EQ(levels[l].bytes, image.surfaces[l + 1].bytes) << l;
}

TEST(TextureBuilder, ConvertsToAFormatTheDeviceHas) {
  Image dxt = picture(8, 8, D3DFMT_DXT1);
  TextureShape shape = plan_texture(dxt, {});
  EXPECT_EQ(format_preferences(D3DFMT_DXT1), (std::vector<D3DFORMAT>{D3DFMT_DXT1, D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8}));
  EXPECT_EQ(format_preferences(D3DFMT_L8), (std::vector<D3DFORMAT>{D3DFMT_L8, D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8}));
  // Stands in for a device without DXT1: the planned shape is kept and only its format is
  // replaced, so build_levels has to decode the blocks. The expected pixels come from decoding the
  // same blocks, not from busy_pattern, because DXT1 is lossy.
  shape.format = D3DFMT_A8R8G8B8;
  std::vector<Surface> levels = build_levels(dxt, 0, shape);
  EXPECT_EQ(levels[0].bytes, bgra_of(dxt));  // the decoded blocks, unchanged
  EXPECT_EQ(levels.size(), 4u);
}

}  // namespace
}  // namespace d3dx::test
