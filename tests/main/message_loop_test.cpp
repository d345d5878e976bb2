// The entry, the loop and the window procedure on the offscreen backend, with the queue
// and the frame scripted by the test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "main/application.h"
#include "platform/window/win32.h"
#include "platform/window/window_backend.h"
#include "scene/animation.h"

namespace {

// Drives the message loop, the window procedure and WinMain, then checks the order of what
// happened. The traced procedure and the scripted frame append to one shared trace, so dispatches
// and frames can be compared as a single list. Scripted frames steer the loop through the message
// queue, by posting messages or destroying the window. The fixture resets the queue, the trace and
// the program's globals before a test, but not the frame script, so a test that runs the loop must
// assign its own script first.
constexpr const char* kProgramClass = "windows_clss";

// The null window and the zero range filter nothing out, so a pending WM_QUIT is removed too; left
// behind, it would end the next loop at once.
void drain_queue() {
  MSG message{};
  while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
  }
}

// Reading empties the queue, so a second call returns only what was posted since the first.
std::vector<MSG> queued_messages() {
  std::vector<MSG> messages;
  MSG message{};
  while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) messages.push_back(message);
  return messages;
}

// What happened, in order: "frame N" or the message number a window procedure was given.
std::vector<std::string>& trace() {
  static std::vector<std::string> events;
  return events;
}

// The program's procedure, watched.
LRESULT CALLBACK traced_procedure(HWND hwnd, UINT message, WPARAM w, LPARAM l) {
  // Recorded before forwarding, so a message the procedure causes to be sent while it runs would
  // be listed after its cause.
  trace().push_back("message " + std::to_string(message));
  return window_procedure(hwnd, message, w, l);
}

// Owns the windows and classes a test creates. TearDown destroys windows before unregistering
// their classes, because a class with a live window cannot be unregistered, and drains last,
// because destroying a window makes the program's procedure post a quit.
class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(window::select_backend(window::Backend::kOffscreen));
    drain_queue();
    trace().clear();
    my_angle = 0.0f;
    my_hWnd = nullptr;
  }
  void TearDown() override {
    // A test may have destroyed the window already, hence the IsWindow check beside the null
    // check.
    if (my_hWnd != nullptr && IsWindow(my_hWnd)) DestroyWindow(my_hWnd);
    if (window_ != nullptr && IsWindow(window_)) DestroyWindow(window_);
    // The result is ignored: a test that never registered this class simply gets a failure here.
    UnregisterClassA(kProgramClass, instance_);
    UnregisterClassA("traced_clss", instance_);
    drain_queue();
    // One test switches to the SDL backend; this puts the offscreen one back.
    window::select_backend(window::Backend::kOffscreen);
  }

  // A window of the program's procedure, traced.
  HWND make_traced_window() {
    // Returns null if either registration or creation fails. The handle is kept in window_ so that
    // TearDown destroys it even when the test stops early.
    WNDCLASSEXA record{};
    record.cbSize = sizeof(record);
    record.lpfnWndProc = traced_procedure;
    record.hInstance = instance_;
    record.lpszClassName = "traced_clss";
    if (RegisterClassExA(&record) == 0) return nullptr;
    window_ = CreateWindowExA(0, "traced_clss", "traced", WS_OVERLAPPEDWINDOW, 0, 0, 640, 480, nullptr, nullptr,
                              instance_, nullptr);
    return window_;
  }

  int run_win_main() { return WinMain(instance_, nullptr, command_line_, SW_SHOWDEFAULT); }

  HINSTANCE instance_ = GetModuleHandleA(nullptr);
  HWND window_ = nullptr;
  char command_line_[16] = "--ignored";
};

// The frame script: what each frame does to the queue, by frame number from 1.
std::vector<void (*)()>& frame_script() {
  static std::vector<void (*)()> script;
  return script;
}
// Script entries are plain function pointers, so their lambdas cannot capture; they reach the
// window through this variable.
HWND scripted_window = nullptr;
void scripted_frame() {
  // The frame number is derived from the trace, not from a counter, so clearing the trace restarts
  // it. With "message 1025" and "message 1026" recorded and no frame yet, the count is 0 and this
  // is frame 1.
  const std::size_t frame = std::count_if(trace().begin(), trace().end(),
                                          [](const std::string& e) { return e.rfind("frame", 0) == 0; }) + 1;
  trace().push_back("frame " + std::to_string(frame));
  if (frame <= frame_script().size()) {
    frame_script()[frame - 1]();
  } else {
    PostQuitMessage(99);  // a runaway loop ends instead of hanging the test
  }
}

