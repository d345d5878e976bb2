// Lookups in the map from expanded text back to original positions.
#include "platform/cg/front_end/source_map.h"

#include <algorithm>

namespace cg {

SourceLoc map_offset(const SourceMap& map, std::string_view text, std::uint32_t offset) {
  (void)text;
  auto it = std::upper_bound(map.begin(), map.end(), offset,
                             [](std::uint32_t o, const MapSegment& s) { return o < s.offset; });
  if (it == map.begin()) return {};
  const MapSegment& s = *(it - 1);
  SourceLoc loc = s.loc;
  // A verbatim segment never spans a newline: the preprocessor starts one per line.
  if (!s.fixed) loc.column += offset - s.offset;
  return loc;
}

std::string dump(const SourceMap& map) {
  std::string out;
  for (const MapSegment& s : map) {
    out += std::to_string(s.offset) + " -> " + std::to_string(s.loc.file) + ":" +
           std::to_string(s.loc.line) + ":" + std::to_string(s.loc.column) +
           (s.fixed ? " fixed\n" : "\n");
  }
  return out;
}

}  // namespace cg
