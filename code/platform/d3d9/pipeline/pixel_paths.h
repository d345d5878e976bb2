// Every path the device has for a pixel, a texture read and a vertex, in one table: the
// condition that picks it, the path it must agree with bit for bit (its oracle) and the
// test that holds it to that. The functions below make each choice and nothing else does:
// the raster, shade, sampler and vertex stages ask them. The reference flag
// (RasterOptions::reference, GLIMMER_D3D9_PATH=reference) leads every choice to its oracle.
// docs/pixel_paths.md is this table as text; a test keeps the two the same.
#pragma once

#include <cstdint>
#include <span>

#include "platform/d3d9/pipeline/pipeline.h"
#include "platform/d3d9/pipeline/sampler_lanes.h"
#include "platform/d3d9/shader/fast_form.h"

namespace d3d9 {

enum class PixelPath : uint8_t {
  // The pixels of a triangle in a tile that are visited (raster.cpp).
  kTexelSpans,
  kTriangleWalk,
  kBoxWalk,
  // What colours them (shade.cpp).
  kFusedMachineCode,
  kProgramMachineCode,
  kFastInterpreter,
  kReferenceInterpreter,
  kFixedTextureStage,
  kFixedStages,
  // How a texture read is filtered (sampler.cpp).
  kPointWrap,
  kCubePoint,
  kFilteredEightLanes,
  kFilteredPerLane,
  // What runs a vertex program (vertex_stage.cpp).
  kFastVertices,
  kReferenceVertices,
};

struct PixelPathRow {
  PixelPath path;
  const char* stage;  // walk, shade, sample or vertex
  const char* name;
  const char* entry;  // the condition that picks it
  // Where a call the entry let through is refused after all (a state or program the path
  // finds it does not cover); the path itself where that never happens.
  PixelPath falls_back;
  PixelPath oracle;  // the path it must agree with bit for bit; itself for an oracle
  const char* test_file;  // under the source tree
  const char* test;       // "Suite.Name" in that file
};

// One row a path, in the enum's order.
std::span<const PixelPathRow> pixel_path_table();
const PixelPathRow& pixel_path_row(PixelPath path);

inline PixelPath walk_path(const DrawRecord& draw, bool reference) {
  if (reference) return PixelPath::kBoxWalk;
  return draw.texel_spans ? PixelPath::kTexelSpans : PixelPath::kTriangleWalk;
}

// A program on the fast path is offered to the fused function first; the rows' falls_back
// say where it goes from there.
inline PixelPath shading_path(const DrawRecord& draw, bool reference) {
  if (!draw.program)
    return draw.fixed_texture_only && !reference ? PixelPath::kFixedTextureStage : PixelPath::kFixedStages;
  if (reference) return PixelPath::kReferenceInterpreter;
  return draw.program->fast && draw.program->fast->compilable ? PixelPath::kFusedMachineCode
                                                              : PixelPath::kFastInterpreter;
}

// How a read the point paths do not take is filtered.
inline PixelPath filtered_path(bool reference) {
  return !reference && sampler_lanes::avx2_available() ? PixelPath::kFilteredEightLanes
                                                       : PixelPath::kFilteredPerLane;
}

// For a sampler with a texture bound.
inline PixelPath sample_path(const SamplerSetup& s, const SampleRequest& r, bool reference) {
  if (!reference && r.lod_source != SampleRequest::Lod::kExplicit && !sampler_lanes::needs_lod(s) &&
      s.mag == D3DTEXF_POINT)
    return s.cube ? PixelPath::kCubePoint : PixelPath::kPointWrap;
  return filtered_path(reference);
}

inline PixelPath vertex_path(bool reference) {
  return reference ? PixelPath::kReferenceVertices : PixelPath::kFastVertices;
}

}  // namespace d3d9