std::string message_event(UINT message) { return "message " + std::to_string(message); }

TEST_F(ShellTest, PendingMessagesGoBeforeFramesOneThingPerPassUntilCloseQuitsWithZero) {
  scripted_window = make_traced_window();
  ASSERT_NE(scripted_window, nullptr) << window::last_error();
  PostMessageA(scripted_window, WM_USER + 1, 0, 0);
  PostMessageA(scripted_window, WM_USER + 2, 0, 0);
  frame_script() = {
      [] { PostMessageA(scripted_window, WM_USER + 3, 0, 0); },
      [] { PostMessageA(scripted_window, WM_CLOSE, 0, 0); },
  };
  MSG uMsg{};
  // The two waiting messages are dispatched before frame 1. That frame posts WM_USER + 3, which
  // runs before frame 2, and the WM_CLOSE from frame 2 makes the procedure post the quit, so there
  // is no frame 3.
  run_message_loop(&uMsg, scripted_frame);
  EXPECT_EQ(trace(), (std::vector<std::string>{message_event(WM_USER + 1), message_event(WM_USER + 2), "frame 1",
                                               message_event(WM_USER + 3), "frame 2", message_event(WM_CLOSE)}));
  EXPECT_EQ(uMsg.message, WM_QUIT);
  EXPECT_EQ(uMsg.wParam, 0u);
  EXPECT_TRUE(IsWindow(scripted_window)) << "a close request must not destroy the window";
}

TEST_F(ShellTest, AQuitPostedByAnythingEndsTheLoopWithItsCodeAndLeavesLaterMessagesQueued) {
  scripted_window = make_traced_window();
  ASSERT_NE(scripted_window, nullptr);
  // The quit goes in ahead of WM_USER + 9, so the loop stops on it; the later message must be
  // neither dispatched nor lost.
  frame_script() = {[] {
    PostQuitMessage(42);
    PostMessageA(scripted_window, WM_USER + 9, 0, 0);
  }};
  MSG uMsg{};
  run_message_loop(&uMsg, scripted_frame);
  EXPECT_EQ(trace(), (std::vector<std::string>{"frame 1"}));
  EXPECT_EQ(uMsg.message, WM_QUIT);
  EXPECT_EQ(uMsg.wParam, 42u);
  const std::vector<MSG> left = queued_messages();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].message, WM_USER + 9);
}

TEST_F(ShellTest, DestroyingTheWindowQuitsWithZero) {
  scripted_window = make_traced_window();
  ASSERT_NE(scripted_window, nullptr);
  // DestroyWindow calls the procedure from inside the frame, so WM_DESTROY is traced straight
  // after "frame 1", and the quit it posts ends the loop before a second frame.
  frame_script() = {[] { DestroyWindow(scripted_window); }};
  MSG uMsg{};
  run_message_loop(&uMsg, scripted_frame);
  EXPECT_EQ(trace(), (std::vector<std::string>{"frame 1", message_event(WM_DESTROY)}));
  EXPECT_EQ(uMsg.message, WM_QUIT);
  EXPECT_EQ(uMsg.wParam, 0u);
}

TEST_F(ShellTest, WindowProcedurePostsQuitOnlyForCloseAndDestroy) {
  HWND handle = make_traced_window();
  ASSERT_NE(handle, nullptr);
  struct Case {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    bool quits;
  };
  const Case cases[] = {
      {WM_CLOSE, 0, 0, true},
      {WM_DESTROY, 0, 0, true},
      {WM_KEYDOWN, VK_ESCAPE, 1, false},
      {WM_KEYUP, 'Q', LPARAM(0xC0000001), false},
      {WM_CHAR, 'q', 1, false},
      {WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(10, 20), false},
      {WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(10, 20), false},
      {WM_SIZE, SIZE_RESTORED, MAKELPARAM(800, 600), false},
      {WM_PAINT, 0, 0, false},
  };
  for (const Case& c : cases) {
    // Called directly, bypassing the queue and the trace, so whatever is queued afterwards was
    // posted by the procedure. Reading the queue below also empties it for the next case.
    EXPECT_EQ(window_procedure(handle, c.message, c.wParam, c.lParam), 0) << c.message;
    const std::vector<MSG> posted = queued_messages();
    if (c.quits) {
      ASSERT_EQ(posted.size(), 1u) << c.message;
      EXPECT_EQ(posted[0].message, WM_QUIT);
      EXPECT_EQ(posted[0].wParam, 0u);
    } else {
      EXPECT_TRUE(posted.empty()) << c.message;
    }
    // Holds for WM_CLOSE as well: passing that one on to DefWindowProcA would destroy the window
    // and break the cases after it.
    EXPECT_TRUE(IsWindow(handle)) << c.message;
  }
}

