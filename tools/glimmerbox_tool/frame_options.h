// The options the frame commands share: --dir DIR and --frames N, plus --out for snapshot.
#pragma once

#include <string>

namespace tool {

struct FrameOptions {
  std::string dir = ".";
  long frames = 1;
  std::string out;
};

// False, with the reason, for an unknown option, a missing value or a bad count.
bool parse_frame_options(int argc, char** argv, bool wants_out, FrameOptions* options,
                         std::string* error);

}  // namespace tool
