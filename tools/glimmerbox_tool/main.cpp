// glimmerbox-tool: everything a person or a test wants beyond watching the window.
// `help CMD`, `CMD --help` and `CMD -h` print a command's help; a usage error exits 2.
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "commands.h"

namespace {

// Declared early because the table below names it, while its body needs find, which reads that
// table.
int help_command(int argc, char** argv);

// One row of the command table. run receives only the arguments after the command's name, and what
// it returns becomes the exit status of the process.
struct Command {
  const char* name;
  int (*run)(int argc, char** argv);
  const char* summary;
  // usage_error prints this text up to its first line break, so the first line has to make sense
  // as a usage line by itself. The whole text should end in a line break, as fputs adds none.
  const char* help;  // the synopsis line first
};

// Dispatch, the command list and all help texts read this one table, so a new command needs only a
// row here and its function. The rows are listed in this order by usage.
constexpr Command kCommands[] = {
    {"help", help_command, "list the commands, or print one command's help",
     "glimmerbox-tool help [COMMAND]\n"
     "  Lists the commands, or prints COMMAND's help, as `COMMAND --help` and `COMMAND -h` do.\n"},
    {"snapshot", tool::snapshot_command, "run start-up and N frames offscreen, write frame N as PNG",
     "glimmerbox-tool snapshot [--dir DIR] [--frames N] --out FILE.png\n"
     "  Runs the program's start-up and N frames (default 1) offscreen in DIR (default .) and\n"
     "  writes frame N (PNG only, so the name ends in .png). Exits 1 when the program showed a\n"
     "  message box or an assertion report; each distinct one is listed once at the end with its\n"
     "  count. Ctrl-C or SIGTERM stops it after the frame in progress, says how far it came and\n"
     "  writes nothing; the process then ends by that signal (status 130 or 143).\n"
     "  GLIMMER_D3D9_PATH=reference draws every vertex, pixel and sample on the device's\n"
     "  reference path, the one its fast paths are checked against: the two pictures must be\n"
     "  the same. GLIMMER_D3D9_WORKERS=N sets the threads that draw (default: the usable CPUs).\n"},
    {"bench", tool::bench_command, "run N frames offscreen, print frames per second and time per phase",
     "glimmerbox-tool bench [--dir DIR] [--frames N] [--size WxH] [--window]\n"
     "  Runs N frames (default 1000) in DIR (default .) after one warm-up frame and prints frames\n"
     "  per second, the median and 99th percentile frame time, the time per phase and the\n"
     "  machine-code cache's hits and generation time. --size draws a client area of WxH pixels\n"
     "  instead of the program's own window's. --window draws into a real window instead of\n"
     "  offscreen. Exits 1 when the program showed a message\n"
     "  box or an assertion report; each distinct one is listed once at the end with its count.\n"
     "  Ctrl-C or SIGTERM stops it after the frame in progress and prints the figures of the\n"
     "  frames done; the process then ends by that signal (status 130 or 143).\n"},
    {"check", tool::check_command, "make every check a frame makes on a data directory, without frames",
     "glimmerbox-tool check [--dir DIR]\n"
     "  Compiles DIR's vertex_shader.cg and pixel_shader.cg (default .) with the program's\n"
     "  profiles and makes the frame's checks: the vertex layout, the four uniforms and their\n"
     "  sizes, the two samplers, the pixel program's inputs against the vertex program's\n"
     "  outputs, and the three pictures' loads. Prints each problem (file(line) where a line is\n"
     "  known); exits 1 if there is any, 0 if all is well.\n"},
    {"probe", tool::probe_command, "run N frames offscreen, print what the device computed at one pixel",
     "glimmerbox-tool probe [--dir DIR] [--frames N] --pixel X,Y\n"
     "  Runs the program's start-up and N frames (default 1) offscreen in DIR (default .) and\n"
     "  prints, for each draw that covered pixel X,Y of frame N (0,0 the top left of the\n"
     "  back buffer): the pixel stage's inputs as the device interpolated them, the constants\n"
     "  and samplers it read, its outputs or what the fixed-function stages made, and what the\n"
     "  merge stored; then the back buffer's pixel, which the snapshot of frame N shows.\n"
     "  Exits 1 when the program showed a message box or an assertion report.\n"},
    {"watch", tool::watch_command, "print the check of a data directory at every settled save of a shader",
     "glimmerbox-tool watch [--dir DIR]\n"
     "  Prints check's report on DIR (default .) at once, then again after every save of\n"
     "  vertex_shader.cg or pixel_shader.cg, each under a line with the time and the file saved.\n"
     "  A save counts once its writer has closed the file and left it alone for a moment, so a\n"
     "  file caught half-written is never checked. Runs until Ctrl-C or SIGTERM (status 0).\n"},
    {"compile", tool::compile_command, "compile a Cg file, print diagnostics, parameters and the device program",
     "glimmerbox-tool compile FILE --profile P [--entry E] [-DNAME[=VALUE] ...] [-I DIR ...]\n"
     "                        [--dump tokens|preprocessed|tree|lowered|optimised|scheduled|fast|jit]\n"
     "  Profiles: vs_3_0, ps_3_0, vs_2_0, ps_2_0; the entry defaults to main. Diagnostics go to\n"
     "  standard error. On success: a summary line (instructions, temporaries, constants and\n"
     "  samplers against the profile's limits), then the parameters and the device program under\n"
     "  headings. --dump prints one stage's text first: the tokens, the expanded text and its\n"
     "  source map (these two even when a later stage fails), the checked tree, the device\n"
     "  program as lowering left it, after optimisation, or after scheduling (each value moved\n"
     "  down to its first use) before register allocation; fast and\n"
     "  jit show what the device makes of the program: its fast internal form, and its machine\n"
     "  code's listing (the program alone; a draw whose state allows it runs the program fused\n"
     "  with the interpolation before it and the output merge after it, in code made for that\n"
     "  state).\n"
     "  Where the device runs the program on its interpreter instead (a vertex program, flow\n"
     "  control, a CPU without AVX2), jit says why on standard error and the status is 1.\n"
     "  A uniform the listed code never reads is marked unused. vs_2_0 and ps_2_0 listings name\n"
     "  the varying registers as those profiles do (oPos, oD#, oT#, oFog, oPts; v#, t#); the\n"
     "  device runs every program in its shader-model-3 form.\n"},
    {"eval", tool::eval_command, "run a compiled program on given inputs and print its outputs",
     "glimmerbox-tool eval FILE --profile P [--entry E] [-DNAME[=VALUE] ...] [-I DIR ...]\n"
     "                     [--in SEMANTIC=x[,y[,z[,w]]] ...] [--uniform NAME=v,v,... ...]\n"
     "                     [--texture NAME=PICTURE ...]\n"
     "  Runs the program once and prints each output as `SEMANTIC = x y z w`. A uniform takes\n"
     "  exactly as many values as its type holds, a matrix's row by row (a float4x4's first four\n"
     "  are its row M[0]); a sampler2D takes a flat picture, a samplerCUBE a cube map. An input\n"
     "  left out reads as 0, 0, 0, 1, as a vertex element the stream lacks does, and an input\n"
     "  given fewer than four values takes the rest from 0, 0, 0, 1; a uniform left out reads as\n"
     "  zeros (or its default), a sampler left out samples as 0, 0, 0, 1. A warning on standard\n"
     "  error names each one left out. A name the program does not have is a usage error.\n"},
    {"texture", tool::texture_command, "load a picture with the 2-D or cube loader, print format, size, levels",
     "glimmerbox-tool texture FILE [--cube] [--png OUT.png]\n"
     "  Loads FILE as start-up would (--cube: as the cube map) and prints format, size and levels;\n"
     "  --png writes level 0 (a cube's six faces left to right: +X, -X, +Y, -Y, +Z, -Z).\n"},
};

// Matches the whole name exactly, with no abbreviations: "snap" does not find snapshot. The result
// points into the constant table and is null for an unknown name, which each caller has to handle.
const Command* find(const char* name) {
  for (const Command& c : kCommands)
    if (!std::strcmp(name, c.name)) return &c;
  return nullptr;
}

// The stream also decides the status. A list that was asked for goes to standard output and
// returns 0; one shown because of a mistake goes to standard error and returns 2.
int usage(FILE* out) {
  std::fprintf(out, "usage: glimmerbox-tool COMMAND [ARGS...]\n       glimmerbox-tool help COMMAND\n\ncommands:\n");
  // The names are padded to 9 columns to line up the summaries. The longest, snapshot, has 8
  // letters, so a name longer than 9 would push its summary out of line.
  for (const Command& c : kCommands) std::fprintf(out, "  %-9s %s\n", c.name, c.summary);
  return out == stdout ? 0 : 2;
}

// For `glimmerbox-tool help eval`, argc is 1 and argv[0] is "eval", since main has removed the
// first two words. With no argument it prints the list, as `--help` alone does.
int help_command(int argc, char** argv) {
  if (argc == 0) return usage(stdout);
  // Goes through usage_error, so the message is followed by help's own synopsis and the status is
  // 2.
  if (argc > 1) return tool::usage_error("help", "help takes one COMMAND");
  const Command* c = find(argv[0]);
  if (c == nullptr) {
    std::fprintf(stderr, "error: unknown command '%s'\n", argv[0]);
    // Gives the same message, list and status 2 that main gives for an unknown command.
    return usage(stderr);
  }
  std::fputs(c->help, stdout);
  return 0;
}

// Looks at every argument, not just the first, so `eval a.cg --help` prints help instead of
// compiling. A value counts too: in `snapshot --out -h` the -h asks for help and is not taken as a
// file name.
bool asks_for_help(int argc, char** argv) {
  for (int i = 0; i < argc; ++i)
    if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) return true;
  return false;
}

}  // namespace

