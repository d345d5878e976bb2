// Vertex fetch and vertex shading. Fetch reads every element of the layout for a run of
// vertices, checking each read against its stream's bytes, into rows of floats. Shading
// turns those into vertex records (clip-space position, then varyings): the fixed-function
// transform world * view * projection (row vectors), or the vertex program through the
// executor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/d3d9/pipeline/device_state.h"
#include "platform/d3d9/pipeline/pipeline.h"
#include "platform/d3d9/pipeline/vertex_layout.h"

namespace d3d9 {

struct StreamInput {
  const uint8_t* bytes = nullptr;  // null: nothing bound
  size_t size = 0;
  size_t offset = 0;
  size_t stride = 0;
  // Names these bytes as they are now: a vertex buffer's stamp changes with every lock; 0
  // for memory that may change unseen (the caller's, a buffer still locked).
  uint64_t contents_stamp = 0;
};

// rows[(element * 4 + component) * count + vertex]
struct FetchedVertices {
  size_t count = 0;
  std::vector<float> rows;
  const float* row(size_t element, unsigned component) const { return rows.data() + (element * 4 + component) * count; }
};

// How many vertices from the first the streams hold whole, every element of the layout
// included; 0 when a stream is unbound, shorter than one vertex, or has stride 0.
size_t vertices_in_streams(const VertexLayout& layout, const StreamInput* streams);

// False when a stream an element names is unbound or too short for the vertices asked for.
bool fetch_vertices(const VertexLayout& layout, const StreamInput* streams, size_t first, size_t count,
                    FetchedVertices* out);

struct ScreenMapping;

// Fixed-function records: position, diffuse at 4, specular at 8, texture coordinate set n
// at 12 + 4n. Without a colour in the layout diffuse and specular are opaque white; with
// lighting on, the colour is what lighting without lights gives: emissive + ambient.
ShadedVertices shade_fixed_vertices(const DeviceState& state, const VertexLayout& layout,
                                    const FetchedVertices& fetched, const ScreenMapping& mapping);
constexpr uint16_t kFixedDiffuseOffset = 4;
constexpr uint16_t kFixedSpecularOffset = 8;
constexpr uint16_t kFixedCoordOffset = 12;

// Records from a vertex program: position from its POSITION0 output, then every output
// slot at 4 + 4 * slot. False when the program writes no position.
bool shade_program_vertices(const ShaderProgram& program, const DeviceState& state, const SamplerSetup* vertex_samplers,
                            const VertexLayout& layout, const FetchedVertices& fetched, bool reference,
                            ShadedVertices* out);

}  // namespace d3d9
