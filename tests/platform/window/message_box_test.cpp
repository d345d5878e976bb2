// Message boxes where there is no display: one stderr line, recorded, answered at once.
#include <gtest/gtest.h>

#include "platform/window/win32.h"
#include "platform/window/window_backend.h"

namespace {

TEST(OffscreenMessageBox, WritesCaptionAndTextAsOneLineRecordsItAndAnswersOk) {
  ASSERT_TRUE(window::select_backend(window::Backend::kOffscreen));
  // The record belongs to the process and may already hold boxes, so the test indexes from the
  // count it found.
  const std::size_t before = window::shown_message_boxes().size();
  testing::internal::CaptureStderr();
  const int first = MessageBoxA(nullptr, "image.bmp", "Error Loading Texture", MB_OK);
  // A null text is printed as nothing after the colon, while a null caption is replaced, which
  // gives the second line "Error: ".
  const int second = MessageBoxA(nullptr, nullptr, nullptr, MB_OK);
  const std::string printed = testing::internal::GetCapturedStderr();

  EXPECT_EQ(first, IDOK);
  EXPECT_EQ(second, IDOK);
  EXPECT_EQ(printed, "Error Loading Texture: image.bmp\nError: \n");
  // The count must grow by exactly two, and is asserted first because the lines below index both
  // new entries.
  const auto& shown = window::shown_message_boxes();
  ASSERT_EQ(shown.size(), before + 2);
  EXPECT_EQ(shown[before].caption, "Error Loading Texture");
  EXPECT_EQ(shown[before].text, "image.bmp");
  EXPECT_EQ(shown[before + 1].caption, "Error") << "a null caption is the platform's \"Error\"";
}

}  // namespace
