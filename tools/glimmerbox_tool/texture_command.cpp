#include <cstdio>

#include "commands.h"

namespace tool {

int texture_command(int, char**) {
  std::fprintf(stderr, "error: 'texture' is not built yet\n");
  return 1;
}

}  // namespace tool
