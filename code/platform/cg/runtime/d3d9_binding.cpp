// The Direct3D 9 layer: programs become device shaders, uniforms constant-register
// writes, sampler parameters texture bindings. With shadowing a program keeps every value
// set on it and re-applies them all when bound, so values set before cgD3D9BindProgram
// take effect after it and two programs sharing registers do not see each other's
// values; a bound program also takes each write at once.
#include <algorithm>
#include <cstring>

#include "platform/cg/runtime/state.h"
#include "platform/cg/back_end/type_shape.h"
#include "platform/d3d9/program_forms.h"

namespace cg::runtime {
namespace {

// Keeps the latest failure for cgD3D9GetLastError. A later success does not wipe it; reading it
// does.
HRESULT device_result(HRESULT hr) {
  if (hr != D3D_OK) state().last_device_error = hr;
  return hr;
}

// Reports one failure both ways, as the Cg error state and as the returned HRESULT. It leaves
// last_device_error alone, since the device itself was not what refused.
HRESULT fail(CGerror error, HRESULT result) {
  set_error(error);
  return result;
}

bool is_bound(CGprogram handle, const ProgramObject& program) {
  return program.compiled->program.limits.vertex ? state().bound_vertex == handle
                                                 : state().bound_pixel == handle;
}

// Direct3D numbers vertex samplers apart from pixel ones: unit 1 is stage 1 for a pixel program
// but D3DVERTEXTEXTURESAMPLER0 + 1, which is 258, for a vertex program.
DWORD texture_stage(const ProgramObject& program, int unit) {
  return program.compiled->program.limits.vertex ? D3DVERTEXTEXTURESAMPLER0 + static_cast<DWORD>(unit)
                                                 : static_cast<DWORD>(unit);
}

// Both first and count are in registers of four floats, so values must hold count * 4 floats.
HRESULT write_constants(const ProgramObject& program, int first, const float* values, int count) {
  IDirect3DDevice9* device = program.device;
  if (program.compiled->program.limits.vertex)
    return device_result(device->SetVertexShaderConstantF(static_cast<UINT>(first), values, static_cast<UINT>(count)));
  return device_result(device->SetPixelShaderConstantF(static_cast<UINT>(first), values, static_cast<UINT>(count)));
}

// Stores whole registers of a uniform: into the shadow, and to the device when the
// program is bound or does not shadow.
HRESULT store_registers(CGprogram handle, ProgramObject& program, int first, const float* values, int count) {
  if (program.shadowing) {
    // The shadow reaches the highest register written so far: a program uses a handful of
    // the profile's hundreds, and it is made anew every frame.
    const std::size_t end = static_cast<std::size_t>(first + count);
    // Writing 2 registers at 4 gives an end of 6: six flags and 24 floats. Registers skipped on
    // the way keep a flag of 0, so a bind leaves them alone on the device.
    if (program.shadow_set.size() < end) {
      program.shadow_set.resize(end, 0);
      program.shadow_constants.resize(end * 4, 0.0f);
    }
    std::memcpy(&program.shadow_constants[static_cast<std::size_t>(first) * 4], values,
                sizeof(float) * 4 * static_cast<std::size_t>(count));
    for (int r = first; r < first + count; ++r) program.shadow_set[static_cast<std::size_t>(r)] = 1;
    // The device's registers now belong to another program; cgD3D9BindProgram sends the stored
    // values later.
    if (!is_bound(handle, program)) return D3D_OK;
  }
  return write_constants(program, first, values, count);
}

// Shared path of the uniform setters. The checks run from the parameter's kind to the value to the
// program's state, and the first that fails decides the error, so nothing is stored or sent unless
// they all pass. row_stride is the distance in floats between the starts of two rows in the
// caller's data.
HRESULT set_numeric(CGparameter parameter, const float* floats, int row_stride, bool matrix_only) {
  ProgramObject* program = nullptr;
  const ProgramParameter* d = nullptr;
  ParameterObject* object = find_parameter(parameter, &program, &d);
  if (!object) return CGD3D9ERR_INVALIDPARAM;
  if (d->variability != CG_UNIFORM) return fail(CG_INVALID_PARAMETER_ERROR, CGD3D9ERR_NOTUNIFORM);
  if (d->resource != CG_C) return fail(CG_INVALID_PARAMETER_ERROR, CGD3D9ERR_INVALIDPARAM);
  // For an array the element type is tested, so an array of matrices passes as a matrix does.
  if (matrix_only && !type_shape(d->array_size ? d->element_type : d->type).matrix)
    return fail(CG_NOT_MATRIX_PARAM_ERROR, CGD3D9ERR_NOTMATRIX);
  if (!floats) return fail(CG_INVALID_PARAMETER_ERROR, CGD3D9ERR_NULLVALUE);
  if (!program->loaded) return fail(CG_PROGRAM_NOT_LOADED_ERROR, CGD3D9ERR_NOTLOADED);
  // A parameter the program never reads has no register; setting it changes nothing.
  if (d->resource_index < 0) return D3D_OK;
  // The result is whole registers, four floats each, which is why the count passed on is its size
  // divided by 4.
  std::vector<float> regs = cg::uniform_registers(*d, floats, row_stride);
  CGprogram handle = object->program;
  return store_registers(handle, *program, d->resource_index, regs.data(),
                         static_cast<int>(regs.size() / 4));
}

}  // namespace

// Gives back the shaders and the texture references held by the shadow, and forgets the stored
// values. Pointers are nulled as they are released, so a second call releases nothing twice. The
// bound_vertex and bound_pixel records are left to the callers.
void unload_program(ProgramObject& program) {
  if (program.vertex_shader) program.vertex_shader->Release();
  if (program.pixel_shader) program.pixel_shader->Release();
  program.vertex_shader = nullptr;
  program.pixel_shader = nullptr;
  for (IDirect3DBaseTexture9*& t : program.shadow_textures) {
    if (t) t->Release();
    t = nullptr;
  }
  program.shadow_constants.clear();
  program.shadow_set.clear();
  program.shadow_texture_set.clear();
  program.loaded = false;
  program.device = nullptr;
}

}  // namespace cg::runtime

