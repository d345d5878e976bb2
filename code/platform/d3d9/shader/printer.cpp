// Decoded instructions -> assembler text. Spellings come from the opcode table; the
// control field adds the comparison or texld suffix.
#include "platform/d3d9/shader/printer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/d3d9/shader/names.h"

namespace d3d9 {
namespace {

const char kComponents[] = "xyzw";

// Bit 0 stands for x and bit 3 for w, so 0b0101 gives ".xz". A full mask prints nothing, as it is
// the default.
std::string mask_text(uint8_t mask) {
  if (mask == kWriteAll) return "";
  std::string s = ".";
  for (unsigned c = 0; c < 4; ++c)
    if (mask & (1u << c)) s += kComponents[c];
  return s;
}

// The identity swizzle prints nothing and a replicated component prints one letter, so 2,2,2,2
// gives ".z"; all others need four letters, as in ".xyyy" for 0,1,1,1.
std::string swizzle_text(const uint8_t swz[4]) {
  if (swz[0] == 0 && swz[1] == 1 && swz[2] == 2 && swz[3] == 3) return "";
  std::string s = ".";
  if (swz[0] == swz[1] && swz[1] == swz[2] && swz[2] == swz[3]) {
    s += kComponents[swz[0]];
    return s;
  }
  for (unsigned c = 0; c < 4; ++c) s += kComponents[swz[c]];
  return s;
}

// Only an address register is followed by a component, as in a0.x; the loop counter prints as
// plain aL.
std::string relative_text(RegisterType type, uint8_t component) {
  std::string s = register_name(type, 0);
  if (type == RegisterType::kAddress) {
    s += '.';
    s += kComponents[component];
  }
  return s;
}

// c[a0.x + 3] rather than c3[a0.x]: the offset reads as part of the address.
std::string register_text(RegisterType type, unsigned index, bool relative, RegisterType relative_type,
                          uint8_t component) {
  if (!relative) return register_name(type, index);
  // Takes the bare file letter by naming register 0 and stripping its digits: "c0" becomes "c". A
  // zero offset is then left out, giving c[a0.x].
  std::string base = register_name(type, 0);
  while (!base.empty() && base.back() >= '0' && base.back() <= '9') base.pop_back();
  std::string s = base + "[" + relative_text(relative_type, component);
  if (index) s.append(" + ").append(std::to_string(index));
  return s + "]";
}

// The sign or "!" goes before the register, and "_abs" between the register and its swizzle, so a
// negated absolute value reads -r0_abs.x.
std::string source_text(const DecodedSource& src) {
  std::string s;
  if (src.modifier == SourceModifier::kNegate || src.modifier == SourceModifier::kAbsNegate) s += "-";
  if (src.modifier == SourceModifier::kNot) s += "!";
  s += register_text(src.type, src.index, src.relative, src.relative_type, src.relative_component);
  if (src.modifier == SourceModifier::kAbs || src.modifier == SourceModifier::kAbsNegate) s += "_abs";
  return s + swizzle_text(src.swizzle);
}

std::string dst_text(const DecodedDst& dst) {
  return register_text(dst.type, dst.index, dst.relative, dst.relative_type, dst.relative_component) +
         mask_text(dst.mask);
}

std::string float_text(DWORD bits) {
  float f;
  std::memcpy(&f, &bits, sizeof f);
  // The shortest text that reads back to the same bits.
  char buffer[32];
  // Nine significant digits are enough for any float, so the loop ends with an exact text. 0.1f
  // already passes at six digits, while 1.0f / 3 needs eight: 0.33333334. NaN never equals itself,
  // so the f != f test stops it on the first pass.
  for (int digits = 6; digits <= 9; ++digits) {
    std::snprintf(buffer, sizeof buffer, "%.*g", digits, double(f));
    if (std::strtof(buffer, nullptr) == f || f != f) break;
  }
  return buffer;
}

// The suffix order is fixed: comparison or texld letter first, then "_sat", as in texldp_sat.
std::string mnemonic(const DecodedInstruction& ins, const OpcodeInfo& info) {
  std::string s = info.spelling;
  if (info.control == ControlField::kCompare) s += std::string("_") + comparison_name(Comparison(ins.control));
  if (info.control == ControlField::kTexld) {
    if (ins.control == kTexldProject) s += "p";
    if (ins.control == kTexldBias) s += "b";
  }
  if (ins.has_dst && ins.dst.saturate) s += "_sat";
  return s;
}

std::string instruction_text(const DecodedInstruction& ins) {
  // The table entry is dereferenced at once, so each opcode passed in must have one.
  const OpcodeInfo& info = *opcode_info(ins.opcode);
  std::string s;
  if (ins.predicated) {
    s += '(';
    s += source_text(ins.predicate);
    s += ") ";
  }
  switch (ins.opcode) {
    case Opcode::kDcl:
      if (ins.dst.type == RegisterType::kSampler)
        return s + "dcl_" + sampler_type_name(ins.sampler_type) + " " + dst_text(ins.dst);
      // The register name, such as vPos or vFace, already says what is declared, so no usage is
      // printed.
      if (ins.dst.type == RegisterType::kMisc) return s + "dcl " + dst_text(ins.dst);
      if (ins.dst.type == RegisterType::kInput || ins.dst.type == RegisterType::kOutput) {
        s += std::string("dcl_") + usage_name(ins.usage);
        // The usage index is printed even when it is 0, giving dcl_texcoord0.
        s += std::to_string(ins.usage_index);
        return s + " " + dst_text(ins.dst);
      }
      return s + "dcl " + dst_text(ins.dst);
    case Opcode::kDef:
      s += "def " + dst_text(ins.dst);
      for (unsigned n = 0; n < 4; ++n) s.append(", ").append(float_text(ins.values[n]));
      return s;
    case Opcode::kDefi:
      s += "defi " + dst_text(ins.dst);
      // The stored words are unsigned; the cast brings back the sign, so 0xFFFFFFFF prints as -1.
      for (unsigned n = 0; n < 4; ++n) s.append(", ").append(std::to_string(int32_t(ins.values[n])));
      return s;
    case Opcode::kDefb:
      return s + "defb " + dst_text(ins.dst) + (ins.values[0] ? ", true" : ", false");
    default:
      break;
  }
  s += mnemonic(ins, info);
  // Starts as a space and becomes a comma after the first operand, so instructions with and
  // without a destination share the same loop.
  const char* separator = " ";
  if (ins.has_dst) {
    s += separator;
    s += dst_text(ins.dst);
    separator = ", ";
  }
  for (unsigned n = 0; n < ins.source_count; ++n) {
    s += separator;
    s += source_text(ins.src[n]);
    separator = ", ";
  }
  return s;
}

}  // namespace

std::string shader_print(const DecodedProgram& program) {
  std::string text = program.kind == ShaderKind::kVertex ? "vs_" : "ps_";
  text += std::to_string(program.major) + "_" + std::to_string(program.minor) + "\n";
  for (const DecodedInstruction& ins : program.instructions) text += instruction_text(ins) + "\n";
  return text;
}

std::string shader_print(const DWORD* tokens, size_t max_tokens, std::string* error) {
  DecodedProgram program;
  if (!shader_decode(tokens, max_tokens, &program, error)) return "";
  return shader_print(program);
}


}  // namespace d3d9
