// The Cg runtime's Direct3D 9 layer: programs loaded into the attached device, uniforms
// written to the constant registers the compiler assigned, textures bound to the
// sampler it assigned.
//
// Matrices: a matrix parameter's row i lives in constant register base + i (row-major,
// one row per register), and cgD3D9SetUniformMatrix copies D3DMATRIX::m[i] into row i.
// So a program's `mul(M, v)` computes dot(row i, v) per component; handing it the
// transpose of a row-vector transform T gives M = T's columns as rows, and mul(M, v)
// equals the row-vector product v * T. `mul(v, M)` with the untransposed matrix does
// the same.
#pragma once

#include "platform/cg/cg.h"
#include "platform/d3d9/d3d9.h"

// The layer's own failure results (interface errors, FACILITY_ITF). Every failing call
// also sets the core error (cgGetError) to say which handle or argument was wrong.
constexpr HRESULT CGD3D9_ERROR(DWORD code) { return static_cast<HRESULT>(0x80040000u | code); }
constexpr HRESULT CGD3D9ERR_INVALIDPARAM = CGD3D9_ERROR(0x1001);
constexpr HRESULT CGD3D9ERR_INVALIDPROFILE = CGD3D9_ERROR(0x1002);
constexpr HRESULT CGD3D9ERR_NODEVICE = CGD3D9_ERROR(0x1003);
constexpr HRESULT CGD3D9ERR_NOTLOADED = CGD3D9_ERROR(0x1004);
constexpr HRESULT CGD3D9ERR_NOTMATRIX = CGD3D9_ERROR(0x1005);
constexpr HRESULT CGD3D9ERR_NOTSAMPLER = CGD3D9_ERROR(0x1006);
constexpr HRESULT CGD3D9ERR_NOTUNIFORM = CGD3D9_ERROR(0x1007);
constexpr HRESULT CGD3D9ERR_NULLVALUE = CGD3D9_ERROR(0x1008);
constexpr HRESULT CGD3D9ERR_OUTOFRANGE = CGD3D9_ERROR(0x1009);

// Null detaches the layer (programs loaded on the old device are unloaded).
HRESULT cgD3D9SetDevice(IDirect3DDevice9* device);
IDirect3DDevice9* cgD3D9GetDevice();
// CG_PROFILE_UNKNOWN while no device is attached.
CGprofile cgD3D9GetLatestVertexProfile();
CGprofile cgD3D9GetLatestPixelProfile();

// True exactly when `declaration` (ending with D3DDECL_END) supplies every varying input
// that the vertex program reads, matched by usage and usage index.
CGbool cgD3D9ValidateVertexDeclaration(CGprogram program, const D3DVERTEXELEMENT9* declaration);

// With `parameter_shadowing`, values set while the program is not bound are kept and
// applied by cgD3D9BindProgram; without it they go to the device at once.
HRESULT cgD3D9LoadProgram(CGprogram program, CGbool parameter_shadowing, DWORD assembler_flags);
HRESULT cgD3D9UnloadProgram(CGprogram program);
CGbool cgD3D9IsProgramLoaded(CGprogram program);
CGbool cgD3D9IsParameterShadowingEnabled(CGprogram program);
HRESULT cgD3D9BindProgram(CGprogram program);

// Size in consecutive floats; 0 for types without one (samplers, structs, arrays).
DWORD cgD3D9TypeToSize(CGtype type);

// `floats` holds the parameter's size in floats, matrices row by row.
HRESULT cgD3D9SetUniform(CGparameter parameter, const void* floats);
HRESULT cgD3D9SetUniformMatrix(CGparameter parameter, const D3DMATRIX* matrix);
HRESULT cgD3D9SetTexture(CGparameter parameter, IDirect3DBaseTexture9* texture);

// The result of the layer's latest failing device call.
HRESULT cgD3D9GetLastError();