using namespace cg::runtime;

// Setting the same device again keeps every loaded program. A different one unloads them, so each
// must be loaded and bound again, and values set on them are gone.
HRESULT cgD3D9SetDevice(IDirect3DDevice9* device) {
  if (device != state().device) {
    // Shaders belong to the device that made them.
    for (auto& [handle, program] : state().programs)
      if (program.loaded) unload_program(program);
    state().bound_vertex = nullptr;
    state().bound_pixel = nullptr;
  }
  state().device = device;
  return D3D_OK;
}

IDirect3DDevice9* cgD3D9GetDevice() { return state().device; }

// The highest version is tested first, because a 3.0 device passes the 2.0 test as well. No
// device, or a failed caps query, gives CG_PROFILE_UNKNOWN.
CGprofile cgD3D9GetLatestVertexProfile() {
  D3DCAPS9 caps{};
  if (!state().device || state().device->GetDeviceCaps(&caps) != D3D_OK) return CG_PROFILE_UNKNOWN;
  if (caps.VertexShaderVersion >= D3DVS_VERSION(3, 0)) return CG_PROFILE_VS_3_0;
  if (caps.VertexShaderVersion >= D3DVS_VERSION(2, 0)) return CG_PROFILE_VS_2_0;
  return CG_PROFILE_UNKNOWN;
}

CGprofile cgD3D9GetLatestPixelProfile() {
  D3DCAPS9 caps{};
  if (!state().device || state().device->GetDeviceCaps(&caps) != D3D_OK) return CG_PROFILE_UNKNOWN;
  if (caps.PixelShaderVersion >= D3DPS_VERSION(3, 0)) return CG_PROFILE_PS_3_0;
  if (caps.PixelShaderVersion >= D3DPS_VERSION(2, 0)) return CG_PROFILE_PS_2_0;
  return CG_PROFILE_UNKNOWN;
}

// Tells whether the declaration feeds each input the vertex program reads, matching by usage and
// usage index. A pixel program or a null declaration is an error; a merely missing input returns
// CG_FALSE with no error set.
CGbool cgD3D9ValidateVertexDeclaration(CGprogram program, const D3DVERTEXELEMENT9* declaration) {
  ProgramObject* object = find_program(program);
  if (!object) return CG_FALSE;
  const cg::DeviceProgram& p = object->compiled->program;
  if (!declaration || !p.limits.vertex) {
    set_error(CG_INVALID_PARAMETER_ERROR);
    return CG_FALSE;
  }
  // Only inputs the code reads need a source; a declared but unread input does not.
  std::vector<std::uint8_t> read(32, 0);
  // Marks the input registers that appear as a source operand of some instruction; an index beyond
  // the 32 flags is skipped.
  for (const cg::Instruction& in : p.code)
    for (int s = 0; s < in.source_count; ++s)
      if (in.src[s].file == cg::RegisterType::kInput && in.src[s].index < read.size()) read[in.src[s].index] = 1;
  for (const cg::VaryingRegister& v : p.inputs) {
    if (v.file != cg::RegisterType::kInput || !read[static_cast<std::size_t>(v.reg)]) continue;
    bool supplied = false;
    // A declaration ends with an element whose Stream is 0xFF; the length limit stops the scan if
    // that end mark is absent.
    for (UINT i = 0; i < MAXD3DDECLLENGTH && declaration[i].Stream != 0xFF && !supplied; ++i)
      supplied = declaration[i].Usage == v.usage && declaration[i].UsageIndex == v.usage_index &&
                 declaration[i].Type != D3DDECLTYPE_UNUSED;
    if (!supplied) return CG_FALSE;
  }
  return CG_TRUE;
}

