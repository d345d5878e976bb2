// The Cg runtime's core face: contexts, programs compiled from source, their parameters
// and the error state, with the documented names and enumerant values. Handles are
// opaque numbers looked up in the runtime's tables, never dereferenced, so a null or
// stale handle makes the call fail with its documented value and set the error. Like
// the program that uses it, the runtime runs on one thread.
#pragma once

#include <cstddef>

using CGcontext = struct CgContextHandle*;
using CGprogram = struct CgProgramHandle*;
using CGparameter = struct CgParameterHandle*;

using CGbool = int;
constexpr CGbool CG_FALSE = 0;
constexpr CGbool CG_TRUE = 1;

enum CGenum : int {
  CG_UNKNOWN = 4096,
  CG_IN = 4097,
  CG_OUT = 4098,
  CG_INOUT = 4099,
  CG_MIXED = 4100,
  CG_VARYING = 4101,
  CG_UNIFORM = 4102,
  CG_CONSTANT = 4103,
  CG_PROGRAM_SOURCE = 4104,
  CG_PROGRAM_ENTRY = 4105,
  CG_COMPILED_PROGRAM = 4106,
  CG_PROGRAM_PROFILE = 4107,
  CG_GLOBAL = 4108,
  CG_PROGRAM = 4109,
  CG_DEFAULT = 4110,
  CG_ERROR = 4111,
  CG_SOURCE = 4112,
  CG_OBJECT = 4113,
};

enum CGprofile : int {
  CG_PROFILE_UNKNOWN = 6145,
  CG_PROFILE_VS_2_0 = 6154,
  CG_PROFILE_VS_2_X = 6155,
  CG_PROFILE_VS_3_0 = 6157,
  CG_PROFILE_PS_2_0 = 6162,
  CG_PROFILE_PS_2_X = 6163,
  CG_PROFILE_PS_3_0 = 6165,
};

// Numeric types come in families of twenty: scalar, 2, 3, 4, then 1x1 .. 4x4 row by row.
enum CGtype : int {
  CG_UNKNOWN_TYPE = 0,
  CG_STRUCT = 1,
  CG_ARRAY = 2,
  CG_HALF = 1025,
  CG_HALF2 = 1026,
  CG_HALF3 = 1027,
  CG_HALF4 = 1028,
  CG_HALF1x1 = 1029,
  CG_HALF4x4 = 1044,
  CG_FLOAT = 1045,
  CG_FLOAT2 = 1046,
  CG_FLOAT3 = 1047,
  CG_FLOAT4 = 1048,
  CG_FLOAT1x1 = 1049,
  CG_FLOAT1x2 = 1050,
  CG_FLOAT1x3 = 1051,
  CG_FLOAT1x4 = 1052,
  CG_FLOAT2x1 = 1053,
  CG_FLOAT2x2 = 1054,
  CG_FLOAT2x3 = 1055,
  CG_FLOAT2x4 = 1056,
  CG_FLOAT3x1 = 1057,
  CG_FLOAT3x2 = 1058,
  CG_FLOAT3x3 = 1059,
  CG_FLOAT3x4 = 1060,
  CG_FLOAT4x1 = 1061,
  CG_FLOAT4x2 = 1062,
  CG_FLOAT4x3 = 1063,
  CG_FLOAT4x4 = 1064,
  CG_SAMPLER1D = 1065,
  CG_SAMPLER2D = 1066,
  CG_SAMPLER3D = 1067,
  CG_SAMPLERRECT = 1068,
  CG_SAMPLERCUBE = 1069,
  CG_FIXED = 1070,
  CG_FIXED2 = 1071,
  CG_FIXED3 = 1072,
  CG_FIXED4 = 1073,
  CG_FIXED1x1 = 1074,
  CG_FIXED4x4 = 1089,
  CG_HALF1 = 1090,
  CG_FLOAT1 = 1091,
  CG_FIXED1 = 1092,
  CG_INT = 1093,
  CG_INT1 = 1094,
  CG_INT2 = 1095,
  CG_INT3 = 1096,
  CG_INT4 = 1097,
  CG_INT1x1 = 1098,
  CG_INT4x4 = 1113,
  CG_BOOL = 1114,
  CG_BOOL1 = 1115,
  CG_BOOL2 = 1116,
  CG_BOOL3 = 1117,
  CG_BOOL4 = 1118,
  CG_BOOL1x1 = 1119,
  CG_BOOL4x4 = 1134,
  CG_STRING = 1135,
  CG_SAMPLER = 1140,
};

