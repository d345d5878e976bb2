#include <cstdio>

#include "commands.h"

namespace tool {

int snapshot_command(int, char**) {
  std::fprintf(stderr, "error: 'snapshot' is not built yet\n");
  return 1;
}

}  // namespace tool
