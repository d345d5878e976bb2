// The device program's text form. The text spells instructions as the
// device's table does, so a dump reads like the device's own listing.
#include "platform/cg/back_end/device_program.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "platform/d3d9/shader/usage_names.h"

namespace cg {
// Renders a device program as an assembly-style listing, and answers for one uniform whether code
// reads it and how its floats fill registers. DeviceProgram::dump drives the text: it builds the
// table of 2_0 varying names once, then writes the version, uniforms, constants, declarations and
// code. That table is handed down through the instruction and operand helpers to register_name,
// the one place where a register's spelling is chosen. Nothing here changes the program, so a dump
// can be taken at any stage, before or after register allocation.
bool is_flow(Opcode op) {
  const d3d9::OpcodeInfo* info = d3d9::opcode_info(op);
  return info && info->flow != d3d9::Flow::kNone;
}

namespace {

// The default also covers kLiteral, so a dump taken before literals are packed shows pool entry 3
// as lit3.
const char* file_prefix(RegisterType file) {
  switch (file) {
    case RegisterType::kTemp: return "r";
    case RegisterType::kInput: return "v";
    case RegisterType::kConst: return "c";
    case RegisterType::kAddress: return "a";
    case RegisterType::kOutput: return "o";
    case RegisterType::kConstInt: return "i";
    case RegisterType::kColorOut: return "oC";
    case RegisterType::kDepthOut: return "oDepth";
    case RegisterType::kSampler: return "s";
    case RegisterType::kConstBool: return "b";
    case RegisterType::kLoop: return "aL";
    case RegisterType::kMisc: return "vMisc";
    case RegisterType::kPredicate: return "p";
    default: return "lit";
  }
}

// What a listing calls the varying registers a 2_0 profile names by role: the vertex
// program's outputs oPos, oD#, oT#, oFog and oPts, and the pixel program's inputs, colours
// v# and texture coordinates t#, numbered by the semantic's index. The program holds them
// in the device's shader-model-3 form (o#, v# by declaration); this is only their text.
struct VaryingNames {
  std::vector<std::pair<Destination, std::string>> names;  // file and index; the mask unused

