// Contexts and the runtime's handle tables. A context owns its programs: destroying it
// destroys them, so their handles and their parameters' handles go stale together.
#include <algorithm>

#include "platform/cg/runtime/file_compile.h"
#include "platform/cg/runtime/state.h"

namespace cg::runtime {

Runtime& state() {
  static Runtime runtime;
  return runtime;
}

// An unknown handle records the Cg error here, so callers just return on null and need not set one
// of their own.
ContextObject* find_context(CGcontext context) {
  auto it = state().contexts.find(key(context));
  if (it == state().contexts.end()) {
    set_error(CG_INVALID_CONTEXT_HANDLE_ERROR);
    return nullptr;
  }
  return &it->second;
}

ProgramObject* find_program(CGprogram program) {
  auto it = state().programs.find(key(program));
  if (it == state().programs.end()) {
    set_error(CG_INVALID_PROGRAM_HANDLE_ERROR);
    return nullptr;
  }
  return &it->second;
}

// Either out argument may be null when the caller has no use for it. Both are written on success
// alone, so a caller must test the returned pointer before reading them.
ParameterObject* find_parameter(CGparameter parameter, ProgramObject** program,
                                const ProgramParameter** description) {
  auto it = state().parameters.find(key(parameter));
  if (it == state().parameters.end()) {
    set_error(CG_INVALID_PARAM_HANDLE_ERROR);
    return nullptr;
  }
  ProgramObject* owner = it->second.owner;
  if (program) *program = owner;
  if (description) *description = &owner->compiled->program.parameters[it->second.index];
  return &it->second;
}

// The parameter handles go before the program because each parameter record points back to its
// owner. An unknown handle is ignored without setting an error, and the owning context's list of
// programs is not touched here.
void erase_program(CGprogram handle) {
  auto it = state().programs.find(key(handle));
  if (it == state().programs.end()) return;
  unload_program(it->second);
  for (CGparameter p : it->second.parameters) state().parameters.erase(key(p));
  if (state().bound_vertex == handle) state().bound_vertex = nullptr;
  if (state().bound_pixel == handle) state().bound_pixel = nullptr;
  state().programs.erase(it);
}

}  // namespace cg::runtime

using namespace cg::runtime;

CGcontext cgCreateContext() {
  CGcontext handle = make_handle<CGcontext>();
  state().contexts.emplace(key(handle), ContextObject{});
  return handle;
}

void cgDestroyContext(CGcontext context) {
  ContextObject* object = find_context(context);
  if (!object) return;
  // The list is moved out first, so the loop walks a local vector and not one inside the record
  // being torn down.
  std::vector<CGprogram> programs = std::move(object->programs);
  for (CGprogram p : programs) erase_program(p);
  drop_compile_ahead(context);
  state().contexts.erase(key(context));
}

CGbool cgIsContext(CGcontext context) {
  return state().contexts.count(key(context)) ? CG_TRUE : CG_FALSE;
}

// The pointer is into the context's own string, so it is good until that listing changes or the
// context is destroyed.
const char* cgGetLastListing(CGcontext context) {
  ContextObject* object = find_context(context);
  if (!object || !object->has_listing) return nullptr;
  return object->last_listing.c_str();
}

// Reading clears the error: a second call in a row returns CG_NO_ERROR.
CGerror cgGetError() {
  CGerror error = state().error;
  state().error = CG_NO_ERROR;
  return error;
}
