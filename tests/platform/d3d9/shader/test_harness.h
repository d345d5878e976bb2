// Helpers for the executor's tests: assemble a program, lay lane values out as the
// executor expects, run it on either path, and a sampler that answers from the request.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/d3d9/shader/assembler.h"
#include "platform/d3d9/shader/executor.h"

namespace d3d9::testing {

inline std::vector<DWORD> assemble(const std::string& text) {
  std::vector<DWORD> tokens;
  std::string error;
  EXPECT_TRUE(shader_assemble(text, &tokens, &error)) << error << "\n" << text;
  return tokens;
}

inline std::shared_ptr<const ShaderProgram> compile(const std::string& text) {
  std::vector<DWORD> tokens = assemble(text);
  if (tokens.empty()) return nullptr;
  ShaderKind kind = (tokens[0] & 0xFFFF0000u) == 0xFFFE0000u ? ShaderKind::kVertex : ShaderKind::kPixel;
  std::string error;
  auto program = shader_compile(tokens.data(), tokens.size(), kind, &error);
  EXPECT_TRUE(program) << error << "\n" << text;
  return program;
}

// Lane values for `slots` registers: at(slot, component, lane).
struct Lanes {
  size_t lanes;
  std::vector<float> data;
  Lanes(unsigned slots, size_t lane_count) : lanes(lane_count), data(size_t(slots) * 4 * lane_count, 0.0f) {}
  float& at(unsigned slot, unsigned component, size_t lane) { return data[(size_t(slot) * 4 + component) * lanes + lane]; }
  float at(unsigned slot, unsigned component, size_t lane) const {
    return data[(size_t(slot) * 4 + component) * lanes + lane];
  }
};

// Answers each lane with (u, v, w, lod-or-bias) and keeps the requests' derivatives, so
// tests can see exactly what the executor asked for.
class EchoSampling : public TextureSampling {
 public:
  struct Seen {
    unsigned sampler;
    SampleRequest::Lod lod_source;
    bool has_lod;
    std::vector<float> ddx[3], ddy[3], lod;
    std::vector<uint8_t> live;
  };
  mutable std::vector<Seen> seen;

  void sample(unsigned sampler, const SampleRequest& r, float* rgba) const override {
    Seen s{sampler, r.lod_source, r.lod != nullptr, {}, {}, {}, {}};
    for (size_t l = 0; l < r.lanes; ++l) {
      for (unsigned k = 0; k < 3; ++k) {
        rgba[k * r.lanes + l] = r.coord[k][l];
        if (r.lod_source == SampleRequest::Lod::kDerivatives) {
          s.ddx[k].push_back(r.ddx[k][l]);
          s.ddy[k].push_back(r.ddy[k][l]);
        }
      }
      rgba[3 * r.lanes + l] = r.lod ? r.lod[l] : float(sampler);
      if (r.lod) s.lod.push_back(r.lod[l]);
      s.live.push_back(r.live[l]);
    }
    seen.push_back(std::move(s));
  }
};

struct PixelRun {
  Lanes outputs;
  std::vector<uint8_t> killed;
};

inline PixelRun run_quads(const ShaderProgram& program, const Lanes& inputs, const ShaderConstants& constants,
                          const TextureSampling* sampling, ExecutionPath path,
                          std::vector<uint8_t> live = {}) {
  size_t quads = inputs.lanes / 4;
  if (live.empty()) live.assign(quads, 0xF);
  PixelRun run{Lanes(program.output_slots, inputs.lanes), std::vector<uint8_t>(quads, 0xEE)};
  run_pixel_quads(program, constants, sampling, inputs.data.data(), quads, live.data(), run.outputs.data.data(),
                  run.killed.data(), path);
  return run;
}

inline Lanes run_vertices(const ShaderProgram& program, const Lanes& inputs, const ShaderConstants& constants,
                          const TextureSampling* sampling, ExecutionPath path) {
  Lanes outputs(program.output_slots, inputs.lanes);
  run_vertex_batch(program, constants, sampling, inputs.data.data(), outputs.data.data(), inputs.lanes, path);
  return outputs;
}

// Bitwise equality, every NaN equal to every NaN: a NaN's sign and payload are free on
// every path (executor.h says why).
inline bool same_value(float a, float b) {
  if (a != a && b != b) return true;
  uint32_t x, y;
  std::memcpy(&x, &a, 4);
  std::memcpy(&y, &b, 4);
  return x == y;
}

}  // namespace d3d9::testing
