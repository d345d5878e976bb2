/*
 * Turns the bytes of bound vertex streams into shaded vertices. The vertices the streams can
 * supply are counted, a range of them is expanded to floats with one row per element component,
 * and then either the fixed-function transform or a vertex program shades them. Both shading
 * routes end in the same form: one record per vertex with the clip-space position in its first
 * four floats, and a list saying where each varying lies. The layout passed for shading must be
 * the one used for fetching, since its element indices select the fetched rows.
 */
#include "platform/d3d9/pipeline/vertex_stage.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "platform/d3d9/pipeline/pixel_paths.h"
#include "platform/d3d9/pipeline/sampler.h"
#include "platform/d3d9/pipeline/setup.h"
#include "platform/d3d9/shader/executor.h"

namespace d3d9 {
namespace {

// Vertices are row vectors multiplied from the left, so the product applies a first and b second.
D3DMATRIX multiply(const D3DMATRIX& a, const D3DMATRIX& b) {
  D3DMATRIX out;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      float sum = 0;
      for (int k = 0; k < 4; ++k) sum += a.m[r][k] * b.m[k][c];
      out.m[r][c] = sum;
    }
  return out;
}

// Unpacks 0xAARRGGBB to red, green, blue, alpha in 0 to 1; 0xFF804000 gives about (0.502, 0.251,
// 0, 1).
void colour_floats(DWORD c, float out[4]) {
  out[0] = float((c >> 16) & 0xFF) / 255.0f, out[1] = float((c >> 8) & 0xFF) / 255.0f;
  out[2] = float(c & 0xFF) / 255.0f, out[3] = float(c >> 24) / 255.0f;
}

}  // namespace

// The smallest count over the elements, since a vertex is usable only if all its elements fit. The
// last vertex needs room for its elements, not for a full stride: with 44 bytes, stride 16 and a
// 12-byte element at offset 0, (44 - 12) / 16 + 1 = 3 vertices.
size_t vertices_in_streams(const VertexLayout& layout, const StreamInput* streams) {
  size_t count = SIZE_MAX;
  for (const VertexElement& element : layout.elements) {
    const StreamInput& stream = streams[element.stream];
    const uint64_t first_end = uint64_t(stream.offset) + element.offset + element_size(element.type);
    // Must come before the division: it rules out a zero divisor and an unsigned subtraction that
    // would wrap.
    if (!stream.bytes || stream.stride == 0 || first_end > stream.size) return 0;
    count = std::min<size_t>(count, size_t((stream.size - first_end) / stream.stride + 1));
  }
  // The starting value survives only when the layout has no elements, which supplies no vertices.
  return count == SIZE_MAX ? 0 : count;
}

// Fails if an element's stream has no bytes or ends before the range does; rows of earlier
// elements are then already filled, so the output is not to be used.
bool fetch_vertices(const VertexLayout& layout, const StreamInput* streams, size_t first, size_t count,
                    FetchedVertices* out) {
  out->count = count;
  out->rows.assign(layout.elements.size() * 4 * count, 0.0f);
  for (size_t e = 0; e < layout.elements.size(); ++e) {
    const VertexElement& element = layout.elements[e];
    const StreamInput& stream = streams[element.stream];
    const size_t size = element_size(element.type);
    // An empty range succeeds even without a buffer, and leaving here keeps count - 1 below from
    // wrapping.
    if (!stream.bytes || count == 0) return count == 0;
    // The last vertex's element must end inside the buffer; check in 64 bits so a large
    // first vertex cannot wrap around.
    uint64_t last_end = uint64_t(stream.offset) + uint64_t(first + count - 1) * stream.stride + element.offset + size;
    if (last_end > stream.size) return false;
    for (size_t v = 0; v < count; ++v) {
      float value[4];
      fetch_element(element.type, stream.bytes + stream.offset + (first + v) * stream.stride + element.offset, value);
      // Stored by component, then vertex: with 100 vertices, component 2 of element 1 for vertex 5
      // is at (4 + 2) * 100 + 5 = 605.
      for (unsigned c = 0; c < 4; ++c) out->rows[(e * 4 + c) * count + v] = value[c];
    }
  }
  return true;
}