// Makes the device shader from the compiled tokens, empties the shadow and then applies the
// source's initial values. Loading again therefore starts from those values, not from what was set
// before.
HRESULT cgD3D9LoadProgram(CGprogram program, CGbool parameter_shadowing, DWORD) {
  ProgramObject* object = find_program(program);
  if (!object) return CGD3D9ERR_INVALIDPARAM;
  IDirect3DDevice9* device = state().device;
  if (!device) return fail(CG_PROGRAM_LOAD_ERROR, CGD3D9ERR_NODEVICE);
  // The old shaders and shadowed textures must be released before the pointers to them are
  // overwritten below.
  if (object->loaded) unload_program(*object);
  const cg::DeviceProgram& p = object->compiled->program;
  const DWORD* tokens = object->compiled->tokens.data();
  // A named object lives on through the create call below; a temporary would be gone before it.
  const d3d9::OfferedProgramForm made_ahead(tokens, object->device_form);
  HRESULT hr = p.limits.vertex ? device->CreateVertexShader(tokens, &object->vertex_shader)
                               : device->CreatePixelShader(tokens, &object->pixel_shader);
  if (hr != D3D_OK) {
    object->vertex_shader = nullptr;
    object->pixel_shader = nullptr;
    set_error(CG_PROGRAM_LOAD_ERROR);
    return device_result(hr);
  }
  // Device, loaded flag and shadow must be in place before the initial values are applied:
  // set_numeric refuses a program that is not loaded, and store_registers looks at the shadowing
  // flag.
  object->device = device;
  object->loaded = true;
  object->shadowing = parameter_shadowing != CG_FALSE;
  object->shadow_constants.clear();
  object->shadow_set.clear();
  // Texture slots are indexed by parameter, not by sampler unit, so their number is fixed here,
  // while the constants' shadow grows as registers are written.
  object->shadow_textures.assign(p.parameters.size(), nullptr);
  object->shadow_texture_set.assign(p.parameters.size(), 0);
  // Initial values from the source take the place of the registers' zeros.
  for (std::size_t i = 0; i < p.parameters.size(); ++i) {
    const cg::ProgramParameter& q = p.parameters[i];
    if (q.default_value.empty() || q.resource != CG_C || q.resource_index < 0) continue;
    // An array_size of 0 means a single value, hence the max with 1. With array_size 3, 1 row and
    // 4 columns this is 12 floats; a default of 8 values fills the first two elements and leaves
    // the last at zero.
    std::vector<float> floats(static_cast<std::size_t>(std::max(1, q.array_size) * q.rows * q.columns), 0.0f);
    std::copy_n(q.default_value.begin(), std::min(floats.size(), q.default_value.size()), floats.begin());
    // Going through the public setter gives a default the same path as a caller's value: into the
    // shadow, or straight to the device when the program does not shadow.
    cgD3D9SetUniform(object->parameters[i], floats.data());
  }
  return D3D_OK;
}

// Drops the bound record first, so later setters do not take the program for a bound one.
// Unloading a program that is not loaded still returns D3D_OK.
HRESULT cgD3D9UnloadProgram(CGprogram program) {
  ProgramObject* object = find_program(program);
  if (!object) return CGD3D9ERR_INVALIDPARAM;
  if (state().bound_vertex == program) state().bound_vertex = nullptr;
  if (state().bound_pixel == program) state().bound_pixel = nullptr;
  unload_program(*object);
  return D3D_OK;
}

CGbool cgD3D9IsProgramLoaded(CGprogram program) {
  ProgramObject* object = find_program(program);
  return object && object->loaded ? CG_TRUE : CG_FALSE;
}

CGbool cgD3D9IsParameterShadowingEnabled(CGprogram program) {
  ProgramObject* object = find_program(program);
  return object && object->shadowing ? CG_TRUE : CG_FALSE;
}

