// Shows one message box through the window layer's real backend and exits with what
// MessageBoxA returned, or 99 when the box was not recorded as shown.
#include "platform/window/win32.h"
#include "platform/window/window_backend.h"

int main(int argc, char** argv) {
  const char* text = argc > 1 ? argv[1] : "text";
  const char* caption = argc > 2 ? argv[2] : "caption";
  const int answer = MessageBoxA(nullptr, text, caption, MB_OK);
  const auto& shown = window::shown_message_boxes();
  if (shown.size() != 1 || shown[0].text != text || shown[0].caption != caption) return 99;
  return answer;
}
