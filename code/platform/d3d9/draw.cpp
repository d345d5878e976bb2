// A draw, on the program's thread: vertex fetch, vertex shading, primitive assembly,
// clipping, then setup and binning into the frame with a snapshot of the pixel state.
// Rasterisation waits for the flush.
#include <algorithm>
#include <cstring>
#include <new>
#include <unordered_map>

#include "platform/d3d9/caps.h"
#include "platform/d3d9/pipeline/clip.h"
#include "platform/d3d9/device.h"
#include "platform/d3d9/pipeline/fixed_pixel.h"
#include "platform/d3d9/pipeline/texel_spans.h"
#include "platform/d3d9/pipeline/setup.h"
#include "platform/d3d9/shader/executor.h"
#include "platform/d3d9/pipeline/vertex_stage.h"

namespace d3d9 {
namespace {

// A frame holding more than this is flushed before the next draw is recorded, so one
// frame's memory stays bounded whatever the program draws.
constexpr size_t kMaxRecordedTriangles = 1u << 20;
// Triangles, planes and draws are limited separately, because many tiny draws or many interpolants
// can fill one list while the others stay short.
constexpr size_t kMaxRecordedPlanes = 1u << 23;
constexpr size_t kMaxRecordedDraws = 1u << 16;

// Vertices a primitive count needs, or 0 for a type this device does not draw.
uint64_t vertices_for(D3DPRIMITIVETYPE type, UINT primitives) {
  // The result is 64-bit so that multiplying a large count by three cannot wrap. Ten list
  // triangles need 30 vertices; ten strip or fan triangles need 12.
  switch (type) {
    case D3DPT_TRIANGLELIST: return uint64_t(primitives) * 3;
    case D3DPT_TRIANGLESTRIP:
    case D3DPT_TRIANGLEFAN: return uint64_t(primitives) + 2;
    default: return 0;
  }
}

// Three indices per triangle, vertex 0 of each the one flat shading reads (list 3i,
// strip i, fan i + 1), in an order that keeps the strip's and fan's winding.
void assemble(D3DPRIMITIVETYPE type, UINT primitives, std::vector<uint32_t>* indices) {
  indices->resize(size_t(primitives) * 3);
  uint32_t* out = indices->data();
  for (uint32_t i = 0; i < primitives; ++i, out += 3) {
    if (type == D3DPT_TRIANGLELIST) {
      out[0] = 3 * i, out[1] = 3 * i + 1, out[2] = 3 * i + 2;
    } else if (type == D3DPT_TRIANGLESTRIP) {
      // Odd strip triangles wind the other way, so their last two indices are swapped: triangle 0
      // is 0, 1, 2 and triangle 1 is 1, 3, 2. Swapping the last two rather than the first two
      // keeps vertex i in front for flat shading.
      if (i % 2 == 0) {
        out[0] = i, out[1] = i + 1, out[2] = i + 2;
      } else {
        out[0] = i, out[1] = i + 2, out[2] = i + 1;
      }
    } else {
      // The hub, vertex 0, goes last: triangle 0 is 1, 2, 0, a rotation of 0, 1, 2 with the same
      // winding.
      out[0] = i + 1, out[1] = i + 2, out[2] = 0;
    }
  }
}

// Some states carry a float's bits in a DWORD, so they are copied, not converted: 0x3F800000 gives
// 1.0.
float float_of(DWORD bits) {
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

// Turns the red, green, blue and alpha enable bits into a mask over a 0xAARRGGBB pixel. An enable
// of 7 gives 0x00FFFFFF, which leaves alpha unwritten.
uint32_t channel_mask(DWORD enable) {
  return ((enable & 1) ? 0x00FF0000u : 0) | ((enable & 2) ? 0x0000FF00u : 0) | ((enable & 4) ? 0x000000FFu : 0) |
         ((enable & 8) ? 0xFF000000u : 0);
}

}  // namespace

// Interpolants of a draw, each float of the vertex record at most once; a float with the
// same value at every vertex becomes a constant row instead. Under flat shading the
// colours take the first vertex's value; the clipper is told which floats those are.
class InterpolantPlan {
 public:
  // The plan keeps a reference and raw pointers, so the vertices, the record and the offset list
  // must outlive it.
  InterpolantPlan(const ShadedVertices& vertices, DrawRecord* record, bool flat, std::vector<uint16_t>* flat_offsets)
      : vertices_(vertices), record_(record), flat_(flat), flat_offsets_(flat_offsets) {}

