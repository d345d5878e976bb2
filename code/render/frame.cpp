/*
 * Draws one frame on the Direct3D 9 device, from building the shader set to releasing it.
 * render_frame uploads the uniforms and textures to the set's Cg programs, draws the cube with
 * them, then draws the background with both shaders switched off and presents. The vertex buffer
 * and the shader set last for a single call and are released after Present. Failures go to the
 * failure notes, so the helpers that report them must run between begin_note_round and
 * end_note_round.
 */
#include "render/frame.h"

#include <cstring>
#include <string>

#include "platform/cg/cgD3D9.h"
#include "platform/window/win32.h"
#include "render/failure_notes.h"
#include "render/frame_contract.h"
#include "render/frame_phases.h"
#include "render/graphics_objects.h"
#include "render/shader_program_set.h"
#include "scene/animation.h"
#include "scene/geometry.h"

namespace {

// Alpha, red, green, blue from the high byte down: opaque, no red, and 0x4C (76 of 255) each of
// green and blue.
constexpr D3DCOLOR kClearColor = 0xFF004C4C;
constexpr float kClearDepth = 1.0f;
constexpr DWORD kClearStencil = 0;

// The bytes are copied as they stand, with no transpose, so Matrix must keep its elements in
// D3DMATRIX order; the assertion checks the size alone.
D3DMATRIX as_d3d(const Matrix& m) {
  static_assert(sizeof(D3DMATRIX) == sizeof(Matrix));
  D3DMATRIX d;
  std::memcpy(&d, &m, sizeof d);
  return d;
}

// The two tests are independent: a sampler of the wrong kind still binds with D3D_OK and gives a
// note without a box, while a failed bind gives both.
void set_texture_or_report(CGprogram pixel, const char* name, CGparameter parameter, IDirect3DBaseTexture9* texture) {
  const render::SamplerBinding bound = render::bind_sampler(pixel, name, parameter, texture);
  if (bound.has_problem) render::note_failure(bound.problem.subject, bound.problem.text, bound.problem.cleared);
  if (bound.result != D3D_OK) MessageBoxA(nullptr, "Error cgD3D9SetTexture", "cgD3DSetTexture", MB_OK);
}

// A draw or Present that ran out of memory left part of the frame undrawn; the frame says so
// (once while it lasts) and goes on.
void note_if_out_of_memory(HRESULT result, const char* call) {
  // Any other result, success or failure, passes through here without a note.
  if (result != E_OUTOFMEMORY && result != D3DERR_OUTOFVIDEOMEMORY) return;
  render::note_failure("drawing memory",
                       std::string("part of the frame is not drawn: ") + call + " ran out of memory (" +
                           (result == E_OUTOFMEMORY ? "E_OUTOFMEMORY" : "D3DERR_OUTOFVIDEOMEMORY") + ")",
                       "frames are drawn whole again");
}

// The cube's six strips from a fresh vertex buffer filled with the table; the caller
// releases the buffer at the end of the frame. A buffer that cannot be made or written
// skips the cube for this frame.
IDirect3DVertexBuffer9* draw_cube(IDirect3DDevice9* device) {
  // SetFVF and SetVertexDeclaration replace each other's vertex format, so the declaration has to
  // be set last to be the one in force.
  device->SetFVF(0);
  device->SetVertexDeclaration(my_vertexDeclaration);

  IDirect3DVertexBuffer9* my_pVertexBuffer = nullptr;
  if (device->CreateVertexBuffer(scene::kCubeBufferLength, scene::kCubeBufferUsage, scene::kCubeFVF,
                                 scene::kCubeBufferPool, &my_pVertexBuffer, nullptr) != D3D_OK ||
      my_pVertexBuffer == nullptr)
    return nullptr;
  void* pVertices = nullptr;
  // When the lock fails the buffer is still returned, undrawn, and the caller has to release it
  // all the same.
  if (my_pVertexBuffer->Lock(0, scene::kCubeBufferLength, &pVertices, 0) == D3D_OK && pVertices) {
    std::memcpy(pVertices, cube_vertices, sizeof(cube_vertices));
    my_pVertexBuffer->Unlock();
    device->SetStreamSource(0, my_pVertexBuffer, 0, scene::kCubeStride);
    for (const scene::DrawRange& range : scene::kCubeDraws)
      note_if_out_of_memory(device->DrawPrimitive(scene::kCubePrimitive, range.start_vertex, range.primitive_count),
                            "DrawPrimitive");
  }
  return my_pVertexBuffer;
}

// Relies on the projection render_frame has already set, since fixed-function drawing takes its
// matrices from the device and not from the Cg uniforms.
void draw_background(IDirect3DDevice9* device) {
  const D3DMATRIX matW = as_d3d(scene::background_world());
  device->SetTransform(D3DTS_WORLD, &matW);
  device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  const scene::Quad Vertex = scene::background_quad();
  // With culling off the quad shows whichever way its corners wind; the counter-clockwise setting
  // is put back after the draw for the next frame's cube.
  device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  device->SetTexture(0, my_background);
  // The cube's programs are still bound at this point and would otherwise process the quad too.
  device->SetPixelShader(nullptr);
  device->SetVertexShader(nullptr);
  device->SetFVF(scene::kQuadFVF);
  note_if_out_of_memory(device->DrawPrimitiveUP(scene::kQuadPrimitive, scene::kQuadPrimitiveCount, Vertex.data(),
                                                scene::kQuadStride),
                        "DrawPrimitiveUP");
  device->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
}

}  // namespace

