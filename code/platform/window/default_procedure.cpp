// What a window does with a message its procedure passes on: paint the class brush, be
// destroyed on a close request, take Alt+F4 as a close request (the system menu's
// shortcut, sent back through the window's own procedure), and nothing visible for other
// input or for sizing.
#include "platform/window/layer.h"

LRESULT WINAPI DefWindowProcA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  (void)lParam;
  switch (Msg) {
    case WM_SYSKEYDOWN:
      if (wParam == VK_F4) SendMessageA(hWnd, WM_SYSCOMMAND, SC_CLOSE, 0);
      return 0;
    case WM_SYSCOMMAND:
      // The low four bits of a system command are the system's own.
      if ((wParam & 0xFFF0) == SC_CLOSE) SendMessageA(hWnd, WM_CLOSE, 0, 0);
      return 0;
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
