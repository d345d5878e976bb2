// Helpers the Cg tests share: compiling a source for a profile, running it once on the
// executor, and a small test picture behind the device's sampling interface.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "platform/cg/back_end/compile.h"
#include "program_eval/program_eval.h"

namespace cg_test {

using Float4 = std::array<float, 4>;

// Compiles or fails the test; `listing` (when given) receives the diagnostics.
std::shared_ptr<const cg::CompiledProgram> compile(const std::string& source, CGprofile profile,
                                                    std::string* listing = nullptr,
                                                    const std::string& entry = "main");

// A 2 x 2 picture, point-sampled with wrapping: (0,0) red, (1,0) green, (0,1) blue,
// (1,1) white, row 0 at v < 0.5. Alpha reports how the level was chosen: the explicit
// level for texldl, the bias for texldb, 1 otherwise. Cube maps give the major axis as
// colour: +x (1,0,0), -x (0.5,0,0), +y (0,1,0), -y (0,0.5,0), +z (0,0,1), -z (0,0,0.5).
class TestPicture final : public d3d9::TextureSampling {
 public:
  void sample(unsigned sampler, const d3d9::SampleRequest& request, float* rgba_out) const override;
};

// Runs the program once; fails the test on an evaluation error.
cg::EvalResult run(const cg::CompiledProgram& program, const std::vector<cg::EvalInput>& inputs,
                   const std::vector<cg::EvalUniform>& uniforms = {});

// The value of `semantic` in a result (fails the test when absent).
Float4 output(const cg::EvalResult& result, const std::string& semantic);

}  // namespace cg_test
