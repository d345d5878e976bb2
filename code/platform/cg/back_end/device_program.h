// The lowered program as plain data: instructions of the device's instruction set
// (opcodes and register files from its one table), the literal constants, the varying
// inputs and outputs by semantic, and where every uniform parameter lives.
//
// Lowering builds it with virtual temporaries (any index) and with literals in a pool
// (file kLiteral, index into `literal_pool`); optimise rewrites it; register allocation
// maps temporaries onto r0.. and packs literals into def registers; encode turns it into
// the device's tokens.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/cg/cg.h"
#include "platform/cg/front_end/profile_limits.h"
#include "platform/d3d9/shader/isa.h"

namespace cg {

using d3d9::Opcode;
using d3d9::RegisterType;

// Literals before they are packed into def registers; never reaches the encoder.
constexpr RegisterType kLiteral = RegisterType(31);

// Swizzles are the device's encoding (two bits per component, x lowest) and its helpers.
using d3d9::compose_swizzle;
using d3d9::kIdentitySwizzle;
using d3d9::replicate_swizzle;
using d3d9::swizzle_of;
using d3d9::swizzle_component;

struct Source {
  RegisterType file = RegisterType::kTemp;
  std::uint32_t index = 0;
  std::uint8_t swizzle = kIdentitySwizzle;
  bool negate = false;
  bool absolute = false;
  // c[a0.x + index] or c[aL + index].
  bool relative = false;
  RegisterType relative_file = RegisterType::kAddress;
  std::uint8_t relative_component = 0;

  bool operator==(const Source&) const = default;
};

struct Destination {
  RegisterType file = RegisterType::kTemp;
  std::uint32_t index = 0;
  std::uint8_t mask = 0xF;  // bit i writes component i
  bool saturate = false;

  bool operator==(const Destination&) const = default;
};

constexpr int kMaxSources = 4;

struct Instruction {
  Opcode op = Opcode::kNop;
  std::uint8_t control = 0;  // d3d9::Comparison for ifc/breakc, texld flags
  Destination dst;
  std::array<Source, kMaxSources> src{};
  std::uint8_t source_count = 0;
};

// The device's table answers by opcode number in constant time: the optimiser asks for
// every operand of every instruction in each round.
inline bool has_destination(Opcode op) {
  const d3d9::OpcodeInfo* info = d3d9::opcode_info(op);
  return info && info->has_dst;
}
inline int source_count(Opcode op) {
  const d3d9::OpcodeInfo* info = d3d9::opcode_info(op);
  return info ? info->sources : 0;
}
// Flow-control instructions: they open, split or close a block, or leave a loop.
bool is_flow(Opcode op);

struct SamplerDeclaration {
  int unit = 0;
  d3d9::SamplerType kind = d3d9::SamplerType::k2D;
};

// A varying register declared with a semantic (D3DDECLUSAGE and its index).
struct VaryingRegister {
  RegisterType file = RegisterType::kInput;
  int reg = 0;
  std::uint8_t mask = 0xF;
  int usage = 0;
  int usage_index = 0;
};

struct LiteralConstant {
  int reg = 0;
  std::array<float, 4> value{};
};

struct IntConstant {
  int reg = 0;
  std::array<int, 4> value{};
};

// One leaf parameter of the program: a uniform (numeric or sampler) or a varying.
struct ProgramParameter {
  std::string name;      // "worldViewProj", "IN.light", "table"
  std::string semantic;  // "POSITION", "TEXUNIT0", or empty
  CGtype type = CG_UNKNOWN_TYPE;
  CGtype element_type = CG_UNKNOWN_TYPE;  // arrays: the element's type
  int array_size = 0;                     // 0 when not an array
  CGenum variability = CG_UNIFORM;
  CGenum direction = CG_IN;
  int rows = 1;     // registers one element spans: matrix rows, 1 for vectors
  int columns = 1;  // floats per register used
  // Uniforms: CG_C and the first constant register, or CG_TEXUNIT0 and the sampler unit;
  // varyings: CG_UNDEFINED and the semantic's index.
  CGresource resource = CG_UNDEFINED;
  int resource_index = -1;
  int requested_index = -1;  // register(cN), register(sN) or TEXUNITn; -1 to choose
  int register_count = 0;    // constant registers a numeric uniform spans
  bool referenced = false;
  std::vector<float> default_value;  // from the source's initialiser, row by row
};

struct DeviceProgram {
  ProfileLimits limits;
  std::string entry;
  std::vector<Instruction> code;
  std::vector<std::array<float, 4>> literal_pool;  // before packing
  std::vector<LiteralConstant> literals;           // after packing: def c#
  std::vector<IntConstant> int_literals;           // defi i#
  std::vector<SamplerDeclaration> samplers;
  std::vector<VaryingRegister> inputs;
  std::vector<VaryingRegister> outputs;
  std::vector<ProgramParameter> parameters;
  std::uint32_t temp_count = 0;  // temporaries in use (virtual before allocation)

  std::string dump() const;
};

std::string dump_instruction(const Instruction& instruction);

// Whether the code reads the uniform `parameter`: some source names one of its constant
// registers, or its sampler unit. At every stage, before register allocation (virtual
// registers) and after it; false for a uniform given no register or unit.
bool code_reads(const DeviceProgram& program, const ProgramParameter& parameter);

// A numeric uniform's value laid into its float4 registers: element by element, row by
// row, `columns` floats per register from rows `row_stride` floats apart, the rest 0.
std::vector<float> uniform_registers(const ProgramParameter& parameter, const float* floats,
                                     int row_stride);

}  // namespace cg
