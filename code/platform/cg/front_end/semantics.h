// Varying semantics as the device declares them: a semantic's stem and index -> a
// D3DDECLUSAGE and usage index ("TEXCOORD3" -> texcoord 3, "DIFFUSE" -> color 0).
#pragma once

#include <string_view>

namespace cg {

bool semantic_usage(std::string_view stem, int index, int* usage, int* usage_index);
// Splits "TEXCOORD3" into "TEXCOORD" and 3 (upper case expected; no digits gives 0).
void split_semantic(std::string_view semantic, std::string_view* stem, int* index);

}  // namespace cg
