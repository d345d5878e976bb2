// Modal message boxes with one OK button. Every box is recorded before it is shown, so
// tests and the companion tool can see what the program reported; without a display the
// box is one line on standard error and the program goes on at once.
#include <cstdio>

#include "platform/window/layer.h"

namespace window {
namespace {
std::vector<ShownMessageBox>& boxes() {
  static std::vector<ShownMessageBox> shown;
  return shown;
}
}  // namespace

const std::vector<ShownMessageBox>& shown_message_boxes() { return boxes(); }

}  // namespace window

int WINAPI MessageBoxA(HWND hWnd, LPCSTR lpText, LPCSTR lpCaption, UINT uType) {
  (void)hWnd;
  (void)uType;
  // The platform shows a null text as empty and a null caption as "Error".
  const char* text = lpText != nullptr ? lpText : "";
  const char* caption = lpCaption != nullptr ? lpCaption : "Error";
  // The box may stay up a long time: the frame drawn before it goes on screen first.
  window::settle_lent_frames(true);
  window::boxes().push_back(window::ShownMessageBox{text, caption});
  if (!window::active_backend().show_message_box(text, caption)) {
    std::fprintf(stderr, "%s: %s\n", caption, text);
    std::fflush(stderr);
  }
  return IDOK;
}
