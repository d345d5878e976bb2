// Type, profile and error names, and the shapes behind the type enumerants. Numeric
// families are laid out alike: the scalar, then 2, 3 and 4 vectors, then 1x1 .. 4x4 row
// by row; the 1-vectors of half, float and fixed sit apart, after the fixed family.
#include <cstring>

#include "platform/cg/runtime_types.h"
#include "platform/cg/runtime_state.h"

namespace cg {
namespace {

// One row holds what both directions of the mapping need: type_shape goes from enumerant to shape,
// numeric_type from shape to enumerant. A mistake in a row therefore affects both.
struct Family {
  TypeFamily family;
  int scalar;       // the scalar enumerant; vectors and matrices follow it
  int vector_one;   // the 1-vector enumerant
  bool separate_one;  // int and bool put their 1-vector right after the scalar
  const char* name;
};

// The 1-vector enumerants are listed explicitly because their distance from the scalar differs
// between families; the other vectors and the matrices are computed from the scalar.
constexpr Family kFamilies[] = {
    {TypeFamily::kHalf, CG_HALF, CG_HALF1, false, "half"},
    {TypeFamily::kFloat, CG_FLOAT, CG_FLOAT1, false, "float"},
    {TypeFamily::kFixed, CG_FIXED, CG_FIXED1, false, "fixed"},
    {TypeFamily::kInt, CG_INT, CG_INT1, true, "int"},
    {TypeFamily::kBool, CG_BOOL, CG_BOOL1, true, "bool"},
};

// Offset of the 2-vector from the scalar: int and bool keep the 1-vector between them.
int vector_base(const Family& f) { return f.scalar + (f.separate_one ? 1 : 0); }

}  // namespace

// Tests each family's enumerants in turn, then the non-numeric types. It undoes numeric_type
// except in one case: a scalar and a 1-vector both come back as 1x1 with the matrix flag false, so
// the shape alone can't tell float from float1.
TypeShape type_shape(CGtype type) {
  int t = type;
  for (const Family& f : kFamilies) {
    if (t == f.scalar) return {f.family, 1, 1, false};
    if (t == f.vector_one) return {f.family, 1, 1, false};
    // v is the enumerant just before the 2-vector: the scalar itself, or the 1-vector for int and
    // bool.
    int v = vector_base(f);
    // v+1 to v+3 are the vectors of 2, 3 and 4 components; t = v+3 gives 4 columns.
    if (t >= v + 1 && t <= v + 3) return {f.family, 1, t - v + 1, false};
    // The sixteen matrices fill v+4 to v+19, row by row. For t = v+10, i is 6, so rows = 6/4+1 = 2
    // and columns = 6%4+1 = 3, a 2x3 matrix.
    if (t >= v + 4 && t <= v + 19) {
      int i = t - (v + 4);
      return {f.family, i / 4 + 1, i % 4 + 1, true};
    }
  }
  // These have no numeric extent, so rows and columns are 0; callers must not divide by them or
  // take them as a component count.
  switch (type) {
    case CG_SAMPLER1D: case CG_SAMPLER2D: case CG_SAMPLER3D: case CG_SAMPLERRECT:
    case CG_SAMPLERCUBE: case CG_SAMPLER:
      return {TypeFamily::kSampler, 0, 0, false};
    case CG_STRUCT: case CG_ARRAY: case CG_STRING:
      return {TypeFamily::kOther, 0, 0, false};
    // An enumerant that matched nothing gets a default-initialised TypeShape.
    default:
      return {};
  }
}

// Finds the family's row and computes the enumerant by offset. vector_of_one matters just for a
// non-matrix 1x1 request, where it picks float1 over float.
CGtype numeric_type(TypeFamily family, int rows, int columns, bool matrix, bool vector_of_one) {
  for (const Family& f : kFamilies) {
    if (f.family != family) continue;
    // Must come before the arithmetic: a matrix request with 1 row and 5 columns would otherwise
    // give v+8, which is the 2x1 matrix.
    if (rows < 1 || rows > 4 || columns < 1 || columns > 4) return CG_UNKNOWN_TYPE;
    int v = vector_base(f);
    // The reverse of the split in type_shape: 2 rows and 3 columns give v+4+4+2 = v+10.
    if (matrix) return static_cast<CGtype>(v + 4 + (rows - 1) * 4 + (columns - 1));
    // More than one row is valid for matrices alone; a vector is one row of columns.
    if (rows != 1) return CG_UNKNOWN_TYPE;
    if (columns == 1) return static_cast<CGtype>(vector_of_one ? f.vector_one : f.scalar);
    // 2 columns give v+1 and 4 columns give v+3.
    return static_cast<CGtype>(v + columns - 1);
  }
  // Reached for families without a row, such as kSampler and kOther.
  return CG_UNKNOWN_TYPE;
}

}  // namespace cg

