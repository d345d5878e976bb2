// The thread's message queue. Posted messages and the backend's translated input share
// one first-in, first-out queue; PeekMessageA first drains the backend and turns a pending
// termination signal into WM_CLOSE, then hands out the first message that passes its
// filters. Dispatch calls the window's procedure directly, on the caller's thread.
#include <chrono>
#include <deque>

#include "platform/window/layer.h"

namespace window {
namespace {

std::deque<MSG>& queue() {
  static std::deque<MSG> messages;
  return messages;
}

DWORD milliseconds_since_start() {
  static const auto start = std::chrono::steady_clock::now();
  const auto elapsed = std::chrono::steady_clock::now() - start;
  return static_cast<DWORD>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

// hWnd null takes every message of the thread; (HWND)-1 only those for no window.
bool passes(const MSG& message, HWND window_filter, UINT first, UINT last) {
  if (window_filter == reinterpret_cast<HWND>(-1)) {
    if (message.hwnd != nullptr) return false;
  } else if (window_filter != nullptr && message.hwnd != window_filter) {
    return false;
  }
  if (first == 0 && last == 0) return true;
  return message.message >= first && message.message <= last;
}

void drain_backend() {
  // A frame the device's workers have finished goes on screen here, without waiting for one
  // that is still being drawn.
  settle_lent_frames(false);
  std::vector<MSG> input;
  active_backend().pump(&input);
  for (const MSG& message : input) queue().push_back(message);
  if (take_termination_request()) {
    for (HWND handle : live_windows()) post_message(MSG{handle, WM_CLOSE, 0, 0, 0, {}, 0});
  }
}

bool is_key_down(UINT message) { return message == WM_KEYDOWN || message == WM_SYSKEYDOWN; }
bool is_key_message(UINT message) {
  return is_key_down(message) || message == WM_KEYUP || message == WM_SYSKEYUP;
}

}  // namespace

void post_message(MSG message) {
  message.time = milliseconds_since_start();
  queue().push_back(message);
}

void discard_messages_for(HWND handle) {
  std::erase_if(queue(), [handle](const MSG& message) { return message.hwnd == handle; });
}

}  // namespace window

BOOL WINAPI PeekMessageA(MSG* lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax, UINT wRemoveMsg) {
  if (lpMsg == nullptr) return FALSE;
  window::drain_backend();
  auto& messages = window::queue();
  for (auto it = messages.begin(); it != messages.end(); ++it) {
    if (!window::passes(*it, hWnd, wMsgFilterMin, wMsgFilterMax)) continue;
    *lpMsg = *it;
    if (wRemoveMsg & PM_REMOVE) messages.erase(it);
    return TRUE;
  }
  return FALSE;
}

BOOL WINAPI PostMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  if (hWnd != nullptr && window::find_window(hWnd) == nullptr) {
    return window::set_error("PostMessageA: not a live window"), FALSE;
  }
  window::post_message(MSG{hWnd, Msg, wParam, lParam, 0, {}, 0});
  return TRUE;
}

void WINAPI PostQuitMessage(int nExitCode) {
  // The code travels as the platform carries it: sign-extended into wParam.
  window::post_message(MSG{nullptr, WM_QUIT, static_cast<WPARAM>(static_cast<LONG_PTR>(nExitCode)), 0, 0, {}, 0});
}

BOOL WINAPI TranslateMessage(const MSG* lpMsg) {
  if (lpMsg == nullptr || !window::is_key_message(lpMsg->message)) return FALSE;
  // Printable characters arrive from the backend's text input as WM_CHAR already; the keys
  // whose character is a control code have no text, so their WM_CHAR is made here.
  if (window::is_key_down(lpMsg->message)) {
    const WPARAM key = lpMsg->wParam;
    if (key == VK_BACK || key == VK_TAB || key == VK_RETURN || key == VK_ESCAPE) {
      const UINT character_message = lpMsg->message == WM_KEYDOWN ? WM_CHAR : WM_SYSCHAR;
      window::post_message(MSG{lpMsg->hwnd, character_message, key, lpMsg->lParam, 0, lpMsg->pt, 0});
    }
  }
  return TRUE;
}

LRESULT WINAPI DispatchMessageA(const MSG* lpMsg) {
  if (lpMsg == nullptr) return 0;
  window::WindowRecord* record = window::find_window(lpMsg->hwnd);
  // Messages for no window, WM_QUIT among them, have no procedure to go to.
  if (record == nullptr) return 0;
  return record->procedure(lpMsg->hwnd, lpMsg->message, lpMsg->wParam, lpMsg->lParam);
}

LRESULT WINAPI SendMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  window::WindowRecord* record = window::find_window(hWnd);
  if (record == nullptr) return 0;
  return record->procedure(hWnd, Msg, wParam, lParam);
}
