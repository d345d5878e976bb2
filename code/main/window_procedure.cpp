// The main window's procedure: a close or destroy request becomes the quit message with
// code 0. WM_CLOSE is deliberately not passed on, so the window is not destroyed: the loop
// ends, shutdown runs, and the window goes with the process.
#include "main/application.h"

LRESULT CALLBACK window_procedure(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_CLOSE:
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcA(hWnd, msg, wParam, lParam);
  }
}