ShadedVertices shade_fixed_vertices(const DeviceState& state, const VertexLayout& layout,
                                    const FetchedVertices& fetched, const ScreenMapping& mapping) {
  ShadedVertices out;
  // One more than the highest index, so gaps get room too: a layout with only TEXCOORD2 yields
  // three sets, the first two holding the default.
  unsigned sets = 0;
  for (const VertexElement& e : layout.elements)
    if (e.usage == D3DDECLUSAGE_TEXCOORD && e.usage_index + 1u > sets) sets = e.usage_index + 1u;
  out.stride = kFixedCoordOffset + 4 * sets;
  out.varyings.push_back({D3DDECLUSAGE_COLOR, 0, 15, kFixedDiffuseOffset});
  out.varyings.push_back({D3DDECLUSAGE_COLOR, 1, 15, kFixedSpecularOffset});
  for (unsigned s = 0; s < sets; ++s)
    out.varyings.push_back({D3DDECLUSAGE_TEXCOORD, uint8_t(s), 15, uint16_t(kFixedCoordOffset + 4 * s)});
  const size_t n = fetched.count;
  out.data.assign(n * out.stride, 0.0f);

  int position = layout.find(D3DDECLUSAGE_POSITION, 0);
  int transformed = layout.find(D3DDECLUSAGE_POSITIONT, 0);
  int diffuse = layout.find(D3DDECLUSAGE_COLOR, 0);
  int specular = layout.find(D3DDECLUSAGE_COLOR, 1);
  // World, then view, then projection, combined once for the whole batch.
  const D3DMATRIX wvp = multiply(multiply(state.world[0], state.view), state.projection);
  const bool lighting = state.render[D3DRS_LIGHTING] && transformed < 0;
  float ambient[4];
  colour_floats(state.render[D3DRS_AMBIENT], ambient);

  for (size_t v = 0; v < n; ++v) {
    float* r = out.data.data() + v * out.stride;
    // A pre-transformed position wins if both kinds are present; with neither, the position stays
    // at the zeros assigned above.
    if (transformed >= 0) {
      // Already in screen space: rebuild clip coordinates so clipping and setup are shared.
      float xs = fetched.row(transformed, 0)[v], ys = fetched.row(transformed, 1)[v];
      float zs = fetched.row(transformed, 2)[v], rhw = fetched.row(transformed, 3)[v];
      float w = rhw != 0 ? 1.0f / rhw : 0.0f;
      // Undoes the viewport mapping and the divide by w. With mapping.x 0, half_width 320, xs 480
      // and rhw 0.5, this is (1.5 - 1) * 2 = 1. Y is flipped because screen rows grow downwards.
      r[0] = ((xs - mapping.x) / mapping.half_width - 1.0f) * w;
      r[1] = (1.0f - (ys - mapping.y) / mapping.half_height) * w;
      // A zero depth range cannot be divided by, so z is then taken as it is.
      r[2] = (mapping.z_range != 0 ? (zs - mapping.min_z) / mapping.z_range : zs) * w;
      r[3] = w;
    } else if (position >= 0) {
      float p[4] = {fetched.row(position, 0)[v], fetched.row(position, 1)[v], fetched.row(position, 2)[v],
                    fetched.row(position, 3)[v]};
      for (int c = 0; c < 4; ++c)
        r[c] = p[0] * wvp.m[0][c] + p[1] * wvp.m[1][c] + p[2] * wvp.m[2][c] + p[3] * wvp.m[3][c];
    }
    // A colour the declaration lacks is opaque white, unless lighting replaces it below.
    float colour[2][4] = {{1, 1, 1, 1}, {1, 1, 1, 1}};
    const int sources[2] = {diffuse, specular};
    for (int k = 0; k < 2; ++k)
      if (sources[k] >= 0)
        for (unsigned c = 0; c < 4; ++c) colour[k][c] = fetched.row(sources[k], c)[v];
    if (lighting) {
      // No lights can be set on this device, so lighting leaves emissive + ambient
      // (each from the vertex colour or the all-zero material, per its source state) and
      // the diffuse source's alpha; specular is black.
      auto source = [&](DWORD which, float* value) {
        const bool from_vertex = state.render[D3DRS_COLORVERTEX] != 0;
        // Any source other than the two vertex colours gives -1 and so reads zero; a vertex colour
        // that is absent also reads zero here, not the white default.
        int element = which == D3DMCS_COLOR1 ? diffuse : which == D3DMCS_COLOR2 ? specular : -1;
        for (unsigned c = 0; c < 4; ++c) value[c] = from_vertex && element >= 0 ? fetched.row(element, c)[v] : 0.0f;
      };
      float emissive[4], ambient_material[4], diffuse_material[4];
      source(state.render[D3DRS_EMISSIVEMATERIALSOURCE], emissive);
      source(state.render[D3DRS_AMBIENTMATERIALSOURCE], ambient_material);
      source(state.render[D3DRS_DIFFUSEMATERIALSOURCE], diffuse_material);
      for (int c = 0; c < 3; ++c) {
        // Clamped above at 1: emissive 0.5 plus material 1 times ambient 0.75 is 1.25, stored as
        // 1.
        float lit = emissive[c] + ambient_material[c] * ambient[c];
        colour[0][c] = lit > 1 ? 1 : lit;
        colour[1][c] = 0;
      }
      colour[0][3] = diffuse_material[3];
      colour[1][3] = 0;
    }
    std::memcpy(r + kFixedDiffuseOffset, colour[0], sizeof colour[0]);
    std::memcpy(r + kFixedSpecularOffset, colour[1], sizeof colour[1]);
    for (unsigned s = 0; s < sets; ++s) {
      int element = layout.find(D3DDECLUSAGE_TEXCOORD, uint8_t(s));
      float* t = r + kFixedCoordOffset + 4 * s;
      t[0] = t[1] = t[2] = 0, t[3] = 1;
      if (element >= 0)
        for (unsigned c = 0; c < 4; ++c) t[c] = fetched.row(element, c)[v];
    }
  }
  return out;
}

