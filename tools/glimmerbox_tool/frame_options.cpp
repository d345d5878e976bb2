#include "frame_options.h"

#include "command_line.h"

#include <cerrno>
#include <cstdlib>

namespace tool {

namespace {
// A run longer than this is a mistake on the command line, not a benchmark.
constexpr long kMaxFrames = 100'000'000;
}  // namespace

bool parse_frame_options(int argc, char** argv, bool wants_out, FrameOptions* options,
                         std::string* error) {
  for (int i = 0; i < argc; ++i) {
    const std::string arg = argv[i];
    std::string value;
    if (arg == "--dir") {
      if (!take_value(argc, argv, &i, "a directory", &options->dir, error)) return false;
    } else if (arg == "--frames") {
      if (!take_value(argc, argv, &i, "a count", &value, error)) return false;
      char* end = nullptr;
      errno = 0;
      const long n = std::strtol(value.c_str(), &end, 10);
      if (errno || *end || n < 1 || n > kMaxFrames) {
        *error = "--frames wants a count from 1 to " + std::to_string(kMaxFrames) + ", not '" + value + "'";
        return false;
      }
      options->frames = n;
    } else if (wants_out && arg == "--out") {
      if (!take_value(argc, argv, &i, "a file name", &options->out, error)) return false;
      if (!png_file_name("--out", options->out, error)) return false;
    } else {
      *error = unknown_option(arg);
      return false;
    }
  }
  if (wants_out && options->out.empty()) {
    *error = "--out FILE.png is required";
    return false;
  }
  return true;
}

}  // namespace tool
