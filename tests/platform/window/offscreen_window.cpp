/*
 * Gives each test a fresh window class whose procedure logs every message before the default
 * handling sees it. SetUp selects the offscreen backend, empties queue and log, then registers the
 * class. make_window remembers its handles so that TearDown can destroy leftovers.
 */
#include "offscreen_window.h"

std::vector<ReceivedMessage>& OffscreenWindowTest::received() {
  static std::vector<ReceivedMessage> messages;
  return messages;
}

LRESULT CALLBACK OffscreenWindowTest::recording_procedure(HWND hwnd, UINT message, WPARAM w, LPARAM l) {
  // Logging first puts a message ahead of those its default handling sends, such as WM_CLOSE
  // before WM_DESTROY.
  received().push_back(ReceivedMessage{hwnd, message, w, l});
  return DefWindowProcA(hwnd, message, w, l);
}

void drain_queue() {
  MSG message{};
  while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
  }
}

void OffscreenWindowTest::SetUp() {
  ASSERT_TRUE(window::select_backend(window::Backend::kOffscreen)) << window::last_error();
  drain_queue();
  received().clear();
  WNDCLASSEXA record{};
  record.cbSize = sizeof(record);
  record.style = CS_HREDRAW | CS_VREDRAW;
  record.lpfnWndProc = recording_procedure;
  record.hInstance = instance_;
  record.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
  record.lpszClassName = kClassName;
  ASSERT_NE(RegisterClassExA(&record), 0) << window::last_error();
}

void OffscreenWindowTest::TearDown() {
  // Tests may have destroyed some windows themselves. Survivors must go before the class, which
  // cannot be unregistered while they exist.
  for (HWND handle : windows_) {
    if (IsWindow(handle)) DestroyWindow(handle);
  }
  EXPECT_TRUE(UnregisterClassA(kClassName, instance_)) << window::last_error();
  drain_queue();
}

HWND OffscreenWindowTest::make_window(int outer_width, int outer_height) {
  HWND handle = CreateWindowExA(0, kClassName, "test window", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, outer_width,
                                outer_height, nullptr, nullptr, instance_, nullptr);
  if (handle != nullptr) windows_.push_back(handle);
  return handle;
}
