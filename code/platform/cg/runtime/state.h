// The runtime's bookkeeping behind the opaque handles: tables of contexts, programs and
// parameters keyed by never-reused numbers, the error state and the attached device.
// A handle is only ever looked up, so a stale one finds nothing instead of freed memory.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/cg/cgD3D9.h"
#include "platform/cg/back_end/compile.h"

namespace d3d9 {
struct ShaderProgram;
}

namespace cg::runtime {

struct ContextObject {
  std::vector<CGprogram> programs;  // in creation order
  std::string last_listing;
  bool has_listing = false;
};

struct ProgramObject {
  CGcontext context = nullptr;
  std::shared_ptr<const CompiledProgram> compiled;
  std::string source;
  std::string entry;
  CGprofile profile = CG_PROFILE_UNKNOWN;
  std::string assembly;  // filled on first request of the compiled text
  std::vector<CGparameter> parameters;  // one per compiled parameter, same order
  // The device's form of the tokens when it was made with the compile, for the load.
  std::shared_ptr<const d3d9::ShaderProgram> device_form;

  // Direct3D 9 layer.
  bool loaded = false;
  bool shadowing = false;
  IDirect3DDevice9* device = nullptr;  // the device it was loaded on
  IDirect3DVertexShader9* vertex_shader = nullptr;
  IDirect3DPixelShader9* pixel_shader = nullptr;
  // Shadowed values: four floats per constant register, and which registers were set,
  // through the highest register written.
  std::vector<float> shadow_constants;
  std::vector<std::uint8_t> shadow_set;
  // Shadowed texture per parameter index (a reference held while shadowed).
  std::vector<IDirect3DBaseTexture9*> shadow_textures;
  // Which of them were set, null included: binding a null texture unbinds the unit.
  std::vector<std::uint8_t> shadow_texture_set;
};

struct ParameterObject {
  CGprogram program = nullptr;
  // The program's entry: a map's elements stay put, and a program's parameters leave the
  // table before it does, so this saves a second lookup on every parameter call.
  ProgramObject* owner = nullptr;
  int index = 0;  // into the compiled program's parameters
};

struct Runtime {
  std::unordered_map<std::uintptr_t, ContextObject> contexts;
  std::unordered_map<std::uintptr_t, ProgramObject> programs;
  std::unordered_map<std::uintptr_t, ParameterObject> parameters;
  std::uintptr_t next_handle = 1;
  CGerror error = CG_NO_ERROR;
  IDirect3DDevice9* device = nullptr;  // not referenced: the program owns its device
  HRESULT last_device_error = S_OK;
  CGprogram bound_vertex = nullptr;
  CGprogram bound_pixel = nullptr;
};

Runtime& state();

template <typename Handle>
Handle make_handle() {
  return reinterpret_cast<Handle>(state().next_handle++);
}
inline std::uintptr_t key(const void* handle) { return reinterpret_cast<std::uintptr_t>(handle); }

inline void set_error(CGerror error) { state().error = error; }

ContextObject* find_context(CGcontext context);  // sets CG_INVALID_CONTEXT_HANDLE_ERROR
ProgramObject* find_program(CGprogram program);  // sets CG_INVALID_PROGRAM_HANDLE_ERROR
// Sets CG_INVALID_PARAM_HANDLE_ERROR; on success also gives the compiled description.
ParameterObject* find_parameter(CGparameter parameter, ProgramObject** program,
                                const ProgramParameter** description);

// Releases what the Direct3D 9 layer made for a program (shaders, shadowed textures).
void unload_program(ProgramObject& program);
// Drops a program and its parameters from the tables; the caller removes it from its context.
void erase_program(CGprogram program);

}  // namespace cg::runtime
