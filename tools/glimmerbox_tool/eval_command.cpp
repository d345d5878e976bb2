#include <cstdio>

#include "commands.h"

namespace tool {

int eval_command(int, char**) {
  std::fprintf(stderr, "error: 'eval' is not built yet\n");
  return 1;
}

}  // namespace tool
