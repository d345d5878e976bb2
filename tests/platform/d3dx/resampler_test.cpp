// The resampler and the mip step: flat pictures stay exactly flat (so the mean colour is
// kept), nothing shifts, dithering spreads fractions instead of truncating them, and the
// SIMD halving agrees with the plain 2x2 mean at every shape a chain passes through.
#include <gtest/gtest.h>

#include <random>

#include "platform/d3dx/resampler.h"
#include "test_pictures.h"

namespace d3dx::test {
namespace {

double channel_mean(const Pixels& p, int c) {
  double sum = 0;
  for (std::size_t i = c; i < p.size(); i += 4) sum += p[i];
  return sum / (p.size() / 4);
}

TEST(Resampler, FlatPictureStaysExactlyFlat) {
  struct Case {
    std::uint32_t sw, sh, dw, dh;
  };
  const Case cases[] = {{640, 480, 1024, 512}, {3, 3, 4, 4}, {100, 7, 128, 8}, {5, 5, 2, 2}, {1, 1, 16, 16}, {33, 1, 8, 1}};
  const std::uint8_t colours[][4] = {{37, 200, 91, 255}, {0, 255, 1, 254}, {128, 127, 129, 0}};
  for (const Case& c : cases)
    for (const auto& colour : colours) {
      SCOPED_TRACE(std::to_string(c.sw) + "x" + std::to_string(c.sh) + " -> " + std::to_string(c.dw) + "x" + std::to_string(c.dh));
      Pixels src(std::size_t(c.sw) * c.sh * 4), dst(std::size_t(c.dw) * c.dh * 4);
      for (std::size_t i = 0; i < src.size(); ++i) src[i] = colour[i % 4];
      resample_bgra8(src.data(), c.sw, c.sh, dst.data(), c.dw, c.dh);
      std::size_t wrong = 0;
      for (std::size_t i = 0; i < dst.size(); ++i) wrong += dst[i] != colour[i % 4];
      EXPECT_EQ(wrong, 0u);
    }
}

TEST(Resampler, KeepsThePictureInPlace) {
  // Left half black, right half white: the result is mirror-symmetric, so no shift.
  Pixels src(8 * 2 * 4, 0), dst(16 * 2 * 4);
  for (std::uint32_t y = 0; y < 2; ++y)
    for (std::uint32_t x = 4; x < 8; ++x)
      for (int c = 0; c < 4; ++c) src[(y * 8 + x) * 4 + c] = 255;
  resample_bgra8(src.data(), 8, 2, dst.data(), 16, 2);
  for (std::uint32_t x = 0; x < 16; ++x) {
    SCOPED_TRACE(x);
    EXPECT_NEAR(dst[x * 4] + dst[(15 - x) * 4], 255, 1);
  }
  EXPECT_EQ(dst[0], 0);
  EXPECT_EQ(dst[15 * 4], 255);
}

TEST(Resampler, DitherKeepsTheMeanOfFractions) {
  // Two pixels 0 and 1 enlarged: every value between is a fraction. Truncation would give
  // all zeros; the ordered dither gives zeros and ones around the true mean of 1/2.
  Pixels src = {0, 0, 0, 255, 1, 1, 1, 255}, dst(256 * 4 * 4);
  resample_bgra8(src.data(), 2, 1, dst.data(), 256, 4);
  EXPECT_NEAR(channel_mean(dst, 0), 0.5, 0.05);
  // And a busy picture reduced keeps its mean to within half a step.
  std::mt19937 random(7);
  Pixels busy(97 * 61 * 4), small(32 * 16 * 4);
  for (auto& v : busy) v = std::uint8_t(random());
  resample_bgra8(busy.data(), 97, 61, small.data(), 32, 16);
  for (int c = 0; c < 4; ++c) EXPECT_NEAR(channel_mean(small, c), channel_mean(busy, c), 0.5) << c;
}

TEST(Resampler, HalvingIsTheRounded2x2Mean) {
  std::mt19937 random(3);
  const std::pair<std::uint32_t, std::uint32_t> shapes[] = {{16, 16}, {8, 4}, {4, 8}, {4, 1}, {1, 4}, {2, 2}, {2, 1}, {1, 1}, {64, 2}};
  for (auto [w, h] : shapes) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    Pixels src(std::size_t(w) * h * 4);
    for (auto& v : src) v = std::uint8_t(random());
    const std::uint32_t ow = std::max(1u, w / 2), oh = std::max(1u, h / 2);
    Pixels dst(std::size_t(ow) * oh * 4);
    halve_bgra8(src.data(), w, h, dst.data());
    for (std::uint32_t y = 0; y < oh; ++y)
      for (std::uint32_t x = 0; x < ow; ++x)
        for (int c = 0; c < 4; ++c) {
          const std::uint32_t x0 = std::min(2 * x, w - 1), x1 = std::min(2 * x + 1, w - 1);
          const std::uint32_t y0 = std::min(2 * y, h - 1), y1 = std::min(2 * y + 1, h - 1);
          const unsigned sum = src[(y0 * w + x0) * 4 + c] + src[(y0 * w + x1) * 4 + c] + src[(y1 * w + x0) * 4 + c] +
                               src[(y1 * w + x1) * 4 + c];
          ASSERT_EQ(dst[(y * ow + x) * 4 + c], (sum + 2) / 4) << x << "," << y << " channel " << c;
        }
  }
}

}  // namespace
}  // namespace d3dx::test
