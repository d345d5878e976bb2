#include <cstdio>

#include "commands.h"

namespace tool {

int compile_command(int, char**) {
  std::fprintf(stderr, "error: 'compile' is not built yet\n");
  return 1;
}

}  // namespace tool
