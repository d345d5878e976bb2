// Shows one message box through the window layer's real backend and exits with what
// MessageBoxA returned, or 99 when the box was not recorded as shown.
//
// With --window first, a window is shown before the box, as the program's is, and after
// the box the helper waits for the A key to reach that window (other keys may have gone
// there while the box had no focus): it exits with the box's answer once one does, or 98
// when none comes within a minute.
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/window/win32.h"
#include "platform/window/window_backend.h"

namespace {

constexpr auto kKeyWait = std::chrono::seconds(60);

bool key_reaches(HWND window) {
  const auto deadline = std::chrono::steady_clock::now() + kKeyWait;
  MSG message{};
  while (std::chrono::steady_clock::now() < deadline) {
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (message.hwnd == window && message.message == WM_KEYDOWN && message.wParam == 'A') return true;
      DispatchMessageA(&message);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  int first = 1;
  const bool with_window = argc > 1 && std::strcmp(argv[1], "--window") == 0;
  if (with_window) ++first;
  const char* text = argc > first ? argv[first] : "text";
  const char* caption = argc > first + 1 ? argv[first + 1] : "caption";
  HWND window = nullptr;
  if (with_window) {
    WNDCLASSEXA record{};
    record.cbSize = sizeof(record);
    record.lpfnWndProc = DefWindowProcA;
    record.hInstance = GetModuleHandleA(nullptr);
    record.lpszClassName = "box_owner";
    if (RegisterClassExA(&record) == 0) return 97;
    window = CreateWindowExA(0, "box_owner", "box owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 320, 240, nullptr,
                             nullptr, record.hInstance, nullptr);
    if (window == nullptr) return 97;
    UpdateWindow(window);
  }
  const int answer = MessageBoxA(window, text, caption, MB_OK);
  const auto& shown = window::shown_message_boxes();
  if (shown.size() != 1 || shown[0].text != text || shown[0].caption != caption) return 99;
  if (with_window && !key_reaches(window)) return 98;
  return answer;
}