HRESULT cgD3D9BindProgram(CGprogram program) {
  ProgramObject* object = find_program(program);
  if (!object) return CGD3D9ERR_INVALIDPARAM;
  if (!object->loaded) return fail(CG_PROGRAM_NOT_LOADED_ERROR, CGD3D9ERR_NOTLOADED);
  const cg::DeviceProgram& p = object->compiled->program;
  IDirect3DDevice9* device = object->device;
  HRESULT hr = p.limits.vertex ? device->SetVertexShader(object->vertex_shader)
                               : device->SetPixelShader(object->pixel_shader);
  // Returning before the record below is changed keeps the previously bound program recorded when
  // the device refuses this shader.
  if (hr != D3D_OK) return device_result(hr);
  (p.limits.vertex ? state().bound_vertex : state().bound_pixel) = program;
  // Without a shadow there is nothing to replay: the registers and stages keep whatever was last
  // written to them.
  if (!object->shadowing) return D3D_OK;
  // Runs of set registers go over in one call each.
  const auto& set = object->shadow_set;
  // With flags 1, 1, 0, 1 this makes two writes: registers 0 and 1 together, then register 3
  // alone. Register 2 was not set on this program and is not sent.
  for (std::size_t r = 0; r < set.size();) {
    if (!set[r]) {
      ++r;
      continue;
    }
    std::size_t end = r;
    while (end < set.size() && set[end]) ++end;
    hr = write_constants(*object, static_cast<int>(r), &object->shadow_constants[r * 4], static_cast<int>(end - r));
    if (hr != D3D_OK) return hr;
    r = end;
  }
  for (std::size_t i = 0; i < p.parameters.size(); ++i) {
    IDirect3DBaseTexture9* texture = object->shadow_textures[i];
    const cg::ProgramParameter& q = p.parameters[i];
    // The flag, not the pointer, decides: a texture set to null is applied and clears its stage,
    // while a sampler that was not set leaves its stage as it is.
    if (!object->shadow_texture_set[i] || q.resource_index < 0) continue;
    hr = device_result(device->SetTexture(texture_stage(*object, q.resource_index), texture));
    if (hr != D3D_OK) return hr;
  }
  return D3D_OK;
}

// The size is in floats, not bytes: a float4x3 gives 12. Types outside the numeric families, such
// as samplers, give 0.
DWORD cgD3D9TypeToSize(CGtype type) {
  cg::TypeShape shape = cg::type_shape(type);
  switch (shape.family) {
    case cg::TypeFamily::kHalf: case cg::TypeFamily::kFloat: case cg::TypeFamily::kFixed:
    case cg::TypeFamily::kInt: case cg::TypeFamily::kBool:
      return static_cast<DWORD>(shape.rows * shape.columns);
    default:
      return 0;
  }
}

// The data is tightly packed, so the row stride is the parameter's own column count: a 3x3 matrix
// is read from 9 consecutive floats. The lookup here is needed for that count; set_numeric looks
// the handle up again and makes the remaining checks.
HRESULT cgD3D9SetUniform(CGparameter parameter, const void* floats) {
  const cg::ProgramParameter* d = nullptr;
  if (!find_parameter(parameter, nullptr, &d)) return CGD3D9ERR_INVALIDPARAM;
  return set_numeric(parameter, static_cast<const float*>(floats), d->columns, false);
}

// A null matrix is passed on as null, so set_numeric reports it as a missing value.
HRESULT cgD3D9SetUniformMatrix(CGparameter parameter, const D3DMATRIX* matrix) {
  // The upper-left part of the 4x4 fills a smaller matrix: rows are 4 floats apart.
  return set_numeric(parameter, matrix ? &matrix->m[0][0] : nullptr, 4, true);
}

HRESULT cgD3D9SetTexture(CGparameter parameter, IDirect3DBaseTexture9* texture) {
  ProgramObject* program = nullptr;
  const cg::ProgramParameter* d = nullptr;
  ParameterObject* object = find_parameter(parameter, &program, &d);
  if (!object) return CGD3D9ERR_INVALIDPARAM;
  if (d->resource != CG_TEXUNIT0) return fail(CG_INVALID_PARAMETER_ERROR, CGD3D9ERR_NOTSAMPLER);
  if (!program->loaded) return fail(CG_PROGRAM_NOT_LOADED_ERROR, CGD3D9ERR_NOTLOADED);
  // A sampler without a unit is accepted and ignored, as set_numeric does for a uniform without a
  // register; no reference is taken.
  if (d->resource_index < 0) return D3D_OK;
  if (program->shadowing) {
    IDirect3DBaseTexture9*& slot = program->shadow_textures[static_cast<std::size_t>(object->index)];
    // The new reference is taken before the old one is given back: if the same texture is set
    // again and the slot holds its last reference, releasing first would destroy it.
    // unload_program releases what the slot still holds.
    if (texture) texture->AddRef();
    if (slot) slot->Release();
    slot = texture;
    program->shadow_texture_set[static_cast<std::size_t>(object->index)] = 1;
    if (!is_bound(object->program, *program)) return D3D_OK;
  }
  return device_result(program->device->SetTexture(texture_stage(*program, d->resource_index), texture));
}

// Reading resets the stored failure to D3D_OK, just as cgGetError does for the Cg error.
HRESULT cgD3D9GetLastError() {
  HRESULT hr = state().last_device_error;
  state().last_device_error = D3D_OK;
  return hr;
}
