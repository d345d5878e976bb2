// Behaviour of the executor at its seam: programs in, lane values out, on both paths.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <functional>
#include <random>

#include "cube_pixel_program.h"
#include "test_harness.h"
#include "support/row_names.h"

namespace d3d9::testing {
namespace {

// Runs small shader programs through the executor and checks the lane values, output registers and
// kill masks that come back. Most tests work out the expected value by hand and ask both the
// reference and the fast path for it. The environment test and the random-program test instead
// compare the two paths element by element. Input goes in as Lanes, indexed by slot, component and
// lane. In pixel runs four consecutive lanes form one quad, which the derivative, sampling and
// kill tests depend on.
constexpr ExecutionPath kPaths[] = {ExecutionPath::kReference, ExecutionPath::kFast};

const char* path_name(ExecutionPath p) { return p == ExecutionPath::kFast ? "fast" : "reference"; }

const char* const kEnvironmentProgram = d3d9_fixtures::kCubePixelProgram;

// Fills all four components of each input slot, including components the program's declarations
// leave out. The generator is seeded on each call, so the same seed, lane count and range give the
// same inputs again.
Lanes random_inputs(const ShaderProgram& program, size_t lanes, unsigned seed, float lo = -2, float hi = 2) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> dist(lo, hi);
  Lanes in(program.input_slots, lanes);
  for (float& v : in.data) v = dist(rng);
  return in;
}

// The values are stored as one run of lanes per component, so element n splits into slot n / lanes
// / 4, component (n / lanes) % 4 and lane n % lanes. With 108 lanes, element 437 is slot 1,
// component 0, lane 5. The ASSERT stops at the first difference but leaves only this helper: the
// calling test carries on.
void expect_same_outputs(const Lanes& a, const Lanes& b, const std::string& what) {
  ASSERT_EQ(a.data.size(), b.data.size());
  for (size_t n = 0; n < a.data.size(); ++n)
    ASSERT_TRUE(same_value(a.data[n], b.data[n]))
        << what << ": element " << n << " (slot " << n / a.lanes / 4 << ", component " << (n / a.lanes) % 4
        << ", lane " << n % a.lanes << ") reference " << a.data[n] << " fast " << b.data[n];
}

TEST(ShaderExecutor, EnvironmentProgramFastPathMatchesReference) {
  auto program = compile(kEnvironmentProgram);
  ASSERT_TRUE(program);
  // 27 quads: three full batches and a partial one.
  Lanes in = random_inputs(*program, 108, 7);
  EchoSampling sampling;
  ShaderConstants constants;
  PixelRun reference = run_quads(*program, in, constants, &sampling, ExecutionPath::kReference);
  PixelRun fast = run_quads(*program, in, constants, &sampling, ExecutionPath::kFast);
  expect_same_outputs(reference.outputs, fast.outputs, "environment program");
  // Spot-check one lane against the formula, so both paths cannot be wrong together.
  size_t lane = 5;
  auto input = [&](unsigned slot, unsigned c) { return in.at(slot, c, lane); };
  auto normalised = [&](unsigned slot, float out[3]) {
    float len = std::sqrt(input(slot, 0) * input(slot, 0) + input(slot, 1) * input(slot, 1) + input(slot, 2) * input(slot, 2));
    for (unsigned c = 0; c < 3; ++c) out[c] = input(slot, c) / len;
  };
  // These follow the program's three nrm instructions: N is r0 from v2, V is r1 from v3 and L is
  // r2 from v4.
  float N[3], V[3], L[3];
  normalised(2, N);
  normalised(3, V);
  normalised(4, L);
  auto dot = [](const float* a, const float* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; };
  auto sat = [](float x) { return std::fmin(std::fmax(x, 0.0f), 1.0f); };
  float diffuse = sat(dot(N, L));
  float R[3];
  // This uses the unclamped dot product, because the program recomputes it with a plain dp3 into
  // r5.y instead of reusing the saturated diffuse term in r5.x.
  for (unsigned c = 0; c < 3; ++c) R[c] = 2 * dot(N, L) * N[c] - L[c];
  float highlight = std::pow(sat(dot(R, V)), 48.0f);
  float k = 1 - sat(dot(N, V));
  // The program reaches the fifth power in three multiplies, k*k, then its square, then once more
  // by k, and scales it with c1.y and c1.x.
  float fresnel = 0.08f + 0.92f * k * k * k * k * k;
  for (unsigned c = 0; c < 3; ++c) {
    float picture = input(1, c) * input(0, c);  // the echo sampler returns (u, v, w)
    float lit = picture * (0.25f + 0.75f * diffuse);
    float sky = input(5, c);
    // The middle part is lrp written out: lit + (sky - lit) * fresnel equals fresnel * sky + (1 -
    // fresnel) * lit. The tolerance below allows for rounding, since this code orders its
    // operations differently from the program. Alpha is a plain mov of the constant 1, so it is
    // compared exactly.
    float expected = lit + (sky - lit) * fresnel + highlight * 0.6f;
    EXPECT_NEAR(fast.outputs.at(0, c, lane), expected, 1e-4f) << "component " << c;
  }
  EXPECT_EQ(fast.outputs.at(0, 3, lane), 1.0f);
}

// Flow control, chibicc-style: a small program and the value it must leave in oC0.x for
// each v0.x. Both paths run every row over lanes that disagree, so masks are exercised.
struct FlowRow {
  const char* name;
  const char* body;  // after "ps_3_0\ndcl_texcoord0 v0\n", ends writing oC0
  // Maps v0.x to the exact oC0.x. The rows count in whole numbers small enough for a float to hold
  // exactly, so the test can compare with EXPECT_EQ.
  std::function<float(float)> expected;
};

// Several bodies add to r0 without writing it first, so the expected values rely on temporaries
// starting at zero. In "loop with break", x = 2.5 counts 0, 1, 2, 3 and leaves at 3, which is
// ceil(x), while x = 25 stops at the 20 iterations of i0. In the wrapping row the second counter
// value is negative, that read gives zero, and only c10 and c8 add up to 101.
const FlowRow kFlowRows[] = {
    {"nested if/else",
     "def c0, 0, 10, 1, 2\n"
     "if_gt v0.x, c0.x\n if_lt v0.x, c0.y\n mov r0.x, c0.z\n else\n mov r0.x, c0.w\n endif\n"
     "else\n mov r0.x, -c0.z\nendif\nmov oC0, r0.x\n",
     [](float x) { return x > 0 ? (x < 10 ? 1.0f : 2.0f) : -1.0f; }},
    {"loop with break",
     "def c0, 1, 0, 0, 0\ndefi i0, 20, 0, 1, 0\n"
     "loop aL, i0\n break_ge r0.x, v0.x\n add r0.x, r0.x, c0.x\nendloop\nmov oC0, r0.x\n",
     [](float x) { return std::clamp(std::ceil(x), 0.0f, 20.0f); }},
    {"break inside if inside rep",
     "def c0, 1, 5, 0, 0\ndefi i0, 9, 0, 0, 0\n"
     "rep i0\n add r0.x, r0.x, c0.x\n if_ge r0.x, v0.x\n break\n endif\n add r0.y, r0.y, c0.x\nendrep\n"
     "mad oC0, r0.x, c0.y, r0.y\n",
     [](float x) {
       // The add comes before the test, so at least one iteration runs even for negative x.
       float n = std::clamp(std::ceil(x), 1.0f, 9.0f);  // iterations run
       // r0.y counts the iterations that got past the break. For x = 2.5 the third iteration
       // breaks, so n = 3, after = 2 and the result is 17. For x = 9 the ninth iteration breaks,
       // giving 9 * 5 + 8 = 53. For x = 12 nothing breaks and both counts are 9, giving 54.
       float after = x <= 9 && x > 0 ? n - 1 : (x <= 0 ? 0 : 9);
       return n * 5 + after;
     }},
    {"rep count 0 never runs", "def c0, 1, 0, 0, 0\ndefi i0, 0, 0, 0, 0\nrep i0\n add r0.x, r0.x, c0.x\nendrep\nmov oC0, r0.x\n",
     [](float) { return 0.0f; }},
    {"rep count 255", "def c0, 1, 0, 0, 0\ndefi i0, 255, 0, 0, 0\nrep i0\n add r0.x, r0.x, c0.x\nendrep\nmov oC0, r0.x\n",
     [](float) { return 255.0f; }},
    {"rep count clamped to 255",
     "def c0, 1, 0, 0, 0\ndefi i0, 1000, 0, 0, 0\nrep i0\n add r0.x, r0.x, c0.x\nendrep\nmov oC0, r0.x\n",
     [](float) { return 255.0f; }},
    {"negative rep count", "def c0, 1, 0, 0, 0\ndefi i0, -4, 0, 0, 0\nrep i0\n add r0.x, r0.x, c0.x\nendrep\nmov oC0, r0.x\n",
     [](float) { return 0.0f; }},
    {"loop counter start and step",
     "def c10, 1, 0, 0, 0\ndef c12, 10, 0, 0, 0\ndef c14, 100, 0, 0, 0\ndefi i0, 3, 10, 2, 0\n"
     "loop aL, i0\n add r0.x, r0.x, c[aL].x\nendloop\nmov oC0, r0.x\n",
     [](float) { return 111.0f; }},
    // 10 + 2 * (2^31 - 1) is 8 once it wraps through the negative half.
    {"loop counter wraps like a 32-bit register",
     "def c8, 100, 0, 0, 0\ndef c10, 1, 0, 0, 0\ndefi i0, 3, 10, 2147483647, 0\n"
     "loop aL, i0\n add r0.x, r0.x, c[aL].x\nendloop\nmov oC0, r0.x\n",
     [](float) { return 101.0f; }},
    {"nested loops restore aL",
     "def c0, 1, 0, 0, 0\ndef c1, 2, 0, 0, 0\ndef c5, 50, 0, 0, 0\ndefi i0, 2, 0, 1, 0\ndefi i1, 1, 5, 0, 0\n"
     "loop aL, i0\n loop aL, i1\n add r0.x, r0.x, c[aL].x\n endloop\n add r0.x, r0.x, c[aL].x\nendloop\nmov oC0, r0.x\n",
     [](float) { return 50 + 1 + 50 + 2; }},
    {"predicated writes",
     "def c0, 0, 7, -7, 0\nsetp_gt p0.x, v0.x, c0.x\nmov r0.x, c0.z\n(p0.x) mov r0.x, c0.y\nmov oC0, r0.x\n",
     [](float x) { return x > 0 ? 7.0f : -7.0f; }},
    {"if on p0, negated",
     "def c0, 0, 3, 4, 0\nsetp_lt p0.y, v0.x, c0.x\nif !p0.y\n mov r0.x, c0.y\nelse\n mov r0.x, c0.z\nendif\nmov oC0, r0.x\n",
     [](float x) { return x < 0 ? 4.0f : 3.0f; }},
    {"breakp",
     "def c0, 1, 0, 0, 0\ndefi i0, 30, 0, 0, 0\n"
     "rep i0\n setp_ge p0.x, r0.x, v0.x\n breakp p0.x\n add r0.x, r0.x, c0.x\nendrep\nmov oC0, r0.x\n",
     [](float x) { return std::clamp(std::ceil(x), 0.0f, 30.0f); }},
    {"if on a bool constant", "def c0, 1, 2, 0, 0\ndefb b3, false\nif b3\n mov r0.x, c0.x\nelse\n mov r0.x, c0.y\nendif\nmov oC0, r0.x\n",
     [](float) { return 2.0f; }},
};

class ShaderFlow : public ::testing::TestWithParam<FlowRow> {};

TEST_P(ShaderFlow, ComputesExpectedValue) {
  const FlowRow& row = GetParam();
  auto program = compile(std::string("ps_3_0\ndcl_texcoord0 v0\n") + row.body);
  ASSERT_TRUE(program);
  // The values sit on and around the limits used in the table, such as 0, 1, 9 and 10, and go past
  // the loop counts of 9, 20 and 30.
  const float xs[] = {-3, -0.5f, 0, 0.5f, 1, 2.5f, 3, 4, 7, 9, 9.5f, 12, 25, 40};
  Lanes in(program->input_slots, 72);  // a full batch and a short one
  // Stepping by 5 through 14 values visits each of them, as 5 and 14 share no factor, and it puts
  // unlike values side by side. Lanes 0 to 3 get -3, 2.5, 9.5 and -0.5, so one quad takes
  // different branches and leaves loops at different times.
  for (size_t l = 0; l < in.lanes; ++l) in.at(0, 0, l) = xs[(l * 5) % std::size(xs)];
  for (ExecutionPath path : kPaths) {
    PixelRun run = run_quads(*program, in, ShaderConstants{}, nullptr, path);
    for (size_t l = 0; l < in.lanes; ++l) {
      float x = in.at(0, 0, l);
      EXPECT_EQ(run.outputs.at(0, 0, l), row.expected(x)) << path_name(path) << " lane " << l << " x " << x;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Table, ShaderFlow, ::testing::ValuesIn(kFlowRows), RowName());

// Three nested loops of 255 would run 16 million iterations; the per-lane budget stops
// each lane after kMaxLoopIterations, with what it had computed by then.
TEST(ShaderExecutor, RunawayLoopStops) {
  auto program = compile(R"(ps_3_0
def c0, 1, 0, 0, 0
defi i0, 255, 0, 0, 0
dcl_texcoord0 v0
mov r0, c0.y
rep i0
 rep i0
  rep i0
   add r0.x, r0.x, c0.x
  endrep
 endrep
endrep
mov oC0, r0
)");
  ASSERT_TRUE(program);
  Lanes in(program->input_slots, 8);
  for (ExecutionPath path : kPaths) {
    PixelRun run = run_quads(*program, in, ShaderConstants{}, nullptr, path);
    for (size_t l = 0; l < in.lanes; ++l) {
      float count = run.outputs.at(0, 0, l);
      // Each innermost iteration adds 1, so the output is the number of innermost iterations a
      // lane completed. The lower bound leaves room for passes of the outer two loops to use up
      // part of the budget. The upper bound is the budget itself.
      EXPECT_GT(count, 60000.0f) << path_name(path);
      EXPECT_LE(count, float(kMaxLoopIterations)) << path_name(path);
    }
  }
}

TEST(ShaderExecutor, TexkillMarksLiveLanesOnly) {
  auto program = compile("ps_3_0\ndcl_texcoord0 v0\ntexkill v0\nmov oC0, v0\n");
  ASSERT_TRUE(program);
  // Per lane (x, y, z, w): killed when any of x, y, z is negative; w does not count.
  const float lanes[][4] = {{1, 1, 1, 1},  {-1, 1, 1, 1}, {1, -0.5f, 1, 1}, {1, 1, -2, 1},
                            {1, 1, 1, -1}, {0, 0, 0, 0},  {-0.0f, 1, 1, 1}, {1, 1, -1e-30f, 1}};
  Lanes in(program->input_slots, 8);
  for (size_t l = 0; l < 8; ++l)
    for (unsigned c = 0; c < 4; ++c) in.at(0, c, l) = lanes[l][c];
  for (ExecutionPath path : kPaths) {
    // killed holds one mask per quad, with bit n for lane n of that quad. Lanes 1 to 3 each have a
    // negative x, y or z, which gives 0b1110. In the second quad only lane 7 does, since lane 4 is
    // negative in w alone, lane 5 is zero and lane 6 holds -0.
    PixelRun all = run_quads(*program, in, ShaderConstants{}, nullptr, path, {0xF, 0xF});
    EXPECT_EQ(all.killed[0], 0b1110) << path_name(path);
    EXPECT_EQ(all.killed[1], 0b1000) << path_name(path);
    // Helper lanes (bits clear in the live mask) are never reported.
    PixelRun helpers = run_quads(*program, in, ShaderConstants{}, nullptr, path, {0b0101, 0b0111});
    // The result is the full kill mask limited to the live lanes: 0b1110 & 0b0101 = 0b0100 here,
    // and 0b1000 & 0b0111 = 0 for the second quad.
    EXPECT_EQ(helpers.killed[0], 0b0100) << path_name(path);
    EXPECT_EQ(helpers.killed[1], 0b0000) << path_name(path);
  }
  // texkill inside a branch only kills the lanes that took it.
  auto branched = compile("ps_3_0\ndef c0, 0, 0, 0, 0\ndcl_texcoord0 v0\nif_gt v0.w, c0.x\ntexkill v0\nendif\nmov oC0, v0\n");
  ASSERT_TRUE(branched);
  for (ExecutionPath path : kPaths) {
    PixelRun run = run_quads(*branched, in, ShaderConstants{}, nullptr, path);
    EXPECT_EQ(run.killed[0], 0b1110) << path_name(path);
    EXPECT_EQ(run.killed[1], 0b1000) << path_name(path);  // lanes 4 and 5 skip the branch; -0 is not negative
  }
}

// Quad lanes at pixel offsets TL (0,0), TR (1,0), BL (0,1), BR (1,1) with f = 3x + 5y + xy:
// dsx is f(right) - f(left) of the lane's row, dsy f(bottom) - f(top) of its column.
TEST(ShaderExecutor, DerivativesComeFromTheQuad) {
  auto program = compile("ps_3_0\ndcl_texcoord0 v0\ndsx r0, v0\ndsy r1, v0\nmov oC0, r0\nmov oC1, r1\n");
  ASSERT_TRUE(program);
  Lanes in(program->input_slots, 64 + 8);
  for (size_t l = 0; l < in.lanes; ++l) {
    float x = float(l & 1), y = float((l >> 1) & 1), q = float(l / 4);
    // The quad number q is the same for all four lanes, so it cancels in a difference taken within
    // the quad. A difference that mixed lanes of two quads would be off by it.
    in.at(0, 0, l) = 3 * x + 5 * y + x * y + q;
    in.at(0, 1, l) = q * x;  // slope differs per quad
  }
  // In the top row f goes from 0 to 3 and in the bottom row from 5 to 9, so dsx is 3, 3, 4, 4. The
  // left column goes from 0 to 5 and the right from 3 to 9, so dsy is 5, 6, 5, 6. The xy term is
  // what tells one row or column from the other.
  const float dsx[4] = {3, 3, 4, 4}, dsy[4] = {5, 6, 5, 6};
  for (ExecutionPath path : kPaths) {
    PixelRun run = run_quads(*program, in, ShaderConstants{}, nullptr, path);
    for (size_t l = 0; l < in.lanes; ++l) {
      EXPECT_EQ(run.outputs.at(0, 0, l), dsx[l % 4]) << path_name(path) << " lane " << l;
      EXPECT_EQ(run.outputs.at(1, 0, l), dsy[l % 4]) << path_name(path) << " lane " << l;
      EXPECT_EQ(run.outputs.at(0, 1, l), float(l / 4)) << path_name(path) << " lane " << l;
    }
  }
}

// What each texture instruction asks of the sampler: coordinates (projected for texldp),
// screen derivatives from the quad, or the bias, level or gradients it carries.
TEST(ShaderExecutor, TextureRequests) {
  auto program = compile(R"(ps_3_0
dcl_texcoord0 v0
dcl_texcoord1 v1
dcl_texcoord2 v2
dcl_2d s2
dcl_cube s5
texld r0, v0, s2
texldp r1, v0, s2
texldb r2, v0, s5
texldl r3, v0, s5
texldd r4, v0, s2, v1, v2
mov oC0, r0
mov oC1, r1
mov oC2, r2
mov oC3, r4
)");
  ASSERT_TRUE(program);
  Lanes in(program->input_slots, 8);
  for (size_t l = 0; l < in.lanes; ++l) {
    float x = float(l & 1), y = float((l >> 1) & 1);
    in.at(0, 0, l) = 0.25f * x + 0.5f * y;   // u
    in.at(0, 1, l) = -0.125f * x;            // v
    in.at(0, 2, l) = 2 * y;                  // w
    // One value serves three instructions: texldp divides by w, texldb takes it as the bias and
    // texldl as the level.
    in.at(0, 3, l) = 2;                      // projection divisor, bias and level
    for (unsigned c = 0; c < 4; ++c) {
      in.at(1, c, l) = 10.0f + float(c);
      in.at(2, c, l) = 20.0f + float(c);
    }
  }
  for (ExecutionPath path : kPaths) {
    EchoSampling sampling;
    PixelRun run = run_quads(*program, in, ShaderConstants{}, &sampling, path);
    // The program has five texture instructions, so the requests come in groups of five in program
    // order. The texldl result goes to no output, yet its request has to be made all the same,
    // because the indexing below counts on it.
    ASSERT_EQ(sampling.seen.size() % 5, 0u) << path_name(path);
    const size_t calls = sampling.seen.size() / 5;  // one call per batch (fast) or per quad
    for (size_t k = 0; k < calls; ++k) {
      const auto& plain = sampling.seen[k * 5 + 0];
      const auto& projected = sampling.seen[k * 5 + 1];
      const auto& biased = sampling.seen[k * 5 + 2];
      const auto& level = sampling.seen[k * 5 + 3];
      const auto& gradient = sampling.seen[k * 5 + 4];
      EXPECT_EQ(plain.sampler, 2u);
      EXPECT_FALSE(plain.has_lod);
      // A request may carry a single quad or many, so the loop stops at the lanes it holds. All
      // quads get the same inputs, so the same numbers hold for each call.
      for (size_t l = 0; l < std::min<size_t>(plain.live.size(), 8); ++l) {
        EXPECT_EQ(plain.ddx[0][l], 0.25f);
        EXPECT_EQ(plain.ddy[0][l], 0.5f);
        EXPECT_EQ(plain.ddx[1][l], -0.125f);
        EXPECT_EQ(plain.ddy[2][l], 2.0f);
        // texldp divides the coordinates by 2 before the differences are taken, so the u slope
        // drops from 0.25 to 0.125 and the w slope from 2 to 1.
        EXPECT_EQ(projected.ddx[0][l], 0.125f);
        EXPECT_EQ(projected.ddy[2][l], 1.0f);
        EXPECT_EQ(biased.sampler, 5u);
        // A biased read still takes its level from the derivatives and passes the bias in lod. For
        // texldl, lod is the level itself.
        EXPECT_EQ(biased.lod_source, SampleRequest::Lod::kDerivatives);
        EXPECT_EQ(biased.lod[l], 2.0f);
        EXPECT_EQ(level.lod_source, SampleRequest::Lod::kExplicit);
        EXPECT_EQ(level.lod[l], 2.0f);
        // The gradients come straight from the operands, v1 for ddx and v2 for ddy, so component 1
        // of v1 is 11 and component 2 of v2 is 22.
        EXPECT_EQ(gradient.ddx[1][l], 11.0f);
        EXPECT_EQ(gradient.ddy[2][l], 22.0f);
      }
    }
    for (size_t l = 0; l < in.lanes; ++l) {
      EXPECT_EQ(run.outputs.at(0, 0, l), in.at(0, 0, l)) << path_name(path);      // echoed u
      EXPECT_EQ(run.outputs.at(1, 0, l), in.at(0, 0, l) / 2) << path_name(path);  // projected u
      EXPECT_EQ(run.outputs.at(2, 3, l), 2.0f) << path_name(path);                // bias echoed in alpha
    }
  }
}

// Vertex programs: relative constant reads by a0, relative output writes by aL, packed
// outputs, and out-of-range addresses read zero and write nothing.
TEST(ShaderExecutor, VertexAddressing) {
  auto program = compile(R"(vs_3_0
defi i0, 2, 2, 1, 0
dcl_texcoord0 v0
dcl_position0 o0
dcl_texcoord0 o1.xy
dcl_texcoord1 o1.zw
dcl_texcoord2 o2
dcl_texcoord3 o3
mova a0.x, v0.x
mov o0, c[a0.x + 2]
mov o1.xy, v0.yy
mov o1.zw, v0.zz
loop aL, i0
 mov o[aL], c[aL + 9]
endloop
)");
  ASSERT_TRUE(program);
  float floats[kVertexFloatConstants][4] = {};
  // Register r, component c holds 10 * r + c, so an output value shows which register and
  // component it was read from.
  for (unsigned r = 0; r < kVertexFloatConstants; ++r)
    for (unsigned c = 0; c < 4; ++c) floats[r][c] = float(r * 10 + c);
  ShaderConstants constants;
  constants.f = floats;
  // With the + 2 in the program, 253 reaches c255, the last register, and 254 falls just past it.
  // At the other end -2 reaches c0 and -3 falls just before it.
  const float a0[] = {0, 1, 253, 254, -2, -3, 5, 100};
  Lanes in(program->input_slots, std::size(a0));
  for (size_t l = 0; l < in.lanes; ++l) {
    in.at(0, 0, l) = a0[l];
    in.at(0, 1, l) = 1.5f;
    in.at(0, 2, l) = -4;
  }
  for (ExecutionPath path : kPaths) {
    Lanes out = run_vertices(*program, in, constants, nullptr, path);
    // Two texcoord outputs share o1, so five declarations take four slots. The checks on
    // components 1 and 2 of slot 1 look at either side of that split.
    ASSERT_EQ(program->output_slots, 4u);
    for (size_t l = 0; l < in.lanes; ++l) {
      int index = int(a0[l]) + 2;
      float expect = index >= 0 && index < 256 ? float(index * 10 + 3) : 0.0f;
      EXPECT_EQ(out.at(0, 3, l), expect) << path_name(path) << " a0 " << a0[l];
      EXPECT_EQ(out.at(1, 1, l), 1.5f) << path_name(path);
      EXPECT_EQ(out.at(1, 2, l), -4.0f) << path_name(path);
      // aL = 2, 3: o2 and o3 from c11 and c12.
      EXPECT_EQ(out.at(2, 0, l), 110.0f) << path_name(path);
      EXPECT_EQ(out.at(3, 2, l), 122.0f) << path_name(path);
    }
  }
}

// The device's constants, overridden by the program's def, and null banks reading zero.
TEST(ShaderExecutor, ConstantBanksAndDefs) {
  auto program = compile("ps_3_0\ndef c1, 9, 9, 9, 9\ndefb b0, true\nadd r0, c0, c1\nif b1\nmov r0.w, c2.x\nendif\nmov oC0, r0\n");
  ASSERT_TRUE(program);
  // The 100s in c1 must not show: the program's own def gives 9, so r0 is (10, 11, 12, 13) before
  // b1, true in the device's bank, replaces w with c2.x = -5.
  float floats[kPixelFloatConstants][4] = {{1, 2, 3, 4}, {100, 100, 100, 100}, {-5, 0, 0, 0}};
  BOOL bools[kBoolConstants] = {FALSE, TRUE};
  ShaderConstants constants;
  constants.f = floats;
  constants.b = bools;
  Lanes in(program->input_slots, 4);
  for (ExecutionPath path : kPaths) {
    PixelRun run = run_quads(*program, in, constants, nullptr, path);
    EXPECT_EQ(run.outputs.at(0, 0, 0), 10.0f) << path_name(path);
    EXPECT_EQ(run.outputs.at(0, 2, 3), 12.0f) << path_name(path);
    EXPECT_EQ(run.outputs.at(0, 3, 0), -5.0f) << path_name(path);
    // With null banks c0 reads zero, leaving only the 9 from the def, and b1 reads false, so w
    // keeps its sum.
    PixelRun empty = run_quads(*program, in, ShaderConstants{}, nullptr, path);
    EXPECT_EQ(empty.outputs.at(0, 0, 1), 9.0f) << path_name(path);
    EXPECT_EQ(empty.outputs.at(0, 3, 1), 9.0f) << path_name(path);
  }
}

// A register defined twice keeps the later value, on every path and for every bank.
TEST(ShaderExecutor, RedefinedConstantKeepsItsLastValue) {
  auto program = compile(
      "ps_3_0\ndef c0, 1, 2, 3, 4\ndefi i0, 1, 0, 1, 0\ndefb b0, false\n"
      "def c1, 0, 0, 0, 0\ndef c0, 5, 6, 7, 8\ndefi i0, 3, 0, 1, 0\ndefb b0, true\n"
      "mov r0, c0\nrep i0\n add r0.x, r0.x, c0.x\nendrep\nif b0\n mov r0.w, c1.x\nendif\nmov oC0, r0\n");
  ASSERT_TRUE(program);
  Lanes in(program->input_slots, 4);
  for (ExecutionPath path : kPaths) {
    PixelRun run = run_quads(*program, in, ShaderConstants{}, nullptr, path);
    // The last definitions give 5 + 3 * 5 = 20 in x. The first loop count of 1 would stop at 10.
    // Alpha is 0 only if the later b0, true, lets the mov from c1 run; otherwise it stays 8.
    EXPECT_EQ(run.outputs.at(0, 0, 2), 20.0f) << path_name(path);
    EXPECT_EQ(run.outputs.at(0, 1, 2), 6.0f) << path_name(path);
    EXPECT_EQ(run.outputs.at(0, 3, 2), 0.0f) << path_name(path);
  }
}

// Random programs: every straight-line instruction of the table that pixel programs take,
// with operands shaped by its row (scalar sources, matrix rows, writable components),
// every swizzle, mask and modifier form, and branches and loops whose conditions differ
// per lane; the fast path must give the reference's bits.
std::vector<const OpcodeInfo*> straight_line_pixel_rows() {
  // Keeps the rows that pixel programs of major version 1 to 3 accept and that neither steer
  // control flow nor declare anything. The result points into the opcode table instead of copying
  // its rows.
  size_t count = 0;
  const OpcodeInfo* table = opcode_table(&count);
  std::vector<const OpcodeInfo*> rows;
  for (size_t n = 0; n < count; ++n) {
    const OpcodeInfo& row = table[n];
    if (row.ps_min_major == 0 || row.ps_min_major > 3 || row.flow != Flow::kNone ||
        row.declaration != Declaration::kNone || row.opcode == Opcode::kNop)
      continue;
    rows.push_back(&row);
  }
  return rows;
}

// Builds source text from pieces that are legal by construction, so a program that fails to
// assemble or compile counts as a test failure. The choices all come from rng.
std::string random_program(std::mt19937& rng) {
  static const std::vector<const OpcodeInfo*> rows = straight_line_pixel_rows();
  auto pick = [&](int n) { return int(rng() % unsigned(n)); };
  const char* comps = "xyzw";
  // Half the picks are temporaries r0 to r5, three in ten are inputs and two in ten constants. c3
  // has no def, so it is read from the device's bank.
  auto reg = [&]() -> std::string {
    int k = pick(10);
    if (k < 5) return "r" + std::to_string(pick(6));
    if (k < 8) return "v" + std::to_string(pick(3));
    return "c" + std::to_string(pick(4));
  };
  auto src = [&]() {
    std::string s;
    int m = pick(6);
    if (m == 0) s += "-";
    s += reg();
    if (m == 1) s += "_abs";
    int w = pick(4);
    if (w == 1) s += std::string(".") + comps[pick(4)];
    if (w == 2) {
      s += ".";
      for (int k = 0; k < 4; ++k) s += comps[pick(4)];
    }
    return s;
  };
  // A temporary with a random non-empty subset of the components the instruction writes.
  auto dst = [&](unsigned writable = kWriteAll) {
    // The mask is drawn again until it keeps a component the instruction can write. For writable
    // 0b0111, a draw of 0b1000 leaves nothing and is repeated. writable itself must not be zero,
    // or the loop would never end.
    std::string d = "r" + std::to_string(pick(6));
    unsigned mask = 0;
    while (!mask) mask = unsigned(1 + pick(15)) & writable;
    if (mask != kWriteAll) {
      d += ".";
      for (int c = 0; c < 4; ++c)
        if (mask & (1u << c)) d += comps[c];
    }
    return d;
  };
  auto scalar = [&]() { return reg() + "." + comps[pick(4)]; };
  static const char* cmps[] = {"gt", "lt", "ge", "le", "eq", "ne"};
  // One instruction drawn from the table.
  auto instruction = [&]() {
    const OpcodeInfo& row = *rows[size_t(pick(int(rows.size())))];
    std::string text = row.spelling;
    static const char* texld_variants[] = {"", "p", "b"};
    if (row.control == ControlField::kTexld) text += texld_variants[pick(3)];
    if (row.control == ControlField::kCompare) text += std::string("_") + cmps[pick(6)];
    if (row.has_dst && row.effect == Effect::kNone && row.opcode != Opcode::kSetp && pick(5) == 0) text += "_sat";
    std::vector<std::string> operands;
    // setp writes the predicate, which a predicated mov then reads.
    if (row.opcode == Opcode::kSetp) operands.push_back("p0");
    else if (row.has_dst) operands.push_back(dst(row.writes));
    // The second operand of a matrix instruction names the first of several consecutive registers,
    // so its range shrinks with the row count. With four rows it is r0 to r2, and the last row
    // read is at most r5.
    for (unsigned n = 0; n < row.sources; ++n) {
      if (row.effect == Effect::kSample && n == 1) operands.push_back("s0");
      else if (row.reads[n].scalar) operands.push_back(scalar());
      else if (n == 1 && row.rows > 1) operands.push_back("r" + std::to_string(pick(6 - row.rows + 1)));
      else operands.push_back(src());
    }
    for (size_t n = 0; n < operands.size(); ++n) text += (n ? ", " : " ") + operands[n];
    text += "\n";
    if (row.opcode == Opcode::kSetp)
      text += "(" + std::string(pick(2) ? "!" : "") + "p0." + comps[pick(4)] + ") mov " + dst() + ", " + src() + "\n";
    return text;
  };
  std::string text =
      "ps_3_0\ndef c0, 0.5, -1.25, 2, 0\ndef c1, 3, 0.125, -0.75, 1\ndef c2, 1e-3, 7, -2, 0.3\n"
      "defi i0, 3, 0, 1, 0\ndefi i1, 5, 1, 1, 0\ndcl_texcoord0 v0\ndcl_texcoord1 v1\ndcl_texcoord2 v2\ndcl_2d s0\n";
  int depth = 0, loops = 0;
  const int length = 10 + pick(30);
  for (int n = 0; n < length; ++n) {
    int k = pick(10);
    if (k == 0 && depth < 3) {
      text += std::string("if_") + cmps[pick(6)] + " " + scalar() + ", " + scalar() + "\n";
      ++depth;
    } else if (k == 1 && depth > 0) {
      text += pick(2) ? "else\n" + instruction() + "endif\n" : "endif\n";
      --depth;
    } else if (k == 2 && loops < 2 && depth == 0) {
      // A loop is opened and closed within this one step and only outside an if, so it never
      // overlaps the open branches. i0 counts aL through 0, 1, 2, which keeps c[aL] on the three
      // defined constants.
      bool counted = pick(2);
      text += counted ? "loop aL, i0\nadd r5, r5, c[aL]\n" : "rep i1\nadd r5, r5, c1\n";
      text += std::string("break_") + cmps[pick(6)] + " " + scalar() + ", " + scalar() + "\n";
      // This follows the break, so r4 changes only in lanes still inside the loop, and a wrong
      // lane mask shows up in oC3.
      text += "mad r4, r4, c0.x, " + src() + "\n";
      text += counted ? "endloop\n" : "endrep\n";
      ++loops;
    } else {
      text += instruction();
    }
  }
  while (depth-- > 0) text += "endif\n";
  // All six temporaries feed an output, so a wrong value left in one of them can reach the
  // comparison.
  text += "mov oC0, r0\nmov oC1, r1\nadd oC2, r2, r3\nadd oC3, r4, r5\n";
  return text;
}

TEST(ShaderExecutor, RandomProgramsFastMatchesReference) {
  std::mt19937 rng(12345);
  EchoSampling sampling;
  for (int n = 0; n < 300; ++n) {
    std::string text = random_program(rng);
    std::vector<DWORD> tokens;
    std::string error;
    ASSERT_TRUE(shader_assemble(text, &tokens, &error)) << error << "\n" << text;
    auto program = shader_compile(tokens.data(), tokens.size(), ShaderKind::kPixel, &error);
    ASSERT_TRUE(program) << error << "\n" << text;
    // The lane count is a whole number of quads, from 4 to 160 lanes. The seed n differs for each
    // program but repeats from run to run.
    Lanes in = random_inputs(*program, 4 * (1 + rng() % 40), unsigned(n), -3, 3);
    std::vector<uint8_t> live(in.lanes / 4);
    for (uint8_t& m : live) m = uint8_t(rng() % 16);
    PixelRun reference = run_quads(*program, in, ShaderConstants{}, &sampling, ExecutionPath::kReference, live);
    PixelRun fast = run_quads(*program, in, ShaderConstants{}, &sampling, ExecutionPath::kFast, live);
    // The outputs are compared in every lane, including those the live mask leaves out, so the
    // fast path has to match the reference in helper lanes too.
    expect_same_outputs(reference.outputs, fast.outputs, text);
    EXPECT_EQ(reference.killed, fast.killed) << text;
    // A failed ASSERT inside expect_same_outputs does not end this test, so the loop checks for
    // failure itself and stops after reporting one program.
    if (::testing::Test::HasFailure()) return;
  }
}

}  // namespace
}  // namespace d3d9::testing
