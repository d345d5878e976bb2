// The shader executor: validates a program of the device's instruction set
// (isa.h) once, turns it into a fast internal form, and runs it over many vertices
// or pixels at a time on SIMD lanes.
//
// Memory layout of every lane array, structure of arrays: element (slot, component, lane)
// is at data[(slot * 4 + component) * lanes + lane], with lanes = the call's vertex count,
// or 4 * quad_count for pixels. Inputs are indexed by ShaderInput::slot, outputs by
// ShaderOutput::slot; declarations packed into one register by write masks share a slot.
//
// Pixel lanes come in 2x2 quads: lane 4q+0 top-left, 4q+1 top-right, 4q+2 bottom-left,
// 4q+3 bottom-right. dsx = right minus left pixel of the lane's row, dsy = bottom minus top
// pixel of the lane's column; texld's level of detail uses the same differences. Helper
// lanes (uncovered pixels of a quad) run so their neighbours have derivatives; their
// outputs are written but meaningless.
//
// Registers a program reads before writing read 0; a relative address outside its file
// reads 0 and a relative write outside it is dropped. Calls are reentrant (the device's
// workers run programs concurrently; each thread keeps its own scratch), but a
// TextureSampling must not call back into the executor. The fast path works in batches
// of 64 lanes: calls of 16 quads or more waste nothing.
//
// Every path (reference, interpreter, machine code) gives the same bits for the same
// program and inputs, but for one freedom: where a result is NaN, its sign and payload are
// free. Which operand's NaN an operation passes on follows the operands' order in the
// machine instruction, and the C++ compiler may swap the operands of an addition or a
// multiplication, so holding the bits would take a compare and a blend after every
// operation on every path. Nothing pays for that: the instruction set promises nothing about
// NaN bits, and nothing the device does with a value (comparisons, clamps, conversions to
// integers or texels) tells one NaN from another. The paths agree on where a NaN is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/d3d9/shader/decode.h"
#include "platform/d3d9/shader/isa.h"

