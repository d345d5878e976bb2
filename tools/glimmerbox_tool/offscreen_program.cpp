/*
 * Runs the demo program inside the tool, on an offscreen or a real window. start_offscreen_program
 * opens the window and device, run_frame draws one frame at a time, presented_frame copies the
 * picture out, and stop_offscreen_program takes everything down. They share the program's global
 * window and device, so only one run can be open at a time. When run_frame returns false,
 * quit_reason and end_on_quit tell a termination signal from a closed window.
 */
#include "offscreen_program.h"

#include <png.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "main/application.h"
#include "main/graphics.h"
#include "platform/window/win32.h"
#include "platform/window/window_backend.h"
#include "render/frame.h"

namespace tool {

namespace {
// Registering, creating and unregistering must all use this same name.
char kClassName[] = "windows_clss";
char kTitle[] = "Glimmerbox CG Demo....";
}  // namespace

bool start_offscreen_program(const std::string& dir, std::string* error, window::Backend backend, int client_width,
                             int client_height) {
  // Changes the directory of the whole process, and nothing here changes it back. A later relative
  // path, including an output file's, is resolved from dir.
  if (chdir(dir.c_str()) != 0) {
    *error = "cannot enter '" + dir + "': " + std::strerror(errno);
    return false;
  }
  window::select_backend(backend);
  WNDCLASSEXA winClass{};
  winClass.cbSize = sizeof winClass;
  winClass.style = CS_HREDRAW | CS_VREDRAW;
  winClass.lpfnWndProc = window_procedure;
  winClass.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
  winClass.lpszClassName = kClassName;
  if (RegisterClassExA(&winClass) == 0) {
    *error = std::string("cannot register the window class: ") + window::last_error();
    return false;
  }
  const DWORD style = WS_OVERLAPPEDWINDOW | WS_VISIBLE;
  RECT frame{0, 0, 640, 480};  // the program's own window
  if (client_width > 0 && client_height > 0) {
    // The size asked for is the drawing area, but CreateWindowExA takes the outer size.
    // AdjustWindowRect grows the rectangle by the borders and title, moving left and top below 0,
    // which is why the call below passes differences.
    frame = RECT{0, 0, client_width, client_height};
    AdjustWindowRect(&frame, style, FALSE);
  }
  my_hWnd = CreateWindowExA(0, kClassName, kTitle, style, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
                            nullptr, nullptr, nullptr, nullptr);
  if (my_hWnd == nullptr) {
    *error = std::string(backend == window::Backend::kSdl ? "cannot open the window: "
                                                          : "cannot open the offscreen window: ") +
             window::last_error();
    return false;
  }
  // Returns nothing, so the device pointer is the only sign of success.
  init_graphics();
  if (my_device == nullptr) {
    *error = "the device could not be created";
    return false;
  }
  return true;
}

bool run_frame() {
  // Drain what the window layer queued (a termination signal arrives as WM_CLOSE, which
  // the window procedure turns into WM_QUIT), then draw, as one pass of the loop would.
  MSG message;
  // The whole queue is emptied before drawing. On WM_QUIT it returns at once, without drawing
  // another frame.
  while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
    if (message.message == WM_QUIT) return false;
    DispatchMessageA(&message);
  }
  render_frame();
  return true;
}

std::string quit_reason() {
  switch (window::taken_termination_signal()) {
    case SIGINT: return "stopped by Ctrl-C (SIGINT)";
    case SIGTERM: return "stopped by SIGTERM";
    default: return "stopped: the window was closed";
  }
}

int end_on_quit() {
  const int signal_number = window::taken_termination_signal();
  if (signal_number == 0) return 1;
  // The default action of the signal ends the process without flushing stdio, so buffered output
  // would be lost.
  std::fflush(stdout);
  std::fflush(stderr);
  // Restoring the default action lets the parent process see a real death by signal, which shells
  // show as 128 plus the number: 130 for SIGINT.
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
  // Only a blocked signal gets here.
  return 128 + signal_number;
}

Screenshot presented_frame() {
  Screenshot frame;
  const std::uint32_t* pixels = window::offscreen_pixels(my_hWnd, &frame.width, &frame.height);
  // Copies the pixels, so the result outlives the window. When there are none to read, the list
  // stays empty.
  if (pixels) frame.pixels.assign(pixels, pixels + std::size_t(frame.width) * frame.height);
  return frame;
}

void stop_offscreen_program() {
  cleanup_graphics();
  // Unlike the program, which leaves its window to the end of the process, the tool may
  // start again in the same process (the tests do), so the class must be free.
  DestroyWindow(my_hWnd);
  MSG message;
  // Throws away leftover messages, so an old WM_QUIT cannot end the next run at its first frame.
  // The class can only be unregistered once its window is gone.
  while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
  }
  UnregisterClassA(kClassName, nullptr);
}

// Pixels are 32-bit words with red in bits 16 to 23: 0x00FF8040 is written as FF, 80, 40, and the
// top byte is dropped. The frame must hold no more than width * height pixels.
bool write_screenshot_png(const std::string& path, const Screenshot& frame, std::string* error) {
  std::vector<std::uint8_t> rgb(std::size_t(frame.width) * frame.height * 3);
  for (std::size_t i = 0; i < frame.pixels.size(); ++i) {
    rgb[i * 3 + 0] = std::uint8_t(frame.pixels[i] >> 16);
    rgb[i * 3 + 1] = std::uint8_t(frame.pixels[i] >> 8);
    rgb[i * 3 + 2] = std::uint8_t(frame.pixels[i]);
  }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = png_uint_32(frame.width);
  image.height = png_uint_32(frame.height);
  image.format = PNG_FORMAT_RGB;
  if (!png_image_write_to_file(&image, path.c_str(), 0, rgb.data(), frame.width * 3, nullptr)) {
    *error = "cannot write '" + path + "': " + image.message;
    return false;
  }
  return true;
}

}  // namespace tool
