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
#include <iterator>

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
// aL after one more iteration: a 32-bit integer register, so start + n * step wraps
// around as two's complement does (a constant's start and step are any int).
constexpr int next_loop_counter(int counter, int step) {
  return static_cast<int>(static_cast<unsigned>(counter) + static_cast<unsigned>(step));
}

// ---- operand fields -----------------------------------------------------------------------
constexpr DWORD kWriteX = 1, kWriteY = 2, kWriteZ = 4, kWriteW = 8, kWriteAll = 15;
constexpr DWORD kResultSaturate = 1;
constexpr DWORD kIdentitySwizzle = 0xE4;  // x y z w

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
// X(name, opcode, has_dst, sources, spelling, control, vs, ps, reads, writes, result, rows,
//   flow, effect, declaration)
//   control: what the control field holds (kNone, kCompare, kTexld)
//   vs, ps:  lowest major version the stage accepts it in (2 or 3), 0 = never.
//   reads:   one letter per source: the operand components it reads, before the swizzle.
//            'm'  the components the write mask writes (component-wise instructions);
//            's'  x only, and the swizzle must replicate one component (scalar sources);
//            'n'  x, y, z (the length) and the written components (nrm scales w too);
//            hex  that fixed set, x = 1, y = 2, z = 4, w = 8; '0' reads no value (a
//                 sampler, aL, def's data tokens).
//   writes:  the destination components the instruction may write (a write mask).
//   result:  kReplicated when every component holds the same value, so any mask may take it.
//   rows:    the consecutive registers source 1 names: the rows of a matrix product.
//   flow:    how it shapes the block structure (kNone for straight-line code).
//   effect:  what it does besides its destination: kKill discards the pixel, kSample reads
//            a texture, kQuad reads the other lanes of its 2x2 quad.
//   declaration: kUsage (dcl: a register's usage or sampler type) and kConstant (def, defi,
//            defb: a constant register's value) are read once when the program is made;
//            they never run, and they are not counted against the instruction limit.
// Special forms (decl, def*) list their operand shape in the decoder; their source count
// here is the number of data tokens after the destination.
#define GLIMMER_SHADER_OPCODES(X)                                                                              \
  X(Nop,      0, 0, 0, "nop",     kNone,    2, 2, "",     0x0, kVector,     1, kNone,      kNone,   kNone)     \
  X(Mov,      1, 1, 1, "mov",     kNone,    2, 2, "m",    0xF, kVector,     1, kNone,      kNone,   kNone)     \
  X(Add,      2, 1, 2, "add",     kNone,    2, 2, "mm",   0xF, kVector,     1, kNone,      kNone,   kNone)     \
  X(Sub,      3, 1, 2, "sub",     kNone,    2, 2, "mm",   0xF, kVector,     1, kNone,      kNone,   kNone)     \
  X(Mad,      4, 1, 3, "mad",     kNone,    2, 2, "mmm",  0xF, kVector,     1, kNone,      kNone,   kNone)     \
  X(Mul,      5, 1, 2, "mul",     kNone,    2, 2, "mm",   0xF, kVector,     1, kNone,      kNone,   kNone)     \
  X(Rcp,      6, 1, 1, "rcp",     kNone,    2, 2, "s",    0xF, kReplicated, 1, kNone,      kNone,   kNone)     \
  X(Rsq,      7, 1, 1, "rsq",     kNone,    2, 2, "s",    0xF, kReplicated, 1, kNone,      kNone,   kNone)     \
  X(Dp3,      8, 1, 2, "dp3",     kNone,    2, 2, "77",   0xF, kReplicated, 1, kNone,      kNone,   kNone)     \
  X(Dp4,      9, 1, 2, "dp4",     kNone,    2, 2, "ff",   0xF, kReplicated, 1, kNone,      kNone,   kNone)     \
  X(Min,     10, 1, 2, "min",     kNone,    2, 2, "mm",   0xF, kVector,     1, kNone,      kNone,   kNone)     \
  X(Max,     11, 1, 2, "max",     kNone,    2, 2, "mm",   0xF, kVector,     1, kNone,      kNone,   kNone)     \
  X(Slt,     12, 1, 2, "slt",     kNone,    2, 2, "mm",   0xF, kVector,     1, kNone,      kNone,   kNone)     \
  X(Sge,     13, 1, 2, "sge",     kNone,    2, 2, "mm",   0xF, kVector,     1, kNone,      kNone,   kNone)     \
  X(Exp,     14, 1, 1, "exp",     kNone,    2, 2, "s",    0xF, kReplicated, 1, kNone,      kNone,   kNone)     \
  X(Log,     15, 1, 1, "log",     kNone,    2, 2, "s",    0xF, kReplicated, 1, kNone,      kNone,   kNone)     \
  X(Lit,     16, 1, 1, "lit",     kNone,    2, 0, "b",    0xF, kVector,     1, kNone,      kNone,   kNone)     \
  X(Dst,     17, 1, 2, "dst",     kNone,    2, 0, "6a",   0xF, kVector,     1, kNone,      kNone,   kNone)     \
  X(Lrp,     18, 1, 3, "lrp",     kNone,    2, 2, "mmm",  0xF, kVector,     1, kNone,      kNone,   kNone)     \
  X(Frc,     19, 1, 1, "frc",     kNone,    2, 2, "m",    0xF, kVector,     1, kNone,      kNone,   kNone)     \
  X(M4x4,    20, 1, 2, "m4x4",    kNone,    2, 2, "ff",   0xF, kVector,     4, kNone,      kNone,   kNone)     \
  X(M4x3,    21, 1, 2, "m4x3",    kNone,    2, 2, "ff",   0x7, kVector,     3, kNone,      kNone,   kNone)     \
  X(M3x4,    22, 1, 2, "m3x4",    kNone,    2, 2, "77",   0xF, kVector,     4, kNone,      kNone,   kNone)     \
  X(M3x3,    23, 1, 2, "m3x3",    kNone,    2, 2, "77",   0x7, kVector,     3, kNone,      kNone,   kNone)     \
  X(M3x2,    24, 1, 2, "m3x2",    kNone,    2, 2, "77",   0x3, kVector,     2, kNone,      kNone,   kNone)     \
  X(Loop,    27, 0, 2, "loop",    kNone,    2, 3, "07",   0x0, kVector,     1, kOpenLoop,  kNone,   kNone)     \
  X(EndLoop, 29, 0, 0, "endloop", kNone,    2, 3, "",     0x0, kVector,     1, kCloseLoop, kNone,   kNone)     \
  X(Dcl,     31, 1, 0, "dcl",     kNone,    2, 2, "",     0xF, kVector,     1, kNone,      kNone,   kUsage)    \
  X(Pow,     32, 1, 2, "pow",     kNone,    2, 2, "ss",   0xF, kReplicated, 1, kNone,      kNone,   kNone)     \
  X(Crs,     33, 1, 2, "crs",     kNone,    2, 2, "77",   0x7, kVector,     1, kNone,      kNone,   kNone)     \
  X(Sgn,     34, 1, 1, "sgn",     kNone,    2, 2, "m",    0xF, kVector,     1, kNone,      kNone,   kNone)     \
  X(Abs,     35, 1, 1, "abs",     kNone,    2, 2, "m",    0xF, kVector,     1, kNone,      kNone,   kNone)     \
  X(Nrm,     36, 1, 1, "nrm",     kNone,    2, 2, "n",    0xF, kVector,     1, kNone,      kNone,   kNone)     \
  X(SinCos,  37, 1, 1, "sincos",  kNone,    2, 2, "s",    0x3, kVector,     1, kNone,      kNone,   kNone)     \
  X(Rep,     38, 0, 1, "rep",     kNone,    2, 3, "1",    0x0, kVector,     1, kOpenLoop,  kNone,   kNone)     \
  X(EndRep,  39, 0, 0, "endrep",  kNone,    2, 3, "",     0x0, kVector,     1, kCloseLoop, kNone,   kNone)     \
  X(If,      40, 0, 1, "if",      kNone,    2, 3, "1",    0x0, kVector,     1, kOpenIf,    kNone,   kNone)     \
  X(Ifc,     41, 0, 2, "if",      kCompare, 3, 3, "11",   0x0, kVector,     1, kOpenIf,    kNone,   kNone)     \
  X(Else,    42, 0, 0, "else",    kNone,    2, 3, "",     0x0, kVector,     1, kElse,      kNone,   kNone)     \
  X(EndIf,   43, 0, 0, "endif",   kNone,    2, 3, "",     0x0, kVector,     1, kCloseIf,   kNone,   kNone)     \
  X(Break,   44, 0, 0, "break",   kNone,    3, 3, "",     0x0, kVector,     1, kBreak,     kNone,   kNone)     \
  X(Breakc,  45, 0, 2, "break",   kCompare, 3, 3, "11",   0x0, kVector,     1, kBreak,     kNone,   kNone)     \
  X(Mova,    46, 1, 1, "mova",    kNone,    2, 0, "m",    0xF, kVector,     1, kNone,      kNone,   kNone)     \
  X(Defb,    47, 1, 1, "defb",    kNone,    2, 2, "0",    0xF, kVector,     1, kNone,      kNone,   kConstant) \
  X(Defi,    48, 1, 4, "defi",    kNone,    2, 2, "0000", 0xF, kVector,     1, kNone,      kNone,   kConstant) \
  X(TexKill, 65, 0, 1, "texkill", kNone,    0, 2, "7",    0x0, kVector,     1, kNone,      kKill,   kNone)     \
  X(Texld,   66, 1, 2, "texld",   kTexld,   0, 2, "f0",   0xF, kVector,     1, kNone,      kSample, kNone)     \
  X(Def,     81, 1, 4, "def",     kNone,    2, 2, "0000", 0xF, kVector,     1, kNone,      kNone,   kConstant) \
  X(Cmp,     88, 1, 3, "cmp",     kNone,    2, 2, "mmm",  0xF, kVector,     1, kNone,      kNone,   kNone)     \
  X(Dp2Add,  90, 1, 3, "dp2add",  kNone,    2, 2, "33s",  0xF, kReplicated, 1, kNone,      kNone,   kNone)     \
  X(Dsx,     91, 1, 1, "dsx",     kNone,    0, 3, "m",    0xF, kVector,     1, kNone,      kQuad,   kNone)     \
  X(Dsy,     92, 1, 1, "dsy",     kNone,    0, 3, "m",    0xF, kVector,     1, kNone,      kQuad,   kNone)     \
  X(Texldd,  93, 1, 4, "texldd",  kNone,    0, 3, "f077", 0xF, kVector,     1, kNone,      kSample, kNone)     \
  X(Setp,    94, 1, 2, "setp",    kCompare, 3, 3, "mm",   0xF, kVector,     1, kNone,      kNone,   kNone)     \
  X(Texldl,  95, 1, 2, "texldl",  kNone,    3, 3, "f0",   0xF, kVector,     1, kNone,      kSample, kNone)     \
  X(Breakp,  96, 0, 1, "breakp",  kNone,    3, 3, "1",    0x0, kVector,     1, kBreak,     kNone,   kNone)

