// The entry point: register the class, open the window, start graphics, then one message
// or one frame per pass until the quit message, then shut down in reverse. Its exit code
// is the quit message's wParam, or E_FAIL when the class or the window cannot be made.
#include <cstring>

#include "main/application.h"
#include "main/graphics.h"
#include "render/frame.h"

HWND my_hWnd = nullptr;

int WINAPI WinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPSTR lpCmdLine, int nCmdShow) {
  (void)hPrevInstance;
  (void)lpCmdLine;
  WNDCLASSEXA winClass;
  MSG uMsg;
  std::memset(&uMsg, 0, sizeof(uMsg));

  char szClss[] = "windows_clss";
  char szWhat[] = "Glimmerbox CG Demo....";

  winClass.cbSize = sizeof(WNDCLASSEXA);
  winClass.style = CS_HREDRAW | CS_VREDRAW;
  winClass.lpfnWndProc = window_procedure;
  winClass.cbClsExtra = 0;
  winClass.cbWndExtra = 0;
  winClass.hInstance = hInstance;
  winClass.hIcon = LoadIconA(nullptr, IDI_APPLICATION);
  winClass.hCursor = LoadCursorA(nullptr, IDC_ARROW);
  winClass.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
  winClass.lpszMenuName = nullptr;
  winClass.lpszClassName = szClss;
  winClass.hIconSm = LoadIconA(nullptr, IDI_APPLICATION);

  if (RegisterClassExA(&winClass) == 0) return E_FAIL;

  my_hWnd = CreateWindowExA(0, szClss, szWhat, WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 640, 480, nullptr, nullptr,
                            hInstance, nullptr);
  if (my_hWnd == nullptr) return E_FAIL;

  ShowWindow(my_hWnd, nCmdShow);
  UpdateWindow(my_hWnd);

  init_graphics();

  run_message_loop(&uMsg, render_frame);

  cleanup_graphics();
  UnregisterClassA(szClss, winClass.hInstance);

  return static_cast<int>(uMsg.wParam);
}
