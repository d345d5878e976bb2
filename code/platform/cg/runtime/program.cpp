// Programs: compiled from a string or a file into a context, destroyed alone or with
// their context. A failed compile returns null, sets CG_COMPILER_ERROR and leaves its
// listing in the context; the listing also goes to standard error, once for each
// distinct failure of a source, because the program recompiles its shaders every frame
// and a person editing one needs to see why it fails without a flood of copies.
// A file caught mid-save is read again once it is still, so a failure is only ever the
// saved program's.
#include <cstdio>
#include <map>
#include <new>

#include "platform/cg/runtime/file_compile.h"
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

CGprogram create_from_file(CGcontext context, const char* program_file, CGprofile profile, const char* entry,
                           const char** args) {
  // The compile itself, or the one compile_file_ahead started for this call; either way
  // it is recorded here, in the caller's order.
  FileCompile compiled;
  if (!take_compile_ahead(context, program_file, profile, entry, args, &compiled)) {
    compiled = compile_settled_file(program_file, profile, entry, args);
    // The caller waits for the compile ahead next, so the device's form is made now,
    // off the path the frame waits on, and not at the load.
    if (compile_ahead_pending(context)) add_device_form(&compiled);
  }
  SourceRead& read = compiled.read;
  if (!read.ok) {
    ContextObject* ctx = find_context(context);
    ctx->last_listing = std::string(program_file) + " : error C0000: " + read.error + "\n";
    ctx->has_listing = true;
    report_failure_once(source_key(program_file, profile, entry), ctx->last_listing);
    set_error(CG_FILE_READ_ERROR);
    return nullptr;
  }
  CGprogram handle =
      finish_program(context, std::move(compiled.outcome), std::move(read.text), program_file, profile, entry);
  if (ProgramObject* object = handle ? find_program(handle) : nullptr)
    object->device_form = std::move(compiled.device_form);
  return handle;
}

// A compile that ran out of memory fails its call with the documented error, the listing
// saying why where there is still room to say it.
CGprogram out_of_memory(CGcontext context, const char* file_name, CGprofile profile, const char* entry) {
  try {
    const std::string listing = std::string(file_name) + " : error C0000: out of memory while compiling\n";
    if (ContextObject* ctx = find_context(context)) {
      ctx->last_listing = listing;
      ctx->has_listing = true;
    }
    report_failure_once(source_key(file_name, profile, entry), listing);
  } catch (const std::bad_alloc&) {
  }
  set_error(CG_MEMORY_ALLOC_ERROR);
  return nullptr;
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
  try {
    const std::string file_name = "(memory)";
    return finish_program(context, compile_source(program, file_name, profile, entry, args), program, file_name,
                          profile, entry);
  } catch (const std::bad_alloc&) {
    return out_of_memory(context, "(memory)", profile, entry);
  }
}

CGprogram cgCreateProgramFromFile(CGcontext context, CGenum program_type, const char* program_file,
                                  CGprofile profile, const char* entry, const char** args) {
  if (!find_context(context)) return nullptr;
  if (!program_file) {
    set_error(CG_INVALID_PARAMETER_ERROR);
    return nullptr;
  }
  if (!acceptable(program_type, profile)) return nullptr;
  try {
    return create_from_file(context, program_file, profile, entry, args);
  } catch (const std::bad_alloc&) {
    return out_of_memory(context, program_file, profile, entry);
  }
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
