// What the frame needs of the two shader files, and plain sentences for each way a
// compiled pair falls short: the vertex layout's inputs, the four uniforms and their
// sizes, the two samplers, and the link between the programs. The frame says these on
// standard error beside its own reports; `glimmerbox-tool check` prints them.
#pragma once

#include <string>
#include <vector>

#include "platform/cg/cg.h"
#include "platform/d3d9/d3d9.h"

namespace render {

struct UniformNeed {
  const char* name;
  DWORD floats;  // what the frame writes
  const char* type;
};
inline constexpr UniformNeed kVertexUniforms[] = {
    {"worldViewProj", 16, "float4x4"},
    {"worldViewInv", 16, "float4x4"},
    {"eyePosition", 4, "float4"},
    {"lightVector", 4, "float4"},
};

struct SamplerNeed {
  const char* name;
  CGtype type;
};
inline constexpr SamplerNeed kPixelSamplers[] = {
    {"testTexture", CG_SAMPLER2D},
    {"environmentMap", CG_SAMPLERCUBE},
};

struct ContractProblem {
  std::string subject;  // the same across frames while the same thing is wrong
  std::string text;     // the sentence, starting with the file's name
  std::string cleared;  // the line for when it is right again
};

// Inputs the vertex program reads that the layout does not supply.
std::vector<ContractProblem> vertex_layout_problems(CGprogram vertex, const D3DVERTEXELEMENT9* layout);
// Uniforms missing from the vertex program or of another size than the frame writes.
std::vector<ContractProblem> uniform_problems(CGprogram vertex);
// Why cgD3D9SetTexture refused the sampler `name` of `pixel` (null when the program did
// not compile): `result` is what it returned.
ContractProblem sampler_problem(CGprogram pixel, const char* name, HRESULT result);
// Samplers the frame cannot bind, or whose kind differs from the picture bound there.
std::vector<ContractProblem> sampler_problems(CGprogram pixel);
// Pixel-program inputs that the vertex program does not write.
std::vector<ContractProblem> link_problems(CGprogram vertex, CGprogram pixel);

}  // namespace render
