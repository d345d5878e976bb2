// Varying semantics as the device declares them: a semantic's stem and index -> a
// D3DDECLUSAGE and usage index ("TEXCOORD3" -> texcoord 3, "DIFFUSE" -> color 0).
#pragma once

#include <string_view>

namespace cg {

// A declaration's usage index is a byte, so no semantic index beyond it names anything;
// the profile's tables refuse most long before.
constexpr int kMaxSemanticIndex = 255;

bool semantic_usage(std::string_view stem, int index, int* usage, int* usage_index);
// The index a semantic's trailing digits spell ("" is 0); -1 past kMaxSemanticIndex,
// however many digits, so no index wraps or is cut to another.
int semantic_index(std::string_view digits);
// Splits "TEXCOORD3" into "TEXCOORD" and 3 (upper case expected), the index as
// semantic_index reads it.
void split_semantic(std::string_view semantic, std::string_view* stem, int* index);

}  // namespace cg
