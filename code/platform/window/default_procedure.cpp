// What a window does with a message its procedure passes on: paint the class brush, be
// destroyed on a close request, and nothing visible for input or sizing.
#include "platform/window/layer.h"

LRESULT WINAPI DefWindowProcA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  (void)wParam;
  (void)lParam;
  switch (Msg) {
    case WM_CLOSE:
      DestroyWindow(hWnd);
      return 0;
    case WM_PAINT:
      window::paint_default(hWnd);
      return 0;
    case WM_ERASEBKGND:
      window::paint_default(hWnd);
      return 1;
    default:
      return 0;
  }
}
