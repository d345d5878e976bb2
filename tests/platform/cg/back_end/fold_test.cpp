// The constant folder against the reference executor: each arithmetic instruction, on a
// grid of ordinary and edge values, must give the executor's bits.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "platform/cg/back_end/fold.h"
#include "platform/d3d9/shader/assembler.h"
#include "platform/d3d9/shader/executor.h"

namespace {

using cg::Float4;

constexpr float kInf = std::numeric_limits<float>::infinity();
// The mix aims at places where float arithmetic goes wrong: both zeros, both infinities, NaN, the
// denormal -1e-40f, and 1e30f, whose square overflows to infinity.
const float kValues[] = {0,    -0.0f, 1,     -1,    0.5f, -2.5f, 2.5f, 1e-9f, -1e-9f, 48, 0.8f,
                         kInf, -kInf, NAN,   1e30f, -1e-40f, 3.3f, -150, 130,  0.6f,  -7};
constexpr unsigned kValueCount = sizeof kValues / sizeof kValues[0];

// Comparing bytes tells 0 from -0, which == would not. Any NaN matches any other, so sign and
// payload of a NaN are left free.
bool same_bits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0 || (a != a && b != b); }

struct Case {
  d3d9::Opcode op;
  const char* line;  // the instruction as assembled: writes r0 from v0, v1, v2
  // Components past this count are not compared: sincos writes only x and y, crs and nrm only x, y
  // and z.
  unsigned components;  // how many of r0's components it writes, from x
  // The opcode alone does not carry _sat, so the test clamps the folded value itself after
  // evaluation.
  bool saturate;
};

// A small vertex shader is built for each case and run over the whole grid in one batch; the
// folder is then called lane by lane on the same operands.
TEST(FoldTest, EveryFoldedInstructionGivesTheExecutorsBits) {
  using d3d9::Opcode;
  const Case cases[] = {
      {Opcode::kMov, "mov r0, v0", 4, false},       {Opcode::kAdd, "add r0, v0, v1", 4, false},
      {Opcode::kSub, "sub r0, v0, v1", 4, false},   {Opcode::kMul, "mul r0, v0, v1", 4, false},
      {Opcode::kMad, "mad r0, v0, v1, v2", 4, false}, {Opcode::kMad, "mad_sat r0, v0, v1, v2", 4, true},
      {Opcode::kLrp, "lrp r0, v0, v1, v2", 4, false}, {Opcode::kMin, "min r0, v0, v1", 4, false},
      {Opcode::kMax, "max r0, v0, v1", 4, false},   {Opcode::kSlt, "slt r0, v0, v1", 4, false},
      {Opcode::kSge, "sge r0, v0, v1", 4, false},   {Opcode::kAbs, "abs r0, v0", 4, false},
      {Opcode::kFrc, "frc r0, v0", 4, false},       {Opcode::kSgn, "sgn r0, v0", 4, false},
      {Opcode::kDp3, "dp3 r0, v0, v1", 4, false},   {Opcode::kDp4, "dp4 r0, v0, v1", 4, false},
      {Opcode::kRcp, "rcp r0, v0.x", 4, false},     {Opcode::kRsq, "rsq r0, v0.x", 4, false},
      {Opcode::kExp, "exp r0, v0.x", 4, false},     {Opcode::kLog, "log r0, v0.x", 4, false},
      {Opcode::kPow, "pow r0, v0.x, v1.x", 4, false}, {Opcode::kSinCos, "sincos r0.xy, v0.x", 2, false},
      {Opcode::kCrs, "crs r0.xyz, v0, v1", 3, false}, {Opcode::kNrm, "nrm r0.xyz, v0", 3, false},
  };
  // One lane per pair of values; the components and the third source walk the grid too.
  const std::size_t lanes = kValueCount * kValueCount;
  // Both sides draw their operands from here, so they cannot drift apart. Lane 22 has i = 1 and j
  // = 1: for component y, source 0 picks index 4 (0.5), source 1 index 6 (2.5) and source 2 index
  // 3 (-1). The modulus wraps picks past the end of the 21 values.
  auto input = [&](unsigned source, unsigned component, std::size_t lane) {
    unsigned i = unsigned(lane / kValueCount), j = unsigned(lane % kValueCount);
    unsigned pick = source == 0 ? i + 3 * component : source == 1 ? j + 5 * component : i + j + component;
    return kValues[pick % kValueCount];
  };
  for (const Case& c : cases) {
    // The leading mov from c0 gives r0 a value in all four components, so the final mov to o0
    // reads nothing unset after a line that writes only .xy or .xyz.
    std::string text = std::string("vs_3_0\ndcl_texcoord0 v0\ndcl_texcoord1 v1\ndcl_texcoord2 v2\n"
                                   "dcl_position0 o0\nmov r0, c0\n") + c.line + "\nmov o0, r0\n";
    std::vector<DWORD> tokens;
    std::string error;
    ASSERT_TRUE(d3d9::shader_assemble(text, &tokens, &error)) << error << "\n" << text;
    auto program = d3d9::shader_compile(tokens.data(), tokens.size(), d3d9::ShaderKind::kVertex, &error);
    ASSERT_TRUE(program) << error << "\n" << text;
    // Values lie by component, not by vertex: a run of lanes floats for slot 0's x, then one for
    // its y, and so on.
    std::vector<float> in(std::size_t(program->input_slots) * 4 * lanes), out(std::size_t(program->output_slots) * 4 * lanes);
    for (unsigned s = 0; s < program->input_slots; ++s)
      for (unsigned k = 0; k < 4; ++k)
        for (std::size_t l = 0; l < lanes; ++l) in[(s * 4 + k) * lanes + l] = input(s, k, l);
    // The constants refer to this array, so it has to outlive the run below.
    float zeros[d3d9::kVertexFloatConstants][4] = {};
    d3d9::ShaderConstants constants;
    constants.f = zeros;
    d3d9::run_vertex_batch(*program, constants, nullptr, in.data(), out.data(), lanes, d3d9::ExecutionPath::kReference);
    int mismatches = 0;
    // The limit of five is tested between lanes only, so a lane begun with four mismatches can
    // still report up to four more.
    for (std::size_t l = 0; l < lanes && mismatches < 5; ++l) {
      Float4 sources[3];
      for (unsigned s = 0; s < 3; ++s)
        for (unsigned k = 0; k < 4; ++k) sources[s][k] = input(s, k, l);
      // Scalar instructions read the x the line's .x swizzle picks.
      Float4 folded;
      ASSERT_TRUE(cg::evaluate_instruction(c.op, sources, 3, &folded)) << c.line;
      if (c.saturate) folded = cg::saturate(folded);
      for (unsigned k = 0; k < c.components; ++k) {
        // o0 is the only output declared, so its component k starts at k * lanes.
        float device = out[k * lanes + l];
        if (same_bits(folded[k], device)) continue;
        ++mismatches;
        ADD_FAILURE() << c.line << " on (" << sources[0][k] << ", " << sources[1][k] << ", " << sources[2][k]
                      << ") component " << k << ": folded " << folded[k] << ", executor " << device;
      }
    }
  }
}

}  // namespace
