// The compile pipeline, one function calling its stages in order, with the tree and
// program checkers between them in debug builds.
#include "platform/cg/back_end/compile.h"

#include <cassert>
#include <cstring>
#include <optional>

#include "platform/cg/back_end/encode.h"
#include "platform/cg/back_end/lower.h"
#include "platform/cg/back_end/optimise.h"
#include "platform/cg/back_end/register_allocation.h"
#include "platform/cg/back_end/schedule.h"

namespace cg {

bool parse_compile_args(const char** args, CompileOptions* options, std::string* error) {
  if (!args) return true;
  for (const char** a = args; *a; ++a) {
    std::string_view arg = *a;
    if (arg.starts_with("-D") && arg.size() > 2) {
      std::string_view body = arg.substr(2);
      Define d;
      std::size_t eq = body.find('=');
      d.name = std::string(body.substr(0, eq));
      if (eq != std::string_view::npos) d.value = std::string(body.substr(eq + 1));
      options->defines.push_back(std::move(d));
    } else if (arg == "-I") {
      if (!a[1]) {
        *error = "-I needs a directory";
        return false;
      }
      options->include_dirs.emplace_back(*++a);
    } else if (arg.starts_with("-I")) {
      options->include_dirs.emplace_back(arg.substr(2));
    } else {
      *error = "unknown compiler argument '" + std::string(arg) + "'";
      return false;
    }
  }
  return true;
}

namespace {

// Each schedule, and lowering's order, is allocated and the program taking fewer registers
// (then fewer instructions) is kept: no one order wins on every program (a texture read
// moved down writes all its lanes among more live values). A schedule that moved nothing
// is lowering's order. A failed allocation reports only when every order fails.
bool schedule_and_allocate(DeviceProgram& program, const BackEndPasses& passes, DiagnosticList& diagnostics,
                           SourceLoc where, CompileTrace* trace) {
  std::vector<std::optional<SchedulePolicy>> orders;
  if (passes.schedule) orders = {SchedulePolicy::kNeverRaise, SchedulePolicy::kLastReads};
  orders.push_back(std::nullopt);
  DeviceProgram best;
  std::string best_text;
  bool found = false, unscheduled_tried = false;
  DiagnosticList first_failure;
  for (std::size_t k = 0; k < orders.size(); ++k) {
    DeviceProgram candidate = program;
    bool moved = orders[k] && schedule(candidate, *orders[k]);
    if (!moved && unscheduled_tried) continue;
    unscheduled_tried = unscheduled_tried || !moved;
    assert(verify_program(candidate, false).empty());
    std::string text = trace ? candidate.dump() : std::string();
    DiagnosticList failure;
    if (!allocate_registers(candidate, failure, where, passes.share_registers)) {
      if (k == 0) first_failure = std::move(failure);
      continue;
    }
    if (found && (candidate.temp_count > best.temp_count ||
                  (candidate.temp_count == best.temp_count && candidate.code.size() >= best.code.size())))
      continue;
    best = std::move(candidate);
    best_text = std::move(text);
    found = true;
  }
  if (!found) {
    for (const Diagnostic& d : first_failure.all()) diagnostics.error(d.code, d.loc, d.message);
    if (trace) trace->scheduled = program.dump();
    return false;
  }
  program = std::move(best);
  if (trace) trace->scheduled = std::move(best_text);
  return true;
}

}  // namespace

CompileOutcome compile_program(std::string_view source, const std::string& file_name,
                               CGprofile profile, std::string_view entry,
                               const CompileOptions& options, const IncludeResolver* includes,
                               CompileTrace* trace) {
  CompileOutcome outcome;
  Profile compiler;
  if (!compiler_profile(profile, &compiler)) {
    outcome.listing = file_name + " : error C0000: unknown profile\n";
    return outcome;
  }
  FileIncludeResolver files(options.include_dirs);
  FrontEndResult front = compile_front_end(source, file_name, includes ? *includes : files, compiler,
                                           entry, options.defines, trace ? &trace->front : nullptr);
  if (!front.ok()) {
    outcome.listing = front.listing;
    return outcome;
  }
  if (trace) trace->tree = front.program->dump();
  auto compiled = std::make_shared<CompiledProgram>();
  DiagnosticList back;
  SourceLoc where = front.program->entry ? front.program->entry->loc : SourceLoc{};
  bool ok = lower(*front.program, profile_limits(profile), &compiled->program, back);
  if (ok) {
    if (trace) trace->lowered = compiled->program.dump();
    optimise(compiled->program);
    if (trace) trace->optimised = compiled->program.dump();
    assert(verify_program(compiled->program, false).empty());
    ok = schedule_and_allocate(compiled->program, options.passes, back, where, trace);
    assert(!ok || verify_program(compiled->program, true).empty());
  }
  if (!ok) {
    std::vector<Diagnostic> all = front.diagnostics;
    all.insert(all.end(), back.all().begin(), back.all().end());
    outcome.listing = format_listing(all, front.files);
    return outcome;
  }
  compiled->tokens = encode(compiled->program);
  outcome.listing = front.listing;
  outcome.program = std::move(compiled);
  return outcome;
}

}  // namespace cg
