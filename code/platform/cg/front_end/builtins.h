// The standard library's signatures: for a call by name with given argument types, the
// parameter types to convert the arguments to and the result type. The rules follow the
// library's families (per-component math, geometric, matrix, derivative, texture) rather
// than listing each of the thousands of overloads.
#pragma once

#include <string>
#include <string_view>

#include "platform/cg/front_end/ast.h"
#include "platform/cg/front_end/program_storage.h"

namespace cg {

// By name; also the few GLSL spellings production Cg relies on ("fract", "mix").
Intrinsic find_intrinsic(std::string_view name);
// Library functions of later profiles (fetches, sizes, bit casts): a call to one is
// refused naming the profile rather than as an unknown name. Geometry programs' emitVertex
// and restartStrip are the checker's, since only a reached call is an error.
bool later_profiles_function(std::string_view name);
// The portability warning a call spelled `name` earns (a GLSL spelling, or GLSL's mod);
// empty for the library's own names.
std::string glsl_spelling_note(std::string_view name, Intrinsic id);

// Out parameters of the library (sincos's s and c, frexp's e, modf's ip).
bool intrinsic_param_is_out(Intrinsic id, int index);

struct IntrinsicSignature {
  // The function the call resolves to: as named, except that a texture lookup given
  // derivatives (tex2D(s, uv, dx, dy)) resolves to its gradient form (kTex2Dgrad).
  Intrinsic id = Intrinsic::kNone;
  const Type* params[4] = {nullptr, nullptr, nullptr, nullptr};
  int param_count = 0;
  const Type* result = nullptr;
  MulForm mul_form = MulForm::kNone;
};

// False with `why` filled when no overload takes these arguments.
bool resolve_intrinsic(Intrinsic id, const Type* const* args, int arg_count, TypeTable& types,
                       Profile profile, IntrinsicSignature* out, std::string* why);

}  // namespace cg
