// The shapes behind the type enumerants. Numeric
// families are laid out alike: the scalar, then 2, 3 and 4 vectors, then 1x1 .. 4x4 row
// by row; the 1-vectors of half, float and fixed sit apart, after the fixed family.
#include <cstring>

#include "platform/cg/back_end/type_shape.h"

namespace cg {
namespace {

struct Family {
  TypeFamily family;
  int scalar;       // the scalar enumerant; vectors and matrices follow it
  int vector_one;   // the 1-vector enumerant
  bool separate_one;  // int and bool put their 1-vector right after the scalar
  const char* name;
};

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

TypeShape type_shape(CGtype type) {
  int t = type;
  for (const Family& f : kFamilies) {
    if (t == f.scalar) return {f.family, 1, 1, false};
    if (t == f.vector_one) return {f.family, 1, 1, false};
    int v = vector_base(f);
    if (t >= v + 1 && t <= v + 3) return {f.family, 1, t - v + 1, false};
    if (t >= v + 4 && t <= v + 19) {
      int i = t - (v + 4);
      return {f.family, i / 4 + 1, i % 4 + 1, true};
    }
  }
  switch (type) {
    case CG_SAMPLER1D: case CG_SAMPLER2D: case CG_SAMPLER3D: case CG_SAMPLERRECT:
    case CG_SAMPLERCUBE: case CG_SAMPLER:
      return {TypeFamily::kSampler, 0, 0, false};
    case CG_STRUCT: case CG_ARRAY: case CG_STRING:
      return {TypeFamily::kOther, 0, 0, false};
    default:
      return {};
  }
}

CGtype numeric_type(TypeFamily family, int rows, int columns, bool matrix, bool vector_of_one) {
  for (const Family& f : kFamilies) {
    if (f.family != family) continue;
    if (rows < 1 || rows > 4 || columns < 1 || columns > 4) return CG_UNKNOWN_TYPE;
    int v = vector_base(f);
    if (matrix) return static_cast<CGtype>(v + 4 + (rows - 1) * 4 + (columns - 1));
    if (rows != 1) return CG_UNKNOWN_TYPE;
    if (columns == 1) return static_cast<CGtype>(vector_of_one ? f.vector_one : f.scalar);
    return static_cast<CGtype>(v + columns - 1);
  }
  return CG_UNKNOWN_TYPE;
}

}  // namespace cg
