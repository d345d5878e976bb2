// The pixel stage on random straight-line programs under random draw states: the fast
// path (one fused machine-code function where the state allows, the separate stages where
// not) must leave the target's colour and depth exactly as the reference path does (the
// reference interpreter, reference sampling and the plain output merge).
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/d3d9/pipeline/shade.h"
#include "platform/d3d9/pipeline/texture_storage.h"
#include "platform/d3d9/shader/assembler.h"
#include "platform/d3d9/shader/fast_form.h"
#include "shader/straight_line_program.h"

namespace d3d9 {
namespace {

constexpr int kWidth = 40, kHeight = 24;
constexpr int kColourStride = 45, kDepthStride = 43;  // rows apart by more than the width

bool cpu_has_avx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}

std::shared_ptr<const ShaderProgram> program_of(const std::string& text) {
  std::vector<DWORD> tokens;
  std::string error;
  if (!shader_assemble(text, &tokens, &error)) return nullptr;
  return shader_compile(tokens.data(), tokens.size(), ShaderKind::kPixel, &error);
}

std::shared_ptr<TextureStorage> random_texture(bool cube, std::mt19937& rng) {
  const unsigned size = cube ? 4 : 8, faces = cube ? 6 : 1;
  auto storage = TextureStorage::create(*texel_format(D3DFMT_A8R8G8B8), size, size, 1, faces);
  for (unsigned f = 0; f < faces; ++f) {
    StoredLevel& level = storage->level(f, 0);
    for (unsigned i = 0; i < size * size; ++i) level.bytes[i] = uint32_t(rng());
    storage->refresh(f, 0);
  }
  return storage;
}

// Merge states across what the fused path covers (no blend, copy, over; every compare;
// write masks) and a few blends it does not, which must draw the same through the stages.
MergeSetup random_merge(std::mt19937& rng) {
  MergeSetup m;
  auto func = [&] { return DWORD(rng() % 10); };  // 0 and 9 are outside the named functions
  m.alpha_test = rng() % 2;
  m.alpha_func = func();
  m.alpha_ref = rng() % 256;
  m.depth_test = rng() % 4 != 0;
  m.depth_write = rng() % 2;
  m.depth_func = func();
  m.blend = rng() % 4 != 0;
  switch (rng() % 4) {
    case 0: m.src = m.src_alpha = D3DBLEND_ONE, m.dst = m.dst_alpha = D3DBLEND_ZERO; break;
    case 1: m.src = D3DBLEND_BOTHSRCALPHA, m.src_alpha = D3DBLEND_SRCALPHA, m.dst_alpha = D3DBLEND_INVSRCALPHA; break;
    case 2: m.src = m.src_alpha = D3DBLEND_SRCALPHA, m.dst = m.dst_alpha = D3DBLEND_INVSRCALPHA; break;
    default: m.src = m.src_alpha = D3DBLEND_DESTCOLOR, m.dst = m.dst_alpha = D3DBLEND_ONE; break;
  }
  const uint32_t masks[] = {0xFFFFFFFFu, 0x00FFFFFFu, 0xFF00FF00u, 0u, 0x000000FFu};
  m.write_mask = masks[rng() % 5];
  return m;
}

struct Surfaces {
  std::vector<uint32_t> colour = std::vector<uint32_t>(size_t(kColourStride) * kHeight);
  std::vector<uint16_t> depth = std::vector<uint16_t>(size_t(kDepthStride) * kHeight);
  RenderTarget target(bool keeps_alpha, bool with_depth) {
    RenderTarget t;
    t.colour = colour.data(), t.colour_stride = kColourStride;
    t.depth = with_depth ? depth.data() : nullptr, t.depth_stride = kDepthStride;
    t.width = kWidth, t.height = kHeight, t.keeps_alpha = keeps_alpha;
    return t;
  }
};

TEST(Shade, FusedAndSeparateStagesDrawWhatTheReferenceDraws) {
  std::mt19937 rng(77);
  std::uniform_real_distribution<float> unit(-1, 1);
  int fused_draws = 0;
  for (int round = 0; round < 300; ++round) {
    std::string text =
        d3d9_fixtures::straight_line_program([&](int k) { return int(rng() % unsigned(k)); }, 6 + int(rng() % 24));
    auto program = program_of(text);
    ASSERT_TRUE(program) << text;

    Frame frame;
    DrawRecord draw;
    draw.merge = random_merge(rng);
    draw.program = program;
    draw.input_slots = program->input_slots;
    for (const ShaderOutput& out : program->outputs)
      if (out.usage == D3DDECLUSAGE_COLOR && out.usage_index == 0) draw.colour_slot = out.slot;
    auto constants = std::make_shared<PixelConstants>();
    for (auto& row : constants->f)
      for (float& v : row) v = unit(rng);
    draw.constants = constants;
    for (unsigned s = 0; s < 2; ++s) {
      draw.samplers[s].texture = random_texture(s == 1, rng);
      draw.samplers[s].cube = s == 1;
      draw.samplers[s].mag = draw.samplers[s].min = rng() % 2 ? D3DTEXF_LINEAR : D3DTEXF_POINT;
    }
    // Every kind of input row: planes, flat values, the pixel position, the face, constants.
    SetupTriangle tri;
    tri.origin_x = 3.5f + float(rng() % 8), tri.origin_y = 2.5f + float(rng() % 8);
    tri.face = rng() % 2 ? 1.0f : -1.0f;
    frame.planes.push_back({0.5f + 0.4f * unit(rng), 0.03f * unit(rng), 0.03f * unit(rng)});  // depth, past [0, 1] at times
    frame.planes.push_back({1.0f + 0.5f * std::abs(unit(rng)), 0.002f * unit(rng), 0.002f * unit(rng)});  // 1/w
    for (unsigned row = 0; row < draw.input_slots * 4; ++row) {
      InputRow r;
      const unsigned kind = rng() % 8;
      if (kind < 4) {
        r.source = InputRow::Source::kInterpolant;
        r.interpolant = uint16_t(draw.interpolants.size());
        draw.interpolants.push_back({uint16_t(row), kind == 3});
        frame.planes.push_back({2 * unit(rng), 0.2f * unit(rng), 0.2f * unit(rng)});
      } else {
        r.source = kind == 4 ? InputRow::Source::kPixelX : kind == 5 ? InputRow::Source::kPixelY
                 : kind == 6 ? InputRow::Source::kFace : InputRow::Source::kConstant;
        r.constant = unit(rng);
      }
      draw.rows.push_back(r);
    }
    frame.draws.push_back(draw);

    // Distinct quads in random order, up to one full batch, with any coverage.
    std::vector<QuadPosition> all;
    for (int y = 0; y < kHeight; y += 2)
      for (int x = 0; x < kWidth; x += 2) all.push_back({x, y});
    std::shuffle(all.begin(), all.end(), rng);
    const size_t quad_count = 1 + rng() % kBatchQuads;
    std::vector<uint8_t> live(quad_count);
    for (uint8_t& m : live) m = uint8_t(rng() % 16);

    const bool keeps_alpha = rng() % 2, with_depth = rng() % 5 != 0;
    Surfaces reference, fast;
    for (uint32_t& c : reference.colour) c = uint32_t(rng());
    for (uint16_t& d : reference.depth) d = uint16_t(rng());
    fast = reference;
    ShadeScratch scratch;
    shade_quads(frame, tri, all.data(), live.data(), quad_count, reference.target(keeps_alpha, with_depth),
                RasterOptions{true}, &scratch);
    shade_quads(frame, tri, all.data(), live.data(), quad_count, fast.target(keeps_alpha, with_depth),
                RasterOptions{false}, &scratch);
    for (size_t i = 0; i < reference.colour.size(); ++i)
      ASSERT_EQ(reference.colour[i], fast.colour[i]) << "colour at " << i % kColourStride << "," << i / kColourStride
                                                     << " round " << round << "\n" << text;
    ASSERT_TRUE(reference.depth == fast.depth) << "depth, round " << round << "\n" << text;
    std::lock_guard<std::mutex> hold(program->fast->fused_lock);
    for (const FastProgram::FusedVariant& v : program->fast->fused) fused_draws += v.code != nullptr;
  }
  // The covered states must have gone through machine code, not only the stages.
  if (cpu_has_avx2()) {
    EXPECT_GT(fused_draws, 100);
  }
}

}  // namespace
}  // namespace d3d9
