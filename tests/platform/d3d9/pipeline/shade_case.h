// A one-triangle frame for the pixel stage, drawn from a source of choices: a seeded
// generator in the shade test, the fuzzer's bytes in its target. pick(n) gives a number in
// [0, n), unit() one in [-1, 1]. It covers every merge state the fused path takes (no
// blend, copy, over; every compare, also outside the named ones; write masks), a few
// blends it leaves to the stages, every kind of input row, textures on both samplers,
// up to a full batch of distinct quads with any coverage, and surfaces full of values.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/d3d9/pipeline/shade.h"
#include "platform/d3d9/pipeline/texture_storage.h"
#include "platform/d3d9/shader/executor.h"

namespace d3d9_fixtures {

struct ShadeCase {
  static constexpr int kWidth = 40, kHeight = 24;
  static constexpr int kColourStride = 45, kDepthStride = 43;  // rows apart by more than the width
  d3d9::Frame frame;
  d3d9::SetupTriangle tri;
  std::vector<d3d9::QuadPosition> quads;
  std::vector<uint8_t> live;
  bool keeps_alpha = false, with_depth = true;
  std::vector<uint32_t> colour = std::vector<uint32_t>(size_t(kColourStride) * kHeight);
  std::vector<uint16_t> depth = std::vector<uint16_t>(size_t(kDepthStride) * kHeight);

  d3d9::RenderTarget target(std::vector<uint32_t>& c, std::vector<uint16_t>& d) const {
    d3d9::RenderTarget t;
    t.colour = c.data(), t.colour_stride = kColourStride;
    t.depth = with_depth ? d.data() : nullptr, t.depth_stride = kDepthStride;
    t.width = kWidth, t.height = kHeight, t.keeps_alpha = keeps_alpha;
    return t;
  }
  // Shades the quads into copies of the surfaces on one path.
  void draw(bool reference, std::vector<uint32_t>* c, std::vector<uint16_t>* d) const {
    *c = colour, *d = depth;
    d3d9::ShadeScratch scratch;
    d3d9::shade_quads(frame, tri, quads.data(), live.data(), quads.size(), target(*c, *d),
                      d3d9::RasterOptions{reference}, &scratch);
  }
};

template <class Pick, class Unit>
ShadeCase shade_case(std::shared_ptr<const d3d9::ShaderProgram> program, Pick pick, Unit unit) {
  using namespace d3d9;
  ShadeCase c;
  DrawRecord draw;
  MergeSetup& m = draw.merge;
  auto func = [&] { return DWORD(pick(10)); };  // 0 and 9 are outside the named functions
  m.alpha_test = pick(2);
  m.alpha_func = func();
  m.alpha_ref = uint32_t(pick(256));
  m.depth_test = pick(4) != 0;
  m.depth_write = pick(2);
  m.depth_func = func();
  m.blend = pick(4) != 0;
  switch (pick(4)) {
    case 0: m.src = m.src_alpha = D3DBLEND_ONE, m.dst = m.dst_alpha = D3DBLEND_ZERO; break;
    case 1: m.src = D3DBLEND_BOTHSRCALPHA, m.src_alpha = D3DBLEND_SRCALPHA, m.dst_alpha = D3DBLEND_INVSRCALPHA; break;
    case 2: m.src = m.src_alpha = D3DBLEND_SRCALPHA, m.dst = m.dst_alpha = D3DBLEND_INVSRCALPHA; break;
    default: m.src = m.src_alpha = D3DBLEND_DESTCOLOR, m.dst = m.dst_alpha = D3DBLEND_ONE; break;
  }
  const uint32_t masks[] = {0xFFFFFFFFu, 0x00FFFFFFu, 0xFF00FF00u, 0u, 0x000000FFu};
  m.write_mask = masks[pick(5)];

  draw.program = program;
  draw.input_slots = program->input_slots;
  for (const ShaderOutput& out : program->outputs)
    if (out.usage == D3DDECLUSAGE_COLOR && out.usage_index == 0) draw.colour_slot = out.slot;
  auto constants = std::make_shared<PixelConstants>();
  for (auto& row : constants->f)
    for (float& v : row) v = unit();
  draw.constants = constants;
  for (unsigned s = 0; s < 2; ++s) {
    const bool cube = s == 1;
    const unsigned size = cube ? 4 : 8, faces = cube ? 6 : 1;
    auto storage = TextureStorage::create(*texel_format(D3DFMT_A8R8G8B8), size, size, 1, faces);
    for (unsigned f = 0; f < faces; ++f) {
      StoredLevel& level = storage->level(f, 0);
      for (unsigned i = 0; i < size * size; ++i) level.bytes[i] = uint32_t(pick(1 << 16)) << 16 | uint32_t(pick(1 << 16));
      storage->refresh(f, 0);
    }
    draw.samplers[s].texture = storage;
    draw.samplers[s].cube = cube;
    draw.samplers[s].mag = draw.samplers[s].min = pick(2) ? D3DTEXF_LINEAR : D3DTEXF_POINT;
  }
  c.tri.origin_x = 3.5f + float(pick(8)), c.tri.origin_y = 2.5f + float(pick(8));
  c.tri.face = pick(2) ? 1.0f : -1.0f;
  c.frame.planes.push_back({0.5f + 0.4f * unit(), 0.03f * unit(), 0.03f * unit()});  // depth, past [0, 1] at times
  c.frame.planes.push_back({1.25f + 0.25f * unit(), 0.002f * unit(), 0.002f * unit()});  // 1/w
  for (unsigned row = 0; row < draw.input_slots * 4; ++row) {
    InputRow r;
    const int kind = pick(8);
    if (kind < 4) {
      r.source = InputRow::Source::kInterpolant;
      r.interpolant = uint16_t(draw.interpolants.size());
      draw.interpolants.push_back({uint16_t(row), kind == 3});
      c.frame.planes.push_back({2 * unit(), 0.2f * unit(), 0.2f * unit()});
    } else {
      r.source = kind == 4   ? InputRow::Source::kPixelX
                 : kind == 5 ? InputRow::Source::kPixelY
                 : kind == 6 ? InputRow::Source::kFace
                             : InputRow::Source::kConstant;
      r.constant = unit();
    }
    draw.rows.push_back(r);
  }
  c.frame.draws.push_back(draw);

  std::vector<QuadPosition> all;
  for (int y = 0; y < ShadeCase::kHeight; y += 2)
    for (int x = 0; x < ShadeCase::kWidth; x += 2) all.push_back({x, y});
  for (size_t i = all.size() - 1; i > 0; --i) std::swap(all[i], all[size_t(pick(int(i + 1)))]);
  c.quads.assign(all.begin(), all.begin() + 1 + pick(int(kBatchQuads)));
  for (size_t q = 0; q < c.quads.size(); ++q) c.live.push_back(uint8_t(pick(16)));
  c.keeps_alpha = pick(2);
  c.with_depth = pick(5) != 0;
  for (uint32_t& v : c.colour) v = uint32_t(pick(1 << 16)) << 16 | uint32_t(pick(1 << 16));
  for (uint16_t& v : c.depth) v = uint16_t(pick(1 << 16));
  return c;
}

}  // namespace d3d9_fixtures