namespace tool {

// Returns the usage status 2, so a command can report and leave with one `return
// usage_error(...)`. The command argument must be the name as the table spells it. For any other
// name the usage line is printed empty.
int usage_error(const char* command, const std::string& error) {
  const Command* c = find(command);
  const char* help = c ? c->help : "";
  // strcspn counts the characters before the first line break, and the precision in %.*s prints
  // just that many. For check this leaves "glimmerbox-tool check [--dir DIR]". The precision has
  // to be an int, hence the cast.
  std::fprintf(stderr, "error: %s\nusage: %.*s\n", error.c_str(), int(std::strcspn(help, "\n")), help);
  return 2;
}

}  // namespace tool

int main(int argc, char** argv) {
  // Every later use of argv[1] and argc - 2 relies on this test having passed.
  if (argc < 2) return usage(stderr);
  // Has to come before the lookup, because "--help" and "-h" are not in the table and would be
  // reported as unknown commands.
  if (!std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h")) return usage(stdout);
  const Command* c = find(argv[1]);
  if (c == nullptr) {
    std::fprintf(stderr, "error: unknown command '%s'\n", argv[1]);
    return usage(stderr);
  }
  // Checked before the command runs, so asking for help has no side effects and works even when
  // the other arguments are wrong. It covers every command in one place, so none has to handle
  // --help itself.
  if (asks_for_help(argc - 2, argv + 2)) {
    std::fputs(c->help, stdout);
    return 0;
  }
  // A command's own buffers (a picture to write, a listing) may still not fit; the frames'
  // work below the tool fails its calls instead.
  try {
    // Drops the program and command names. For `glimmerbox-tool check --dir data` the command sees
    // argc 2 and argv[0] "--dir".
    return c->run(argc - 2, argv + 2);
  } catch (const std::bad_alloc&) {
    // Running out of memory is a failure of the work and not of the command line, so the status is
    // 1 and no usage is shown. Other exceptions are not caught here.
    std::fprintf(stderr, "error: out of memory\n");
    return 1;
  }
}
