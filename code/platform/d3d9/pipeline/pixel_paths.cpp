/*
 * Describes each path in one constant table and hands that table out whole or a row at a time.
 * Nothing here picks a path: the inline functions in the header do that from the draw, sampler and
 * flag without reading a row, so the entry texts are prose that must be edited by hand when a
 * condition changes. A row is found by using the enum value as its index, which makes row order
 * part of the contract, and a static_assert checks that order while compiling.
 */
#include "platform/d3d9/pipeline/pixel_paths.h"

#include <cassert>
#include <iterator>

namespace d3d9 {
namespace {

using P = PixelPath;

// Named arrays rather than repeated literals, since several rows share a test file. They are
// constexpr at namespace scope so that their addresses are constant expressions, which the
// constexpr table below needs.
constexpr const char kShadeTest[] = "tests/platform/d3d9/pipeline/shade_test.cpp";
constexpr const char kJitTest[] = "tests/platform/d3d9/shader/jit_test.cpp";
constexpr const char kExecutorTest[] = "tests/platform/d3d9/shader/executor_test.cpp";
constexpr const char kRasterTest[] = "tests/platform/d3d9/pipeline/raster_test.cpp";
constexpr const char kSamplerTest[] = "tests/platform/d3d9/pipeline/sampler_test.cpp";
constexpr const char kGoldenTest[] = "tests/platform/d3d9/golden_test.cpp";

// The initialisers are positional: falls_back comes before oracle and both are PixelPath, so
// swapping them still compiles. Both stay within the row's own stage. Following falls_back ends at
// a row that names itself: kFusedMachineCode goes to kProgramMachineCode, then to
// kFastInterpreter, which stops there. All three have kReferenceInterpreter as oracle, and every
// oracle is its own oracle.
constexpr PixelPathRow kRows[] = {
    {P::kTexelSpans, "walk", "texel spans",
     "fast path; a draw recorded with texel_spans (texel_spans_apply: no program, the texture-only stage "
     "on a 2-D texture of power-of-two size, point-sampled without mips and wrap-addressed; no alpha test, "
     "every channel written, no blend, a copy, or source-alpha over an opaque format): row spans "
     "interpolated, sampled, depth-tested and written eight pixels at a time",
     P::kTexelSpans, P::kBoxWalk, "tests/platform/d3d9/pipeline/texel_spans_test.cpp",
     "TexelSpansTest.DrawWhatTheReferencePathDraws"},
    {P::kTriangleWalk, "walk", "triangle walk",
     "fast path, every other draw: covered tiles shaded whole, partial ones quad by quad inside the edges",
     P::kTriangleWalk, P::kBoxWalk, kRasterTest, "RasterTest.TheFastWalkCoversWhatTheReferenceCovers"},
    {P::kBoxWalk, "walk", "box walk", "reference path: every quad of the triangle's box in the tile, each tested",
     P::kBoxWalk, P::kBoxWalk, kRasterTest, "RasterTest.TheFastWalkCoversWhatTheReferenceCovers"},
    {P::kFusedMachineCode, "shade", "fused machine code",
     "fast path; a pixel program the JIT compiles (jit_possible: AVX2; at most 4096 instructions): "
     "interpolation, program and output merge in one function per program and state",
     P::kProgramMachineCode, P::kReferenceInterpreter, kShadeTest,
     "Shade.FusedAndSeparateStagesDrawWhatTheReferenceDraws"},
    {P::kProgramMachineCode, "shade", "program machine code",
     "where the fused function refuses the draw (fused_merge: a blend other than none, a copy or "
     "source-alpha over; fused_key: oDepth written, more input rows than it interpolates): the program's own "
     "machine code on inputs interpolated batch by batch, then the output merge",
     P::kFastInterpreter, P::kReferenceInterpreter, kJitTest, "ShaderJit.RandomProgramsMatchBothInterpreters"},
    {P::kFastInterpreter, "shade", "fast interpreter",
     "fast path; a pixel program the JIT does not compile (or whose code could not be made): the fast form "
     "interpreted over batches of 64 lanes, AVX2 kernels where the CPU has them",
     P::kFastInterpreter, P::kReferenceInterpreter, kExecutorTest, "ShaderExecutor.RandomProgramsFastMatchesReference"},
    {P::kReferenceInterpreter, "shade", "reference interpreter",
     "reference path, a pixel program: the decoded instructions a quad at a time in plain scalar code",
     P::kReferenceInterpreter, P::kReferenceInterpreter, kExecutorTest, "ShaderFlow.ComputesExpectedValue"},
    {P::kFixedTextureStage, "shade", "fixed texture stage",
     "fast path, no program; the fixed stages are one stage selecting its texture's colour and alpha "
     "(is_texture_only): the texels are the colour",
     P::kFixedTextureStage, P::kFixedStages, kGoldenTest, "GoldenTest.FastPathAndWorkersMatchTheReference"},
    {P::kFixedStages, "shade", "fixed stages",
     "no program, any other stages, or the reference path: the texture stages evaluated per lane",
     P::kFixedStages, P::kFixedStages, kGoldenTest, "GoldenTest.FastPathAndWorkersMatchTheReference"},
    {P::kPointWrap, "sample", "point wrap",
     "fast path; a 2-D read with point magnification, no mip filter, magnification and minification alike, "
     "no explicit level: eight lanes at a time where the CPU has AVX2",
     P::kFilteredEightLanes, P::kFilteredPerLane, kSamplerTest, "SamplerPathsTest.AgreeWithThePerLaneOracle"},
    {P::kCubePoint, "sample", "cube point", "as point wrap, for a cube texture", P::kCubePoint,
     P::kFilteredPerLane, kSamplerTest, "SamplerPathsTest.AgreeWithThePerLaneOracle"},
    {P::kFilteredEightLanes, "sample", "filtered, eight lanes",
     "fast path, AVX2, every other read (and a point read whose addressing is not wrap or whose size is not "
     "a power of two): the leading lanes the eight-lane form covers",
     P::kFilteredPerLane, P::kFilteredPerLane, kSamplerTest, "SamplerPathsTest.AgreeWithThePerLaneOracle"},
    {P::kFilteredPerLane, "sample", "filtered, per lane",
     "reference path, a CPU without AVX2, or the lanes the eight-lane form leaves: one lane at a time",
     P::kFilteredPerLane, P::kFilteredPerLane, kSamplerTest, "SamplerTest.LinearFilteringAndAddressModes"},
    {P::kFastVertices, "vertex", "fast interpreter", "fast path: the fast form over batches of 64 vertices",
     P::kFastVertices, P::kReferenceVertices, kExecutorTest, "ShaderExecutor.VertexAddressing"},
    {P::kReferenceVertices, "vertex", "reference interpreter", "reference path: a vertex at a time, plain scalar code",
     P::kReferenceVertices, P::kReferenceVertices, kExecutorTest, "ShaderExecutor.VertexAddressing"},
};

// Runs only in the static_assert below, so a misplaced row stops the build instead of giving wrong
// lookups. With the fused and program rows swapped, index 3 would hold the path numbered 4 and the
// result would be false.
constexpr bool rows_in_enum_order() {
  // The bound is the number of rows present, so a row missing from the middle shifts the later
  // ones and is caught here, while one missing from the end is not; the size check in the assert
  // covers that.
  for (size_t n = 0; n < std::size(kRows); ++n)
    if (size_t(kRows[n].path) != n) return false;
  return true;
}
// Enumerators count from 0, so the last one, kReferenceVertices at 14, calls for 15 rows. A path
// added after it has to take its place in this expression, or the count would not demand a row for
// the new path.
static_assert(rows_in_enum_order() && std::size(kRows) == size_t(P::kReferenceVertices) + 1,
              "one row a path, in the enum's order");

}  // namespace

// The span views an array with static storage, so it stays valid for the whole run and callers
// need not copy it.
std::span<const PixelPathRow> pixel_path_table() { return kRows; }

// Indexes without a range check, relying on the assert above: kBoxWalk is 2 and gets the third
// row. The argument must be a named enumerator, not an arbitrary integer cast to the type.
const PixelPathRow& pixel_path_row(PixelPath path) { return kRows[size_t(path)]; }

}  // namespace d3d9
