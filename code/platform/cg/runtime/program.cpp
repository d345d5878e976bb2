// Programs: compiled from a string or a file into a context, destroyed alone or with
// their context. A failed compile returns null, sets CG_COMPILER_ERROR and leaves its
// listing in the context; the listing also goes to standard error, once for each
// distinct failure of a source, because the program recompiles its shaders every frame
// and a person editing one needs to see why it fails without a flood of copies.
// A file caught mid-save is read again once it is still, so a failure is only ever the
// saved program's.
#include <chrono>
#include <cstdio>
#include <map>

#include "platform/cg/runtime/settled_source.h"
#include "platform/cg/runtime/state.h"

namespace cg::runtime {
namespace {

// The failure last written to standard error for each (file, profile, entry); a compile
// that succeeds forgets it, so the same mistake made again later is shown again.
std::map<std::string, std::string>& reported_failures() {
  static std::map<std::string, std::string> failures;
  return failures;
}

// Bounds the table when a tool compiles many distinct sources in one process.
constexpr std::size_t kMaxRememberedFailures = 256;

void report_failure_once(const std::string& source_key, const std::string& listing) {
  auto& failures = reported_failures();
  auto it = failures.find(source_key);
  if (it != failures.end() && it->second == listing) return;
  if (failures.size() >= kMaxRememberedFailures) failures.clear();
  failures[source_key] = listing;
  std::fputs(listing.c_str(), stderr);
  std::fflush(stderr);
}

std::string source_key(const std::string& file, CGprofile profile, const char* entry) {
  return file + '\n' + std::to_string(profile) + '\n' + (entry ? entry : "");
}

// The compile alone: the outcome carries the listing either way; nothing is recorded.
CompileOutcome compile_source(const std::string& source, const std::string& file_name, CGprofile profile,
                              const char* entry, const char** args) {
  CompileOptions options;
  std::string arg_error;
  cg::CompileOutcome outcome;
  if (!parse_compile_args(args, &options, &arg_error)) {
    outcome.listing = file_name + " : error C0000: " + arg_error + "\n";
    return outcome;
  }
  // Every call compiles from source: the program rebuilds its shaders each frame by
  // design, and nothing is kept between frames.
  return compile_program(source, file_name, profile, entry ? entry : "main", options);
}

// Records a compile's outcome in the context: on failure the listing (reported once)
// and the error; on success a new program and its parameters.
CGprogram finish_program(CGcontext context, CompileOutcome outcome, std::string source,
                         const std::string& file_name, CGprofile profile, const char* entry) {
  ContextObject* ctx = find_context(context);
  if (!ctx) return nullptr;
  ctx->last_listing = outcome.listing;
  ctx->has_listing = !outcome.listing.empty();
  if (!outcome.program) {
    report_failure_once(source_key(file_name, profile, entry), outcome.listing);
    set_error(CG_COMPILER_ERROR);
    return nullptr;
  }
  // Most frames have nothing to forget; the key is built only when something might be.
  if (!reported_failures().empty()) reported_failures().erase(source_key(file_name, profile, entry));

  CGprogram handle = make_handle<CGprogram>();
  ProgramObject object;
  object.context = context;
  object.compiled = std::move(outcome.program);
  object.source = std::move(source);
  object.entry = entry ? entry : "main";
  object.profile = profile;
  const std::size_t count = object.compiled->program.parameters.size();
  object.shadow_textures.assign(count, nullptr);
  ProgramObject& stored = state().programs.emplace(runtime::key(handle), std::move(object)).first->second;
  stored.parameters.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    CGparameter p = make_handle<CGparameter>();
    state().parameters.emplace(runtime::key(p), ParameterObject{handle, &stored, static_cast<int>(i)});
    stored.parameters.push_back(p);
  }
  ctx->programs.push_back(handle);
  return handle;
}

// False, with the error set, when the program type or profile is not one this runtime has.
bool acceptable(CGenum program_type, CGprofile profile) {
  if (program_type != CG_SOURCE) {
    // Precompiled object code is not a format this runtime has.
    set_error(CG_INVALID_ENUMERANT_ERROR);
    return false;
  }
  Profile compiler;
  if (!compiler_profile(profile, &compiler)) {
    set_error(CG_INVALID_PROFILE_ERROR);
    return false;
  }
  return true;
}

// A failed compile of a file changed this recently may be of a save in progress.
constexpr std::chrono::milliseconds kRecentChange{100};
constexpr std::chrono::milliseconds kRecentEmptying{1000};
// The frame compiles two files; waiting for both stays under a quarter of a second.
constexpr std::chrono::milliseconds kSettleBudget{120};

}  // namespace
}  // namespace cg::runtime