  // Component `c` of the vertex output (usage, index), or `missing` where the vertices
  // have none.
  InputRow varying(uint8_t usage, uint8_t index, unsigned c, float missing) {
    int v = vertices_.find(usage, index, c);
    // A component the vertices lack costs no interpolant: it becomes a constant row holding the
    // caller's default.
    if (v < 0) return constant(missing);
    bool flat_here = flat_ && usage == D3DDECLUSAGE_COLOR;
    uint16_t offset = uint16_t(vertices_.varyings[v].offset + c);
    // Noted before row() looks at the values, so a flat colour is listed even if it turns out
    // constant, and more than once if it is asked for again.
    if (flat_here) flat_offsets_->push_back(offset);
    return row(offset, flat_here);
  }
  static InputRow constant(float value) {
    InputRow r;
    r.source = InputRow::Source::kConstant;
    r.constant = value;
    return r;
  }

 private:
  // Picks the cheapest source for one float of the vertex record. It reads vertex 0
  // unconditionally, so the draw must have at least one vertex; draw() refuses a count of zero.
  InputRow row(uint16_t offset, bool flat) {
    InputRow r;
    const size_t n = vertices_.count();
    const float first = vertices_.vertex(0)[offset];
    bool constant = true;
    // Stops at the first difference. A NaN never equals itself, so with more than one vertex a NaN
    // float stays an interpolant.
    for (size_t v = 1; v < n && constant; ++v) constant = vertices_.vertex(v)[offset] == first;
    if (constant) {
      r.source = InputRow::Source::kConstant;
      r.constant = first;
      return r;
    }
    Interpolant key{offset, flat};
    // The key packs the offset and the flat flag into one number: offset 5 is 10 when smooth and
    // 11 when flat, so the two kinds never share an interpolant.
    auto found = index_.find(offset * 2u + (flat ? 1u : 0u));
    r.source = InputRow::Source::kInterpolant;
    if (found != index_.end()) {
      r.interpolant = found->second;
    } else {
      // The index is the position the new entry is about to take, so it must be read before the
      // push.
      r.interpolant = uint16_t(record_->interpolants.size());
      record_->interpolants.push_back(key);
      index_.emplace(offset * 2u + (flat ? 1u : 0u), r.interpolant);
    }
    return r;
  }