// Returns false, leaving the output untouched, when the program has no POSITION0 output.
bool shade_program_vertices(const ShaderProgram& program, const DeviceState& state, const SamplerSetup* vertex_samplers,
                            const VertexLayout& layout, const FetchedVertices& fetched, bool reference,
                            ShadedVertices* out) {
  const size_t n = fetched.count;
  int position_slot = -1;
  for (const ShaderOutput& o : program.outputs)
    if (o.usage == D3DDECLUSAGE_POSITION && o.usage_index == 0) position_slot = o.slot;
  if (position_slot < 0) return false;

  // Laid out by slot, component, then vertex, as the fetched rows are, so a whole component is
  // copied at once. Components outside an input's mask stay 0.
  std::vector<float> inputs(size_t(std::max(program.input_slots, 1u)) * 4 * n, 0.0f);
  for (const ShaderInput& in : program.inputs) {
    if (in.source != ShaderInput::Source::kVarying) continue;
    int element = layout.find(in.usage, in.usage_index);
    for (unsigned c = 0; c < 4; ++c) {
      if (!((in.mask >> c) & 1)) continue;
      float* row = inputs.data() + (size_t(in.slot) * 4 + c) * n;
      // An input the declaration does not supply reads (0, 0, 0, 1).
      if (element < 0) {
        std::fill(row, row + n, c == 3 ? 1.0f : 0.0f);
      } else {
        std::memcpy(row, fetched.row(element, c), n * sizeof(float));
      }
    }
  }
  std::vector<float> outputs(size_t(std::max(program.output_slots, 1u)) * 4 * n, 0.0f);
  ShaderConstants constants{state.vs_float, state.vs_int, state.vs_bool};
  DrawSampling sampling(nullptr, vertex_samplers, reference);
  run_vertex_batch(program, constants, &sampling, inputs.data(), outputs.data(), n,
                   vertex_path(reference) == PixelPath::kReferenceVertices ? ExecutionPath::kReference
                                                                           : ExecutionPath::kFast);

  // The position comes first, then every output slot, the position's own included, so slot s is
  // always at 4 + 4 * s; slot 2 starts at float 12.
  out->stride = 4 + 4 * program.output_slots;
  out->data.assign(n * out->stride, 0.0f);
  out->varyings.clear();
  for (const ShaderOutput& o : program.outputs) {
    if (o.usage == D3DDECLUSAGE_POSITION && o.usage_index == 0) continue;
    out->varyings.push_back({uint8_t(o.usage), o.usage_index, o.mask, uint16_t(4 + 4 * o.slot)});
  }
  // Transposes the batch's per-component rows into one record per vertex.
  for (size_t v = 0; v < n; ++v) {
    float* r = out->data.data() + v * out->stride;
    for (unsigned c = 0; c < 4; ++c) r[c] = outputs[(size_t(position_slot) * 4 + c) * n + v];
    for (unsigned slot = 0; slot < program.output_slots; ++slot)
      for (unsigned c = 0; c < 4; ++c) r[4 + 4 * slot + c] = outputs[(size_t(slot) * 4 + c) * n + v];
  }
  return true;
}

}  // namespace d3d9
