// The client area the device presents into, on the offscreen backend.
#include <cstdint>
#include <vector>

#include "offscreen_window.h"

namespace {

using PresentTest = OffscreenWindowTest;

TEST_F(PresentTest, OverlappedWindowHasTheStandardFramesClientAreaAndStartsBlack) {
  HWND handle = make_window();
  ASSERT_NE(handle, nullptr) << window::last_error();
  int width = 0;
  int height = 0;
  ASSERT_TRUE(window::client_size(handle, &width, &height));
  EXPECT_EQ(width, 624);
  EXPECT_EQ(height, 441);
  RECT rect{};
  ASSERT_TRUE(GetClientRect(handle, &rect));
  EXPECT_EQ(rect.right, 624);
  EXPECT_EQ(rect.bottom, 441);

  int pixel_width = 0;
  int pixel_height = 0;
  const std::uint32_t* pixels = window::offscreen_pixels(handle, &pixel_width, &pixel_height);
  ASSERT_NE(pixels, nullptr);
  // The size is asserted before the loop because the loop reads 624 * 441 = 275184 pixels and
  // would run past a smaller buffer.
  ASSERT_EQ(pixel_width, 624);
  ASSERT_EQ(pixel_height, 441);
  // ASSERT stops at the first wrong pixel instead of reporting each of them.
  for (int i = 0; i < 624 * 441; ++i) ASSERT_EQ(pixels[i], 0u) << "pixel " << i;
}

TEST_F(PresentTest, SameSizeCopiesRowsHonouringThePitch) {
  HWND handle = make_window(16 + 3, 39 + 2);  // a 3 x 2 client area
  ASSERT_NE(handle, nullptr);
  // Rows 4 pixels apart; the padding must not show.
  const std::uint32_t picture[] = {1, 2, 3, 0xDEAD, 4, 5, 6, 0xDEAD};
  // The pitch is in bytes: 16 per row, of which the three visible pixels fill 12.
  ASSERT_TRUE(window::present(handle, picture, 3, 2, 4 * sizeof(std::uint32_t)));
  int width = 0;
  int height = 0;
  const std::uint32_t* pixels = window::offscreen_pixels(handle, &width, &height);
  // The stored rows are packed, so the second row follows the first directly and six consecutive
  // values cover the whole client area.
  EXPECT_EQ(std::vector<std::uint32_t>(pixels, pixels + 6), (std::vector<std::uint32_t>{1, 2, 3, 4, 5, 6}));
}

TEST_F(PresentTest, DifferentSizesStretchByNearestPixel) {
  struct Case {
    const char* name;
    int source_width, source_height;
    std::vector<std::uint32_t> source;
    int target_width, target_height;
    std::vector<std::uint32_t> expected;
  };
  // Each target pixel takes the source pixel under its centre. Halving 4 x 2 to 2 x 1 gives x =
  // 0.5 * 2 = 1 and 1.5 * 2 = 3 in row 0.5 * 2 = 1, hence 6 and 8. Three onto two gives 0.75 and
  // 2.25, so columns 0 and 2, hence 1 and 3.
  const Case cases[] = {
      {"doubling repeats each pixel twice", 2, 1, {1, 2}, 4, 2, {1, 1, 2, 2, 1, 1, 2, 2}},
      {"halving samples pixel centres", 4, 2, {1, 2, 3, 4, 5, 6, 7, 8}, 2, 1, {6, 8}},
      {"one pixel fills everything", 1, 1, {7}, 3, 2, {7, 7, 7, 7, 7, 7}},
      {"three onto two", 3, 1, {1, 2, 3}, 2, 1, {1, 3}},
  };
  for (const Case& c : cases) {
    // Adding the frame's 16 and 39 makes the client area exactly the target size. The windows pile
    // up until TearDown destroys them.
    HWND handle = make_window(16 + c.target_width, 39 + c.target_height);
    ASSERT_NE(handle, nullptr) << c.name;
    ASSERT_TRUE(window::present(handle, c.source.data(), c.source_width, c.source_height,
                                c.source_width * static_cast<std::ptrdiff_t>(sizeof(std::uint32_t))))
        << c.name;
    int width = 0;
    int height = 0;
    const std::uint32_t* pixels = window::offscreen_pixels(handle, &width, &height);
    // The length comes from the size reported, so a wrong client area fails the comparison as well
    // as a wrong pixel does.
    EXPECT_EQ(std::vector<std::uint32_t>(pixels, pixels + width * height), c.expected) << c.name;
  }
}

TEST_F(PresentTest, TheTopByteIsNotShown) {
  HWND handle = make_window(16 + 2, 39 + 1);
  ASSERT_NE(handle, nullptr);
  const std::uint32_t picture[] = {0xFF123456, 0x80ABCDEF};
  // The picture is a single row, so its whole size, 8 bytes, is also its pitch.
  ASSERT_TRUE(window::present(handle, picture, 2, 1, sizeof(picture)));
  const std::uint32_t* pixels = window::offscreen_pixels(handle, nullptr, nullptr);
  EXPECT_EQ(pixels[0], 0x00123456u);
  EXPECT_EQ(pixels[1], 0x00ABCDEFu);
}

TEST_F(PresentTest, DeadHandlesAndBadPicturesAreRefused) {
  HWND handle = make_window();
  ASSERT_NE(handle, nullptr);
  const std::uint32_t picture[4] = {};
  // A row of two pixels takes 8 bytes, so the pitch here is valid and the null pointer is the only
  // reason to refuse. The next two calls likewise have one fault each.
  EXPECT_FALSE(window::present(handle, nullptr, 2, 2, 8)) << "no pixels";
  EXPECT_FALSE(window::present(handle, picture, 2, 2, 4)) << "pitch shorter than a row";
  EXPECT_FALSE(window::present(handle, picture, 0, 2, 8)) << "empty picture";

  ASSERT_TRUE(DestroyWindow(handle));
  int width = -1;
  int height = -1;
  // A 2 x 2 picture with a pitch of 8 is well formed, so only the destroyed window can explain
  // this refusal.
  EXPECT_FALSE(window::present(handle, picture, 2, 2, 8));
  EXPECT_FALSE(window::client_size(handle, &width, &height));
  EXPECT_EQ(window::offscreen_pixels(handle, &width, &height), nullptr);
  EXPECT_FALSE(window::client_size(nullptr, &width, &height));
}

TEST_F(PresentTest, ThePresentedFrameSurvivesARepaint) {
  HWND handle = make_window(16 + 1, 39 + 1);
  ASSERT_NE(handle, nullptr);
  const std::uint32_t picture[] = {0x00FF8000};
  ASSERT_TRUE(window::present(handle, picture, 1, 1, 4));
  UpdateWindow(handle);
  // Sent directly, WM_PAINT reaches the procedure even if UpdateWindow found nothing to paint. The
  // class brush is black, so a repaint that erased the client area would leave 0 instead of the
  // picture's pixel.
  SendMessageA(handle, WM_PAINT, 0, 0);
  EXPECT_EQ(window::offscreen_pixels(handle, nullptr, nullptr)[0], 0x00FF8000u);
}

}  // namespace
