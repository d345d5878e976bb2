// The instruction table's rows as data, for lookups by number and by spelling.
#include "platform/d3d9/shader/isa.h"

#include <iterator>

namespace d3d9 {
namespace {

constexpr OpcodeInfo kOpcodes[] = {
#define GLIMMER_OPCODE_ROW(name, code, dst, srcs, spelling, control, vs, ps) \
  {Opcode::k##name, dst != 0, srcs, spelling, ControlField::control, vs, ps},
    GLIMMER_SHADER_OPCODES(GLIMMER_OPCODE_ROW)
#undef GLIMMER_OPCODE_ROW
};

}  // namespace

const OpcodeInfo* opcode_info(DWORD opcode) {
  for (const OpcodeInfo& row : kOpcodes)
    if (DWORD(row.opcode) == opcode) return &row;
  return nullptr;
}

const OpcodeInfo* opcode_info(Opcode opcode) { return opcode_info(DWORD(opcode)); }

const OpcodeInfo* opcode_table(size_t* count) {
  *count = std::size(kOpcodes);
  return kOpcodes;
}

}  // namespace d3d9