namespace {

struct Named {
  int value;
  const char* name;
};

// Read in both directions, by cgGetProfileString and cgGetProfile, so values and texts must each
// stay unique for a name to survive the round trip.
constexpr Named kProfiles[] = {
    {CG_PROFILE_VS_2_0, "vs_2_0"}, {CG_PROFILE_VS_2_X, "vs_2_x"}, {CG_PROFILE_VS_3_0, "vs_3_0"},
    {CG_PROFILE_PS_2_0, "ps_2_0"}, {CG_PROFILE_PS_2_X, "ps_2_x"}, {CG_PROFILE_PS_3_0, "ps_3_0"},
};

// A linear search stops at the first match, so a repeated code would hide the later row.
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

const char* cgGetErrorString(CGerror error) {
  for (const Named& e : kErrors)
    if (e.value == error) return e.name;
  return "Unknown error.";
}

// Returns a literal the caller must not free. An unlisted profile reads "unknown", which
// cgGetProfile turns back into CG_PROFILE_UNKNOWN.
const char* cgGetProfileString(CGprofile profile) {
  for (const Named& p : kProfiles)
    if (p.value == profile) return p.name;
  return "unknown";
}

// The match is exact and case-sensitive: "vs_3_0" is found, "VS_3_0" is not.
CGprofile cgGetProfile(const char* profile_string) {
  // Checked first because strcmp needs a valid string.
  if (!profile_string) return CG_PROFILE_UNKNOWN;
  for (const Named& p : kProfiles)
    if (!std::strcmp(p.name, profile_string)) return static_cast<CGprofile>(p.value);
  return CG_PROFILE_UNKNOWN;
}

// The static is initialised on the first call, and the language makes that initialisation
// thread-safe; later calls just read the table.
const char* cgGetTypeString(CGtype type) {
  // Built once: every numeric enumerant's spelling ("float4x4"), then the rest.
  static const auto* names = [] {
    auto* table = new std::unordered_map<int, std::string>();
    const char* families[] = {"half", "float", "fixed", "int", "bool"};
    // Must keep the order of families, since index f selects from both.
    const cg::TypeFamily ids[] = {cg::TypeFamily::kHalf, cg::TypeFamily::kFloat,
                                  cg::TypeFamily::kFixed, cg::TypeFamily::kInt,
                                  cg::TypeFamily::kBool};
    for (int f = 0; f < 5; ++f) {
      std::string base = families[f];
      (*table)[cg::numeric_type(ids[f], 1, 1, false, false)] = base;
      (*table)[cg::numeric_type(ids[f], 1, 1, false, true)] = base + "1";
      for (int c = 2; c <= 4; ++c)
        (*table)[cg::numeric_type(ids[f], 1, c, false, false)] = base + std::to_string(c);
      // The keys come from numeric_type, so these spellings follow the enumerant layout in
      // kFamilies without repeating its offsets.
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
  auto it = names->find(type);
  return it == names->end() ? "unknown" : it->second.c_str();
}