void render_frame() {
  IDirect3DDevice9* device = my_device;
  // Start-up failed to make a device and has already said so; there is nothing to draw on.
  if (device == nullptr) return;
  using render::FramePhase;
  using render::mark_phase;

  // Opened before the shader set is built so that a note made from here on counts for this frame;
  // a subject left unnoted until end_note_round is taken as cleared.
  render::begin_note_round();
  render::ShaderProgramSet set = render::build_shader_program_set(device);
  mark_phase(FramePhase::kShaderSet);

  device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, kClearColor, kClearDepth, kClearStencil);
  device->BeginScene();

  const Matrix matProj = scene::projection();
  const D3DMATRIX projection = as_d3d(matProj);
  // Serves the fixed-function background; the cube's program gets the same projection through
  // vertex_program_values.
  device->SetTransform(D3DTS_PROJECTION, &projection);

  scene::advance_animation();
  const scene::VertexProgramValues values = scene::vertex_program_values(matProj);

  const D3DMATRIX worldViewProj = as_d3d(values.worldViewProj);
  const D3DMATRIX worldViewInv = as_d3d(values.worldViewInv);
  // A point takes 1 as its fourth value, a direction 0.
  const float vEyePosition[4] = {values.vEyePosition.x, values.vEyePosition.y, values.vEyePosition.z, 1.0f};
  const float vLightVector[4] = {values.vLightVector.x, values.vLightVector.y, values.vLightVector.z, 0.0f};
  cgD3D9SetUniformMatrix(set.my_CGparam_worldViewProj, &worldViewProj);
  cgD3D9SetUniformMatrix(set.my_CGparam_worldViewInv, &worldViewInv);
  cgD3D9SetUniform(set.my_CGparam_eyePosition, vEyePosition);
  cgD3D9SetUniform(set.my_CGparam_lightVector, vLightVector);

  set_texture_or_report(set.my_CGprogram_pixel, "testTexture", set.my_CGparam_testTexture, my_texture);
  set_texture_or_report(set.my_CGprogram_pixel, "environmentMap", set.my_CGparam_environmentMap, my_cubeTexture);

  cgD3D9BindProgram(set.my_CGprogram_vertex);
  cgD3D9BindProgram(set.my_CGprogram_pixel);
  mark_phase(FramePhase::kUploads);

  IDirect3DVertexBuffer9* my_pVertexBuffer = draw_cube(device);
  mark_phase(FramePhase::kCubePass);

  draw_background(device);
  mark_phase(FramePhase::kBackgroundPass);

  device->EndScene();
  // Four nulls present the whole back buffer to the device's own window.
  note_if_out_of_memory(device->Present(nullptr, nullptr, nullptr, nullptr), "Present");
  mark_phase(FramePhase::kPresent);

  // Null when the buffer could not be created.
  if (my_pVertexBuffer) my_pVertexBuffer->Release();
  render::destroy_shader_program_set(set);
  // Comes after Present, the last call that can add a note; closing earlier would announce a
  // lasting Present failure as cleared.
  render::end_note_round();
  mark_phase(FramePhase::kRelease);
}
