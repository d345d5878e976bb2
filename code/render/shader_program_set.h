// The pair of Cg programs that shade the cube, built at the start of every frame from the
// shader files in the working directory and destroyed at its end, so a saved edit shows
// in the next frame.
#pragma once

#include "platform/cg/cg.h"
#include "platform/d3d9/d3d9.h"

// Made and released within each frame.
extern IDirect3DVertexDeclaration9* my_vertexDeclaration;

namespace render {

constexpr const char* kVertexShaderFile = "vertex_shader.cg";
constexpr const char* kPixelShaderFile = "pixel_shader.cg";
constexpr const char* kEntry = "main";

struct ShaderProgramSet {
  CGcontext my_CGcontext = nullptr;
  CGprofile my_CGprofile_vertex = CG_PROFILE_UNKNOWN;
  CGprofile my_CGprofile_pixel = CG_PROFILE_UNKNOWN;
  CGprogram my_CGprogram_vertex = nullptr;
  CGprogram my_CGprogram_pixel = nullptr;
  CGparameter my_CGparam_testTexture = nullptr;
  CGparameter my_CGparam_environmentMap = nullptr;
  CGparameter my_CGparam_worldViewProj = nullptr;
  CGparameter my_CGparam_worldViewInv = nullptr;
  CGparameter my_CGparam_eyePosition = nullptr;
  CGparameter my_CGparam_lightVector = nullptr;
};

// Context, both programs compiled and checked, the declaration created, both programs
// loaded, the six parameters found and their sizes checked. Failures are reported (the
// pixel program's by a message box, the checks by assertion reports) and leave null
// handles behind; building never stops part-way.
ShaderProgramSet build_shader_program_set(IDirect3DDevice9* device);

// The declaration, then the vertex program, the pixel program and the context.
void destroy_shader_program_set(ShaderProgramSet& set);

}  // namespace render
