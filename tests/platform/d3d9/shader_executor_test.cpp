// Behaviour of the executor at its seam: programs in, lane values out, on both paths.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "shader_test_harness.h"

namespace d3d9::testing {
namespace {

// Runs one compiled shader program down the reference path and the fast path and requires the same
// output lanes from both. random_inputs fills every lane from a seed, run_quads executes the
// program once per path with identical inputs, constants and sampler, and expect_same_outputs
// compares the two results element by element. One lane is then worked out again in plain C++,
// which ties the fast path's numbers to the shading formula itself.
[[maybe_unused]] constexpr ExecutionPath kPaths[] = {ExecutionPath::kReference, ExecutionPath::kFast};

[[maybe_unused]] const char* path_name(ExecutionPath p) { return p == ExecutionPath::kFast ? "fast" : "reference"; }

// The cube's pixel program as the compiler would lower it: two texture reads, three
// normalises, a highlight and a Fresnel-style mix.
const char kEnvironmentProgram[] = R"(ps_3_0
def c0, 0.25, 0.75, 48, 0.6
def c1, 0.08, 0.92, 1, 0
dcl_color0 v0
dcl_texcoord0 v1.xy
dcl_texcoord1 v2.xyz
dcl_texcoord2 v3.xyz
dcl_texcoord3 v4.xyz
dcl_texcoord4 v5.xyz
dcl_2d s0
dcl_cube s1
nrm r0.xyz, v2
nrm r1.xyz, v3
nrm r2.xyz, v4
texld r3, v1, s0
mul r3.xyz, r3, v0
texld r4, v5, s1
dp3_sat r5.x, r0, r2
mad r5.x, r5.x, c0.y, c0.x
mul r3.xyz, r3, r5.x
dp3 r5.y, r2, r0
add r5.y, r5.y, r5.y
mad r6.xyz, r0, r5.y, -r2
dp3_sat r5.z, r6, r1
pow r5.z, r5.z, c0.z
dp3_sat r5.w, r0, r1
add r5.w, c1.z, -r5.w
mul r6.w, r5.w, r5.w
mul r6.w, r6.w, r6.w
mul r6.w, r6.w, r5.w
mad r6.w, r6.w, c1.y, c1.x
lrp r7.xyz, r6.w, r4, r3
mad oC0.xyz, r5.z, c0.w, r7
mov oC0.w, c1.z
)";

// The caller gives the seed, so a failing run repeats with the same values. The default range
// spans zero, so dot products come out with either sign and the saturating instructions have
// something to clamp.
Lanes random_inputs(const ShaderProgram& program, size_t lanes, unsigned seed, float lo = -2, float hi = 2) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> dist(lo, hi);
  Lanes in(program.input_slots, lanes);
  for (float& v : in.data) v = dist(rng);
  return in;
}

// An ASSERT here leaves only this helper at the first difference; the calling test carries on.
// Elements are ordered by slot, component, then lane: with 108 lanes, element 545 is slot 1,
// component 1, lane 5.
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
  // Slot numbers match the v registers, so slot 2 is v2, the vector the program normalises first.
  auto input = [&](unsigned slot, unsigned c) { return in.at(slot, c, lane); };
  auto normalised = [&](unsigned slot, float out[3]) {
    float len = std::sqrt(input(slot, 0) * input(slot, 0) + input(slot, 1) * input(slot, 1) + input(slot, 2) * input(slot, 2));
    for (unsigned c = 0; c < 3; ++c) out[c] = input(slot, c) / len;
  };
  float N[3], V[3], L[3];
  normalised(2, N);
  normalised(3, V);
  normalised(4, L);
  auto dot = [](const float* a, const float* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; };
  auto sat = [](float x) { return std::fmin(std::fmax(x, 0.0f), 1.0f); };
  float diffuse = sat(dot(N, L));
  float R[3];
  // L mirrored about N; the program gets the factor 2 by adding r5.y to itself.
  for (unsigned c = 0; c < 3; ++c) R[c] = 2 * dot(N, L) * N[c] - L[c];
  float highlight = std::pow(sat(dot(R, V)), 48.0f);
  float k = 1 - sat(dot(N, V));
  // The program reaches the fifth power by squaring twice and multiplying once more, so rounding
  // may differ slightly from this product.
  float fresnel = 0.08f + 0.92f * k * k * k * k * k;
  for (unsigned c = 0; c < 3; ++c) {
    // Component 2 reads v1.z, which the program's declaration leaves out of its mask, so the value
    // stored there by random_inputs counts too.
    float picture = input(1, c) * input(0, c);  // the echo sampler returns (u, v, w)
    float lit = picture * (0.25f + 0.75f * diffuse);
    float sky = input(5, c);
    float expected = lit + (sky - lit) * fresnel + highlight * 0.6f;
    EXPECT_NEAR(fast.outputs.at(0, c, lane), expected, 1e-4f) << "component " << c;
  }
  // Alpha is moved straight from c1.z with no arithmetic, so it must be exact.
  EXPECT_EQ(fast.outputs.at(0, 3, lane), 1.0f);
}

}  // namespace
}  // namespace d3d9::testing
