// The program's own start-up, frames and shutdown, run in a data directory through an
// offscreen window of the program's client size, for the frame commands.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/window/window_backend.h"

namespace tool {

struct Screenshot {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;  // 0x00RRGGBB, rows tightly packed
};

// Enters `dir`, opens the offscreen window as the program does and runs init_graphics.
// False, with the reason, when the directory or the window or the device cannot be had.
// kSdl opens a real window instead, for figures of the path the user sees. A client size
// other than 0 by 0 sizes the window so its client area, and so the back buffer, is that
// (for measuring at other sizes; the program's own window stays as it is).
bool start_offscreen_program(const std::string& dir, std::string* error,
                             window::Backend backend = window::Backend::kOffscreen, int client_width = 0,
                             int client_height = 0);
// Runs one frame; false, drawing nothing, once the program has been asked to quit (Ctrl-C
// or SIGTERM close its window, as in the program's own loop).
bool run_frame();
// After run_frame returned false: what asked the program to quit, as the end of a sentence
// ("stopped by Ctrl-C (SIGINT)", "stopped by SIGTERM", "stopped: the window was closed").
std::string quit_reason();
// Ends the command as its quit asked: a signal by its default action, once standard output
// and error are flushed, so a shell sees status 130 or 143 and a script running the tool
// stops too; a closed window with status 1.
int end_on_quit();
// The window's client area as last presented.
Screenshot presented_frame();
void stop_offscreen_program();

// Writes 0x00RRGGBB pixels as an 8-bit RGB PNG.
bool write_screenshot_png(const std::string& path, const Screenshot& frame, std::string* error);

}  // namespace tool
