/*
 * Compiles the two cube programs, checks them against the scene's vertex layout and against each
 * other, and tears them down again. Building runs in one fixed order: context and device,
 * profiles, compiles, layout check, declaration, loads, parameter lookups, uniform and link
 * checks. A failed step is noted and the later ones still run, on null handles if need be. The
 * handles travel in the returned set, but the vertex declaration sits in a global, so each build
 * must be paired with a destroy before the next.
 */
#include "render/shader_program_set.h"

#include "platform/cg/cgD3D9.h"
#include "platform/cg/runtime/compile_ahead.h"
#include "platform/window/win32.h"
#include "render/check_report.h"
#include "render/failure_notes.h"
#include "render/frame_contract.h"
#include "scene/geometry.h"

IDirect3DVertexDeclaration9* my_vertexDeclaration = nullptr;

namespace render {
namespace {

// Called right after the compile, while the context's listing is still this file's.
void note_compile(CGcontext context, CGprogram program, const std::string& file, const char* consequence) {
  if (program == nullptr) {
    note_failure("compile " + file, file + " does not compile (its diagnostics are above); " + consequence,
                 file + " compiles again");
    return;
  }
  // A compile that succeeds can still leave warnings in the listing.
  const char* listing = cgGetLastListing(context);
  if (listing != nullptr) note_warnings(file, cgGetProgramString(program, CG_PROGRAM_SOURCE), listing);
}

void note_all(const std::vector<ContractProblem>& problems) {
  for (const ContractProblem& p : problems) note_failure(p.subject, p.text, p.cleared);
}

}  // namespace

ShaderProgramSet build_shader_program_set(IDirect3DDevice9* device) {
  ShaderProgramSet set;
  // This array must outlive the raw pointer taken from it, which is read as late as
  // CreateVertexDeclaration.
  const scene::Declaration vertex_layout = scene::declaration();
  const D3DVERTEXELEMENT9* declaration = vertex_layout.data();

  set.my_CGcontext = cgCreateContext();
  cgD3D9SetDevice(nullptr);
  cgD3D9SetDevice(device);
  // The profiles depend on the device's capabilities, so the device has to be set first.
  set.my_CGprofile_vertex = cgD3D9GetLatestVertexProfile();
  set.my_CGprofile_pixel = cgD3D9GetLatestPixelProfile();
  // The pixel file is read and compiled meanwhile where a CPU is spare beyond the device's
  // drawing threads, and handed over at its own call below, so what that call reports and
  // returns is unchanged.
  cg::runtime::compile_file_ahead(set.my_CGcontext, kPixelShaderFile, set.my_CGprofile_pixel, kEntry, nullptr);

  set.my_CGprogram_vertex = cgCreateProgramFromFile(set.my_CGcontext, CG_SOURCE, kVertexShaderFile,
                                                    set.my_CGprofile_vertex, kEntry, nullptr);
  note_compile(set.my_CGcontext, set.my_CGprogram_vertex, kVertexShaderFile,
               "the frame's checks on it fail and the cube is not shaded by it until it does");
  // The arguments repeat those given to compile_file_ahead; change both together.
  set.my_CGprogram_pixel = cgCreateProgramFromFile(set.my_CGcontext, CG_SOURCE, kPixelShaderFile,
                                                   set.my_CGprofile_pixel, kEntry, nullptr);
  note_compile(set.my_CGcontext, set.my_CGprogram_pixel, kPixelShaderFile,
               "until it does, every frame shows its box and one box for each of the two samplers; "
               "fix and save the file, then answer the boxes");
  if (set.my_CGprogram_pixel == nullptr)
    MessageBoxA(nullptr, "Error Compiling Pixel Shader", "Shader Error", MB_OK);

  CGprogram my_CGprogram_vertex = set.my_CGprogram_vertex;
  SHADER_CHECK(cgD3D9ValidateVertexDeclaration( my_CGprogram_vertex, declaration ));
  note_all(vertex_layout_problems(my_CGprogram_vertex, declaration));

  // Cleared first so that a failed creation leaves null, which destroy tests for. Nothing is
  // released here: the previous declaration must already be gone.
  my_vertexDeclaration = nullptr;
  device->CreateVertexDeclaration(declaration, &my_vertexDeclaration);

  // CG_TRUE turns on parameter shadowing: the runtime keeps uniform values set before the program
  // is bound and applies them at the bind.
  cgD3D9LoadProgram(set.my_CGprogram_vertex, CG_TRUE, 0);
  cgD3D9LoadProgram(set.my_CGprogram_pixel, CG_TRUE, 0);

  // Parameter handles belong to their program, so they are looked up anew for each build.
  set.my_CGparam_testTexture = cgGetNamedParameter(set.my_CGprogram_pixel, "testTexture");
  set.my_CGparam_environmentMap = cgGetNamedParameter(set.my_CGprogram_pixel, "environmentMap");
  set.my_CGparam_worldViewProj = cgGetNamedParameter(set.my_CGprogram_vertex, "worldViewProj");
  set.my_CGparam_worldViewInv = cgGetNamedParameter(set.my_CGprogram_vertex, "worldViewInv");
  set.my_CGparam_eyePosition = cgGetNamedParameter(set.my_CGprogram_vertex, "eyePosition");
  set.my_CGparam_lightVector = cgGetNamedParameter(set.my_CGprogram_vertex, "lightVector");

  CGparameter my_CGparam_worldViewProj = set.my_CGparam_worldViewProj;
  CGparameter my_CGparam_worldViewInv = set.my_CGparam_worldViewInv;
  CGparameter my_CGparam_eyePosition = set.my_CGparam_eyePosition;
  CGparameter my_CGparam_lightVector = set.my_CGparam_lightVector;
  // Sizes count floats: a float4x4 gives 16 and a float4 gives 4, so an eyePosition declared
  // float3 would give 3 and fail its check.
  SHADER_CHECK(cgD3D9TypeToSize(cgGetParameterType(my_CGparam_worldViewProj)) == 16);
  SHADER_CHECK(cgD3D9TypeToSize(cgGetParameterType(my_CGparam_worldViewInv)) == 16);
  SHADER_CHECK(cgD3D9TypeToSize(cgGetParameterType(my_CGparam_eyePosition)) == 4);
  SHADER_CHECK(cgD3D9TypeToSize(cgGetParameterType(my_CGparam_lightVector)) == 4);
  note_all(uniform_problems(set.my_CGprogram_vertex));
  note_all(link_problems(set.my_CGprogram_vertex, set.my_CGprogram_pixel));
  return set;
}

void destroy_shader_program_set(ShaderProgramSet& set) {
  if (my_vertexDeclaration) my_vertexDeclaration->Release();
  my_vertexDeclaration = nullptr;
  // Programs go before the context, because destroying a context also destroys the programs in it.
  cgDestroyProgram(set.my_CGprogram_vertex);
  cgDestroyProgram(set.my_CGprogram_pixel);
  cgDestroyContext(set.my_CGcontext);
  set = ShaderProgramSet{};
}

}  // namespace render