namespace d3d9 {

struct ShaderInput {
  // kVarying: v# declared with a usage. kPosition: vPos (x, y = the pixel centre in
  // render-target pixels, as the device's rasteriser places it). kFace: vFace (x > 0 for a
  // front face, < 0 for a back face).
  enum class Source : uint8_t { kVarying, kPosition, kFace };
  Source source = Source::kVarying;
  Usage usage = D3DDECLUSAGE_POSITION;
  uint8_t usage_index = 0;
  uint8_t reg = 0;   // v# (kVarying only)
  uint8_t mask = kWriteAll;
  uint8_t slot = 0;  // index into the input lane arrays
};

// Vertex programs: o# with the usage it was declared with. Pixel programs: oC# as usage
// COLOR, index #; oDepth as usage DEPTH (its value in component x).
struct ShaderOutput {
  Usage usage = D3DDECLUSAGE_POSITION;
  uint8_t usage_index = 0;
  uint8_t reg = 0;
  uint8_t mask = kWriteAll;
  uint8_t slot = 0;  // index into the output lane arrays
};

struct ShaderSampler {
  uint8_t index = 0;  // s#; for vertex programs D3DVERTEXTEXTURESAMPLER0 + index
  SamplerType type = SamplerType::kUnknown;
};

// def/defi/defb: these replace the device's constant of the same register while the
// program runs.
struct ShaderFloatDef {
  unsigned reg;
  float value[4];
};
struct ShaderIntDef {
  unsigned reg;
  int value[4];
};
struct ShaderBoolDef {
  unsigned reg;
  bool value;
};

struct FastProgram;  // the executor's internal form (fast.cpp)

struct ShaderProgram {
  ShaderKind kind = ShaderKind::kVertex;
  DWORD version = 0;
  std::vector<DWORD> tokens;  // the stream as given, through the end token (GetFunction)
  std::vector<ShaderInput> inputs;
  unsigned input_slots = 0;
  std::vector<ShaderOutput> outputs;
  unsigned output_slots = 0;
  std::vector<ShaderSampler> samplers;
  // One entry a register, holding its last definition.
  std::vector<ShaderFloatDef> float_defs;
  std::vector<ShaderIntDef> int_defs;
  std::vector<ShaderBoolDef> bool_defs;
  bool writes_depth = false;
  bool uses_texkill = false;
  DecodedProgram decoded;
  std::shared_ptr<const FastProgram> fast;
};

// Makes the calling thread's executor storage now. The C library ends the process when it
// cannot note such storage's clean-up, so a thread that draws makes it while memory is there
// rather than at its first draw, which may come when memory has run out.
void prepare_executor_thread();

// Validates the stream and builds the program, or returns null and sets *error (when
// error is non-null) to a short reason naming the offending token. Never reads past
// tokens[max_tokens - 1].
std::shared_ptr<const ShaderProgram> shader_compile(const DWORD* tokens, size_t max_tokens,
                                                    ShaderKind kind, std::string* error);

// The device's constant banks. A null bank reads as zeros. Sizes: f has
// kVertexFloatConstants (vertex) or kPixelFloatConstants (pixel) registers, i has
// kIntConstants, b has kBoolConstants.
struct ShaderConstants {
  const float (*f)[4] = nullptr;
  const int (*i)[4] = nullptr;
  const BOOL* b = nullptr;
};

// One texture read for a batch of lanes. Coordinates are already divided by w for
// texldp. For kDerivatives the device computes the level of detail from ddx/ddy (the
// screen-space differences of the coordinates, per lane) and adds lod[lane] if lod is
// non-null (texldb); for kExplicit lod[lane] is the level (texldl). A lane whose live
// byte is zero may be skipped; its result is ignored.
struct SampleRequest {
  enum class Lod : uint8_t { kDerivatives, kExplicit };
  SamplerType type = SamplerType::k2D;
  Lod lod_source = Lod::kDerivatives;
  size_t lanes = 0;
  const float* coord[3] = {};  // u, v, w (w for cube and volume)
  const float* ddx[3] = {};
  const float* ddy[3] = {};
  const float* lod = nullptr;
  const uint8_t* live = nullptr;
};

// Implemented by the device. rgba_out[component * request.lanes + lane] receives the
// filtered colour, components r, g, b, a.
class TextureSampling {
 public:
  virtual void sample(unsigned sampler, const SampleRequest& request, float* rgba_out) const = 0;
  // False when the sampler's state never reads a request's ddx and ddy (point sampling
  // without mips): the executor then leaves them null instead of computing them.
  virtual bool uses_derivatives(unsigned sampler) const {
    (void)sampler;
    return true;
  }

