// Token encoding, with the device's own token builders (shader/isa.h).
#include "platform/cg/back_end/encode.h"

#include <cstring>

namespace cg {
namespace {

using d3d9::dst_token;
using d3d9::instruction_token;
using d3d9::src_token;

// The two flags combine as absolute first, negate second, so a source with both set reads as -|x|.
// This is the order apply_source_modifiers uses when it folds the same source.
d3d9::SourceModifier modifier_of(const Source& s) {
  if (s.absolute) return s.negate ? d3d9::SourceModifier::kAbsNegate : d3d9::SourceModifier::kAbs;
  return s.negate ? d3d9::SourceModifier::kNegate : d3d9::SourceModifier::kNone;
}

// A relative source takes two tokens: the operand itself, marked relative, then the address
// register with its chosen component repeated in all four places.
void encode_source(const Source& s, std::vector<std::uint32_t>& out) {
  out.push_back(src_token(s.file, s.index, s.swizzle, modifier_of(s), s.relative));
  if (s.relative)
    out.push_back(src_token(s.relative_file, 0, replicate_swizzle(s.relative_component)));
}

void declare(std::vector<std::uint32_t>& out, std::uint32_t usage, std::uint32_t destination) {
  // The length counts the tokens after the instruction token, here the usage and the destination.
  out.push_back(instruction_token(Opcode::kDcl, 2));
  out.push_back(usage);
  out.push_back(destination);
}

}  // namespace

std::vector<std::uint32_t> encode(const DeviceProgram& p) {
  std::vector<std::uint32_t> out;
  out.reserve(16 + p.code.size() * 4);
  DWORD major = static_cast<DWORD>(p.limits.major);
  out.push_back(p.limits.vertex ? D3DVS_VERSION(major, 0) : D3DPS_VERSION(major, 0));
  for (const VaryingRegister& v : p.inputs)
    declare(out, d3d9::usage_token(static_cast<d3d9::Usage>(v.usage), static_cast<unsigned>(v.usage_index)),
            dst_token(v.file, static_cast<unsigned>(v.reg), v.mask));
  // An output in another register file is passed over without a declaration.
  for (const VaryingRegister& v : p.outputs)
    if (v.file == RegisterType::kOutput)
      declare(out, d3d9::usage_token(static_cast<d3d9::Usage>(v.usage), static_cast<unsigned>(v.usage_index)),
              dst_token(v.file, static_cast<unsigned>(v.reg), v.mask));
  for (const SamplerDeclaration& s : p.samplers)
    declare(out, d3d9::sampler_type_token(s.kind), dst_token(RegisterType::kSampler, static_cast<unsigned>(s.unit)));
  for (const LiteralConstant& l : p.literals) {
    // Five tokens follow: the destination and the four component values.
    out.push_back(instruction_token(Opcode::kDef, 5));
    out.push_back(dst_token(RegisterType::kConst, static_cast<unsigned>(l.reg)));
    for (float v : l.value) {
      std::uint32_t bits;
      // The float's bit pattern is copied as it stands, so 1.0f goes out as 0x3F800000; a cast
      // would give the integer 1.
      std::memcpy(&bits, &v, sizeof bits);
      out.push_back(bits);
    }
  }
  for (const IntConstant& l : p.int_literals) {
    out.push_back(instruction_token(Opcode::kDefi, 5));
    out.push_back(dst_token(RegisterType::kConstInt, static_cast<unsigned>(l.reg)));
    // Integer constants go out as integer values, not as float bits.
    for (int v : l.value) out.push_back(static_cast<std::uint32_t>(v));
  }
  // Operands are gathered first because the instruction token, which precedes them, carries their
  // number. A mad with three plain sources has length 4; if one source is relative, the length is
  // 5.
  std::vector<std::uint32_t> operands;
  for (const Instruction& in : p.code) {
    operands.clear();
    if (has_destination(in.op))
      operands.push_back(dst_token(in.dst.file, in.dst.index, in.dst.mask, in.dst.saturate ? d3d9::kResultSaturate : 0));
    for (int s = 0; s < in.source_count; ++s) encode_source(in.src[s], operands);
    out.push_back(instruction_token(in.op, static_cast<unsigned>(operands.size()), in.control));
    out.insert(out.end(), operands.begin(), operands.end());
  }
  out.push_back(d3d9::kEndToken);
  return out;
}

}  // namespace cg
