// The pixel stage on random straight-line programs under random draw states: the fast
// path (one fused machine-code function where the state allows, the separate stages where
// not) must leave the target's colour and depth exactly as the reference path does (the
// reference interpreter, reference sampling and the plain output merge).
#include <gtest/gtest.h>

#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "platform/d3d9/shader/assembler.h"
#include "platform/d3d9/shader/fast_form.h"
#include "shade_case.h"
#include "shader/pixel_program.h"

namespace d3d9 {
namespace {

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

TEST(Shade, FusedAndSeparateStagesDrawWhatTheReferenceDraws) {
  std::mt19937 rng(77);
  std::uniform_real_distribution<float> uniform(-1, 1);
  auto pick = [&](int k) { return int(rng() % unsigned(k)); };
  auto unit = [&] { return uniform(rng); };
  int fused_draws = 0;
  for (int round = 0; round < 300; ++round) {
    std::string text = d3d9_fixtures::random_pixel_program(pick, 6 + pick(24));
    auto program = program_of(text);
    ASSERT_TRUE(program) << text;
    const d3d9_fixtures::ShadeCase c = d3d9_fixtures::shade_case(program, pick, unit);
    std::vector<uint32_t> reference_colour, fast_colour;
    std::vector<uint16_t> reference_depth, fast_depth;
    c.draw(true, &reference_colour, &reference_depth);
    c.draw(false, &fast_colour, &fast_depth);
    for (size_t i = 0; i < reference_colour.size(); ++i)
      ASSERT_EQ(reference_colour[i], fast_colour[i])
          << "colour at " << i % c.kColourStride << "," << i / c.kColourStride << " round " << round << "\n" << text;
    ASSERT_TRUE(reference_depth == fast_depth) << "depth, round " << round << "\n" << text;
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
