// The device's vector instruction set for vertex and pixel programs: a DWORD token stream,
// shaped like shader model 3, that the Cg compiler emits and the device validates, prints,
// assembles and runs. Everything about an instruction that more than one stage needs is in
// the one table below; the decoder, validator, printer, assembler and both executors read it.
//
// Stream:  version token, then instructions, then kEndToken.
//   version      0xFFFE0000 | major << 8 | minor (vertex), 0xFFFF.... (pixel); 3_0 and 2_0.
//   instruction  bits 0-15 opcode, 16-23 control (comparison or texld variant),
//                24-27 number of operand tokens that follow, 28 predicated, 31 clear.
//   comment      opcode 0xFFFE, bits 16-30 = number of DWORDs of comment that follow.
//   operands     destination first (if the opcode has one), then the sources in order,
//                then the predicate source when bit 28 is set. An operand with bit 13 set
//                is followed by one relative-address token (a0 or aL, component chosen by
//                its swizzle's x). Every operand token has bit 31 set.
//   destination  bits 0-10 index, 11-12 and 28-30 register type, 13 relative,
//                16-19 write mask (x = bit 16), 20-23 result modifier (saturate = 1).
//   source       bits 0-10 index, 11-12 and 28-30 register type, 13 relative,
//                16-23 swizzle (2 bits per output component, x lowest), 24-27 modifier.
//   dcl          instruction token, then a usage token and a destination token. The usage
//                token holds bits 0-4 usage, 16-19 usage index for inputs and outputs, or
//                bits 27-30 texture type for a sampler; bit 31 set.
//   def          destination c#, then four float bit patterns; defi: i#, four ints;
//                defb: b#, one DWORD (0 false).
//
// Forms that differ from older hardware: sincos and sgn take one source (no scratch
// registers), and texkill names its register as a source, so it may be swizzled.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/d3d9/d3d9.h"

