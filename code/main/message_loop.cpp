// The loop that renders on idle. Messages always go before drawing, and the quit message
// is dispatched like any other: the test before the next pass sees it in *uMsg.
#include "main/application.h"

void run_message_loop(MSG* uMsg, void (*draw_frame)()) {
  while (uMsg->message != WM_QUIT) {
    if (PeekMessageA(uMsg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(uMsg);
      DispatchMessageA(uMsg);
    } else {
      draw_frame();
    }
  }
}
