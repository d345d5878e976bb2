// glimmerbox-tool snapshot [--dir DIR] [--frames N] --out FILE.png; status 1 after any box or
// assertion report, even with the picture written.
#include <cstdio>
#include <filesystem>

#include "commands.h"
#include "failure_tally.h"
#include "frame_options.h"
#include "offscreen_program.h"

namespace tool {

int snapshot_command(int argc, char** argv) {
  FrameOptions options;
  std::string error;
  if (!parse_frame_options(argc, argv, /*wants_out=*/true, &options, &error)) return usage_error("snapshot", error);
  // The out path is the caller's, before the program enters its data directory.
  const std::string out = std::filesystem::absolute(options.out).string();
  const FailureTally tally;
  if (!start_offscreen_program(options.dir, &error)) {
    std::fprintf(stderr, "error: %s\n", error.c_str());
    return 1;
  }
  long done = 0;
  while (done < options.frames && run_frame()) ++done;
  const Screenshot frame = presented_frame();
  stop_offscreen_program();
  if (done < options.frames) {
    tally.report(stderr);
    std::fprintf(stderr, "snapshot: %s after %ld of %ld frames; '%s' was not written\n", quit_reason().c_str(), done,
                 options.frames, options.out.c_str());
    return end_on_quit();
  }
  if (!write_screenshot_png(out, frame, &error)) {
    std::fprintf(stderr, "error: %s\n", error.c_str());
    return 1;
  }
  return tally.report(stderr) ? 1 : 0;
}

}  // namespace tool