 protected:
  ~TextureSampling() = default;
};

// kFast runs a pixel program as machine code where the CPU and the program allow, else
// on the fast interpreter; kInterpreter always takes the fast interpreter. kReference
// interprets the decoded instructions a quad (or a vertex) at a time with plain scalar
// code: the slow path the others are checked against.
enum class ExecutionPath : uint8_t { kFast, kReference, kInterpreter };

// Runs a vertex program over count vertices. inputs: program.input_slots slots, outputs:
// program.output_slots slots, both laid out as above with lanes = count. Outputs no
// instruction wrote are 0. sampling may be null (reads give 0, 0, 0, 1).
void run_vertex_batch(const ShaderProgram& program, const ShaderConstants& constants,
                      const TextureSampling* sampling, const float* inputs, float* outputs,
                      size_t count, ExecutionPath path = ExecutionPath::kFast);

// Runs a pixel program over quad_count quads. live_mask[q] bit n (n = 0..3, lane order
// above) is set for a covered pixel; the others are helpers. killed_mask[q] receives the
// bits of lanes a texkill discarded (only live lanes are reported).
void run_pixel_quads(const ShaderProgram& program, const ShaderConstants& constants,
                     const TextureSampling* sampling, const float* inputs, size_t quad_count,
                     const uint8_t* live_mask, float* outputs, uint8_t* killed_mask,
                     ExecutionPath path = ExecutionPath::kFast);

// A pixel stage's inputs as the rasteriser describes them: the executor interpolates each
// batch's rows straight into its registers instead of reading lane arrays. Row
// slot * 4 + component of lane i is
//   kPlane     (value + dx * x[i] + dy * y[i]) * w[i]   (perspective-correct)
//   kScreenX   x[i] + value,  kScreenY  y[i] + value    (value: the planes' origin)
//   kConstant  value                                   (flat inputs, vFace, fixed values)
// Rows past row_count read 0. x, y and w hold one value per lane.
struct PixelInputPlanes {
  enum class Kind : uint8_t { kPlane, kScreenX, kScreenY, kConstant };
  struct Row {
    Kind kind = Kind::kConstant;
    float value = 0, dx = 0, dy = 0;
  };
  const Row* rows = nullptr;
  size_t row_count = 0;
  const float* x = nullptr;
  const float* y = nullptr;
  const float* w = nullptr;
};

// run_pixel_quads on the fast path (machine code where it can), the inputs given as planes.
void run_pixel_quads_from_planes(const ShaderProgram& program, const ShaderConstants& constants,
                                 const TextureSampling* sampling, const PixelInputPlanes& inputs,
                                 size_t quad_count, const uint8_t* live_mask, float* outputs,
                                 uint8_t* killed_mask);

// A draw's output merge as the fused path performs it, per pixel: alpha test, depth test and
// write, blend, write mask, store into 0xAARRGGBB colour and 16-bit depth. Colours clamp to
// [0, 1] (NaN to 0) and round as v * 255 + 0.5 truncated, depths as z * 65535 + 0.5.
struct FusedPixelMerge {
  int colour_slot = -1;  // output slot of oC0; without one the colour is 0
  bool alpha_test = false;
  DWORD alpha_func = D3DCMP_ALWAYS;
  uint32_t alpha_ref = 0;
  bool depth_test = false;  // only with a depth surface
  bool depth_write = false;
  DWORD depth_func = D3DCMP_LESSEQUAL;
  // SRCALPHA and INVSRCALPHA added, for colour and alpha; otherwise the source is stored.
  bool blend_over = false;
  uint32_t write_mask = 0xFFFFFFFFu;  // ARGB bits stored
  bool keeps_alpha = false;           // the destination's alpha is read (else it reads 1)
  uint32_t* colour = nullptr;
  size_t colour_stride = 0;  // in pixels
  uint16_t* depth = nullptr;
  size_t depth_stride = 0;
};

// The triangle's planes for a fused call's lanes: positions are taken relative to the
// origin, then depth (before quantisation) and 1/w come from their planes, as the pixel
// stage computes them.
struct FusedLanePlanes {
  float origin_x = 0, origin_y = 0;
  float depth[3] = {};  // value, dx, dy
  float inv_w[3] = {};  // of 1/w
};

// Interpolation, program and output merge in one machine-code function per program and
// state (made on first use, kept with the program), for quad_count quads whose top-left
// pixels are quad_xy[2q], quad_xy[2q + 1]; inputs gives the rows (its lane arrays unused).
// False, with nothing drawn, where the CPU, the program (flow control, oDepth) or the
// state is not covered: the caller runs the stages instead.
bool run_fused_pixel_quads(const ShaderProgram& program, const ShaderConstants& constants,
                           const TextureSampling* sampling, const PixelInputPlanes& inputs,
                           const FusedLanePlanes& lanes, const FusedPixelMerge& merge, const int* quad_xy,
                           const uint8_t* live_mask, size_t quad_count);

}  // namespace d3d9
