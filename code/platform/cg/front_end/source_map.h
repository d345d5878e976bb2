// Where each byte of the expanded text came from. The preprocessor writes the map as it
// writes the text; the lexer walks it forward once to give each token its original
// file, line and column. A verbatim segment advances the column with each byte (and
// the line at each newline); a macro expansion is one fixed segment that maps every
// byte to the macro's use, so errors inside an expansion point at the line using it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cg/front_end/ast.h"

namespace cg {

struct MapSegment {
  std::uint32_t offset = 0;  // first byte of the segment in the expanded text
  SourceLoc loc;             // where that byte came from
  bool fixed = false;        // every byte maps to `loc` (a macro expansion)
};

// Segments in increasing offset order.
using SourceMap = std::vector<MapSegment>;

// The original position of `offset`; a binary search, for callers outside the lexer.
SourceLoc map_offset(const SourceMap& map, std::string_view text, std::uint32_t offset);

std::string dump(const SourceMap& map);

}  // namespace cg
