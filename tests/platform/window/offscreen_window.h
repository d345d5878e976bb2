// A fixture for the window layer's tests: the offscreen backend, one class with a
// procedure that records what it is sent, and nothing left behind (windows, class, queued
// messages) when a test ends.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "platform/window/win32.h"
#include "platform/window/window_backend.h"

struct ReceivedMessage {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  bool operator==(const ReceivedMessage&) const = default;
};

class OffscreenWindowTest : public ::testing::Test {
 protected:
  static constexpr const char* kClassName = "test_clss";

  void SetUp() override;
  void TearDown() override;

  // An overlapped window of the given outer size at (0, 0), visible.
  HWND make_window(int outer_width = 640, int outer_height = 480);

  static std::vector<ReceivedMessage>& received();
  static LRESULT CALLBACK recording_procedure(HWND hwnd, UINT message, WPARAM w, LPARAM l);

  HINSTANCE instance_ = GetModuleHandleA(nullptr);
  std::vector<HWND> windows_;
};

// Removes every queued message; the queue is the thread's and outlives a test.
void drain_queue();
