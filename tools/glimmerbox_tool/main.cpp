// glimmerbox-tool: everything a person or a test wants beyond watching the window.
#include <cstdio>
#include <cstring>

#include "commands.h"

namespace {

struct Command {
  const char* name;
  int (*run)(int argc, char** argv);
  const char* summary;
};

constexpr Command kCommands[] = {
    {"snapshot", tool::snapshot_command, "run start-up and N frames offscreen, write frame N as PNG"},
    {"bench", tool::bench_command, "run N frames offscreen, print frames per second and time per phase"},
    {"compile", tool::compile_command, "compile a Cg file, print diagnostics, parameters and the device program"},
    {"eval", tool::eval_command, "run a compiled program on given inputs and print its outputs"},
    {"texture", tool::texture_command, "load a picture with the 2-D or cube loader, print format, size, levels"},
};

int usage(FILE* out) {
  std::fprintf(out, "usage: glimmerbox-tool COMMAND [ARGS...]\n\ncommands:\n");
  for (const Command& c : kCommands) std::fprintf(out, "  %-9s %s\n", c.name, c.summary);
  return out == stdout ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage(stderr);
  if (!std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "help")) return usage(stdout);
  for (const Command& c : kCommands)
    if (!std::strcmp(argv[1], c.name)) return c.run(argc - 2, argv + 2);
  std::fprintf(stderr, "error: unknown command '%s'\n", argv[1]);
  return usage(stderr);
}
