// The runtime's type enumerants as shapes: which scalar family, how many rows and
// columns. Shared by the parameter table the compiler builds and by the size queries.
#pragma once

#include "platform/cg/cg.h"

namespace cg {

enum class TypeFamily { kNone, kHalf, kFloat, kFixed, kInt, kBool, kSampler, kOther };

struct TypeShape {
  TypeFamily family = TypeFamily::kNone;
  int rows = 0;  // 1 for scalars and vectors
  int columns = 0;
  bool matrix = false;
};

TypeShape type_shape(CGtype type);
// `matrix` false with rows 1: a scalar when columns is 1 and `vector_of_one` false.
CGtype numeric_type(TypeFamily family, int rows, int columns, bool matrix, bool vector_of_one);

}  // namespace cg
