// Type, profile and error names of the runtime's string queries.
#include <cstring>
#include <string>
#include <unordered_map>

#include "platform/cg/back_end/device_program.h"
#include "platform/cg/back_end/type_shape.h"
#include "platform/cg/runtime/state.h"

namespace {

// The code is held as a plain int, so the enumerators in the table convert to it implicitly and
// the search compares ints.
struct Named {
  int value;
  const char* name;
};

// Searched by value, so the order of rows carries no meaning. A code without a row here is
// reported as "Unknown error."
constexpr Named kErrors[] = {
    {CG_NO_ERROR, "No error has occurred."},
    {CG_COMPILER_ERROR, "The compile returned an error."},
    {CG_INVALID_PARAMETER_ERROR, "The parameter used is invalid."},
    {CG_INVALID_PROFILE_ERROR, "The profile is not supported."},
    {CG_PROGRAM_LOAD_ERROR, "The program could not load."},
    {CG_PROGRAM_BIND_ERROR, "The program could not bind."},
    {CG_PROGRAM_NOT_LOADED_ERROR, "The program must be loaded before this operation may be used."},
    {CG_UNSUPPORTED_GL_EXTENSION_ERROR, "An unsupported extension was required."},
    {CG_INVALID_VALUE_TYPE_ERROR, "An unknown value type was assigned to a parameter."},
    {CG_NOT_MATRIX_PARAM_ERROR, "The parameter is not of matrix type."},
    {CG_INVALID_ENUMERANT_ERROR, "The enumerant parameter has an invalid value."},
    {CG_NOT_4x4_MATRIX_ERROR, "The parameter must be a 4x4 matrix type."},
    {CG_FILE_READ_ERROR, "The file could not be read."},
    {CG_FILE_WRITE_ERROR, "The file could not be written."},
    {CG_MEMORY_ALLOC_ERROR, "Memory allocation failed."},
    {CG_INVALID_CONTEXT_HANDLE_ERROR, "Invalid context handle."},
    {CG_INVALID_PROGRAM_HANDLE_ERROR, "Invalid program handle."},
    {CG_INVALID_PARAM_HANDLE_ERROR, "Invalid parameter handle."},
    {CG_UNKNOWN_PROFILE_ERROR, "The specified profile is unknown."},
    {CG_VAR_ARG_ERROR, "The variable arguments were specified incorrectly."},
    {CG_INVALID_DIMENSION_ERROR, "The dimension value is invalid."},
    {CG_ARRAY_PARAM_ERROR, "The parameter must be an array."},
    {CG_OUT_OF_ARRAY_BOUNDS_ERROR, "Index into the array is out of bounds."},
};

}  // namespace

// Scans kErrors from the top. The result points at a string literal: the caller must not free it,
// and it stays valid for the whole run.
const char* cgGetErrorString(CGerror error) {
  for (const Named& e : kErrors)
    if (e.value == error) return e.name;
  return "Unknown error.";
}

const char* cgGetProfileString(CGprofile profile) { return cg::profile_text(profile); }

// Null is answered here and never reaches profile_named.
CGprofile cgGetProfile(const char* profile_string) {
  return profile_string ? cg::profile_named(profile_string) : CG_PROFILE_UNKNOWN;
}

// The result points into a string owned by the table. It stays valid because the table is neither
// changed nor freed once it is built.
const char* cgGetTypeString(CGtype type) {
  // Built once: every numeric enumerant's spelling ("float4x4"), then the rest.
  static const auto* names = [] {
    // Allocated and deliberately not deleted: pointers handed out earlier still hold while static
    // objects are being destroyed at exit.
    auto* table = new std::unordered_map<int, std::string>();
    const char* families[] = {"half", "float", "fixed", "int", "bool"};
    // Runs parallel to families: entry f of both arrays must mean the same family, and the loop
    // bound of 5 must match their length.
    const cg::TypeFamily ids[] = {cg::TypeFamily::kHalf, cg::TypeFamily::kFloat,
                                  cg::TypeFamily::kFixed, cg::TypeFamily::kInt,
                                  cg::TypeFamily::kBool};
    for (int f = 0; f < 5; ++f) {
      std::string base = families[f];
      (*table)[cg::numeric_type(ids[f], 1, 1, false, false)] = base;
      (*table)[cg::numeric_type(ids[f], 1, 1, false, true)] = base + "1";
      // Starts at 2 because one component has two spellings, "float" and "float1", both entered
      // above.
      for (int c = 2; c <= 4; ++c)
        (*table)[cg::numeric_type(ids[f], 1, c, false, false)] = base + std::to_string(c);
      // One-row and one-column matrices get names of their own: r = 1, c = 4 gives "float1x4", a
      // different entry from the vector "float4".
      for (int r = 1; r <= 4; ++r)
        for (int c = 1; c <= 4; ++c)
          (*table)[cg::numeric_type(ids[f], r, c, true, false)] =
              base + std::to_string(r) + "x" + std::to_string(c);
    }
    (*table)[CG_SAMPLER1D] = "sampler1D";
    (*table)[CG_SAMPLER2D] = "sampler2D";
    (*table)[CG_SAMPLER3D] = "sampler3D";
    (*table)[CG_SAMPLERRECT] = "samplerRECT";
    (*table)[CG_SAMPLERCUBE] = "samplerCUBE";
    (*table)[CG_SAMPLER] = "sampler";
    (*table)[CG_STRUCT] = "struct";
    (*table)[CG_ARRAY] = "array";
    (*table)[CG_STRING] = "string";
    return table;
  }();
  // Looking up with find adds nothing to the table; a type without an entry yields "unknown",
  // never null.
  auto it = names->find(type);
  return it == names->end() ? "unknown" : it->second.c_str();
}
