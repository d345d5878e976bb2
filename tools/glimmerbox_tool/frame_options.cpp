/*
 * Walks the arguments once, storing each option's value and stopping at the first bad one with a
 * message in error. Options not given keep what the struct already held, and the last of a
 * repeated option wins. Fields set before a failure stay set.
 */
#include "frame_options.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace tool {

namespace {
// A run longer than this is a mistake on the command line, not a benchmark.
constexpr long kMaxFrames = 100'000'000;
}  // namespace

bool parse_frame_options(int argc, char** argv, bool wants_out, FrameOptions* options,
                         std::string* error) {
  for (int i = 0; i < argc; ++i) {
    const char* arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (!std::strcmp(arg, "--dir") && has_value) {
      options->dir = argv[++i];
    } else if (!std::strcmp(arg, "--frames") && has_value) {
      char* end = nullptr;
      errno = 0;
      const long n = std::strtol(argv[++i], &end, 10);
      // *end catches trailing text such as 10x, errno a number too big for long, and the range
      // test 0 and negatives; an empty value parses as 0 and is refused too.
      if (errno || *end || n < 1 || n > kMaxFrames) {
        *error = std::string("--frames wants a count from 1 to ") + std::to_string(kMaxFrames) +
                 ", not '" + argv[i] + "'";
        return false;
      }
      options->frames = n;
    } else if (wants_out && !std::strcmp(arg, "--out") && has_value) {
      options->out = argv[++i];
    } else {
      *error = std::string("unknown or incomplete option '") + arg + "'";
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
