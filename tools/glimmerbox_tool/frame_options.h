// The options the frame commands share: --dir DIR and --frames N, plus --out for snapshot
// and --size WxH for bench.
#pragma once

#include <string>

namespace tool {

struct FrameOptions {
  std::string dir = ".";
  long frames = 1;
  std::string out;
  // The client area to draw, from --size; 0 by 0 is the program's own window.
  int width = 0, height = 0;
};

// False, with the reason, for an unknown option, a missing value or a bad count or size.
bool parse_frame_options(int argc, char** argv, bool wants_out, FrameOptions* options,
                         std::string* error, bool wants_size = false);

}  // namespace tool
