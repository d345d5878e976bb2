// The semantic table shared by lowering and by the evaluator.
#include "platform/cg/front_end/semantics.h"

#include "platform/d3d9/d3d9.h"

namespace cg {
namespace {

// Maps a semantic string to a declaration usage in two steps: split_semantic cuts off the trailing
// digits and has semantic_index read them, then semantic_usage looks up the stem by exact match.
// Several stems may share one usage. An index of -1 means too large, and semantic_usage passes its
// index through unchanged, so that test belongs to the caller.
struct UsageName {
  std::string_view stem;
  int usage;
};

constexpr UsageName kUsages[] = {
    {"POSITION", D3DDECLUSAGE_POSITION}, {"POS", D3DDECLUSAGE_POSITION},
    {"BLENDWEIGHT", D3DDECLUSAGE_BLENDWEIGHT}, {"BLENDINDICES", D3DDECLUSAGE_BLENDINDICES},
    {"NORMAL", D3DDECLUSAGE_NORMAL}, {"PSIZE", D3DDECLUSAGE_PSIZE},
    {"TEXCOORD", D3DDECLUSAGE_TEXCOORD}, {"TEX", D3DDECLUSAGE_TEXCOORD},
    {"TANGENT", D3DDECLUSAGE_TANGENT}, {"BINORMAL", D3DDECLUSAGE_BINORMAL},
    {"TESSFACTOR", D3DDECLUSAGE_TESSFACTOR}, {"POSITIONT", D3DDECLUSAGE_POSITIONT},
    {"COLOR", D3DDECLUSAGE_COLOR}, {"COL", D3DDECLUSAGE_COLOR},
    {"FOG", D3DDECLUSAGE_FOG}, {"FOGCOORD", D3DDECLUSAGE_FOG},
    {"DEPTH", D3DDECLUSAGE_DEPTH}, {"SAMPLE", D3DDECLUSAGE_SAMPLE},
};

}  // namespace

bool semantic_usage(std::string_view stem, int index, int* usage, int* usage_index) {
  for (const UsageName& u : kUsages)
    if (stem == u.stem) {
      *usage = u.usage;
      *usage_index = index;
      return true;
    }
  // Older spellings of the two vertex colours.
  if (stem == "DIFFUSE" || stem == "SPECULAR") {
    *usage = D3DDECLUSAGE_COLOR;
    *usage_index = stem == "SPECULAR" ? 1 : 0;
    // The stem alone settles the index here: SPECULAR passed with 0 still becomes color 1.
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
