// The process entry on Linux: hands over to WinMain as the platform's start-up would, with
// this image, no previous instance, the arguments after the program's name as the command
// line (WinMain ignores them) and the default show state. POSIX keeps only the low 8 bits
// of the status, so E_FAIL (0x80004005) reaches the shell as 5; the line on standard
// error carries the full code.
#include <cstdio>
#include <string>

#include "main/application.h"
#include "platform/window/window_backend.h"

int main(int argc, char** argv) {
  std::string command_line;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) command_line += ' ';
    command_line += argv[i];
  }
  const int exit_code = WinMain(GetModuleHandleA(nullptr), nullptr, command_line.data(), SW_SHOWDEFAULT);
  if (exit_code == E_FAIL) {
    std::fprintf(stderr, "glimmerbox: could not open the window (WinMain returned 0x%08X): %s\n",
                 static_cast<unsigned>(exit_code), window::last_error());
  }
  return exit_code;
}