enum class Opcode : uint16_t {
#define GLIMMER_OPCODE_ENUM(name, code, ...) k##name = code,
  GLIMMER_SHADER_OPCODES(GLIMMER_OPCODE_ENUM)
#undef GLIMMER_OPCODE_ENUM
};

enum class ControlField : uint8_t { kNone, kCompare, kTexld };
enum class Result : uint8_t { kVector, kReplicated };
enum class Flow : uint8_t { kNone, kOpenIf, kElse, kCloseIf, kOpenLoop, kCloseLoop, kBreak };
enum class Effect : uint8_t { kNone, kKill, kSample, kQuad };
enum class Declaration : uint8_t { kNone, kUsage, kConstant };

// What one source reads of its operand: `components` always, plus the components the
// write mask writes when `written`; a `scalar` source must use a replicate swizzle.
struct SourceRead {
  uint8_t components = 0;
  bool written = false;
  bool scalar = false;
};

struct OpcodeInfo {
  Opcode opcode;
  bool has_dst;
  uint8_t sources;
  const char* spelling;
  ControlField control;
  uint8_t vs_min_major;  // 0: not in vertex programs
  uint8_t ps_min_major;  // 0: not in pixel programs
  SourceRead reads[kMaxSources];
  uint8_t writes;
  Result result;
  uint8_t rows;
  Flow flow;
  Effect effect;
  Declaration declaration;
};

