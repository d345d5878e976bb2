#include <cstdio>

#include "commands.h"

namespace tool {

int bench_command(int, char**) {
  std::fprintf(stderr, "error: 'bench' is not built yet\n");
  return 1;
}

}  // namespace tool