TEST_F(ShellTest, WinMainOpensTheWindowAndReturnsTheQuitCodeWithoutDrawingWhileMessagesWait) {
  for (int code : {0, 7, -1}) {
    SCOPED_TRACE(code);
    // Queued before WinMain starts, so its loop finds the quit on the first pass. The code -1
    // checks that a negative value survives the trip through the unsigned wParam.
    PostQuitMessage(code);
    EXPECT_EQ(run_win_main(), code);
    EXPECT_EQ(my_angle, 0.0f) << "a frame was drawn while the quit message was pending";

    ASSERT_TRUE(IsWindow(my_hWnd)) << "the window stays until the process ends";
    char title[64] = {};
    GetWindowTextA(my_hWnd, title, sizeof(title));
    EXPECT_STREQ(title, "Glimmerbox CG Demo....");
    int width = 0;
    int height = 0;
    const std::uint32_t* pixels = window::offscreen_pixels(my_hWnd, &width, &height);
    ASSERT_NE(pixels, nullptr);
    EXPECT_EQ(width, 624);
    EXPECT_EQ(height, 441);
    // The first and last pixels, indexes 0 and 275183 of 624 x 441, are still black because no
    // frame was presented.
    EXPECT_EQ(pixels[0], 0u);
    EXPECT_EQ(pixels[width * height - 1], 0u);

    // Unregistering in WinMain failed because the window still exists; the class can go
    // once the window has.
    ASSERT_TRUE(DestroyWindow(my_hWnd));
    drain_queue();  // the procedure's quit for WM_DESTROY
    // The next pass calls WinMain again, which has to register the same class name.
    EXPECT_TRUE(UnregisterClassA(kProgramClass, instance_));
    my_hWnd = nullptr;
  }
}

TEST_F(ShellTest, ARegistrationFailureReturnsEFailAndStartsNothing) {
  WNDCLASSEXA taken{};
  taken.cbSize = sizeof(taken);
  taken.lpfnWndProc = DefWindowProcA;
  taken.hInstance = instance_;
  taken.lpszClassName = "WINDOWS_CLSS";  // class names compare without case
  // Occupies the program's class name, so the registration inside WinMain fails and no window is
  // created.
  ASSERT_NE(RegisterClassExA(&taken), 0);
  EXPECT_EQ(run_win_main(), E_FAIL);
  EXPECT_EQ(my_hWnd, nullptr);
  EXPECT_EQ(my_angle, 0.0f);
  EXPECT_TRUE(queued_messages().empty());
}

TEST_F(ShellTest, AWindowCreationFailureReturnsEFailAndKeepsTheClass) {
  // The real backend with no display to open: creation fails, nothing is drawn.
  ASSERT_TRUE(window::select_backend(window::Backend::kSdl));
  const char* saved_display = std::getenv("DISPLAY");
  // Copied because the pointer from getenv may not stay valid once the environment changes;
  // afterwards the pointer serves only to tell whether the variable was set.
  const std::string display = saved_display != nullptr ? saved_display : "";
  unsetenv("DISPLAY");
  const char* saved_wayland = std::getenv("WAYLAND_DISPLAY");
  const std::string wayland = saved_wayland != nullptr ? saved_wayland : "";
  unsetenv("WAYLAND_DISPLAY");

  const int result = run_win_main();

  // Restored before the checks, and only if it was set, so an unset variable does not come back as
  // an empty one.
  if (saved_display != nullptr) setenv("DISPLAY", display.c_str(), 1);
  if (saved_wayland != nullptr) setenv("WAYLAND_DISPLAY", wayland.c_str(), 1);
  EXPECT_EQ(result, E_FAIL);
  EXPECT_EQ(my_hWnd, nullptr);
  EXPECT_EQ(my_angle, 0.0f);
  EXPECT_NE(std::string(window::last_error()).find("no display"), std::string::npos) << window::last_error();
  WNDCLASSEXA again{};
  again.cbSize = sizeof(again);
  again.lpfnWndProc = DefWindowProcA;
  again.hInstance = instance_;
  again.lpszClassName = kProgramClass;
  // A second registration under the same name returns 0 only because WinMain left the first in
  // place; TearDown removes it.
  EXPECT_EQ(RegisterClassExA(&again), 0) << "the class stays registered";
}

}  // namespace
