// The thread's queue: order, filters, the quit message, dispatch and the default
// procedure, translation, and termination signals turned into close requests.
#include <csignal>
#include <string>

#include "offscreen_window.h"

namespace {

using MessageQueueTest = OffscreenWindowTest;

// Takes the messages that match and returns their numbers in the order they came out. Zero for
// both first and last means no range limit. What the filter passes over stays queued, so
// successive calls can take a mixed queue apart.
std::vector<UINT> take_all(HWND filter = nullptr, UINT first = 0, UINT last = 0) {
  std::vector<UINT> numbers;
  MSG message{};
  while (PeekMessageA(&message, filter, first, last, PM_REMOVE)) numbers.push_back(message.message);
  return numbers;
}

TEST_F(MessageQueueTest, PostedMessagesComeOutInOrderAndQuitCarriesItsCode) {
  HWND handle = make_window();
  ASSERT_NE(handle, nullptr);
  PostMessageA(handle, WM_USER + 1, 11, 12);
  // The quit request is made between two posts and is expected back in that place, ahead of
  // WM_USER + 2, not held until the queue is otherwise empty.
  PostQuitMessage(-3);
  PostMessageA(handle, WM_USER + 2, 0, 0);

  MSG message{};
  ASSERT_TRUE(PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE));
  EXPECT_EQ(message.message, WM_USER + 1) << "PM_NOREMOVE looks without taking";
  ASSERT_TRUE(PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(message.hwnd, handle);
  EXPECT_EQ(message.wParam, 11u);
  EXPECT_EQ(message.lParam, 12);
  ASSERT_TRUE(PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(message.message, WM_QUIT);
  EXPECT_EQ(message.hwnd, nullptr);
  // wParam is unsigned, so the negative exit code is recovered by narrowing it back to int.
  EXPECT_EQ(static_cast<int>(message.wParam), -3);
  EXPECT_EQ(take_all(), (std::vector<UINT>{WM_USER + 2}));

  // A marker value: had the failed peek cleared or rewritten the record, 12345 would be gone.
  message.message = 12345;
  EXPECT_FALSE(PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(message.message, 12345u) << "an empty queue leaves the record alone";
}

TEST_F(MessageQueueTest, FiltersSelectByWindowAndRange) {
  HWND first = make_window();
  HWND second = make_window();
  ASSERT_NE(second, nullptr);
  PostMessageA(first, WM_KEYDOWN, 0, 0);
  PostMessageA(second, WM_MOUSEMOVE, 0, 0);
  PostMessageA(nullptr, WM_USER, 0, 0);
  PostMessageA(first, WM_CLOSE, 0, 0);

  // Equal bounds select a single message number. The three other messages must remain queued for
  // the calls below.
  EXPECT_EQ(take_all(nullptr, WM_MOUSEMOVE, WM_MOUSEMOVE), (std::vector<UINT>{WM_MOUSEMOVE}));
  EXPECT_EQ(take_all(reinterpret_cast<HWND>(-1)), (std::vector<UINT>{WM_USER})) << "(HWND)-1: thread messages only";
  // The two messages for this window keep their posting order although others were queued between
  // them.
  EXPECT_EQ(take_all(first), (std::vector<UINT>{WM_KEYDOWN, WM_CLOSE}));
  // Nothing is left, so the three filtered passes together accounted for all four posts.
  EXPECT_TRUE(take_all().empty());
  EXPECT_FALSE(PostMessageA(reinterpret_cast<HWND>(0x4242), WM_USER, 0, 0)) << "no such window";
}

TEST_F(MessageQueueTest, DispatchReachesTheProcedureAndTheDefaultCloseDestroysTheWindow) {
  HWND handle = make_window();
  ASSERT_NE(handle, nullptr);
  // Drops whatever the procedure recorded during creation, so the exact comparison below covers
  // only the dispatched messages and what follows from them.
  received().clear();
  PostMessageA(handle, WM_KEYDOWN, 'A', 1);
  PostMessageA(handle, WM_CLOSE, 0, 0);
  PostMessageA(handle, WM_USER, 0, 0);
  MSG message{};
  while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&message);

  // WM_CLOSE passed on to the default procedure destroys the window, which is sent
  // WM_DESTROY; what was still queued for it is gone with it.
  EXPECT_EQ(received(), (std::vector<ReceivedMessage>{{handle, WM_KEYDOWN, 'A', 1},
                                                      {handle, WM_CLOSE, 0, 0},
                                                      {handle, WM_DESTROY, 0, 0}}));
  EXPECT_FALSE(IsWindow(handle));
}

TEST_F(MessageQueueTest, AltF4IsACloseRequestThroughTheWindowsOwnProcedure) {
  HWND handle = make_window();
  ASSERT_NE(handle, nullptr);
  received().clear();
  // Bit 29 is the context code, set while Alt is down, and the low word is a repeat count of 1,
  // giving 0x20000001.
  const LPARAM alt_held = LPARAM{1} << 29 | 1;
  // Calling the default procedure directly bypasses the recording one, so whatever appears in
  // received() was sent back to the window by the default handling.
  EXPECT_EQ(DefWindowProcA(handle, WM_SYSKEYDOWN, VK_F3, alt_held), 0);  // Alt+F3: nothing
  EXPECT_TRUE(received().empty());
  // The chain runs inside this one call: WM_SYSCOMMAND goes to the window's procedure, whose
  // default handling sends WM_CLOSE, whose default handling destroys the window. No message loop
  // is needed before the comparison.
  EXPECT_EQ(DefWindowProcA(handle, WM_SYSKEYDOWN, VK_F4, alt_held), 0);
  EXPECT_EQ(received(), (std::vector<ReceivedMessage>{{handle, WM_SYSCOMMAND, SC_CLOSE, 0},
                                                      {handle, WM_CLOSE, 0, 0},
                                                      {handle, WM_DESTROY, 0, 0}}));
}

TEST_F(MessageQueueTest, ControlKeysTranslateToTheirCharacters) {
  HWND handle = make_window();
  ASSERT_NE(handle, nullptr);
  struct Case {
    UINT message;
    WPARAM key;
    // The return value is separate from what gets posted: 'A' and a released Return give TRUE with
    // an empty queue.
    BOOL translated;
    std::vector<UINT> posted;
  };
  const Case cases[] = {
      {WM_KEYDOWN, VK_RETURN, TRUE, {WM_CHAR}},
      {WM_KEYDOWN, VK_ESCAPE, TRUE, {WM_CHAR}},
      {WM_SYSKEYDOWN, VK_BACK, TRUE, {WM_SYSCHAR}},
      {WM_KEYDOWN, 'A', TRUE, {}},  // printable text comes from the backend's text input
      {WM_KEYUP, VK_RETURN, TRUE, {}},
      {WM_MOUSEMOVE, 0, FALSE, {}},
  };
  for (const Case& c : cases) {
    const MSG message{handle, c.message, c.key, 1, 0, {}, 0};
    EXPECT_EQ(TranslateMessage(&message), c.translated) << c.message << " " << c.key;
    // Emptying the queue here also keeps one row's character out of the next row's result.
    EXPECT_EQ(take_all(), c.posted) << c.message << " " << c.key;
  }
  // The table compares message numbers only, so Return is translated once more to check the
  // character and its target window.
  const MSG enter{handle, WM_KEYDOWN, VK_RETURN, 1, 0, {}, 0};
  TranslateMessage(&enter);
  MSG character{};
  ASSERT_TRUE(PeekMessageA(&character, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(character.wParam, WPARAM{'\r'});
  EXPECT_EQ(character.hwnd, handle);
}

TEST_F(MessageQueueTest, TerminationSignalsBecomeACloseRequestWhileAWindowExists) {
  for (int signal_number : {SIGTERM, SIGINT}) {
    // The window has to exist before the signal is raised; under the default disposition the
    // signal would end the test process.
    HWND handle = make_window();
    ASSERT_NE(handle, nullptr);
    // raise returns only after the handler has run, so the request can be looked for at once.
    ASSERT_EQ(raise(signal_number), 0);
    MSG message{};
    ASSERT_TRUE(PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) << signal_number;
    EXPECT_EQ(message.message, WM_CLOSE);
    EXPECT_EQ(message.hwnd, handle);
    EXPECT_FALSE(PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) << "one signal, one request";
    // Destroying the window ends the signal handling, which the check below relies on, so each
    // signal gets a window of its own.
    ASSERT_TRUE(DestroyWindow(handle));

    // With the last window gone the process's own handling is back.
    struct sigaction current {};
    // A null new action only reads the current disposition.
    sigaction(signal_number, nullptr, &current);
    EXPECT_EQ(current.sa_handler, SIG_DFL) << signal_number;
  }
}

TEST_F(MessageQueueTest, ThePaintMessageOfAFreshWindowUsesTheClassBrush) {
  WNDCLASSEXA white{};
  white.cbSize = sizeof(white);
  white.lpfnWndProc = DefWindowProcA;
  white.hInstance = instance_;
  white.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
  white.lpszClassName = "white_clss";
  ASSERT_NE(RegisterClassExA(&white), 0);
  // A popup has no frame, so the client area is 2 by 2 and index 3 is its last pixel. White there
  // shows the brush reached the far corner; the fixture's own class would have painted black.
  HWND handle = CreateWindowExA(0, "white_clss", "", WS_POPUP, 0, 0, 2, 2, nullptr, nullptr, instance_, nullptr);
  ASSERT_NE(handle, nullptr);
  ASSERT_TRUE(UpdateWindow(handle));
  EXPECT_EQ(window::offscreen_pixels(handle, nullptr, nullptr)[3], 0x00FFFFFFu);
  DestroyWindow(handle);
  EXPECT_TRUE(UnregisterClassA("white_clss", instance_));
}

}  // namespace
