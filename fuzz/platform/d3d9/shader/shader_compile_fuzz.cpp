// Input: one byte choosing the program kind, then the token stream (little-endian
// DWORDs). An accepted program runs over two quads on both paths; they must agree and
// the run must end (the loop budget bounds it).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "echo_sampling.h"
#include "platform/d3d9/shader/executor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  d3d9::ShaderKind kind = data[0] & 1 ? d3d9::ShaderKind::kPixel : d3d9::ShaderKind::kVertex;
  // A buffer of exactly the tokens given, so any over-read is caught.
  size_t count = (size - 1) / 4;
  std::vector<DWORD> tokens(count);
  if (count) std::memcpy(tokens.data(), data + 1, count * 4);
  std::string error;
  auto program = d3d9::shader_compile(count ? tokens.data() : nullptr, count, kind, &error);
  if (!program) {
    if (error.empty()) std::abort();
    return 0;
  }
  const size_t lanes = 8;
  std::vector<float> inputs(size_t(program->input_slots) * 4 * lanes);
  for (size_t n = 0; n < inputs.size(); ++n) inputs[n] = float(int(n % 7) - 3) * 0.75f;
  std::vector<float> a(size_t(program->output_slots) * 4 * lanes), b(a.size());
  float floats[d3d9::kVertexFloatConstants][4];
  for (unsigned r = 0; r < d3d9::kVertexFloatConstants; ++r)
    for (unsigned c = 0; c < 4; ++c) floats[r][c] = float(int(r + c) % 5) - 2;
  int ints[d3d9::kIntConstants][4];
  for (unsigned r = 0; r < d3d9::kIntConstants; ++r) {
    ints[r][0] = int(r * 17 % 300);
    ints[r][1] = int(r);
    ints[r][2] = int(r % 3) - 1;
    ints[r][3] = 0;
  }
  d3d9::ShaderConstants constants;
  constants.f = floats;
  constants.i = ints;
  shader_fuzz::EchoSampling sampling;
  uint8_t live[2] = {0xF, 0x5}, killed_a[2], killed_b[2];
  if (kind == d3d9::ShaderKind::kPixel) {
    d3d9::run_pixel_quads(*program, constants, &sampling, inputs.data(), 2, live, a.data(), killed_a,
                          d3d9::ExecutionPath::kReference);
    d3d9::run_pixel_quads(*program, constants, &sampling, inputs.data(), 2, live, b.data(), killed_b,
                          d3d9::ExecutionPath::kFast);
    if (std::memcmp(killed_a, killed_b, 2) != 0) std::abort();
  } else {
    d3d9::run_vertex_batch(*program, constants, &sampling, inputs.data(), a.data(), lanes,
                           d3d9::ExecutionPath::kReference);
    d3d9::run_vertex_batch(*program, constants, &sampling, inputs.data(), b.data(), lanes, d3d9::ExecutionPath::kFast);
  }
  for (size_t n = 0; n < a.size(); ++n)
    if (!shader_fuzz::same_bits(a[n], b[n])) std::abort();
  return 0;
}
