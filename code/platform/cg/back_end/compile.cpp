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

// Appends to whatever `options` already holds, and on failure leaves the entries parsed before the
// bad argument. A null `args` counts as an empty list.
bool parse_compile_args(const char** args, CompileOptions* options, std::string* error) {
  if (!args) return true;
  for (const char** a = args; *a; ++a) {
    std::string_view arg = *a;
    // A bare "-D" fails the length test and ends up as an unknown argument.
    if (arg.starts_with("-D") && arg.size() > 2) {
      std::string_view body = arg.substr(2);
      Define d;
      // Splits at the first '=' only, so "-DA=B=1" defines A as "B=1"; with no '=', substr(0,
      // npos) takes the whole body as the name.
      std::size_t eq = body.find('=');
      d.name = std::string(body.substr(0, eq));
      if (eq != std::string_view::npos) d.value = std::string(body.substr(eq + 1));
      options->defines.push_back(std::move(d));
    } else if (arg == "-I") {
      if (!a[1]) {
        *error = "-I needs a directory";
        return false;
      }
      // Steps over the directory as well, so the loop does not read it as an argument. The check
      // above keeps this step from passing the terminating null.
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

// Lowering's order is allocated first; where it comes near the profile's limit, each
// schedule is too (only the schedules with Scheduling::kAlways), and the program taking
// fewer registers (then fewer instructions) is kept. Below that limit registers cost the device nothing, and scheduling a small
// program would cost each frame's compile more than allocating it. No one order wins on
// every program (a texture read moved down writes all its lanes among more live values);
// a schedule that moved nothing is lowering's order. A failed allocation reports only
// when every order fails.
bool allocated(Allocation a) { return a == Allocation::kDone; }

bool schedule_and_allocate(DeviceProgram& program, const BackEndPasses& passes, DiagnosticList& diagnostics,
                           SourceLoc where, CompileTrace* trace) {
  using Scheduling = BackEndPasses::Scheduling;
  const int half = program.limits.temp_registers / 2;
  if (passes.scheduling != Scheduling::kAlways) {
    std::string text = trace ? program.dump() : std::string();
    DiagnosticList failure;
    int at_most = passes.scheduling == Scheduling::kNever ? -1 : half;
    Allocation a = allocate_registers(program, failure, where, passes.share_registers, at_most);
    if (a != Allocation::kTooMany) {
      for (const Diagnostic& d : failure.all()) diagnostics.error(d.code, d.loc, d.message);
      if (trace) trace->scheduled = std::move(text);
      return allocated(a);
    }
  }
  // Lowering's order as a candidate beside the schedules, unless they are asked for.
  std::vector<std::optional<SchedulePolicy>> orders = {SchedulePolicy::kNeverRaise, SchedulePolicy::kLastReads};
  if (passes.scheduling != Scheduling::kAlways) orders.insert(orders.begin(), std::nullopt);
  DeviceProgram best;
  std::string best_text;
  bool found = false, moved_any = false;
  DiagnosticList failure;
  for (const std::optional<SchedulePolicy>& policy : orders) {
    DeviceProgram candidate = program;
    if (policy && !schedule(candidate, *policy)) continue;
    moved_any = moved_any || policy;
    assert(verify_program(candidate, false).empty());
    std::string text = trace ? candidate.dump() : std::string();
    DiagnosticList candidate_failure;
    if (!allocated(allocate_registers(candidate, candidate_failure, where, passes.share_registers))) {
      if (failure.all().empty()) failure = std::move(candidate_failure);
      continue;
    }
    if (found && (candidate.temp_count > best.temp_count ||
                  (candidate.temp_count == best.temp_count && candidate.code.size() >= best.code.size())))
      continue;
    best = std::move(candidate);
    best_text = std::move(text);
    found = true;
    if (static_cast<int>(best.temp_count) <= half) break;
  }
  // Always scheduling a program no move changes is allocating lowering's order.
  if (!found && !moved_any) {
    if (trace) trace->scheduled = program.dump();
    return allocated(allocate_registers(program, diagnostics, where, passes.share_registers));
  }
  if (!found) {
    for (const Diagnostic& d : failure.all()) diagnostics.error(d.code, d.loc, d.message);
    if (trace) trace->scheduled = program.dump();
    return false;
  }
  program = std::move(best);
  if (trace) trace->scheduled = std::move(best_text);
  return true;
}

// Instruction slots every shader model 3 device guarantees (512 for vs_3_0 and ps_3_0). A
// program past them is lowered again with its long counted loops kept as loops, and the
// shorter of the two is kept.
constexpr std::size_t kGuaranteedInstructionSlots = 512;
// Lowered instructions one counted loop may unroll into on that second lowering.
constexpr int kLoopUnrollInstructions = 256;

// Lowering to allocated registers; `trace` (when given) gets each stage's text.
bool back_end(const Program& program, CGprofile profile, UnrollBound bound, const BackEndPasses& passes,
              DeviceProgram* out, DiagnosticList& diagnostics, SourceLoc where, CompileTrace* trace) {
  if (!lower(program, profile_limits(profile), out, diagnostics, bound)) return false;
  if (trace) trace->lowered = out->dump();
  optimise(*out, passes.fuse_multiply_adds);
  if (trace) trace->optimised = out->dump();
  assert(verify_program(*out, false).empty());
  bool ok = schedule_and_allocate(*out, passes, diagnostics, where, trace);
  assert(!ok || verify_program(*out, true).empty());
  return ok;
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
  bool ok = back_end(*front.program, profile, {}, options.passes, &compiled->program, back, where, trace);
  if (ok && options.passes.keep_long_loops && compiled->program.code.size() > kGuaranteedInstructionSlots) {
    DeviceProgram looped;
    DiagnosticList unused;
    CompileTrace looped_trace;
    if (back_end(*front.program, profile, UnrollBound{kLoopUnrollInstructions}, options.passes, &looped, unused,
                 where, trace ? &looped_trace : nullptr) &&
        looped.code.size() < compiled->program.code.size()) {
      compiled->program = std::move(looped);
      if (trace) {
        trace->lowered = std::move(looped_trace.lowered);
        trace->optimised = std::move(looped_trace.optimised);
        trace->scheduled = std::move(looped_trace.scheduled);
      }
    }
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
