// glimmerbox-tool snapshot [--dir DIR] [--frames N] --out FILE.png
#include <cstdio>
#include <filesystem>

#include "commands.h"
#include "frame_options.h"
#include "offscreen_program.h"

namespace tool {

int snapshot_command(int argc, char** argv) {
  FrameOptions options;
  std::string error;
  if (!parse_frame_options(argc, argv, /*wants_out=*/true, &options, &error)) {
    std::fprintf(stderr, "error: %s\nusage: glimmerbox-tool snapshot [--dir DIR] [--frames N] --out FILE.png\n",
                 error.c_str());
    return 2;
  }
  // The out path is the caller's, before the program enters its data directory.
  const std::string out = std::filesystem::absolute(options.out).string();
  if (!start_offscreen_program(options.dir, &error)) {
    std::fprintf(stderr, "error: %s\n", error.c_str());
    return 1;
  }
  for (long n = 0; n < options.frames; ++n) run_frame();
  const Frame frame = presented_frame();
  stop_offscreen_program();
  if (!write_png(out, frame, &error)) {
    std::fprintf(stderr, "error: %s\n", error.c_str());
    return 1;
  }
  return 0;
}

}  // namespace tool
