// Programs: compiled from a string or a file into a context, destroyed alone or with
// their context. A failed compile returns null, sets CG_COMPILER_ERROR and leaves its
// listing in the context; the listing also goes to standard error, once for each
// distinct failure of a source, because the program recompiles its shaders every frame
// and a person editing one needs to see why it fails without a flood of copies.
#include <cstdio>
#include <iterator>
#include <map>

#include "platform/cg/front_end/preprocess.h"
#include "platform/cg/runtime/state.h"
#include "platform/files/bounded_read.h"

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

CGprogram create_program(CGcontext context, CGenum program_type, std::string source,
                         const std::string& file_name, CGprofile profile,
                         const char* entry, const char** args) {
  ContextObject* ctx = find_context(context);
  if (!ctx) return nullptr;
  if (program_type != CG_SOURCE) {
    // Precompiled object code is not a format this runtime has.
    set_error(CG_INVALID_ENUMERANT_ERROR);
    return nullptr;
  }
  Profile compiler;
  if (!compiler_profile(profile, &compiler)) {
    set_error(CG_INVALID_PROFILE_ERROR);
    return nullptr;
  }
  std::string entry_name = entry ? entry : "main";
  std::string failure_key = source_key(file_name, profile, entry);

  CompileOptions options;
  std::string arg_error;
  CompileOutcome outcome;
  if (!parse_compile_args(args, &options, &arg_error)) {
    outcome.listing = file_name + " : error C0000: " + arg_error + "\n";
  } else {
    // Every call compiles from source: the program rebuilds its shaders each frame by
    // design, and nothing is kept between frames.
    outcome = compile_program(source, file_name, profile, entry_name, options);
  }
  ctx = find_context(context);  // the compile touched no table, but stay safe
  ctx->last_listing = outcome.listing;
  ctx->has_listing = !outcome.listing.empty();
  if (!outcome.program) {
    report_failure_once(failure_key, outcome.listing);
    set_error(CG_COMPILER_ERROR);
    return nullptr;
  }
  reported_failures().erase(failure_key);

  CGprogram handle = make_handle<CGprogram>();
  ProgramObject object;
  object.context = context;
  object.compiled = std::move(outcome.program);
  object.source = std::move(source);
  object.entry = entry_name;
  object.profile = profile;
  const auto& params = object.compiled->program.parameters;
  object.parameters.reserve(params.size());
  for (std::size_t i = 0; i < params.size(); ++i) {
    CGparameter p = make_handle<CGparameter>();
    state().parameters.emplace(runtime::key(p), ParameterObject{handle, static_cast<int>(i)});
    object.parameters.push_back(p);
  }
  object.shadow_textures.assign(params.size(), nullptr);
  state().programs.emplace(runtime::key(handle), std::move(object));
  ctx->programs.push_back(handle);
  return handle;
}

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
  return create_program(context, program_type, program, "(memory)", profile, entry, args);
}

CGprogram cgCreateProgramFromFile(CGcontext context, CGenum program_type, const char* program_file,
                                  CGprofile profile, const char* entry, const char** args) {
  ContextObject* ctx = find_context(context);
  if (!ctx) return nullptr;
  if (!program_file) {
    set_error(CG_INVALID_PARAMETER_ERROR);
    return nullptr;
  }
  std::string text;
  files::ReadResult read = files::read_bounded(program_file, cg::kMaxSourceBytes, text);
  if (!read.ok()) {
    ctx->last_listing = std::string(program_file) + " : error C0000: " + read.problem + "\n";
    ctx->has_listing = true;
    report_failure_once(source_key(program_file, profile, entry), ctx->last_listing);
    set_error(CG_FILE_READ_ERROR);
    return nullptr;
  }
  return create_program(context, program_type, std::move(text), program_file, profile, entry,
                        args);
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