using namespace cg::runtime;

CGprogram cgCreateProgram(CGcontext context, CGenum program_type, const char* program,
                          CGprofile profile, const char* entry, const char** args) {
  if (!find_context(context)) return nullptr;
  if (!program) {
    set_error(CG_INVALID_PARAMETER_ERROR);
    return nullptr;
  }
  if (!acceptable(program_type, profile)) return nullptr;
  const std::string file_name = "(memory)";
  return finish_program(context, compile_source(program, file_name, profile, entry, args), program, file_name,
                        profile, entry);
}

CGprogram cgCreateProgramFromFile(CGcontext context, CGenum program_type, const char* program_file,
                                  CGprofile profile, const char* entry, const char** args) {
  if (!find_context(context)) return nullptr;
  if (!program_file) {
    set_error(CG_INVALID_PARAMETER_ERROR);
    return nullptr;
  }
  if (!acceptable(program_type, profile)) return nullptr;
  // A read that saw the file change, or a failure on a file changed just now, may be of
  // a save in progress: read it again after its next change (a save completed), or once
  // it has been still (then a failure is the saved program's). Only a settled file's
  // failure, or the last try once the budget is spent, is reported.
  const auto deadline = std::chrono::steady_clock::now() + kSettleBudget;
  SourceRead read;
  cg::CompileOutcome outcome;
  bool settled = false;
  for (;;) {
    read = read_source(program_file);
    outcome = cg::CompileOutcome{};
    if (read.ok) outcome = compile_source(read.text, program_file, profile, entry, args);
    const bool trusted = !read.changed_while_read;
    if (trusted && outcome.program) break;
    // A truncating save leaves the file empty until its writer runs again, which on a
    // busy or CPU-throttled machine can be longer than the still time, or even than a
    // tenth of a second: a fresh empty file is not settled, and fresh for longer.
    const bool empty = read.ok && read.text.empty();
    if (trusted && ((settled && !empty) ||
                    !changed_recently(program_file, empty ? kRecentEmptying : kRecentChange)))
      break;
    if (std::chrono::steady_clock::now() >= deadline) break;
    settled = wait_for_change(program_file, read.stamp, deadline) == Wait::kStill;
  }
  if (!read.ok) {
    ContextObject* ctx = find_context(context);
    ctx->last_listing = std::string(program_file) + " : error C0000: " + read.error + "\n";
    ctx->has_listing = true;
    report_failure_once(source_key(program_file, profile, entry), ctx->last_listing);
    set_error(CG_FILE_READ_ERROR);
    return nullptr;
  }
  return finish_program(context, std::move(outcome), std::move(read.text), program_file, profile, entry);
}

void cgDestroyProgram(CGprogram program) {
  ProgramObject* object = find_program(program);
  if (!object) return;
  auto ctx = state().contexts.find(key(object->context));
  if (ctx != state().contexts.end()) std::erase(ctx->second.programs, program);
  erase_program(program);
}

CGbool cgIsProgram(CGprogram program) {
  return state().programs.count(key(program)) ? CG_TRUE : CG_FALSE;
}

CGprofile cgGetProgramProfile(CGprogram program) {
  ProgramObject* object = find_program(program);
  return object ? object->profile : CG_PROFILE_UNKNOWN;
}

const char* cgGetProgramString(CGprogram program, CGenum pname) {
  ProgramObject* object = find_program(program);
  if (!object) return nullptr;
  switch (pname) {
    case CG_PROGRAM_SOURCE:
      return object->source.c_str();
    case CG_PROGRAM_ENTRY:
      return object->entry.c_str();
    case CG_PROGRAM_PROFILE:
      return cgGetProfileString(object->profile);
    case CG_COMPILED_PROGRAM:
      if (object->assembly.empty()) object->assembly = object->compiled->program.dump();
      return object->assembly.c_str();
    default:
      set_error(CG_INVALID_ENUMERANT_ERROR);
      return nullptr;
  }
}
