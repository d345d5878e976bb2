/*
 * Turns the arguments of a frame command into a FrameOptions, stopping at the first one it cannot
 * accept and leaving the reason in the error string. The two flags say whether --out and --size
 * exist for the calling command; where one is off, that option is reported as unknown. Fields
 * whose options are absent keep the values the caller put there.
 */
#include "frame_options.h"

#include "command_line.h"

#include <cerrno>
#include <cstdlib>

namespace tool {

namespace {
// A run longer than this is a mistake on the command line, not a benchmark.
constexpr long kMaxFrames = 100'000'000;
// The window layer's largest client side.
constexpr long kMaxSide = 16384;

// "WxH", each side from 1 to kMaxSide.
bool parse_size(const std::string& value, FrameOptions* options, std::string* error) {
  // Splits at the first 'x'. "800x600x2" gives the sides "800" and "600x2", and the second fails
  // because strtol stops before its end.
  const size_t x = value.find('x');
  long sides[2] = {0, 0};
  bool good = x != std::string::npos;
  for (int n = 0; good && n < 2; ++n) {
    const std::string side = n == 0 ? value.substr(0, x) : value.substr(x + 1);
    char* end = nullptr;
    errno = 0;
    sides[n] = std::strtol(side.c_str(), &end, 10);
    // strtol would accept a leading sign, so signs are refused by hand. errno catches numbers too
    // large for a long.
    good = !side.empty() && side[0] != '-' && side[0] != '+' && !errno && !*end && sides[n] >= 1 && sides[n] <= kMaxSide;
  }
  if (!good) {
    *error = "--size wants WIDTHxHEIGHT, each from 1 to " + std::to_string(kMaxSide) + ", not '" + value + "'";
    return false;
  }
  options->width = int(sides[0]), options->height = int(sides[1]);
  return true;
}
}  // namespace

bool parse_frame_options(int argc, char** argv, bool wants_out, FrameOptions* options,
                         std::string* error, bool wants_size) {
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
      // An empty value parses as 0 and fails the lower bound, and an overflowing one sets errno.
      if (errno || *end || n < 1 || n > kMaxFrames) {
        *error = "--frames wants a count from 1 to " + std::to_string(kMaxFrames) + ", not '" + value + "'";
        return false;
      }
      options->frames = n;
    } else if (wants_size && arg == "--size") {
      if (!take_value(argc, argv, &i, "a size", &value, error)) return false;
      if (!parse_size(value, options, error)) return false;
    } else if (wants_out && arg == "--out") {
      if (!take_value(argc, argv, &i, "a file name", &options->out, error)) return false;
      if (!png_file_name("--out", options->out, error)) return false;
    } else {
      *error = unknown_option(arg);
      return false;
    }
  }
  // Can only be checked after the loop, since --out may stand anywhere among the arguments.
  if (wants_out && options->out.empty()) {
    *error = "--out FILE.png is required";
    return false;
  }
  return true;
}

}  // namespace tool
