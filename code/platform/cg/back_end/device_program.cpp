// The device program's text form. The text spells instructions as the
// device's table does, so a dump reads like the device's own listing.
#include "platform/cg/back_end/device_program.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace cg {
// An opcode missing from the device's table counts as not flow.
bool is_flow(Opcode op) {
  const d3d9::OpcodeInfo* info = d3d9::opcode_info(op);
  return info && info->flow != d3d9::Flow::kNone;
}

namespace {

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

// The depth output and the loop counter are single registers, so they print without a number. In
// the misc file the index picks the name: kMiscFace gives vFace and any other index vPos.
std::string register_name(RegisterType file, std::uint32_t index) {
  if (file == RegisterType::kDepthOut || file == RegisterType::kLoop) return file_prefix(file);
  if (file == RegisterType::kMisc) return index == d3d9::kMiscFace ? "vFace" : "vPos";
  return file_prefix(file) + std::to_string(index);
}

const char kComponents[] = "xyzw";

// Builds the operand from the outside in: sign, then abs, then the register with its relative
// index, then the swizzle after the closing bracket. A negated, absolute c4 indexed by a0.x and
// replicating y reads "-abs(c4[a0.x]).y".
std::string dump_source(const Source& s) {
  std::string out;
  if (s.negate) out += '-';
  if (s.absolute) out += "abs(";
  out += register_name(s.file, s.index);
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
    // Compares the swizzle with one that repeats its own first component: xxxx shortens to ".x",
    // while xyzz keeps all four letters. The identity swizzle prints nothing.
    bool replicated = s.swizzle == replicate_swizzle(swizzle_component(s.swizzle, 0));
    for (int i = 0; i < (replicated ? 1 : 4); ++i) out += kComponents[swizzle_component(s.swizzle, i)];
  }
  return out;
}

// Bit i of the mask stands for component i, so mask 0xB (bits 0, 1 and 3) on r2 prints "r2.xyw". A
// full mask is left out.
std::string dump_destination(const Destination& d) {
  std::string out = register_name(d.file, d.index);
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
  // Control values outside the six comparisons fall through to here and add no suffix.
  return "";
}

std::string format_float(float v) {
  char buffer[32];
  // Nine significant digits are enough to read back the same float: 0.1f prints as 0.100000001,
  // and 1 stays "1".
  std::snprintf(buffer, sizeof buffer, "%.9g", v);
  return buffer;
}

// The names stand in D3DDECLUSAGE order, so the usage value is the index. The bound 14 must change
// together with the table.
const char* usage_name(int usage) {
  static const char* names[] = {"position", "blendweight", "blendindices", "normal", "psize",
                                "texcoord", "tangent", "binormal", "tessfactor", "positiont",
                                "color", "fog", "depth", "sample"};
  return usage >= 0 && usage < 14 ? names[usage] : "unknown";
}

}  // namespace

std::string dump_instruction(const Instruction& in) {
  const d3d9::OpcodeInfo* info = d3d9::opcode_info(in.op);
  std::string out = info ? info->spelling : "?";
  // The control field means different things per opcode, so it is read as a comparison only where
  // the table says so; for texld it selects the projected or biased form instead.
  if (info && info->control == d3d9::ControlField::kCompare) out += comparison_suffix(in.control);
  if (in.op == Opcode::kTexld) {
    if (in.control == d3d9::kTexldProject) out += "p";
    if (in.control == d3d9::kTexldBias) out += "b";
  }
  if (in.dst.saturate) out += "_sat";
  bool first = true;
  // Puts a space before the first operand and a comma before later ones, so instructions with no
  // destination still come out right.
  auto separator = [&] {
    out += first ? " " : ", ";
    first = false;
  };
  if (has_destination(in.op)) {
    separator();
    out += dump_destination(in.dst);
  }
  for (int i = 0; i < in.source_count; ++i) {
    separator();
    out += dump_source(in.src[i]);
  }
  return out;
}

// Repacks matrix or array values into whole four-float registers, one per row, with missing
// columns left at 0. `row_stride` is the distance in floats between source rows. For a 3 x 3
// matrix with stride 3, row 1 column 2 is read from floats[1 * 3 + 2] = floats[5] and stored in
// regs[1 * 4 + 2] = regs[6]. `columns` must not exceed 4, or a row would run into the next
// register.
std::vector<float> uniform_registers(const ProgramParameter& p, const float* floats, int row_stride) {
  // A non-array parameter may carry size 0 and still takes one element's registers; dump() counts
  // the same way.
  int elements = std::max(1, p.array_size);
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
    // Varyings are skipped here because they appear below as dcl lines.
    if (p.variability != CG_UNIFORM) continue;
    out += "// " + p.name + " ";
    out += p.resource == CG_TEXUNIT0 ? "s" : "c";
    out += std::to_string(p.resource_index);
    // The count is rows times elements: a 4-row matrix in an array of 3 takes 12 registers. A
    // single register needs no note.
    if (p.resource == CG_C && p.rows * std::max(1, p.array_size) > 1)
      out += " (" + std::to_string(p.rows * std::max(1, p.array_size)) + " registers)";
    if (!p.referenced) out += " unused";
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
  auto dump_varying = [&](const VaryingRegister& v) {
    out += "dcl_";
    out += usage_name(v.usage);
    out += std::to_string(v.usage_index) + " ";
    // Borrows the destination printer so that a partial mask shows: mask 3 on input 1 gives
    // "v1.xy".
    out += dump_destination(Destination{v.file, static_cast<std::uint32_t>(v.reg), v.mask, false});
    out += "\n";
  };
  for (const VaryingRegister& v : inputs) dump_varying(v);
  // Pixel colour and depth outputs live in other register files and take no dcl in shader model 3.
  for (const VaryingRegister& v : outputs)
    if (v.file == RegisterType::kOutput) dump_varying(v);
  for (const SamplerDeclaration& s : samplers) {
    out += s.kind == d3d9::SamplerType::kCube ? "dcl_cube s" : s.kind == d3d9::SamplerType::kVolume ? "dcl_volume s" : "dcl_2d s";
    out += std::to_string(s.unit) + "\n";
  }
  int depth = 0;
  for (const Instruction& in : code) {
    // Closing instructions step out before they print, so they line up with their opener. Else
    // appears in both tests: it steps out for its own line and back in for its body.
    if (in.op == Opcode::kElse || in.op == Opcode::kEndIf || in.op == Opcode::kEndRep ||
        in.op == Opcode::kEndLoop)
      --depth;
    // An unmatched closing instruction would make depth negative, and the cast would turn that
    // into a huge count, so it is clamped at 0.
    out.append(static_cast<std::size_t>(std::max(depth, 0)) * 2, ' ');
    out += dump_instruction(in);
    out += '\n';
    if (in.op == Opcode::kIf || in.op == Opcode::kIfc || in.op == Opcode::kElse ||
        in.op == Opcode::kRep || in.op == Opcode::kLoop)
      ++depth;
  }
  return out;
}

}  // namespace cg
