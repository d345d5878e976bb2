// The compiled path against the interpreters: random programs over every instruction,
// operand form and flow-control form, fed edge values, must give the reference's bits and
// the fast interpreter's.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "cube_pixel_program.h"
#include "platform/d3d9/pipeline/pixel_rules.h"
#include "platform/d3d9/shader/fast_form.h"
#include "platform/d3d9/shader/jit_code_buffer.h"
#include "platform/d3d9/shader/jit_program.h"
#include "test_harness.h"
#include "pixel_program.h"

namespace d3d9::testing {
namespace {

bool cpu_has_avx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}

// Uniform values with the math table's edge cases mixed in: signed zeros, denormals,
// infinities, NaN, the largest floats, and values at the exp/floor clamps.
Lanes edge_inputs(const ShaderProgram& program, size_t lanes, std::mt19937& rng) {
  const float inf = std::numeric_limits<float>::infinity();
  static const float edges[] = {0.0f, -0.0f, 1e-40f, -1e-40f, inf, -inf, std::nanf(""), 3.4e38f, -3.4e38f,
                                1.0f, -1.0f, 0.5f, 2147483648.0f, -1e10f, 128.75f, -150.5f, 1e-7f};
  std::uniform_real_distribution<float> dist(-3, 3);
  Lanes in(program.input_slots, lanes);
  for (float& v : in.data) v = rng() % 4 == 0 ? edges[rng() % (sizeof edges / sizeof edges[0])] : dist(rng);
  return in;
}

void expect_same(const PixelRun& expected, const PixelRun& actual, const char* what, const std::string& text) {
  ASSERT_EQ(expected.outputs.data.size(), actual.outputs.data.size());
  for (size_t n = 0; n < expected.outputs.data.size(); ++n)
    ASSERT_TRUE(same_value(expected.outputs.data[n], actual.outputs.data[n]))
        << what << ": slot " << n / expected.outputs.lanes / 4 << " component " << (n / expected.outputs.lanes) % 4
        << " lane " << n % expected.outputs.lanes << ": " << expected.outputs.data[n] << " vs "
        << actual.outputs.data[n] << "\n"
        << text;
  ASSERT_EQ(expected.killed, actual.killed) << what << "\n" << text;
}

// All three paths on one program and input; the compiled one must exist where AVX2 does.
void expect_paths_agree(const std::string& text, const Lanes& in, const std::vector<uint8_t>& live) {
  auto program = compile(text);
  ASSERT_TRUE(program);
  ASSERT_TRUE(program->fast->machine_code()) << "not compiled to machine code:\n" << text;
  EchoSampling sampling;
  ShaderConstants constants;
  PixelRun reference = run_quads(*program, in, constants, &sampling, ExecutionPath::kReference, live);
  PixelRun interpreter = run_quads(*program, in, constants, &sampling, ExecutionPath::kInterpreter, live);
  PixelRun compiled = run_quads(*program, in, constants, &sampling, ExecutionPath::kFast, live);
  expect_same(reference, interpreter, "interpreter", text);
  expect_same(reference, compiled, "machine code", text);
}

TEST(ShaderJit, RandomProgramsMatchBothInterpreters) {
  if (!cpu_has_avx2()) GTEST_SKIP() << "no AVX2: the interpreter runs everything";
  std::mt19937 rng(2024);
  for (int n = 0; n < 300; ++n) {
    std::string text = d3d9_fixtures::random_pixel_program([&](int k) { return int(rng() % unsigned(k)); },
                                                           8 + int(rng() % 40));
    auto program = compile(text);
    ASSERT_TRUE(program) << text;
    // Up to 40 quads: a partial batch, one, or several.
    Lanes in = edge_inputs(*program, 4 * (1 + rng() % 40), rng);
    std::vector<uint8_t> live(in.lanes / 4);
    for (uint8_t& m : live) m = uint8_t(rng() % 16);
    expect_paths_agree(text, in, live);
    if (HasFailure()) return;
  }
}

TEST(ShaderJit, CubeProgramMatchesBothInterpreters) {
  if (!cpu_has_avx2()) GTEST_SKIP() << "no AVX2";
  std::mt19937 rng(5);
  auto program = compile(d3d9_fixtures::kCubePixelProgram);
  ASSERT_TRUE(program);
  Lanes in = edge_inputs(*program, 4 * 37, rng);
  expect_paths_agree(d3d9_fixtures::kCubePixelProgram, in, std::vector<uint8_t>(37, 0xF));
}

// exp and pow where the result is denormal or rounds up to the smallest normal: the
// machine code rounds those lanes in integer arithmetic, so every step of the underflow
// range and its ties (at a 2^-12 step many lanes land on one) must give the reference's
// bits, in lane groups of such lanes only, of ordinary ones only, and of both.
TEST(ShaderJit, ExpAndPowThroughTheUnderflowRange) {
  if (!cpu_has_avx2()) GTEST_SKIP() << "no AVX2";
  const char text[] =
      "ps_3_0\ndcl_texcoord0 v0\nexp r0.x, v0.x\npow r0.y, v0.y, v0.z\nexp r0.z, -v0.x\n"
      "mov r0.w, v0.w\nmov oC0, r0\n";
  auto program = compile(text);
  ASSERT_TRUE(program);
  constexpr float kFrom = -152.0f, kTo = -123.0f, kStep = 1.0f / 4096;
  const size_t count = size_t((kTo - kFrom) / kStep);
  Lanes in(program->input_slots, count);
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> dist(0.0f, 2.0f);
  for (size_t l = 0; l < count; ++l) {
    const size_t kind = (l / 8) % 3;  // eight lanes a group
    const bool ordinary = kind == 0 || (kind == 1 && l % 8 == 3);
    in.at(0, 0, l) = ordinary ? dist(rng) : kFrom + float(l) * kStep;
    in.at(0, 1, l) = ordinary ? dist(rng) : 0.02f + float(l % 4096) / 8192;  // base^48 spans the range
    in.at(0, 2, l) = ordinary ? dist(rng) : 48.0f;
    in.at(0, 3, l) = 1.0f;
  }
  expect_paths_agree(text, in, std::vector<uint8_t>(count / 4, 0xF));
}

// Operand forms where a component-at-a-time store would read a component already
// written, and a texkill that reads the registers the instruction before it wrote.
TEST(ShaderJit, DestinationsThatAreAlsoSources) {
  if (!cpu_has_avx2()) GTEST_SKIP() << "no AVX2";
  std::mt19937 rng(9);
  const char* const programs[] = {
      "ps_3_0\ndcl_texcoord0 v0\nmov r0, v0\nmov r0.xy, r0.yx\nmov oC0, r0\n",
      "ps_3_0\ndcl_texcoord0 v0\nmov r0, v0\nadd r0.yzw, r0.x, r0.wzyx\nmov oC0, r0\n",
      "ps_3_0\ndcl_texcoord0 v0\nmov r0, v0\ncrs r0.xyz, r0, r0.zxyw\nmov oC0, r0\n",
      "ps_3_0\ndcl_texcoord0 v0\nmov r0, v0\nnrm r0.xyz, r0.yzxw\ntexkill r0\nmov oC0, r0\n",
  };
  for (const char* text : programs) {
    auto program = compile(text);
    ASSERT_TRUE(program);
    expect_paths_agree(text, edge_inputs(*program, 64, rng), std::vector<uint8_t>(16, 0xB));
  }
}

// A one-component result stays in a register for the instructions after it: readers with
// modifiers, a saturated result, a wider write over it, exp, log and pow (whose helpers
// reach those registers) and texkill in between must all still see the arena's values.
TEST(ShaderJit, ResultsKeptInRegistersBetweenInstructions) {
  if (!cpu_has_avx2()) GTEST_SKIP() << "no AVX2";
  std::mt19937 rng(12);
  const char* const bodies[] = {
      "mov r0.x, v0.x\nadd r1.x, -r0.x, r0_abs.x\nmul r1.y, r0.x, -r0_abs.x\nmov oC0, r1\n",
      "mul_sat r0.x, v0.x, v0.y\nadd r1, r0.x, v0\nmov oC0, r1\n",
      "mov r0.x, v0.x\nmov r0.xy, v0.yx\nadd r1, r0.x, r0.y\nmov oC0, r1\n",
      "mov r0.x, v0.x\nexp r1.x, v0.y\nadd r2.x, r0.x, r1.x\nlog r1.y, v0.z\nadd r2.y, r0.x, r1.y\n"
      "pow r1.z, v0.w, v0.x\nadd r2.z, r0.x, r1.z\nmov r2.w, r1.z\nmov oC0, r2\n",
      "mov r0.w, v0.x\nmov r0.xyz, v0\ntexkill r0\nmad r1, r0.w, r0.w, r0\nmov oC0, r1\n",
      "dp3 r0.x, v0, v0\nrsq r0.y, r0.x\nmul r0.z, r0.y, r0.x\nnrm r1.xyz, v0\nadd r1.w, r0.z, r0.x\n"
      "mov oC0, r1\n",
  };
  for (const char* body : bodies) {
    const std::string text = std::string("ps_3_0\ndcl_texcoord0 v0\n") + body;
    auto program = compile(text);
    ASSERT_TRUE(program) << text;
    expect_paths_agree(text, edge_inputs(*program, 64, rng), std::vector<uint8_t>(16, 0xF));
  }
}

// Flow control and the forms the code hands to the interpreter's kernel, on lanes that
// diverge: a data-dependent loop that breaks, if/else on comparisons and on bools (a
// uniform condition), a break inside an if, breakp, predication after setp, relative
// constant reads under aL, texkill and texture reads under a mask, sincos in a branch,
// and a loop whose body never runs. Every row must run on machine code.
TEST(ShaderJit, FlowControlOnDivergentLanes) {
  if (!cpu_has_avx2()) GTEST_SKIP() << "no AVX2";
  const char* const bodies[] = {
      "mov r0, c0.w\nrep i0\nadd r0.x, r0.x, c0.y\nbreak_gt r0.x, v0.x\nmul r0.y, r0.x, v0.y\nendrep\nmov oC0, r0\n",
      "if_lt v0.x, v0.y\nmov r0, v0\nelse\nadd r0, v0, c0.y\nendif\nmov oC0, r0\n",
      "mov r0, v0\nif b0\nmul r0, r0, c0.y\nendif\nif b1\nmov r0, c0.x\nendif\nmov oC0, r0\n",
      "mov r0, c0.w\nloop aL, i1\nadd r0, r0, c[aL]\nif_gt r0.x, v0.x\nbreak\nendif\nadd r0.y, r0.y, v0.z\nendloop\n"
      "mov oC0, r0\n",
      "setp_gt p0, v0, v0.yxzw\n(p0) mov r0, v0\n(!p0.y) add r0.zw, v0, c0.y\nmov r1, c0.w\nrep i0\n"
      "add r1.x, r1.x, c0.y\nsetp_lt p0.x, r1.x, v0.x\nbreakp p0.x\nendrep\nadd oC0, r0, r1\n",
      "if_ge v0.x, c0.w\ntexkill v0.yzww\ntexld r0, v0, s0\nsincos r1.xy, v0.z\nelse\nmov r0, v0.wzyx\n"
      "mov r1, c0.x\nendif\nadd oC0, r0, r1\n",
      "mov r0, v0\nrep i2\nadd r0, r0, c0.y\nendrep\nloop aL, i2\nmov r0, c[aL]\nendloop\nmov oC0, r0\n",
      "mov r0, c0.w\nloop aL, i0\nrep i0\nif_lt r0.x, v0.x\nadd r0.x, r0.x, c0.z\nelse\nbreak\nendif\nendrep\n"
      "add r0.y, r0.y, c[aL].x\nendloop\nmov oC0, r0\n",
  };
  std::mt19937 rng(21);
  for (const char* body : bodies) {
    const std::string text =
        std::string("ps_3_0\ndef c0, 0.5, 0.75, -0.25, 0\ndef c1, 1, 2, 3, 4\ndefi i0, 4, 0, 1, 0\n"
                    "defi i1, 3, 0, 1, 0\ndefi i2, 0, 0, 1, 0\ndefb b0, true\ndefb b1, false\ndcl_texcoord0 v0\ndcl_2d s0\n") +
        body;
    auto program = compile(text);
    ASSERT_TRUE(program) << text;
    std::vector<uint8_t> live(24);
    for (uint8_t& m : live) m = uint8_t(rng() % 16);
    expect_paths_agree(text, edge_inputs(*program, 96, rng), live);
    if (HasFailure()) return;
  }
}

// Vertex programs stay on the interpreter, and say so.
TEST(ShaderJit, VertexProgramsAreRefused) {
  auto program = compile("vs_3_0\ndcl_position0 v0\ndcl_position0 o0\nmov o0, v0\n");
  ASSERT_TRUE(program);
  EXPECT_FALSE(jit_compile(*program->fast));
  EXPECT_NE(jit_refusal(*program->fast).find("vertex programs run on the interpreter"), std::string::npos);
}

// A sampler whose state never reads derivatives gets none: both fast paths leave them null.
TEST(ShaderJit, DerivativesOnlyWhereTheSamplerReadsThem) {
  struct Sampling : TextureSampling {
    bool derivatives = false;
    mutable int with = 0, without = 0;
    bool uses_derivatives(unsigned) const override { return derivatives; }
    void sample(unsigned, const SampleRequest& r, float* rgba) const override {
      (r.ddx[0] ? with : without) += 1;
      for (size_t n = 0; n < 4 * r.lanes; ++n) rgba[n] = 0.25f;
    }
  };
  auto program = compile("ps_3_0\ndcl_texcoord0 v0\ndcl_2d s0\ntexld r0, v0, s0\nmov oC0, r0\n");
  ASSERT_TRUE(program);
  std::mt19937 rng(1);
  Lanes in = edge_inputs(*program, 16, rng);
  for (ExecutionPath path : {ExecutionPath::kFast, ExecutionPath::kInterpreter}) {
    for (bool derivatives : {false, true}) {
      Sampling sampling;
      sampling.derivatives = derivatives;
      PixelRun run = run_quads(*program, in, ShaderConstants{}, &sampling, path);
      EXPECT_EQ(sampling.with, derivatives ? 1 : 0);
      EXPECT_EQ(sampling.without, derivatives ? 0 : 1);
      EXPECT_EQ(run.outputs.at(0, 2, 3), 0.25f);
    }
  }
}

// The fused merge emits pixel_rules.h's rules: on edge depths (NaN, infinities, signed
// zeros, denormals, the rounding ties and their neighbours) against stored depths around
// the quantised value, and on edge colours and alphas against references around the
// stored alpha, under every compare function (and ones outside the named), the generated
// code must store what the scalar rules give.
TEST(ShaderJit, FusedMergeFollowsTheScalarPixelRules) {
  if (!cpu_has_avx2()) GTEST_SKIP() << "no AVX2: the fused path is not taken";
  namespace rules = pixel_rules;
  auto program = compile("ps_3_0\nmov oC0, c0\n");
  ASSERT_TRUE(program);
  const float inf = std::numeric_limits<float>::infinity();
  std::vector<float> edges = {std::nanf(""), -inf, inf, 0.0f, -0.0f, 1e-40f, -1e-40f, 0.5f, 1.0f, 2.0f, -1.0f,
                              1.0f - 1.0f / 16777216};
  for (float max : {rules::kColourMax, rules::kDepthMax})
    for (float k : {0.0f, 127.0f, max - 1}) {
      const float tie = (k + 0.5f) / max;
      edges.insert(edges.end(), {tie, std::nextafter(tie, 0.0f), std::nextafter(tie, 1.0f)});
    }
  EchoSampling sampling;
  const int quad_xy[2] = {0, 0};
  const uint8_t live = 0xF;
  PixelInputPlanes inputs;
  uint32_t colour[4];
  uint16_t depth[4];
  auto run = [&](const float c0[4], float z, const FusedPixelMerge& merge) {
    const float constants[1][4] = {{c0[0], c0[1], c0[2], c0[3]}};
    const FusedLanePlanes lanes{0.5f, 0.5f, {z, 0, 0}, {1, 0, 0}};
    ASSERT_TRUE(run_fused_pixel_quads(*program, ShaderConstants{constants}, &sampling, inputs, lanes, merge, quad_xy,
                                      &live, 1));
  };
  auto target = [&](FusedPixelMerge* m) {
    m->colour_slot = program->outputs[0].slot;
    m->keeps_alpha = true;
    m->colour = colour, m->colour_stride = 2;
    m->depth = depth, m->depth_stride = 2;
  };
  const uint32_t kOld = 0x5A5A5A5Au;
  const DWORD funcs[] = {0, D3DCMP_NEVER, D3DCMP_LESS, D3DCMP_EQUAL, D3DCMP_LESSEQUAL, D3DCMP_GREATER,
                         D3DCMP_NOTEQUAL, D3DCMP_GREATEREQUAL, D3DCMP_ALWAYS, 9};
  // Depth: each lane's stored value one below, at, above the quantised depth, or the far end.
  for (float z : edges)
    for (DWORD func : funcs)
      for (bool write : {false, true}) {
        FusedPixelMerge m;
        target(&m);
        m.depth_test = true, m.depth_func = func, m.depth_write = write;
        const uint16_t q = rules::quantise_depth(z);
        const uint16_t stored[4] = {uint16_t(q == 0 ? 0 : q - 1), q, uint16_t(q == 65535 ? 65535 : q + 1),
                                    uint16_t(q < 32768 ? 65535 : 0)};
        std::copy(stored, stored + 4, depth);
        std::fill(colour, colour + 4, kOld);
        const float c0[4] = {0.25f, 0.5f, 0.75f, 1.0f};
        run(c0, z, m);
        for (int l = 0; l < 4; ++l) {
          const bool pass = rules::compare(func, q, stored[l]);
          ASSERT_EQ(depth[l], pass && write ? q : stored[l]) << "z " << z << " func " << func << " lane " << l;
          ASSERT_EQ(colour[l], pass ? 0xFF4080BFu : kOld) << "z " << z << " func " << func << " lane " << l;
        }
      }
  // Colour and the alpha test: the channels rounded, the alpha test against references
  // around the stored alpha.
  for (size_t n = 0; n < edges.size(); ++n)
    for (DWORD func : funcs) {
      const float a = edges[n];
      const float c0[4] = {edges[(n + 1) % edges.size()], edges[(n + 2) % edges.size()], edges[(n + 3) % edges.size()],
                           a};
      const uint32_t a8 = rules::to_unorm8(a);
      for (uint32_t ref : {a8 == 0 ? 0u : a8 - 1, a8, a8 == 255 ? 255u : a8 + 1}) {
        FusedPixelMerge m;
        target(&m);
        m.alpha_test = true, m.alpha_func = func, m.alpha_ref = ref;
        std::fill(colour, colour + 4, kOld);
        run(c0, 0.5f, m);
        const uint32_t packed = a8 << 24 | rules::to_unorm8(c0[0]) << 16 | rules::to_unorm8(c0[1]) << 8 |
                                rules::to_unorm8(c0[2]);
        const uint32_t expected = rules::compare(func, a8, ref) ? packed : kOld;
        for (int l = 0; l < 4; ++l)
          ASSERT_EQ(colour[l], expected) << "alpha " << a << " func " << func << " ref " << ref << " lane " << l;
      }
    }
}

// Code mappings: the cap is a size that works, one byte more is refused, and a mapping
// handed back and taken again from the pool is writable before it is sealed and runs after.
TEST(JitCodeBuffer, CapAndReuse) {
  EXPECT_FALSE(JitCodeBuffer::map(0));
  EXPECT_FALSE(JitCodeBuffer::map(kMaxJitCodeBytes + 1));
  auto at_cap = JitCodeBuffer::map(kMaxJitCodeBytes);
  ASSERT_TRUE(at_cap);
  at_cap->data()[kMaxJitCodeBytes - 1] = 0xC3;
  for (int round = 0; round < 20; ++round) {
    auto buffer = JitCodeBuffer::map(100);
    ASSERT_TRUE(buffer);
    ASSERT_GE(buffer->size(), 100u);
    buffer->data()[0] = 0xC3;  // ret
    buffer->data()[buffer->size() - 1] = 0xC3;
    ASSERT_TRUE(buffer->seal());
    reinterpret_cast<void (*)()>(const_cast<uint8_t*>(buffer->code()))();
  }
}

}  // namespace
}  // namespace d3d9::testing
