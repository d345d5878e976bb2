// The plain values that pass between the stages of a draw:
//   vertex fetch -> vertex shading -> clipping -> setup -> bin -> raster -> shade -> merge.
// Screen space follows the platform's convention: pixel centres at integer coordinates,
// y down. Positions snap to fixed point with kSubpixelBits fractional bits before
// coverage is decided, so the fill rule is exact integer arithmetic.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/d3d9/d3d9.h"
#include "platform/d3d9/shader/isa.h"
#include "platform/d3d9/pipeline/texture_storage.h"

namespace d3d9 {

struct ShaderProgram;

// Screen tiles are wide and short: each row of a tile is a long run of memory in the target
// and in a texture mapped along it, long enough for the hardware to prefetch, while a tile
// still holds few enough pixels for its colour and depth to stay in the core's cache.
// Both even, so 2x2 quads never straddle two tiles.
constexpr int kTileWidth = 256;
constexpr int kTileHeight = 16;
constexpr int kSubpixelBits = 8;
constexpr int kSubpixelScale = 1 << kSubpixelBits;
// Quads handed to a pixel stage at once: enough lanes that decoding an instruction costs
// little next to running it, few enough that the lane arrays stay in the first-level cache.
constexpr unsigned kBatchQuads = 64;
constexpr unsigned kShadeBatchLanes = kBatchQuads * 4;
// A varying file this wide covers ten ps_3_0 inputs plus vPos and vFace.
constexpr unsigned kMaxPixelInputSlots = 12;
// Guard band, in pixels beyond the viewport on each side: geometry inside it is
// rasterised and scissored instead of clipped. It keeps snapped coordinates below 2^23
// in magnitude, so edge functions fit comfortably in 64 bits.
constexpr float kGuardBandPixels = 8192.0f;

// ---- vertex shading -> clipping -------------------------------------------------------
// One varying of the vertex records: four floats at `offset` with the usage and index
// it was written under; `mask` says which components were written.
struct Varying {
  uint8_t usage = 0;
  uint8_t usage_index = 0;
  uint8_t mask = 15;
  uint16_t offset = 0;
};

// Vertex records of `stride` floats; the clip-space position is floats 0..3.
struct ShadedVertices {
  unsigned stride = 4;
  std::vector<float> data;
  std::vector<Varying> varyings;
  size_t count() const { return data.size() / stride; }
  const float* vertex(size_t i) const { return data.data() + i * stride; }
  // Index of the varying of (usage, index) covering component c, or -1.
  int find(uint8_t usage, uint8_t usage_index, unsigned component) const;
  std::string dump() const;
};

// ---- clipping -> setup ------------------------------------------------------------------
// Triangles as three vertex records each, every vertex inside 0 <= z <= w and the guard band.
struct ClippedTriangles {
  unsigned stride = 4;
  std::vector<float> data;
  size_t count() const { return data.size() / (3 * size_t(stride)); }
};

// ---- setup -> bin -> raster ---------------------------------------------------------------
// E(x, y) = at_origin + x * x_step + y * y_step at pixel centre (x, y); a pixel is covered
// when all three are >= 0. The top-left rule is folded into at_origin as a bias of -1 on
// edges that are neither top nor left.
struct EdgeFunction {
  int64_t at_origin = 0;
  int64_t x_step = 0;
  int64_t y_step = 0;
  int64_t at(int64_t x, int64_t y) const { return at_origin + x * x_step + y * y_step; }
};

// value(x, y) = at_origin + dx * (x - origin_x) + dy * (y - origin_y), per triangle.
struct Plane {
  float value = 0, dx = 0, dy = 0;
};

struct SetupTriangle {
  uint32_t draw = 0;
  uint32_t planes = 0;  // first of the triangle's planes in Frame::planes: depth, 1/w, interpolants
  EdgeFunction edges[3];
  int min_x = 0, min_y = 0, max_x = -1, max_y = -1;  // covered pixels lie inside, inclusive
  float origin_x = 0, origin_y = 0;
  float face = 1;  // +1 clockwise on screen (front), -1 counter-clockwise
  std::string dump() const;
};

// One scalar the pixel stage interpolates: a float of the vertex record; flat ones take the
// first vertex's value across the triangle.
struct Interpolant {
  uint16_t offset = 0;
  bool flat = false;
  bool operator==(const Interpolant&) const = default;
};

// What fills one row (slot * 4 + component) of the pixel stage's input lanes.
struct InputRow {
  enum class Source : uint8_t { kInterpolant, kPixelX, kPixelY, kFace, kConstant };
  Source source = Source::kConstant;
  uint16_t interpolant = 0;
  float constant = 0;
};

// A sampler binding as a draw saw it.
struct SamplerSetup {
  std::shared_ptr<const TextureStorage> texture;  // null: nothing bound
  bool cube = false;
  DWORD address[3] = {D3DTADDRESS_WRAP, D3DTADDRESS_WRAP, D3DTADDRESS_WRAP};
  uint32_t border = 0;
  DWORD mag = D3DTEXF_POINT, min = D3DTEXF_POINT, mip = D3DTEXF_NONE;
  float lod_bias = 0;
  unsigned max_mip_level = 0;
};

// Texture stage settings of the fixed-function pixel path. Input slots: 0 diffuse,
// 1 specular, 2 + s the coordinates of stage s.
struct StageSetup {
  DWORD colour_op = D3DTOP_DISABLE, colour_arg[3] = {};
  DWORD alpha_op = D3DTOP_DISABLE, alpha_arg[3] = {};
  DWORD result_arg = D3DTA_CURRENT;
  uint32_t constant = 0;
  bool textured = false;  // a texture is bound on this stage
};
struct FixedPixelSetup {
  unsigned stage_count = 0;  // stages run, before the first disabled or untextured one
  StageSetup stages[kTextureStageCount];
  uint32_t texture_factor = 0xFFFFFFFFu;
};
constexpr unsigned kFixedDiffuseSlot = 0;
constexpr unsigned kFixedSpecularSlot = 1;
constexpr unsigned kFixedCoordSlot = 2;

struct MergeSetup {
  bool alpha_test = false;
  DWORD alpha_func = D3DCMP_ALWAYS;
  uint32_t alpha_ref = 0;
  bool depth_test = false;
  bool depth_write = false;
  DWORD depth_func = D3DCMP_LESSEQUAL;
  bool blend = false;
  DWORD src = D3DBLEND_ONE, dst = D3DBLEND_ZERO, op = D3DBLENDOP_ADD;
  DWORD src_alpha = D3DBLEND_ONE, dst_alpha = D3DBLEND_ZERO, op_alpha = D3DBLENDOP_ADD;
  uint32_t blend_factor = 0xFFFFFFFFu;
  uint32_t write_mask = 0xFFFFFFFFu;  // ARGB bits COLORWRITEENABLE lets through
};

struct PixelConstants {
  float f[kPixelFloatConstants][4];
  int i[kIntConstants][4];
  BOOL b[kBoolConstants];
};

// Everything the pixel work of one draw needs, copied when the draw is recorded.
struct DrawRecord {
  MergeSetup merge;
  std::vector<Interpolant> interpolants;
  std::vector<InputRow> rows;  // input_slots * 4
  unsigned input_slots = 0;
  std::shared_ptr<const ShaderProgram> program;  // null: the fixed-function stages
  std::shared_ptr<const PixelConstants> constants;
  int colour_slot = -1;  // program output slot of oC0, or -1
  int depth_slot = -1;   // of oDepth
  FixedPixelSetup fixed;
  bool fixed_specular = false;  // SPECULARENABLE: add the specular colour after the stages
  // One stage that selects the texture's colour and alpha as they are: the pixel stage is
  // the texture read alone.
  bool fixed_texture_only = false;
  // Its pixels are point-sampled texels written as they are (texel_spans.h).
  bool texel_spans = false;
  SamplerSetup samplers[kSamplers];
};

struct ClearRecord {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // pixels [x0, x1) x [y0, y1)
  bool colour = false, depth = false;
  uint32_t colour_value = 0;
  uint16_t depth_value = 0;
};

struct TileCommand {
  enum class Kind : uint8_t { kClear, kPartial, kCovered };
  Kind kind = Kind::kPartial;
  uint32_t index = 0;  // into Frame::clears or Frame::triangles
};

// The recorded work of a frame, waiting for a flush.
struct Frame {
  std::vector<DrawRecord> draws;
  std::vector<SetupTriangle> triangles;
  std::vector<Plane> planes;
  std::vector<ClearRecord> clears;
  std::vector<std::vector<TileCommand>> tiles;
  int tiles_x = 0, tiles_y = 0;
  size_t commands = 0;

  void resize(int width, int height);
  bool empty() const { return commands == 0; }
  void reset();
  // The recorded sizes before a draw or clear: one that runs out of memory halfway through
  // its recording is taken back to them, and the work before it stays whole.
  struct Mark {
    size_t draws = 0, triangles = 0, planes = 0, clears = 0;
  };
  Mark mark() const { return {draws.size(), triangles.size(), planes.size(), clears.size()}; }
  void undo_to(const Mark& mark);
  std::string dump() const;
};

// The surfaces a flush draws into: 0xAARRGGBB colour and 16-bit depth (null when absent).
struct RenderTarget {
  uint32_t* colour = nullptr;
  int colour_stride = 0;
  uint16_t* depth = nullptr;
  int depth_stride = 0;
  int width = 0, height = 0;
  bool keeps_alpha = false;  // A8R8G8B8; X8R8G8B8 reads alpha as 1 and stores 0 in X
};

struct RasterOptions {
  // The slow path: every pixel's edge functions evaluated directly, no covered-tile or
  // specialised paths, the executor's reference interpreter. Fast-path results must match it.
  bool reference = false;
};

}  // namespace d3d9
