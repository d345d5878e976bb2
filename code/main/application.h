// The program's entry, its window procedure and its message loop. The loop is a function
// of its own, with the frame as a parameter, so that tests can drive it with a scripted
// queue and frame; WinMain runs it with render_frame.
#pragma once

#include "platform/window/win32.h"

// The main window, written once by WinMain and read by graphics start-up as the device's
// focus window. Never cleared.
extern HWND my_hWnd;

int WINAPI WinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPSTR lpCmdLine, int nCmdShow);
LRESULT CALLBACK window_procedure(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam);

// While uMsg->message is not WM_QUIT (tested before each pass): handles exactly one
// pending message (removed, translated, dispatched, left in *uMsg) or, when none is
// pending, draws exactly one frame.
void run_message_loop(MSG* uMsg, void (*draw_frame)());
