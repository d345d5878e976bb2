// What the frame needs of the two shader files, and plain sentences for each way a
// compiled pair falls short: the vertex layout's inputs, the four uniforms and their
// sizes, the two samplers, and the link between the programs. The frame says these on
// standard error beside its own reports; `glimmerbox-tool check` prints them.
#pragma once

#include <string>
#include <vector>

#include "platform/cg/cg.h"
#include "platform/d3d9/d3d9.h"
#include "render/graphics_objects.h"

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

// The kind each sampler must be is the kind of its picture (a flat picture, a cube map).
struct SamplerNeed {
  const char* name;
  const char* picture;  // the file whose texture the frame binds there
};
inline constexpr SamplerNeed kPixelSamplers[] = {
    {"testTexture", kImageFile},
    {"environmentMap", kCubeMapFile},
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
// Binding a picture to one of the pixel program's samplers, the frame's one rule for it:
// cgD3D9SetTexture on the parameter of that name (null when there is none or the program
// did not compile). The frame shows its box when the result is not D3D_OK, and says the
// problem, if any, on standard error; `check` binds the same way and prints the same.
// A sampler the program declares but never reads is bound without complaint; one it
// reads as another kind than the picture's is bound too (the device reads the picture
// as it is, which has no defined result), and that is a problem without a box.
struct SamplerBinding {
  HRESULT result = D3D_OK;
  bool has_problem = false;
  ContractProblem problem;
};
SamplerBinding bind_sampler(CGprogram pixel, const char* name, CGparameter parameter, IDirect3DBaseTexture9* texture);
// Pixel-program inputs that the vertex program does not write.
std::vector<ContractProblem> link_problems(CGprogram vertex, CGprogram pixel);

}  // namespace render
