// Parameters: lookup by name, iteration in the compiled program's order (uniforms, then
// varying inputs, then outputs), and their descriptions.
#include <cstring>

#include "platform/cg/runtime/state.h"

using namespace cg::runtime;

// Returns null both for a failed call and for a name the program lacks, but a missing name sets no
// error. The comparison is exact and case-sensitive, and if names repeat, the first in compiled
// order wins.
CGparameter cgGetNamedParameter(CGprogram program, const char* name) {
  ProgramObject* object = find_program(program);
  if (!object) return nullptr;
  if (!name) {
    set_error(CG_INVALID_PARAMETER_ERROR);
    return nullptr;
  }
  const auto& params = object->compiled->program.parameters;
  // The index found among the compiled descriptions also picks the handle, which relies on
  // finish_program creating one handle per description in the same order.
  for (std::size_t i = 0; i < params.size(); ++i)
    if (params[i].name == name) return object->parameters[i];
  return nullptr;
}

// Both accepted name spaces yield the same list; a program without parameters gives null and sets
// no error.
CGparameter cgGetFirstParameter(CGprogram program, CGenum name_space) {
  ProgramObject* object = find_program(program);
  if (!object) return nullptr;
  if (name_space != CG_PROGRAM && name_space != CG_GLOBAL) {
    set_error(CG_INVALID_ENUMERANT_ERROR);
    return nullptr;
  }
  return object->parameters.empty() ? nullptr : object->parameters.front();
}

CGparameter cgGetNextParameter(CGparameter parameter) {
  ProgramObject* program = nullptr;
  ParameterObject* p = find_parameter(parameter, &program, nullptr);
  if (!p) return nullptr;
  // The position comes from the stored index, not a search. With three parameters, index 2 gives
  // next = 3, which fails the bounds test and ends the iteration with null.
  std::size_t next = static_cast<std::size_t>(p->index) + 1;
  return next < program->parameters.size() ? program->parameters[next] : nullptr;
}

CGbool cgIsParameter(CGparameter parameter) {
  // Looks in the table directly because find_parameter would set an error, and a stale handle is a
  // legitimate question here.
  return state().parameters.count(key(parameter)) ? CG_TRUE : CG_FALSE;
}

const char* cgGetParameterName(CGparameter parameter) {
  const cg::ProgramParameter* d = nullptr;
  if (!find_parameter(parameter, nullptr, &d)) return nullptr;
  // The text belongs to the compiled description, so callers must not free it or keep it after the
  // program is destroyed.
  return d->name.c_str();
}

const char* cgGetParameterSemantic(CGparameter parameter) {
  const cg::ProgramParameter* d = nullptr;
  if (!find_parameter(parameter, nullptr, &d)) return nullptr;
  // A parameter without a semantic gives an empty string; null means the handle was not found.
  return d->semantic.c_str();
}

CGtype cgGetParameterType(CGparameter parameter) {
  const cg::ProgramParameter* d = nullptr;
  if (!find_parameter(parameter, nullptr, &d)) return CG_UNKNOWN_TYPE;
  return d->type;
}

CGenum cgGetParameterVariability(CGparameter parameter) {
  const cg::ProgramParameter* d = nullptr;
  if (!find_parameter(parameter, nullptr, &d)) return CG_ERROR;
  return d->variability;
}

CGenum cgGetParameterDirection(CGparameter parameter) {
  const cg::ProgramParameter* d = nullptr;
  if (!find_parameter(parameter, nullptr, &d)) return CG_ERROR;
  return d->direction;
}

CGresource cgGetParameterResource(CGparameter parameter) {
  const cg::ProgramParameter* d = nullptr;
  if (!find_parameter(parameter, nullptr, &d)) return CG_UNDEFINED;
  // A negative index means undefined only for uniforms; a varying parameter with one still reports
  // its resource.
  return d->resource_index < 0 && d->variability == CG_UNIFORM ? CG_UNDEFINED : d->resource;
}

unsigned long cgGetParameterResourceIndex(CGparameter parameter) {
  const cg::ProgramParameter* d = nullptr;
  if (!find_parameter(parameter, nullptr, &d)) return 0;
  // Clamped because casting -1 to unsigned long would give a huge index. Zero is therefore
  // ambiguous: register 0, no index or a bad handle.
  return d->resource_index < 0 ? 0 : static_cast<unsigned long>(d->resource_index);
}

CGbool cgIsParameterReferenced(CGparameter parameter) {
  const cg::ProgramParameter* d = nullptr;
  if (!find_parameter(parameter, nullptr, &d)) return CG_FALSE;
  return d->referenced ? CG_TRUE : CG_FALSE;
}

CGprogram cgGetParameterProgram(CGparameter parameter) {
  ParameterObject* p = find_parameter(parameter, nullptr, nullptr);
  return p ? p->program : nullptr;
}