namespace isa_table {

constexpr SourceRead source_read(char letter) {
  if (letter == 'm') return {0, true, false};
  if (letter == 's') return {kWriteX, false, true};
  if (letter == 'n') return {kWriteX | kWriteY | kWriteZ, true, false};
  unsigned digit = letter >= 'a' ? unsigned(letter - 'a' + 10) : unsigned(letter - '0');
  return {uint8_t(digit), false, false};
}

constexpr OpcodeInfo row(Opcode opcode, bool has_dst, uint8_t sources, const char* spelling,
                         ControlField control, uint8_t vs, uint8_t ps, const char* reads,
                         uint8_t writes, Result result, uint8_t rows, Flow flow, Effect effect,
                         Declaration declaration) {
  OpcodeInfo info{opcode, has_dst, sources, spelling, control, vs,     ps,         {},
                  writes, result,  rows,    flow,     effect,  declaration};
  for (unsigned n = 0; n < sources && reads[n]; ++n) info.reads[n] = source_read(reads[n]);
  return info;
}

constexpr size_t length(const char* text) {
  size_t n = 0;
  while (text[n]) ++n;
  return n;
}

inline constexpr OpcodeInfo kRows[] = {
#define GLIMMER_OPCODE_ROW(name, code, dst, srcs, spelling, control, vs, ps, reads, writes, result, rows, flow, \
                           effect, declaration)                                                             \
  row(Opcode::k##name, dst != 0, srcs, spelling, ControlField::control, vs, ps, reads, writes, Result::result, \
      rows, Flow::flow, Effect::effect, Declaration::declaration),
    GLIMMER_SHADER_OPCODES(GLIMMER_OPCODE_ROW)
#undef GLIMMER_OPCODE_ROW
};

