/*
 * Carries a Cg source from text to numbers without a graphics device. compile gives a program, run
 * evaluates it once on given inputs and uniforms with TestPicture answering its texture reads, and
 * output picks one result by its semantic. Failures of the last two are recorded without stopping
 * the test, so a caller goes on with whatever value came back.
 */
#include "cg_test_support.h"

#include <gtest/gtest.h>

#include <cmath>

namespace cg_test {

std::shared_ptr<const cg::CompiledProgram> compile(const std::string& source, CGprofile profile,
                                                    std::string* listing, const std::string& entry) {
  // Nothing is added to this resolver, so sources compiled here have to be complete in themselves.
  cg::MemoryIncludeResolver none;
  cg::CompileOutcome out = cg::compile_program(source, "test.cg", profile, entry, {}, &none);
  // Copied out whatever the outcome, so a caller can read warnings as well as errors.
  if (listing) *listing = out.listing;
  return out.program;
}

void TestPicture::sample(unsigned, const d3d9::SampleRequest& request, float* rgba) const {
  static const Float4 texels[2][2] = {{{1, 0, 0, 1}, {0, 1, 0, 1}}, {{0, 0, 1, 1}, {1, 1, 1, 1}}};
  for (std::size_t lane = 0; lane < request.lanes; ++lane) {
    Float4 c{0, 0, 0, 1};
    if (request.type == d3d9::SamplerType::kCube) {
      float x = request.coord[0][lane], y = request.coord[1][lane], z = request.coord[2][lane];
      float ax = std::fabs(x), ay = std::fabs(y), az = std::fabs(z);
      if (ax >= ay && ax >= az) c = x >= 0 ? Float4{1, 0, 0, 1} : Float4{0.5f, 0, 0, 1};
      else if (ay >= az) c = y >= 0 ? Float4{0, 1, 0, 1} : Float4{0, 0.5f, 0, 1};
      else c = z >= 0 ? Float4{0, 0, 1, 1} : Float4{0, 0, 0.5f, 1};
    } else {
      float u = request.coord[0][lane], v = request.coord[1] ? request.coord[1][lane] : 0;
      // Taking the floor off first makes negatives wrap: u = -0.25 becomes 0.75 and gives column
      // 1. The mask matters when rounding makes the fraction 1, which would give column 2; it
      // becomes 0.
      int col = static_cast<int>(std::floor((u - std::floor(u)) * 2)) & 1;
      int row = static_cast<int>(std::floor((v - std::floor(v)) * 2)) & 1;
      c = texels[row][col];
    }
    if (request.lod_source == d3d9::SampleRequest::Lod::kExplicit && request.lod) c[3] = request.lod[lane];
    else if (request.lod) c[3] = request.lod[lane];
    // Results are stored by component, not by pixel: with 4 lanes, all reds come first and lane
    // 1's green is at index 5.
    for (int k = 0; k < 4; ++k) rgba[k * request.lanes + lane] = c[k];
  }
}

cg::EvalResult run(const cg::CompiledProgram& program, const std::vector<cg::EvalInput>& inputs,
                   const std::vector<cg::EvalUniform>& uniforms) {
  static const TestPicture picture;
  cg::EvalResult result;
  std::string error;
  EXPECT_TRUE(cg::evaluate_program(program, inputs, uniforms, &picture, &result, &error)) << error;
  return result;
}

Float4 output(const cg::EvalResult& result, const std::string& semantic) {
  for (const cg::EvalOutput& o : result.outputs)
    if (o.semantic == semantic) return o.value;
  // Not fatal, so the caller receives four zeros after the failure is recorded.
  ADD_FAILURE() << "no output " << semantic;
  return {};
}

}  // namespace cg_test
