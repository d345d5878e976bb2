// The semantic table shared by lowering and by the evaluator.
#include "platform/cg/front_end/semantics.h"

#include <iterator>

#include "platform/d3d9/d3d9.h"
#include "platform/d3d9/shader/usage_names.h"

namespace cg {
namespace {

// Cg's short spellings of usages; each usage's own name, in upper case, is one too.
struct ShortName {
  std::string_view stem;
  int usage;
};

constexpr ShortName kShortNames[] = {
    {"POS", D3DDECLUSAGE_POSITION}, {"TEX", D3DDECLUSAGE_TEXCOORD},
    {"COL", D3DDECLUSAGE_COLOR},    {"FOGCOORD", D3DDECLUSAGE_FOG},
    // The GL profiles' output names (COL0, TEX0 and WPOS are covered above and in lowering).
    {"HPOS", D3DDECLUSAGE_POSITION}, {"PSIZ", D3DDECLUSAGE_PSIZE}, {"FOGC", D3DDECLUSAGE_FOG},
};

}  // namespace

bool semantic_usage(std::string_view stem, int index, int* usage, int* usage_index) {
  for (std::size_t u = 0; u < std::size(d3d9::kUsageNames); ++u)
    if (d3d9::is_upper_case_of(stem, d3d9::kUsageNames[u])) {
      *usage = int(u);
      *usage_index = index;
      return true;
    }
  for (const ShortName& u : kShortNames)
    if (stem == u.stem) {
      *usage = u.usage;
      *usage_index = index;
      return true;
    }
  // Older spellings of the two vertex colours.
  if (stem == "DIFFUSE" || stem == "SPECULAR") {
    *usage = D3DDECLUSAGE_COLOR;
    *usage_index = stem == "SPECULAR" ? 1 : 0;
    return true;
  }
  return false;
}

int semantic_index(std::string_view digits) {
  int index = 0;
  for (char c : digits) {
    index = index * 10 + (c - '0');
    // Tested after each digit, so the value never exceeds 2559 and cannot overflow: "256" goes 2,
    // 25, 256 and returns -1.
    if (index > kMaxSemanticIndex) return -1;
  }
  return index;
}

void split_semantic(std::string_view semantic, std::string_view* stem, int* index) {
  std::size_t end = semantic.size();
  while (end > 0 && semantic[end - 1] >= '0' && semantic[end - 1] <= '9') --end;
  *stem = semantic.substr(0, end);
  *index = semantic_index(semantic.substr(end));
}

}  // namespace cg