// Every row names one read letter per source.
constexpr bool reads_match_sources() {
#define GLIMMER_OPCODE_READS(name, code, dst, srcs, spelling, control, vs, ps, reads, ...) \
  if (length(reads) != srcs) return false;
  GLIMMER_SHADER_OPCODES(GLIMMER_OPCODE_READS)
#undef GLIMMER_OPCODE_READS
  return true;
}
static_assert(reads_match_sources(), "an opcode's reads column needs one letter per source");

// Opcode numbers below this index the table directly; every instruction's number does.
constexpr unsigned kIndexed = 128;
inline constexpr auto kIndex = [] {
  struct {
    uint8_t row[kIndexed];
  } index{};
  for (uint8_t& r : index.row) r = 0xFF;
  for (size_t n = 0; n < std::size(kRows); ++n) index.row[unsigned(kRows[n].opcode)] = uint8_t(n);
  return index;
}();

}  // namespace isa_table

// The table row for a raw opcode number, or null when the number is not an instruction.
constexpr const OpcodeInfo* opcode_info(DWORD opcode) {
  if (opcode >= isa_table::kIndexed || isa_table::kIndex.row[opcode] == 0xFF) return nullptr;
  return &isa_table::kRows[isa_table::kIndex.row[opcode]];
}
constexpr const OpcodeInfo* opcode_info(Opcode opcode) { return opcode_info(DWORD(opcode)); }
// The row of an opcode known to be in the table.
constexpr const OpcodeInfo& opcode_row(Opcode opcode) { return *opcode_info(opcode); }
// Every row, in table order.
constexpr const OpcodeInfo* opcode_table(size_t* count) {
  *count = std::size(isa_table::kRows);
  return isa_table::kRows;
}

// dcl, def, defi, defb: read when the program is made, never run.
constexpr bool is_declaration(Opcode opcode) { return opcode_row(opcode).declaration != Declaration::kNone; }

// Operand components (before the swizzle) that source `n` reads under `write_mask`.
constexpr uint8_t operand_components(const OpcodeInfo& info, unsigned n, DWORD write_mask) {
  const SourceRead& read = info.reads[n];
  return uint8_t(read.components | (read.written ? write_mask & kWriteAll : 0u));
}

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
constexpr DWORD src_token(RegisterType type, unsigned index, DWORD swizzle = kIdentitySwizzle,
                          SourceModifier modifier = SourceModifier::kNone,
                          bool relative = false) {
  return 0x80000000u | register_type_bits(type) | (index & 0x7FFu) |
         (relative ? (1u << 13) : 0u) | ((swizzle & 0xFFu) << 16) |
         ((DWORD(modifier) & 0xFu) << 24);
}
// Swizzle from four component numbers (0 = x .. 3 = w).
constexpr DWORD swizzle_of(unsigned x, unsigned y, unsigned z, unsigned w) {
  return (x & 3u) | ((y & 3u) << 2) | ((z & 3u) << 4) | ((w & 3u) << 6);
}
// The register component that component `i` of a swizzled operand reads.
constexpr unsigned swizzle_component(DWORD swizzle, unsigned i) { return (swizzle >> (2 * i)) & 3u; }
constexpr DWORD replicate_swizzle(unsigned c) { return swizzle_of(c, c, c, c); }
// `outer` applied to a value already swizzled by `inner`.
constexpr DWORD compose_swizzle(DWORD inner, DWORD outer) {
  return swizzle_of(swizzle_component(inner, swizzle_component(outer, 0)),
                    swizzle_component(inner, swizzle_component(outer, 1)),
                    swizzle_component(inner, swizzle_component(outer, 2)),
                    swizzle_component(inner, swizzle_component(outer, 3)));
}
// The register components that the operand components `components` read through `swizzle`.
constexpr uint8_t swizzled_components(unsigned components, DWORD swizzle) {
  unsigned read = 0;
  for (unsigned i = 0; i < 4; ++i)
    if (components & (1u << i)) read |= 1u << swizzle_component(swizzle, i);
  return uint8_t(read);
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