  const ShadedVertices& vertices_;
  DrawRecord* record_;
  const bool flat_;
  std::vector<uint16_t>* flat_offsets_;
  std::unordered_map<unsigned, uint16_t> index_;
};

SamplerSetup Device::sampler_setup(unsigned slot) const {
  SamplerSetup s;
  const DWORD* st = state_.sampler[slot];
  // An empty slot makes the cast yield null and leaves the setup's texture and cube fields at
  // their defaults.
  if (auto* texture = dynamic_cast<TextureResource*>(textures_[slot].get())) {
    s.texture = texture->storage();
    s.cube = texture->is_cube();
  }
  s.address[0] = st[D3DSAMP_ADDRESSU], s.address[1] = st[D3DSAMP_ADDRESSV], s.address[2] = st[D3DSAMP_ADDRESSW];
  s.border = st[D3DSAMP_BORDERCOLOR];
  s.mag = st[D3DSAMP_MAGFILTER], s.min = st[D3DSAMP_MINFILTER], s.mip = st[D3DSAMP_MIPFILTER];
  // Anisotropic and the other filters fall back to linear, the best this device has.
  auto simplify = [](DWORD f) { return f == D3DTEXF_NONE || f == D3DTEXF_POINT ? f : DWORD(D3DTEXF_LINEAR); };
  // Magnification and minification must always sample something, so NONE becomes POINT for them.
  // The mip filter keeps NONE, which in Direct3D 9 means that mipmapping is off.
  s.mag = simplify(s.mag) == D3DTEXF_NONE ? D3DTEXF_POINT : simplify(s.mag);
  s.min = simplify(s.min) == D3DTEXF_NONE ? D3DTEXF_POINT : simplify(s.min);
  s.mip = simplify(s.mip);
  s.lod_bias = float_of(st[D3DSAMP_MIPMAPLODBIAS]);
  // Only a NaN differs from itself; it is replaced by 0 so that it cannot spread into the level
  // calculation.
  if (!(s.lod_bias == s.lod_bias)) s.lod_bias = 0;
  s.max_mip_level = st[D3DSAMP_MAXMIPLEVEL];
  return s;
}

MergeSetup Device::merge_setup() const {
  const DWORD* rs = state_.render;
  MergeSetup m;
  m.alpha_test = rs[D3DRS_ALPHATESTENABLE] != 0;
  m.alpha_func = rs[D3DRS_ALPHAFUNC];
  // Only the low eight bits count: 0x180 is taken as 0x80.
  m.alpha_ref = rs[D3DRS_ALPHAREF] & 0xFF;
  // Without a depth surface the test is off whatever the state says, and the next line makes
  // writes depend on the test, so later stages need not check for a missing surface.
  m.depth_test = rs[D3DRS_ZENABLE] != D3DZB_FALSE && target_.depth;
  m.depth_write = m.depth_test && rs[D3DRS_ZWRITEENABLE];
  m.depth_func = rs[D3DRS_ZFUNC];
  m.blend = rs[D3DRS_ALPHABLENDENABLE] != 0;
  m.src = rs[D3DRS_SRCBLEND], m.dst = rs[D3DRS_DESTBLEND], m.op = rs[D3DRS_BLENDOP];
  if (rs[D3DRS_SEPARATEALPHABLENDENABLE]) {
    m.src_alpha = rs[D3DRS_SRCBLENDALPHA], m.dst_alpha = rs[D3DRS_DESTBLENDALPHA], m.op_alpha = rs[D3DRS_BLENDOPALPHA];
  } else {
    // Without separate alpha blending, alpha follows the colour factors and operation, so the
    // merge can read the alpha fields in either case.
    m.src_alpha = m.src, m.dst_alpha = m.dst, m.op_alpha = m.op;
  }
  m.blend_factor = rs[D3DRS_BLENDFACTOR];
  m.write_mask = channel_mask(rs[D3DRS_COLORWRITEENABLE]);
  return m;
}

void Device::record_pixel_work(const ShadedVertices& vertices, DrawRecord* record,
                               std::vector<uint16_t>* flat_offsets) {
  // The merge state has to be in place first, because record_program_pixels may clear its write
  // mask afterwards.
  record->merge = merge_setup();
  InterpolantPlan plan(vertices, record, state_.render[D3DRS_SHADEMODE] == D3DSHADE_FLAT, flat_offsets);
  if (auto* object = dynamic_cast<PixelProgramObject*>(pixel_shader_.get()))
    record_program_pixels(object->program(), &plan, record);
  else
    record_fixed_pixels(&plan, record);
}

void Device::record_program_pixels(const std::shared_ptr<const ShaderProgram>& shared, InterpolantPlan* plan,
                                   DrawRecord* record) {
  const ShaderProgram& program = *shared;
  // The record shares ownership of the program, so releasing the shader before the flush does not
  // pull it away from the workers.
  record->program = shared;
  record->input_slots = program.input_slots;
  // Rows are laid out four to a slot, so component 1 of slot 2 is row 9. All start as constant 0,
  // which gives components the program does not declare a defined value.
  record->rows.assign(size_t(program.input_slots) * 4, InterpolantPlan::constant(0));
  for (const ShaderInput& in : program.inputs) {
    for (unsigned c = 0; c < 4; ++c) {
      if (!((in.mask >> c) & 1)) continue;
      InputRow& row = record->rows[size_t(in.slot) * 4 + c];
      switch (in.source) {
        case ShaderInput::Source::kVarying: row = plan->varying(in.usage, in.usage_index, c, 0.0f); break;
        case ShaderInput::Source::kPosition:
          // The pixel position input takes x and y from the pixel being shaded; z and w read as
          // the constant 0.
          row.source = c == 0 ? InputRow::Source::kPixelX : c == 1 ? InputRow::Source::kPixelY
                                                                   : InputRow::Source::kConstant;
          row.constant = 0;
          break;
        case ShaderInput::Source::kFace: row.source = InputRow::Source::kFace; break;
      }
    }
  }
  for (const ShaderOutput& out : program.outputs) {
    if (out.usage == D3DDECLUSAGE_COLOR && out.usage_index == 0) record->colour_slot = out.slot;
    if (out.usage == D3DDECLUSAGE_DEPTH) record->depth_slot = out.slot;
  }
  // An unwritten oC0 leaves the target as it was.
  if (record->colour_slot < 0) record->merge.write_mask = 0;
  // The constants are copied because the program may change them for its next draw long before
  // this one is rasterised.
  auto constants = std::make_shared<PixelConstants>();
  std::memcpy(constants->f, state_.ps_float, sizeof constants->f);
  std::memcpy(constants->i, state_.ps_int, sizeof constants->i);
  std::memcpy(constants->b, state_.ps_bool, sizeof constants->b);
  record->constants = std::move(constants);
  // Only the samplers the program declares are captured; setups for the other slots would be
  // wasted work on each draw.
  for (const ShaderSampler& s : program.samplers)
    if (s.index < kSamplers) record->samplers[s.index] = sampler_setup(s.index);
}

void Device::record_fixed_pixels(InterpolantPlan* plan, DrawRecord* record) {
  const DWORD* rs = state_.render;
  FixedPixelSetup& fixed = record->fixed;
  fixed.texture_factor = rs[D3DRS_TEXTUREFACTOR];
  for (unsigned s = 0; s < kTextureStageCount; ++s) {
    const DWORD* ts = state_.stage[s];
    // The first disabled stage ends the cascade, so the recorded stages have no gaps and stage s
    // of the record is also stage s of the device state. The sampler and coordinate indexing below
    // relies on that.
    if (ts[D3DTSS_COLOROP] == D3DTOP_DISABLE) break;
    const bool textured = textures_[s].get() != nullptr;
    // A stage whose first colour argument is a missing texture ends the cascade: it and
    // every later stage are skipped, leaving CURRENT as it entered.
    if ((ts[D3DTSS_COLORARG1] & D3DTA_SELECTMASK) == D3DTA_TEXTURE && !textured) break;
    StageSetup& stage = fixed.stages[fixed.stage_count++];
    stage.colour_op = ts[D3DTSS_COLOROP];
    stage.colour_arg[0] = ts[D3DTSS_COLORARG0], stage.colour_arg[1] = ts[D3DTSS_COLORARG1];
    stage.colour_arg[2] = ts[D3DTSS_COLORARG2];
    stage.alpha_op = ts[D3DTSS_ALPHAOP];
    stage.alpha_arg[0] = ts[D3DTSS_ALPHAARG0], stage.alpha_arg[1] = ts[D3DTSS_ALPHAARG1];
    stage.alpha_arg[2] = ts[D3DTSS_ALPHAARG2];
    // With no texture bound, an alpha argument that names it reads the diffuse colour instead.
    // Only the selector changes and modifiers stay: texture with complement, 0x12, becomes diffuse
    // with complement, 0x10.
    if (!textured)
      for (DWORD& arg : stage.alpha_arg)
        if ((arg & D3DTA_SELECTMASK) == D3DTA_TEXTURE) arg = (arg & ~D3DTA_SELECTMASK) | D3DTA_DIFFUSE;
    stage.result_arg = ts[D3DTSS_RESULTARG];
    stage.constant = ts[D3DTSS_CONSTANT];
    stage.textured = textured;
    if (textured) record->samplers[s] = sampler_setup(s);
  }
  record->fixed_specular = rs[D3DRS_SPECULARENABLE] != 0;
  // Looks at the whole cascade, so it must come after the loop has filled in every stage.
  record->fixed_texture_only = is_texture_only(fixed, record->fixed_specular);
  // Coordinate slots follow the fixed colour slots, one per stage even where a stage has no
  // texture, so a stage's slot is found by plain addition.
  record->input_slots = kFixedCoordSlot + fixed.stage_count;
  record->rows.assign(size_t(record->input_slots) * 4, InterpolantPlan::constant(0));
  for (unsigned c = 0; c < 4; ++c) {
    // Vertices without a colour are treated as white: the missing value is 1 for every component.
    record->rows[kFixedDiffuseSlot * 4 + c] = plan->varying(D3DDECLUSAGE_COLOR, 0, c, 1.0f);
    record->rows[kFixedSpecularSlot * 4 + c] = plan->varying(D3DDECLUSAGE_COLOR, 1, c, 1.0f);
  }
  for (unsigned s = 0; s < fixed.stage_count; ++s) {
    if (!fixed.stages[s].textured) continue;
    // The high bits of TEXCOORDINDEX ask for generated coordinates, which this device
    // does not make; the low bits name the set.
    uint8_t set = uint8_t(state_.stage[s][D3DTSS_TEXCOORDINDEX] & 7);
    // A cube map is looked up by a three-part direction, a flat texture by two coordinates; the
    // unused rows keep the constant 0.
    unsigned components = record->samplers[s].cube ? 3 : 2;
    for (unsigned c = 0; c < components; ++c)
      record->rows[(kFixedCoordSlot + s) * 4 + c] = plan->varying(D3DDECLUSAGE_TEXCOORD, set, c, 0.0f);
  }
  // Decided last because the test reads the finished record.
  record->texel_spans = texel_spans_apply(*record, target_);
}

namespace {

// Past this a buffer is more likely a large store drawn from in pieces than one mesh, and
// shading all of it for one draw could cost more than the draws save.
constexpr size_t kMaxWholeBufferVertices = 1024;

}  // namespace

// Programs and layouts compare by pointer. That is sound because the key holds shared ownership,
// so a cached address cannot be freed and reused for a different object while the entry lives.
bool Device::ShadedBufferKey::operator==(const ShadedBufferKey& other) const {
  return program == other.program && layout == other.layout && reference == other.reference &&
         std::equal(std::begin(stamps), std::end(stamps), other.stamps) &&
         std::equal(std::begin(offsets), std::end(offsets), other.offsets) &&
         std::equal(std::begin(strides), std::end(strides), other.strides) &&
         !std::memcmp(vs_float, other.vs_float, sizeof vs_float) && !std::memcmp(vs_int, other.vs_int, sizeof vs_int) &&
         !std::memcmp(vs_bool, other.vs_bool, sizeof vs_bool);
}

bool Device::shade_from_whole_buffer(const std::shared_ptr<const ShaderProgram>& program,
                                     const std::shared_ptr<const VertexLayout>& layout, const StreamInput* streams,
                                     size_t first_vertex, size_t count, ShadedVertices* out) {
  // Vertex texture reads would make the records depend on textures too.
  if (!program || !program->samplers.empty()) return false;
  // Streams the layout does not read keep zero stamps, offsets and strides, so rebinding one of
  // them does not discard the cached records.
  ShadedBufferKey key;
  key.program = program;
  key.layout = layout;
  key.reference = options_.reference;
  for (const VertexElement& element : layout->elements) {
    const StreamInput& stream = streams[element.stream];
    // A zero stamp gives no way to tell whether the contents changed, so such a stream cannot be
    // cached.
    if (stream.contents_stamp == 0) return false;
    key.stamps[element.stream] = stream.contents_stamp;
    key.offsets[element.stream] = stream.offset;
    key.strides[element.stream] = stream.stride;
  }
  const size_t whole = vertices_in_streams(*layout, streams);
  // The requested range must lie within the shaded vertices: with 24 in the buffer, first 20 and
  // count 6 reach 26 and are refused. The caller then shades just that range.
  if (whole == 0 || whole > kMaxWholeBufferVertices || first_vertex + count > whole) return false;
  std::memcpy(key.vs_float, state_.vs_float, sizeof key.vs_float);
  std::memcpy(key.vs_int, state_.vs_int, sizeof key.vs_int);
  std::memcpy(key.vs_bool, state_.vs_bool, sizeof key.vs_bool);
  ShadedBuffer* cached = shaded_buffer_.get();
  if (!cached || !(cached->key == key)) {
    if (!cached) shaded_buffer_ = std::make_unique<ShadedBuffer>(), cached = shaded_buffer_.get();
    FetchedVertices fetched;
    // Empty setups suffice, since programs that declare samplers were turned away at the top.
    SamplerSetup no_samplers[kVertexSamplers];
    if (!fetch_vertices(*layout, streams, 0, whole, &fetched) ||
        !shade_program_vertices(*program, state_, no_samplers, *layout, fetched, options_.reference,
                                &cached->vertices)) {
      // The old records may already be overwritten while the old key still stands, so the entry is
      // dropped rather than left to match a later draw.
      shaded_buffer_.reset();
      return false;
    }
    // The key is stored only after shading succeeds, so it never describes records that were not
    // produced.
    cached->key = std::move(key);
  }
  const ShadedVertices& all = cached->vertices;
  out->stride = all.stride;
  out->varyings = all.varyings;
  // Copies just the draw's vertices, renumbered from zero to suit the indices assemble() makes.
  // With a stride of 12, first vertex 4 and count 4, that is elements 48 up to but not including
  // 96.
  out->data.assign(all.data.begin() + ptrdiff_t(first_vertex * all.stride),
                   all.data.begin() + ptrdiff_t((first_vertex + count) * all.stride));
  return true;
}

HRESULT Device::draw(D3DPRIMITIVETYPE type, UINT primitives, const StreamInput* streams, size_t first_vertex) {
  if (!in_scene_ || primitives == 0 || primitives > kMaxPrimitiveCount) return D3DERR_INVALIDCALL;
  uint64_t vertex_count = vertices_for(type, primitives);
  if (vertex_count == 0) return D3DERR_INVALIDCALL;
  std::shared_ptr<const VertexLayout> layout_ref;
  // A bound vertex declaration takes precedence; the layout derived from the FVF serves only when
  // there is none.
  if (auto* decl = dynamic_cast<VertexDeclaration*>(declaration_.get())) {
    layout_ref = decl->layout();
  } else {
    layout_ref = fvf_layout_;
  }
  const VertexLayout* layout = layout_ref.get();
  if (!layout) return D3DERR_INVALIDCALL;

  FetchedVertices fetched;
  // Runs even if cached records are used later, so an unreadable range is refused the same way on
  // both routes.
  if (!fetch_vertices(*layout, streams, first_vertex, size_t(vertex_count), &fetched)) return D3DERR_INVALIDCALL;

  const D3DVIEWPORT9& vp = state_.viewport;
  ScreenMapping mapping;
  mapping.x = float(vp.X), mapping.y = float(vp.Y);
  // Clip-space x and y run from -1 to 1, two units across the viewport, so half the size is the
  // scale: 640 pixels wide gives 320 per unit.
  mapping.half_width = float(vp.Width) * 0.5f, mapping.half_height = float(vp.Height) * 0.5f;
  mapping.min_z = vp.MinZ, mapping.z_range = vp.MaxZ - vp.MinZ;
  mapping.clip_x0 = int(vp.X), mapping.clip_y0 = int(vp.Y);
  mapping.clip_x1 = int(vp.X + vp.Width), mapping.clip_y1 = int(vp.Y + vp.Height);

  // Pre-transformed depth is final: it is neither remapped to [MinZ, MaxZ] nor clipped
  // by them.
  if (layout->find(D3DDECLUSAGE_POSITIONT, 0) >= 0) mapping.min_z = 0, mapping.z_range = 1;

  ShadedVertices vertices;
  auto* vertex_program = dynamic_cast<VertexProgramObject*>(vertex_shader_.get());
  // Vertices that arrive already transformed bypass the vertex program even when one is bound, and
  // go through the fixed-function path.
  if (vertex_program && layout->find(D3DDECLUSAGE_POSITIONT, 0) < 0) {
    if (!shade_from_whole_buffer(vertex_program->program(), layout_ref, streams, first_vertex, size_t(vertex_count),
                                 &vertices)) {
      SamplerSetup vertex_samplers[kVertexSamplers];
      // Vertex samplers start one slot past the end of the pixel samplers; the slot between is
      // skipped.
      for (unsigned s = 0; s < kVertexSamplers; ++s) vertex_samplers[s] = sampler_setup(kPixelSamplerCount + 1 + s);
      if (!shade_program_vertices(*vertex_program->program(), state_, vertex_samplers, *layout, fetched,
                                  options_.reference, &vertices))
        return D3DERR_INVALIDCALL;
    }
  } else {
    vertices = shade_fixed_vertices(state_, *layout, fetched, mapping);
  }

  // Tested before this draw adds anything, so a frame can pass a limit by at most one draw's
  // worth. The flush has to come before the mark is taken, or an undo would refer to a frame that
  // has already been drawn.
  if (frame_.triangles.size() >= kMaxRecordedTriangles || frame_.planes.size() >= kMaxRecordedPlanes ||
      frame_.draws.size() >= kMaxRecordedDraws)
    finish_pending_work();
  const Frame::Mark before = frame_.mark();
  try {
    frame_.draws.emplace_back();
    // The reference stays good because nothing else is appended to the list of draws until the
    // triangles are set up.
    DrawRecord& record = frame_.draws.back();
    ClipVolume volume;
    // Must precede clipping: it fills in the flat offsets the clipper reads and the interpolants
    // that setup reads.
    record_pixel_work(vertices, &record, &volume.flat_offsets);
    // The guard band is given in pixels but the clipper works in clip units, where one pixel is 2
    // / Width. In a 640-wide viewport each guard pixel adds 1/320 to the limit of 1.
    volume.guard_x = 1.0f + 2.0f * kGuardBandPixels / float(vp.Width);
    volume.guard_y = 1.0f + 2.0f * kGuardBandPixels / float(vp.Height);

    std::vector<uint32_t> indices;
    assemble(type, primitives, &indices);
    ClippedTriangles clipped;
    clip_triangles(vertices, indices.data(), primitives, volume, &clipped);
    // Triangles refer to their draw by its index in the frame, which is that of the record just
    // appended.
    size_t kept = setup_triangles(clipped, mapping, state_.render[D3DRS_CULLMODE], uint32_t(frame_.draws.size() - 1),
                                  record.interpolants, &frame_);
    // When no triangle is kept, nothing refers to the record, so it is removed and does not count
    // towards the frame's limit.
    if (kept == 0) frame_.draws.pop_back();
  } catch (const std::bad_alloc&) {
    // Takes the frame back to the mark so that no half-recorded draw reaches the workers, then
    // lets draw_or_fail turn the exception into a result code.
    frame_.undo_to(before);
    throw;
  }
  return D3D_OK;
}

HRESULT Device::draw_or_fail(D3DPRIMITIVETYPE type, UINT primitives, const StreamInput* streams, size_t first_vertex) {
  try {
    // The interface reports errors by HRESULT, so the exception must not travel past this point
    // into the caller.
    return draw(type, primitives, streams, first_vertex);
  } catch (const std::bad_alloc&) {
    // Its vertices may have been shaded into the cache only in part.
    shaded_buffer_.reset();
    return E_OUTOFMEMORY;
  }
}

HRESULT Device::DrawPrimitive(D3DPRIMITIVETYPE type, UINT start, UINT count) {
  // Slots without a buffer stay default-initialised; whether the layout needs them is left to the
  // vertex fetch.
  StreamInput streams[kStreamCount];
  for (unsigned s = 0; s < kStreamCount; ++s) {
    if (auto* buffer = dynamic_cast<VertexBuffer*>(streams_[s].buffer.get())) {
      streams[s].bytes = buffer->bytes().data();
      streams[s].size = buffer->bytes().size();
      streams[s].offset = streams_[s].offset;
      streams[s].stride = streams_[s].stride;
      // The stamp is what lets shade_from_whole_buffer notice that the buffer was rewritten
      // between draws.
      streams[s].contents_stamp = buffer->contents_stamp();
    }
  }
  // The start is counted in vertices, not bytes, and applies on top of each stream's byte offset.
  return draw_or_fail(type, count, streams, start);
}

HRESULT Device::DrawPrimitiveUP(D3DPRIMITIVETYPE type, UINT count, const void* data, UINT stride) {
  if (!data || stride == 0 || stride > kMaxStreamStride) return D3DERR_INVALIDCALL;
  uint64_t vertex_count = vertices_for(type, count);
  // Checked here as well as in draw() because the byte size below is computed from the count. A
  // strip of two triangles with stride 20 gives 4 * 20 = 80 bytes.
  if (vertex_count == 0 || count > kMaxPrimitiveCount) return D3DERR_INVALIDCALL;
  StreamInput streams[kStreamCount];
  streams[0].bytes = static_cast<const uint8_t*>(data);
  // The caller's memory holds exactly the vertices the count needs; elements that reach
  // past the stride would read beyond it.
  streams[0].size = size_t(vertex_count) * stride;
  streams[0].stride = stride;
  // The recording has consumed the vertices by the time this returns, so the caller may reuse its
  // memory at once even though rasterisation comes later.
  HRESULT result = draw_or_fail(type, count, streams, 0);
  // As documented, the user-memory draw leaves stream 0 unset.
  streams_[0] = Stream{};
  return result;
}

}  // namespace d3d9
