// A vertex declaration once validated, and the flexible vertex format turned into the
// same thing, so vertex fetch has one input form. Elements expand to four floats with
// the components a type lacks taken from (0, 0, 0, 1).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/d3d9/d3d9.h"

namespace d3d9 {

// Streams a declaration may name.
constexpr unsigned kStreamCount = 16;

struct VertexElement {
  uint16_t stream = 0;
  uint16_t offset = 0;
  uint8_t type = D3DDECLTYPE_FLOAT4;
  uint8_t usage = D3DDECLUSAGE_POSITION;
  uint8_t usage_index = 0;
};

struct VertexLayout {
  std::vector<VertexElement> elements;
  // The element of (usage, index), or -1.
  int find(uint8_t usage, uint8_t usage_index) const;
};

// Bytes an element of the type occupies; 0 for UNUSED or an unknown type.
unsigned element_size(uint8_t type);

// Null with *reason set when the array is not a valid declaration: no end marker within
// MAXD3DDECLLENGTH elements, an unknown type, method or usage, a stream out of range, an
// offset not on a 4-byte boundary, or one (usage, index) given twice. *count receives the
// number of elements including the end marker.
std::shared_ptr<const VertexLayout> make_vertex_layout(const D3DVERTEXELEMENT9* elements, UINT* count,
                                                       std::string* reason);

// The layout a flexible vertex format code names, all in stream 0; *stride receives the
// vertex size. Null for a code with no position or unknown bits.
std::shared_ptr<const VertexLayout> layout_from_fvf(DWORD fvf, UINT* stride);

// Reads one element of the type from bytes into out[4].
void fetch_element(uint8_t type, const uint8_t* bytes, float out[4]);

}  // namespace d3d9
