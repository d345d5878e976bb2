// `compile FILE --profile P --entry E [-DNAME[=VALUE]] [-I DIR] [--dump tree|lowered|optimised]`:
// diagnostics on standard error; on success the parameters (name, type, size in floats,
// register or semantic), one per line, then the device program.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "commands.h"
#include "platform/cg/cgD3D9.h"
#include "platform/cg/back_end/compile.h"
#include "shader_arguments.h"

namespace tool {

int compile_command(int argc, char** argv) {
  ShaderArguments args;
  std::string source;
  if (int status = load_shader_source(argc, argv,
                                      "glimmerbox-tool compile FILE --profile P --entry E "
                                      "[-DNAME[=VALUE] ...] [-I DIR] [--dump tree|lowered|optimised]",
                                      &args, &source))
    return status;
  cg::CompileTrace trace;
  cg::CompileOutcome outcome =
      cg::compile_program(source, args.file, args.profile, args.entry, args.options, nullptr, &trace);
  std::fputs(outcome.listing.c_str(), stderr);
  if (!outcome.program) return 1;
  if (args.dump == "tree") std::fputs(trace.tree.c_str(), stdout);
  if (args.dump == "lowered") std::fputs(trace.lowered.c_str(), stdout);
  if (args.dump == "optimised") std::fputs(trace.optimised.c_str(), stdout);
  print_parameters(outcome.program->program, stdout);
  std::fputs(outcome.program->program.dump().c_str(), stdout);
  return 0;
}

}  // namespace tool
