// `compile FILE --profile P --entry E [-DNAME[=VALUE]] [-I DIR]
// [--dump tokens|preprocessed|tree|lowered|optimised|scheduled|fast|jit]`: the front end's first stages when
// asked, even if a later one fails; diagnostics on standard error; on success a summary against the profile's limits, the
// parameters (name, type, size in floats, register or semantic), one per line, then the
// device program, each under a heading. `fast` and `jit` show what the device makes of the
// program: its fast internal form, and the listing of its machine code (status 1, saying
// why on standard error, where the device runs it on the interpreter instead).
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "commands.h"
#include "platform/cg/cgD3D9.h"
#include "platform/cg/back_end/compile.h"
#include "platform/d3d9/program_forms.h"
#include "platform/d3d9/shader/fast_dump.h"
#include "platform/d3d9/shader/jit_program.h"
#include "shader_arguments.h"

namespace tool {

namespace {

// Constant registers the program takes: its uniforms' and its literals'.
int constants_used(const cg::DeviceProgram& program) {
  std::vector<bool> used(std::size_t(std::max(0, program.limits.constant_registers)), false);
  auto take = [&](int first, int count) {
    for (int r = first; r < first + count; ++r)
      if (r >= 0 && std::size_t(r) < used.size()) used[std::size_t(r)] = true;
  };
  for (const cg::ProgramParameter& p : program.parameters)
    if (p.resource == CG_C && p.resource_index >= 0) take(p.resource_index, p.register_count);
  for (const cg::LiteralConstant& literal : program.literals) take(literal.reg, 1);
  return int(std::count(used.begin(), used.end(), true));
}

// `--dump fast` or `--dump jit` of the device's form of the compiled tokens; false, saying
// why on standard error, where that form does not exist.
bool dump_device_form(const cg::CompiledProgram& compiled, const ShaderArguments& args) {
  const d3d9::ShaderKind kind = compiled.program.limits.vertex ? d3d9::ShaderKind::kVertex : d3d9::ShaderKind::kPixel;
  std::shared_ptr<const d3d9::ShaderProgram> form = d3d9::make_program_form(compiled.tokens.data(), kind);
  if (!form || !form->fast) {
    std::fprintf(stderr, "%s: the device refuses the compiled program\n", args.file.c_str());
    return false;
  }
  if (args.dump == "fast") {
    std::fputs(d3d9::dump_fast_form(*form).c_str(), stdout);
    return true;
  }
  std::string listing, why;
  if (!d3d9::jit_listing(*form->fast, &listing, &why)) {
    std::fprintf(stderr, "%s: no machine code, the device runs this program on its interpreter: %s\n",
                 args.file.c_str(), why.c_str());
    return false;
  }
  std::fputs(listing.c_str(), stdout);
  return true;
}

}  // namespace

int compile_command(int argc, char** argv) {
  ShaderArguments args;
  std::string source;
  if (int status = load_shader_source(argc, argv, "compile", &args, &source)) return status;
  cg::CompileTrace trace;
  cg::CompileOutcome outcome =
      cg::compile_program(source, args.file, args.profile, args.entry, args.options, nullptr, &trace);
  if (args.dump == "preprocessed") std::fputs(trace.front.preprocessed.c_str(), stdout);
  if (args.dump == "tokens") std::fputs(trace.front.tokens.c_str(), stdout);
  std::fputs(outcome.listing.c_str(), stderr);
  if (!outcome.program) return 1;
  if (args.dump == "tree") std::fputs(trace.tree.c_str(), stdout);
  if (args.dump == "lowered") std::fputs(trace.lowered.c_str(), stdout);
  if (args.dump == "optimised") std::fputs(trace.optimised.c_str(), stdout);
  if (args.dump == "scheduled") std::fputs(trace.scheduled.c_str(), stdout);
  const bool device_form_shown =
      (args.dump != "fast" && args.dump != "jit") || dump_device_form(*outcome.program, args);
  const cg::DeviceProgram& program = outcome.program->program;
  const cg::ProfileLimits& limits = program.limits;
  std::printf("%s %s: instructions %zu/%d, temporaries %u/%d, constants %d/%d, samplers %zu/%d\n", limits.name,
              args.entry.c_str(), program.code.size(), limits.instruction_slots, program.temp_count,
              limits.temp_registers, constants_used(program), limits.constant_registers, program.samplers.size(),
              limits.samplers);
  std::printf("\n# parameters: name type floats register-or-semantic\n");
  print_parameters(program, stdout);
  std::printf("\n# device program\n");
  std::fputs(program.dump().c_str(), stdout);
  return device_form_shown ? 0 : 1;
}

}  // namespace tool