  // The pointer leads into `names`, so it holds only while the table lives unchanged. Null means
  // the register keeps its device spelling.
  const std::string* find(RegisterType file, std::uint32_t index) const {
    for (const auto& [reg, name] : names)
      if (reg.file == file && reg.index == index) return &name;
    return nullptr;
  }
};

// "" when the 2_0 profiles have no name for a varying of this usage.
std::string name_in_2_0(const VaryingRegister& v, bool vertex) {
  // The semantic's index, not the register number, goes into the name: a vertex colour output with
  // usage index 1 is oD1 whichever o# holds it.
  const std::string index = std::to_string(v.usage_index);
  if (vertex) {
    switch (v.usage) {
      case D3DDECLUSAGE_POSITION: return v.usage_index == 0 ? "oPos" : "";
      case D3DDECLUSAGE_COLOR: return "oD" + index;
      case D3DDECLUSAGE_TEXCOORD: return "oT" + index;
      case D3DDECLUSAGE_FOG: return v.usage_index == 0 ? "oFog" : "";
      case D3DDECLUSAGE_PSIZE: return v.usage_index == 0 ? "oPts" : "";
      default: return "";
    }
  }
  switch (v.usage) {
    case D3DDECLUSAGE_COLOR: return "v" + index;
    case D3DDECLUSAGE_TEXCOORD: return "t" + index;
    default: return "";
  }
}

VaryingNames varying_names(const DeviceProgram& p) {
  VaryingNames table;
  // For any other major version the table stays empty, and each lookup falls through to the o# and
  // v# forms.
  if (p.limits.major != 2) return table;
  // Just one side has role names: a vertex program's outputs or a pixel program's inputs. The
  // other side keeps its device spelling.
  for (const VaryingRegister& v : p.limits.vertex ? p.outputs : p.inputs) {
    std::string name = name_in_2_0(v, p.limits.vertex);
    if (!name.empty()) table.names.push_back({Destination{v.file, static_cast<std::uint32_t>(v.reg), v.mask, false}, name});
  }
  return table;
}

std::string register_name(RegisterType file, std::uint32_t index, const VaryingNames* names = nullptr) {
  if (names)
    if (const std::string* name = names->find(file, index)) return *name;
  // These two files are spelled without a number, so the index is dropped.
  if (file == RegisterType::kDepthOut || file == RegisterType::kLoop) return file_prefix(file);
  if (file == RegisterType::kMisc) return index == d3d9::kMiscFace ? "vFace" : "vPos";
  return file_prefix(file) + std::to_string(index);
}

const char kComponents[] = "xyzw";

std::string dump_source(const Source& s, const VaryingNames* names) {
  std::string out;
  // The minus stands outside abs( ) because the absolute value is taken first, as
  // apply_source_modifiers does; with both set the text reads -abs(r2).
  if (s.negate) out += '-';
  if (s.absolute) out += "abs(";
  out += register_name(s.file, s.index, names);
  // The constant offset is already printed before the bracket, so c[a0.x + 5] appears as c5[a0.x].
  if (s.relative) {
    out += "[";
    out += s.relative_file == RegisterType::kLoop ? "aL" : "a0";
    out += '.';
    out += kComponents[s.relative_component];
    out += "]";
  }
  if (s.absolute) out += ')';
  if (s.swizzle != kIdentitySwizzle) {
    out += '.';
    // One component repeated four times shortens to a single letter, .x for xxxx; other swizzles
    // print all four letters, such as .xyzz.
    bool replicated = s.swizzle == replicate_swizzle(swizzle_component(s.swizzle, 0));
    for (int i = 0; i < (replicated ? 1 : 4); ++i) out += kComponents[swizzle_component(s.swizzle, i)];
  }
  return out;
}

std::string dump_destination(const Destination& d, const VaryingNames* names) {
  std::string out = register_name(d.file, d.index, names);
  // A full mask is left out; mask 0x5 has bits 0 and 2 set and prints .xz.
  if (d.mask != 0xF) {
    out += '.';
    for (int i = 0; i < 4; ++i)
      if (d.mask & (1 << i)) out += kComponents[i];
  }
  return out;
}

const char* comparison_suffix(std::uint8_t control) {
  switch (d3d9::Comparison(control)) {
    case d3d9::Comparison::kGt: return "_gt";
    case d3d9::Comparison::kEq: return "_eq";
    case d3d9::Comparison::kGe: return "_ge";
    case d3d9::Comparison::kLt: return "_lt";
    case d3d9::Comparison::kNe: return "_ne";
    case d3d9::Comparison::kLe: return "_le";
  }
  // Reached when the control value matches no comparison; the opcode then prints without a suffix.
  return "";
}

std::string format_float(float v) {
  char buffer[32];
  // Nine significant digits are enough to tell any two floats apart, so reading the text back
  // gives the same finite value.
  std::snprintf(buffer, sizeof buffer, "%.9g", v);
  return buffer;
}

std::string dump_instruction(const Instruction& in, const VaryingNames* names) {
  const d3d9::OpcodeInfo* info = d3d9::opcode_info(in.op);
  std::string out = info ? info->spelling : "?";
  // The control field means different things by opcode, so it is read as a comparison only where
  // the opcode table says so, and as texld flags only for texld.
  if (info && info->control == d3d9::ControlField::kCompare) out += comparison_suffix(in.control);
  if (in.op == Opcode::kTexld) {
    if (in.control == d3d9::kTexldProject) out += "p";
    if (in.control == d3d9::kTexldBias) out += "b";
  }
  if (in.dst.saturate) out += "_sat";
  bool first = true;
  auto separator = [&] {
    out += first ? " " : ", ";
    first = false;
  };
  // Without a destination the first source takes the leading space, and commas start from the
  // second operand.
  if (has_destination(in.op)) {
    separator();
    out += dump_destination(in.dst, names);
  }
  for (int i = 0; i < in.source_count; ++i) {
    separator();
    out += dump_source(in.src[i], names);
  }
  return out;
}

}  // namespace

std::string dump_instruction(const Instruction& in) { return dump_instruction(in, nullptr); }

bool code_reads(const DeviceProgram& program, const ProgramParameter& parameter) {
  if (parameter.variability != CG_UNIFORM || parameter.resource_index < 0) return false;
  const auto first = static_cast<std::uint32_t>(parameter.resource_index);
  const bool sampler = parameter.resource == CG_TEXUNIT0;
  // `end` is exclusive: a numeric uniform at c4 with four registers covers c4 to c7, while a
  // sampler takes exactly one unit.
  const std::uint32_t end = first + (sampler ? 1 : static_cast<std::uint32_t>(parameter.register_count));
  const RegisterType file = sampler ? RegisterType::kSampler : RegisterType::kConst;
  for (const Instruction& in : program.code)
    for (int s = 0; s < in.source_count; ++s)
      if (in.src[s].file == file && in.src[s].index >= first && in.src[s].index < end) return true;
  return false;
}

std::vector<float> uniform_registers(const ProgramParameter& p, const float* floats, int row_stride) {
  // An array_size of 0 marks a non-array, which still fills one element.
  int elements = std::max(1, p.array_size);
  // Zero filling here supplies the components past `columns`. For a 3x3 matrix with row_stride 3,
  // row 1 column 2 is read from floats[5] and stored at regs[6], and regs[7] stays 0.
  std::vector<float> regs(static_cast<std::size_t>(elements * p.rows) * 4, 0.0f);
  for (int e = 0; e < elements; ++e)
    for (int r = 0; r < p.rows; ++r)
      for (int c = 0; c < p.columns; ++c)
        regs[static_cast<std::size_t>((e * p.rows + r) * 4 + c)] = floats[(e * p.rows + r) * row_stride + c];
  return regs;
}

std::string DeviceProgram::dump() const {
  std::string out;
  out += limits.vertex ? "vs_" : "ps_";
  out += std::to_string(limits.major) + "_0\n";
  for (const ProgramParameter& p : parameters) {
    if (p.variability != CG_UNIFORM) continue;
    out += "// " + p.name;
    // A uniform with no register prints its name alone, and code_reads then reports it as unused.
    if (p.resource_index >= 0) out += (p.resource == CG_TEXUNIT0 ? " s" : " c") + std::to_string(p.resource_index);
    if (p.resource == CG_C && p.rows * std::max(1, p.array_size) > 1)
      out += " (" + std::to_string(p.rows * std::max(1, p.array_size)) + " registers)";
    if (!code_reads(*this, p)) out += " unused";
    out += "\n";
  }
  for (const LiteralConstant& l : literals) {
    out += "def c" + std::to_string(l.reg);
    for (float v : l.value) out += ", " + format_float(v);
    out += "\n";
  }
  for (const IntConstant& l : int_literals) {
    out += "defi i" + std::to_string(l.reg);
    for (int v : l.value) out += ", " + std::to_string(v);
    out += "\n";
  }
  const VaryingNames names = varying_names(*this);
  // Declared as the profile declares: a 2_0 vertex program's outputs not at all.
  auto dump_varying = [&](const VaryingRegister& v) {
    const Destination reg{v.file, static_cast<std::uint32_t>(v.reg), v.mask, false};
    // vPos and vFace are declared by register alone, as are a 2_0 pixel program's inputs.
    if (v.file == RegisterType::kMisc || (names.find(v.file, reg.index) && !limits.vertex)) {
      out += "dcl " + dump_destination(reg, &names) + "\n";
      return;
    }
    out += "dcl_";
    // The range check keeps an unexpected usage from indexing past the name table.
    const bool named = v.usage >= 0 && std::size_t(v.usage) < std::size(d3d9::kUsageNames);
    out += named ? d3d9::kUsageNames[v.usage] : "unknown";
    out += std::to_string(v.usage_index) + " ";
    out += dump_destination(reg, &names);
    out += "\n";
  };
  for (const VaryingRegister& v : inputs) dump_varying(v);
  // Colour and depth outputs of a pixel program are in other register files and get no dcl line.
  for (const VaryingRegister& v : outputs)
    if (v.file == RegisterType::kOutput && !names.find(v.file, static_cast<std::uint32_t>(v.reg))) dump_varying(v);
  for (const SamplerDeclaration& s : samplers) {
    out += s.kind == d3d9::SamplerType::kCube ? "dcl_cube s" : s.kind == d3d9::SamplerType::kVolume ? "dcl_volume s" : "dcl_2d s";
    out += std::to_string(s.unit) + "\n";
  }
  int depth = 0;
  for (const Instruction& in : code) {
    // An else is in both lists: it steps back before printing and in again after, so it lines up
    // with its if.
    if (in.op == Opcode::kElse || in.op == Opcode::kEndIf || in.op == Opcode::kEndRep ||
        in.op == Opcode::kEndLoop)
      --depth;
    // Clamping at zero keeps a stray closing instruction from turning a negative depth into a huge
    // space count.
    out.append(static_cast<std::size_t>(std::max(depth, 0)) * 2, ' ');
    out += dump_instruction(in, &names);
    out += '\n';
    if (in.op == Opcode::kIf || in.op == Opcode::kIfc || in.op == Opcode::kElse ||
        in.op == Opcode::kRep || in.op == Opcode::kLoop)
      ++depth;
  }
  return out;
}

}  // namespace cg
