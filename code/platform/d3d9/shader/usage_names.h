// The names of the declaration usages, indexed by their D3DDECLUSAGE number, the one table
// of them: the device's assembly spells them in lower case (dcl_texcoord), Cg's semantics
// and the frame's messages in upper case (TEXCOORD). Header-only, so the Cg front end and
// the render layer read it without linking the executors.
#pragma once

#include <cstddef>
#include <iterator>
#include <string>
#include <string_view>

#include "platform/d3d9/d3d9.h"

namespace d3d9 {

inline constexpr std::string_view kUsageNames[] = {
    "position", "blendweight", "blendindices", "normal", "psize", "texcoord", "tangent",
    "binormal", "tessfactor", "positiont",    "color",  "fog",   "depth",    "sample"};
static_assert(std::size(kUsageNames) == D3DDECLUSAGE_SAMPLE + 1, "one name for each usage");

constexpr char upper_case(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }

// Whether `text` is `name` in upper case ("TEXCOORD" for "texcoord").
constexpr bool is_upper_case_of(std::string_view text, std::string_view name) {
  if (text.size() != name.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (text[i] != upper_case(name[i])) return false;
  return true;
}

// "TEXCOORD"; a number past the table is named by its number ("USAGE20").
inline std::string upper_case_usage_name(unsigned usage) {
  if (usage >= std::size(kUsageNames)) return "USAGE" + std::to_string(usage);
  std::string name(kUsageNames[usage]);
  for (char& c : name) c = upper_case(c);
  return name;
}

}  // namespace d3d9
