// Straight-line pixel programs chosen by the input's first bytes, inputs from the rest:
// the compiled path (machine code where the CPU has AVX2) must give the reference
// interpreter's bits, outputs and discarded pixels alike. Then the same program under a
// draw state from the bytes that follow: the pixel stage's fast path (fused where the
// state allows) must leave the target's colour and depth as the reference path does.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "echo_sampling.h"
#include "platform/d3d9/shader/assembler.h"
#include "platform/d3d9/shader/executor.h"
#include "shade_case.h"
#include "pixel_program.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  size_t at = 1;
  const size_t choices = std::min<size_t>(size, 1 + data[0]);
  auto pick = [&](int n) { return int(at < choices ? data[at++] : 0) % n; };
  std::string text = d3d9_fixtures::random_pixel_program(pick, 1 + pick(24));
  std::vector<DWORD> tokens;
  std::string error;
  if (!d3d9::shader_assemble(text, &tokens, &error)) return 0;
  auto program = d3d9::shader_compile(tokens.data(), tokens.size(), d3d9::ShaderKind::kPixel, &error);
  if (!program) return 0;
  const size_t quads = 1 + (size % 20);
  const size_t lanes = quads * 4;
  std::vector<float> inputs(size_t(program->input_slots) * 4 * lanes);
  for (size_t n = 0; n < inputs.size(); ++n) {
    uint32_t bits = 0;
    for (unsigned b = 0; b < 4; ++b) bits = bits << 8 | data[(choices + 4 * n + b) % size];
    std::memcpy(&inputs[n], &bits, 4);
  }
  std::vector<uint8_t> live(quads);
  for (size_t q = 0; q < quads; ++q) live[q] = uint8_t(data[(q * 7) % size] & 0xF);
  shader_fuzz::EchoSampling sampling;
  d3d9::ShaderConstants constants;
  const size_t outputs = size_t(program->output_slots) * 4 * lanes;
  std::vector<float> reference(outputs), interpreted(outputs), compiled(outputs);
  std::vector<uint8_t> killed_reference(quads), killed_interpreted(quads), killed_compiled(quads);
  d3d9::run_pixel_quads(*program, constants, &sampling, inputs.data(), quads, live.data(), reference.data(),
                        killed_reference.data(), d3d9::ExecutionPath::kReference);
  d3d9::run_pixel_quads(*program, constants, &sampling, inputs.data(), quads, live.data(), interpreted.data(),
                        killed_interpreted.data(), d3d9::ExecutionPath::kInterpreter);
  d3d9::run_pixel_quads(*program, constants, &sampling, inputs.data(), quads, live.data(), compiled.data(),
                        killed_compiled.data(), d3d9::ExecutionPath::kFast);
  for (size_t n = 0; n < outputs; ++n)
    if (!shader_fuzz::same_bits(reference[n], compiled[n]) || !shader_fuzz::same_bits(reference[n], interpreted[n])) {
      std::fprintf(stderr, "slot %zu component %zu lane %zu: reference %.9g, interpreter %.9g, compiled %.9g\n%s",
                   n / lanes / 4, n / lanes % 4, n % lanes, double(reference[n]), double(interpreted[n]),
                   double(compiled[n]), text.c_str());
      for (unsigned slot = 0; slot < program->input_slots; ++slot)
        for (unsigned c = 0; c < 4; ++c)
          std::fprintf(stderr, "v%u.%c = %.9g\n", slot, "xyzw"[c], double(inputs[(slot * 4 + c) * lanes + n % lanes]));
      std::abort();
    }
  if (killed_reference != killed_compiled || killed_reference != killed_interpreted) {
    std::fprintf(stderr, "discarded pixels differ\n%s", text.c_str());
    std::abort();
  }

  // The draw state and its values from the bytes after the program's choices, cycling.
  size_t next = choices;
  auto byte = [&] { return data[next++ % size]; };
  auto state_pick = [&](int n) { return int((uint32_t(byte()) << 8 | byte()) % uint32_t(n)); };
  auto unit = [&] { return float(int(byte()) - 128) / 128.0f; };
  const d3d9_fixtures::ShadeCase c = d3d9_fixtures::shade_case(program, state_pick, unit);
  std::vector<uint32_t> reference_colour, fast_colour;
  std::vector<uint16_t> reference_depth, fast_depth;
  c.draw(true, &reference_colour, &reference_depth);
  c.draw(false, &fast_colour, &fast_depth);
  for (size_t n = 0; n < reference_colour.size(); ++n)
    if (reference_colour[n] != fast_colour[n]) {
      std::fprintf(stderr, "colour at %zu,%zu: reference %08x, fast %08x\n%s", n % c.kColourStride,
                   n / c.kColourStride, reference_colour[n], fast_colour[n], text.c_str());
      std::abort();
    }
  if (reference_depth != fast_depth) {
    std::fprintf(stderr, "depth differs\n%s", text.c_str());
    std::abort();
  }
  return 0;
}