namespace d3d9 {

// ---- tokens ---------------------------------------------------------------------------
constexpr DWORD kEndToken = 0x0000FFFF;
constexpr DWORD kCommentOpcode = 0xFFFE;
constexpr DWORD kVertexVersion3 = D3DVS_VERSION(3, 0);
constexpr DWORD kPixelVersion3 = D3DPS_VERSION(3, 0);
constexpr DWORD kVertexVersion2 = D3DVS_VERSION(2, 0);
constexpr DWORD kPixelVersion2 = D3DPS_VERSION(2, 0);

// The length field is 4 bits wide: no instruction has more than 15 operand tokens.
constexpr unsigned kMaxOperandTokens = 15;
// An instruction has at most one destination and four sources (texldd).
constexpr unsigned kMaxSources = 4;
// A program longer than this is refused before it is decoded: it bounds the memory a
// hostile stream can make the device allocate, far above what shader model 3 allows
// (32768 instruction slots with a few tokens each).
constexpr size_t kMaxProgramTokens = 1u << 18;

enum class ShaderKind : uint8_t { kVertex, kPixel };

// ---- register files (numbers as the token format stores them) ---------------------------
enum class RegisterType : uint8_t {
  kTemp = 0,
  kInput = 1,
  kConst = 2,
  kAddress = 3,  // a0, vertex programs only
  kOutput = 6,   // o0..o11, vertex programs
  kConstInt = 7,
  kColorOut = 8,  // oC0..oC3
  kDepthOut = 9,  // oDepth
  kSampler = 10,
  kConstBool = 14,
  kLoop = 15,  // aL
  kMisc = 17,  // vPos (index 0), vFace (index 1), pixel programs
  kPredicate = 19,
};
constexpr unsigned kMiscPosition = 0;
constexpr unsigned kMiscFace = 1;

// Register counts of shader model 3; the 2_0 limits follow.
constexpr unsigned kTempRegisters = 32;
constexpr unsigned kTempRegisters2 = 12;
constexpr unsigned kVertexInputRegisters = 16;
constexpr unsigned kPixelInputRegisters = 10;
constexpr unsigned kVertexFloatConstants = 256;
constexpr unsigned kPixelFloatConstants = 224;
constexpr unsigned kPixelFloatConstants2 = 32;
constexpr unsigned kIntConstants = 16;
constexpr unsigned kBoolConstants = 16;
constexpr unsigned kSamplers = 16;
// Vertex texture fetch has four samplers (D3DVERTEXTEXTURESAMPLER0..3).
constexpr unsigned kVertexSamplers = 4;
constexpr unsigned kVertexOutputRegisters = 12;
constexpr unsigned kColorOutputs = 4;
constexpr unsigned kAddressRegisters = 1;
constexpr unsigned kPredicateRegisters = 1;

// Flow control limits of shader model 3. Loop counts come from integer constants and are
// clamped to 255 so every loop instruction ends; nesting depths bound the executors' mask
// stacks.
constexpr int kMaxLoopCount = 255;
constexpr unsigned kMaxLoopNesting = 4;
constexpr unsigned kMaxIfNesting = 24;
// A lane that has run this many loop iterations in one invocation, over all its loops,
// leaves every loop it is in and runs on after the outermost: with the program's length
// bounded this bounds an invocation's work, so nested 255-iteration loops cannot stall a
// frame.
constexpr unsigned kMaxLoopIterations = 65536;

// ---- operand fields -----------------------------------------------------------------------
constexpr DWORD kWriteX = 1, kWriteY = 2, kWriteZ = 4, kWriteW = 8, kWriteAll = 15;
constexpr DWORD kResultSaturate = 1;
constexpr DWORD kSwizzleIdentity = 0xE4;  // x y z w

// kNot only on a predicate source: the instruction or branch runs where p0 is false.
enum class SourceModifier : uint8_t { kNone = 0, kNegate = 1, kAbs = 11, kAbsNegate = 12, kNot = 13 };

// Comparison for ifc, breakc and setp, in the control field.
enum class Comparison : uint8_t { kGt = 1, kEq = 2, kGe = 3, kLt = 4, kNe = 5, kLe = 6 };
// texld's control field: projected (coordinates divided by .w) or biased (lod bias in .w).
constexpr DWORD kTexldProject = 1;
constexpr DWORD kTexldBias = 2;

enum class SamplerType : uint8_t { kUnknown = 0, k2D = 2, kCube = 3, kVolume = 4 };

// Usages share D3DDECLUSAGE's numbers, so a program's inputs compare directly with a
// vertex declaration.
using Usage = D3DDECLUSAGE;

// ---- the instruction table ----------------------------------------------------------------
// X(name, opcode, has_dst, sources, spelling, control, vs, ps)
//   control: what the control field holds (kNone, kCompare, kTexld)
//   vs, ps:  lowest major version the stage accepts it in (2 or 3), 0 = never.
// Special forms (decl, def*) list their operand shape in the decoder; their source count
// here is the number of data tokens after the destination.
#define GLIMMER_SHADER_OPCODES(X)                                  \
  X(Nop, 0, 0, 0, "nop", kNone, 2, 2)                              \
  X(Mov, 1, 1, 1, "mov", kNone, 2, 2)                              \
  X(Add, 2, 1, 2, "add", kNone, 2, 2)                              \
  X(Sub, 3, 1, 2, "sub", kNone, 2, 2)                              \
  X(Mad, 4, 1, 3, "mad", kNone, 2, 2)                              \
  X(Mul, 5, 1, 2, "mul", kNone, 2, 2)                              \
  X(Rcp, 6, 1, 1, "rcp", kNone, 2, 2)                              \
  X(Rsq, 7, 1, 1, "rsq", kNone, 2, 2)                              \
  X(Dp3, 8, 1, 2, "dp3", kNone, 2, 2)                              \
  X(Dp4, 9, 1, 2, "dp4", kNone, 2, 2)                              \
  X(Min, 10, 1, 2, "min", kNone, 2, 2)                             \
  X(Max, 11, 1, 2, "max", kNone, 2, 2)                             \
  X(Slt, 12, 1, 2, "slt", kNone, 2, 2)                             \
  X(Sge, 13, 1, 2, "sge", kNone, 2, 2)                             \
  X(Exp, 14, 1, 1, "exp", kNone, 2, 2)                             \
  X(Log, 15, 1, 1, "log", kNone, 2, 2)                             \
  X(Lit, 16, 1, 1, "lit", kNone, 2, 0)                             \
  X(Dst, 17, 1, 2, "dst", kNone, 2, 0)                             \
  X(Lrp, 18, 1, 3, "lrp", kNone, 2, 2)                             \
  X(Frc, 19, 1, 1, "frc", kNone, 2, 2)                             \
  X(M4x4, 20, 1, 2, "m4x4", kNone, 2, 2)                           \
  X(M4x3, 21, 1, 2, "m4x3", kNone, 2, 2)                           \
  X(M3x4, 22, 1, 2, "m3x4", kNone, 2, 2)                           \
  X(M3x3, 23, 1, 2, "m3x3", kNone, 2, 2)                           \
  X(M3x2, 24, 1, 2, "m3x2", kNone, 2, 2)                           \
  X(Loop, 27, 0, 2, "loop", kNone, 2, 3)                           \
  X(EndLoop, 29, 0, 0, "endloop", kNone, 2, 3)                     \
  X(Dcl, 31, 1, 0, "dcl", kNone, 2, 2)                             \
  X(Pow, 32, 1, 2, "pow", kNone, 2, 2)                             \
  X(Crs, 33, 1, 2, "crs", kNone, 2, 2)                             \
  X(Sgn, 34, 1, 1, "sgn", kNone, 2, 2)                             \
  X(Abs, 35, 1, 1, "abs", kNone, 2, 2)                             \
  X(Nrm, 36, 1, 1, "nrm", kNone, 2, 2)                             \
  X(SinCos, 37, 1, 1, "sincos", kNone, 2, 2)                       \
  X(Rep, 38, 0, 1, "rep", kNone, 2, 3)                             \
  X(EndRep, 39, 0, 0, "endrep", kNone, 2, 3)                       \
  X(If, 40, 0, 1, "if", kNone, 2, 3)                               \
  X(Ifc, 41, 0, 2, "if", kCompare, 3, 3)                           \
  X(Else, 42, 0, 0, "else", kNone, 2, 3)                           \
  X(EndIf, 43, 0, 0, "endif", kNone, 2, 3)                         \
  X(Break, 44, 0, 0, "break", kNone, 3, 3)                         \
  X(Breakc, 45, 0, 2, "break", kCompare, 3, 3)                     \
  X(Mova, 46, 1, 1, "mova", kNone, 2, 0)                           \
  X(Defb, 47, 1, 1, "defb", kNone, 2, 2)                           \
  X(Defi, 48, 1, 4, "defi", kNone, 2, 2)                           \
  X(TexKill, 65, 0, 1, "texkill", kNone, 0, 2)                     \
  X(Texld, 66, 1, 2, "texld", kTexld, 0, 2)                        \
  X(Def, 81, 1, 4, "def", kNone, 2, 2)                             \
  X(Cmp, 88, 1, 3, "cmp", kNone, 2, 2)                             \
  X(Dp2Add, 90, 1, 3, "dp2add", kNone, 2, 2)                       \
  X(Dsx, 91, 1, 1, "dsx", kNone, 0, 3)                             \
  X(Dsy, 92, 1, 1, "dsy", kNone, 0, 3)                             \
  X(Texldd, 93, 1, 4, "texldd", kNone, 0, 3)                       \
  X(Setp, 94, 1, 2, "setp", kCompare, 3, 3)                        \
  X(Texldl, 95, 1, 2, "texldl", kNone, 3, 3)                       \
  X(Breakp, 96, 0, 1, "breakp", kNone, 3, 3)

enum class Opcode : uint16_t {
#define GLIMMER_OPCODE_ENUM(name, code, dst, srcs, spelling, control, vs, ps) k##name = code,
  GLIMMER_SHADER_OPCODES(GLIMMER_OPCODE_ENUM)
#undef GLIMMER_OPCODE_ENUM
};

enum class ControlField : uint8_t { kNone, kCompare, kTexld };

struct OpcodeInfo {
  Opcode opcode;
  bool has_dst;
  uint8_t sources;
  const char* spelling;
  ControlField control;
  uint8_t vs_min_major;  // 0: not in vertex programs
  uint8_t ps_min_major;  // 0: not in pixel programs
};

// The table row for a raw opcode number, or null when the number is not an instruction.
const OpcodeInfo* opcode_info(DWORD opcode);
const OpcodeInfo* opcode_info(Opcode opcode);
// Every row, in table order, for the assembler's spelling lookup.
const OpcodeInfo* opcode_table(size_t* count);

// ---- token encoding (the compiler and tests build programs with these) -----------------
constexpr DWORD register_type_bits(RegisterType type) {
  DWORD t = DWORD(type);
  return ((t & 7u) << 28) | ((t & 0x18u) << 8);
}
constexpr RegisterType register_type_of(DWORD token) {
  return RegisterType(((token >> 28) & 7u) | ((token >> 8) & 0x18u));
}
constexpr unsigned register_index_of(DWORD token) { return token & 0x7FFu; }
constexpr bool is_relative(DWORD token) { return (token >> 13) & 1u; }

constexpr DWORD instruction_token(Opcode op, unsigned operand_tokens, DWORD control = 0,
                                  bool predicated = false) {
  return DWORD(op) | ((control & 0xFFu) << 16) | ((operand_tokens & 0xFu) << 24) |
         (predicated ? (1u << 28) : 0u);
}
constexpr DWORD dst_token(RegisterType type, unsigned index, DWORD write_mask = kWriteAll,
                          DWORD result_modifier = 0, bool relative = false) {
  return 0x80000000u | register_type_bits(type) | (index & 0x7FFu) |
         (relative ? (1u << 13) : 0u) | ((write_mask & 0xFu) << 16) |
         ((result_modifier & 0xFu) << 20);
}
constexpr DWORD src_token(RegisterType type, unsigned index, DWORD swizzle = kSwizzleIdentity,
                          SourceModifier modifier = SourceModifier::kNone,
                          bool relative = false) {
  return 0x80000000u | register_type_bits(type) | (index & 0x7FFu) |
         (relative ? (1u << 13) : 0u) | ((swizzle & 0xFFu) << 16) |
         ((DWORD(modifier) & 0xFu) << 24);
}
// Swizzle from four component numbers (0 = x .. 3 = w).
constexpr DWORD swizzle(unsigned x, unsigned y, unsigned z, unsigned w) {
  return (x & 3u) | ((y & 3u) << 2) | ((z & 3u) << 4) | ((w & 3u) << 6);
}
constexpr DWORD usage_token(Usage usage, unsigned usage_index) {
  return 0x80000000u | (DWORD(usage) & 0x1Fu) | ((usage_index & 0xFu) << 16);
}
constexpr DWORD sampler_type_token(SamplerType type) {
  return 0x80000000u | ((DWORD(type) & 0xFu) << 27);
}
constexpr DWORD comment_token(unsigned dwords) {
  return kCommentOpcode | ((dwords & 0x7FFFu) << 16);
}

}  // namespace d3d9