// Where a parameter lives: constant registers, sampler units, or a varying's semantic.
enum CGresource : int {
  CG_TEXUNIT0 = 2048,
  CG_C = 2178,
  CG_UNDEFINED = 3256,
};

enum CGerror : int {
  CG_NO_ERROR = 0,
  CG_COMPILER_ERROR = 1,
  CG_INVALID_PARAMETER_ERROR = 2,
  CG_INVALID_PROFILE_ERROR = 3,
  CG_PROGRAM_LOAD_ERROR = 4,
  CG_PROGRAM_BIND_ERROR = 5,
  CG_PROGRAM_NOT_LOADED_ERROR = 6,
  CG_UNSUPPORTED_GL_EXTENSION_ERROR = 7,
  CG_INVALID_VALUE_TYPE_ERROR = 8,
  CG_NOT_MATRIX_PARAM_ERROR = 9,
  CG_INVALID_ENUMERANT_ERROR = 10,
  CG_NOT_4x4_MATRIX_ERROR = 11,
  CG_FILE_READ_ERROR = 12,
  CG_FILE_WRITE_ERROR = 13,
  CG_MEMORY_ALLOC_ERROR = 15,
  CG_INVALID_CONTEXT_HANDLE_ERROR = 16,
  CG_INVALID_PROGRAM_HANDLE_ERROR = 17,
  CG_INVALID_PARAM_HANDLE_ERROR = 18,
  CG_UNKNOWN_PROFILE_ERROR = 19,
  CG_VAR_ARG_ERROR = 20,
  CG_INVALID_DIMENSION_ERROR = 21,
  CG_ARRAY_PARAM_ERROR = 22,
  CG_OUT_OF_ARRAY_BOUNDS_ERROR = 23,
};

CGcontext cgCreateContext();
void cgDestroyContext(CGcontext context);
CGbool cgIsContext(CGcontext context);
// The diagnostics of the context's latest compile; null when it produced none.
const char* cgGetLastListing(CGcontext context);

// `args` is a null-terminated list of compiler options (-DNAME[=VALUE], -I DIR) or null.
CGprogram cgCreateProgram(CGcontext context, CGenum program_type, const char* program,
                          CGprofile profile, const char* entry, const char** args);
CGprogram cgCreateProgramFromFile(CGcontext context, CGenum program_type, const char* program_file,
                                  CGprofile profile, const char* entry, const char** args);
void cgDestroyProgram(CGprogram program);
CGbool cgIsProgram(CGprogram program);
CGprofile cgGetProgramProfile(CGprogram program);
// CG_COMPILED_PROGRAM gives the device program's listing, CG_PROGRAM_SOURCE the source,
// CG_PROGRAM_ENTRY the entry name.
const char* cgGetProgramString(CGprogram program, CGenum pname);

CGparameter cgGetNamedParameter(CGprogram program, const char* name);
// Iterates every leaf parameter, uniform and varying; `name_space` is CG_PROGRAM.
CGparameter cgGetFirstParameter(CGprogram program, CGenum name_space);
CGparameter cgGetNextParameter(CGparameter parameter);
CGbool cgIsParameter(CGparameter parameter);
const char* cgGetParameterName(CGparameter parameter);
const char* cgGetParameterSemantic(CGparameter parameter);
CGtype cgGetParameterType(CGparameter parameter);
CGenum cgGetParameterVariability(CGparameter parameter);
CGenum cgGetParameterDirection(CGparameter parameter);
CGresource cgGetParameterResource(CGparameter parameter);
// The first constant register or sampler unit of a uniform; the semantic's index of a varying.
unsigned long cgGetParameterResourceIndex(CGparameter parameter);
CGbool cgIsParameterReferenced(CGparameter parameter);
CGprogram cgGetParameterProgram(CGparameter parameter);

const char* cgGetTypeString(CGtype type);
const char* cgGetProfileString(CGprofile profile);
CGprofile cgGetProfile(const char* profile_string);

// The latest error, which the call then clears.
CGerror cgGetError();
const char* cgGetErrorString(CGerror error);
