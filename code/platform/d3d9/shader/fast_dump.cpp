/*
 * Turns a program's built fast form into readable text without running it. The form keeps arena
 * float offsets for most operands, so the work here is mostly reversing that arithmetic: dividing
 * an offset by the register and row sizes gives back a register and a component. dump_fast_form
 * writes the summary, ranges, transfers and constants, then hands each instruction to
 * instruction(), which joins mnemonic() with the operand names a Namer works out. Everything is
 * read from the program and nothing in it is changed.
 */
#include "platform/d3d9/shader/fast_dump.h"

#include <string>

#include "platform/d3d9/shader/fast_form.h"
#include "platform/d3d9/shader/names.h"

namespace d3d9 {
namespace {

constexpr char kComponents[] = "xyzw";

// Bit c of the mask selects letter c, so mask 11 (binary 1011) gives "xyw" and mask 0 gives an
// empty string.
std::string mask_letters(unsigned mask) {
  std::string letters;
  for (unsigned c = 0; c < 4; ++c)
    if (mask & (1u << c)) letters += kComponents[c];
  return letters;
}

// Both ends are inclusive: begin 272 with 544 floats prints "272-815". The empty case is split off
// because begin + 0 - 1 would print an end before the start, or wrap around at begin 0.
std::string range(uint32_t begin, uint32_t floats) {
  if (floats == 0) return "none";
  return std::to_string(begin) + "-" + std::to_string(begin + floats - 1);
}

// Names the arena's rows from the form's own layout and the program's inputs.
struct Namer {
  // Held by reference, so a Namer must not outlive the program it was made from.
  const ShaderProgram& program;
  const FastProgram& fast;

  // Lane registers start on multiples of kRegisterFloats; a component is a row of kRow.
  static uint32_t register_of(uint32_t offset) { return offset - offset % kRegisterFloats; }
  // The remainder is the position inside the register and each row is 64 floats: offset 400 leaves
  // 128 after one 272-float register, which is row 2, "z".
  static char component_of(uint32_t offset) { return kComponents[offset % kRegisterFloats / kRow]; }

  // Takes the offset of a register's first float and numbers it relative to the start of its own
  // file. With temps_offset 544, base 1088 is arena register 4, less 2, so "t2". Files not
  // numbered this way fall to the default and print as register 0.
  std::string lane_register(RegisterType type, uint32_t base) const {
    const unsigned k = unsigned(base / kRegisterFloats);
    switch (type) {
      case RegisterType::kTemp: return "t" + std::to_string(k - fast.temps_offset / kRegisterFloats);
      case RegisterType::kInput: return register_name(type, k - fast.input_base / kRegisterFloats);
      case RegisterType::kOutput:
      case RegisterType::kColorOut: return register_name(type, k - fast.output_base / kRegisterFloats);
      case RegisterType::kMisc:
        // vPos and vFace are copied in like inputs; the program's inputs say which is which.
        for (const ShaderInput& input : program.inputs)
          for (const FastTransfer& t : fast.inputs)
            if (t.slot == input.slot && t.offset == base && input.source != ShaderInput::Source::kVarying)
              return register_name(type, input.source == ShaderInput::Source::kPosition ? kMiscPosition : kMiscFace);
        return "vMisc";
      default: return register_name(type, 0);
    }
  }

  // Reverse lookup of a splat. Each constant takes 4 rows of 8 floats, so offset base + 16 is
  // component 2, "z". An offset within no listed constant yields "c?" and the component "?".
  std::string constant(uint32_t offset, char* component) const {
    for (const auto& [reg, base] : fast.constants)
      if (offset >= base && offset < base + 4 * kLaneGroup) {
        *component = kComponents[(offset - base) / kLaneGroup];
        return "c" + std::to_string(reg);
      }
    *component = '?';
    return "c?";
  }

  std::string source(const FastOperand& s) const {
    std::string name, swizzle;
    if (s.relative) {
      // The form gathers a relative read into a scratch register before the instruction.
      std::string file = register_name(s.type, 0);
      file = file.substr(0, file.find_first_of("0123456789"));
      // The offsets already point into the scratch register, so the distance from its start gives
      // the swizzle: 64 floats in is "y".
      for (unsigned c = 0; c < 4; ++c) swizzle += kComponents[(s.offset[c] - s.scratch) / kRow];
      name = file + "[" + register_name(s.relative_type, 0) + "." + kComponents[s.relative_component & 3] + " + " +
             std::to_string(s.base_index) + "]." + swizzle + " (gathered at " + std::to_string(s.scratch) + ")";
    } else if (s.step == 0) {
      // Each component is looked up separately, but the register name comes from the first; the
      // others add only their letters.
      for (unsigned c = 0; c < 4; ++c) {
        char component = 0;
        const std::string reg = constant(s.offset[c], &component);
        if (c == 0) name = reg;
        swizzle += component;
      }
      name += "." + swizzle;
    } else {
      // The register is taken from the first component's row, the swizzle from all four.
      name = lane_register(s.type, register_of(s.offset[0]));
      for (unsigned c = 0; c < 4; ++c) swizzle += component_of(s.offset[c]);
      name += "." + swizzle;
    }
    // Abs is wrapped before the minus sign is added, matching the kernels, which apply and_bits
    // and then xor_bits: both together read as -|x|.
    if (s.and_bits == 0x7FFFFFFF) name = "|" + name + "|";
    if (s.xor_bits != 0) name = "-" + name;
    return name;
  }

  // For a relative write dst_offset does not identify the register, since the index depends on aL
  // at run time, so the expression is printed instead.
  std::string destination(const FastInstruction& in) const {
    const std::string name = in.dst_relative ? "o[aL + " + std::to_string(in.dst_index) + "]"
                                             : lane_register(in.dst_type, register_of(in.dst_offset[0]));
    return name + "." + mask_letters(in.mask);
  }
};

// The control field means different things by opcode, so the opcode's table row decides whether it
// is read as a comparison or as a texld variant.
std::string mnemonic(const FastInstruction& in) {
  const OpcodeInfo& info = opcode_row(in.opcode);
  std::string s = info.spelling;
  if (info.control == ControlField::kCompare) s += std::string("_") + comparison_name(Comparison(in.control));
  if (info.control == ControlField::kTexld) {
    if (in.control == kTexldProject) s += "p";
    if (in.control == kTexldBias) s += "b";
  }
  if (in.saturate) s += "_sat";
  return s;
}

std::string instruction(const Namer& names, size_t n, const FastInstruction& in) {
  const OpcodeInfo& info = opcode_row(in.opcode);
  std::string text = std::to_string(n) + ": ";
  if (in.predicated) text += std::string("(") + (in.predicate_not ? "!" : "") + "p0) ";
  text += mnemonic(in);
  std::string operands;
  auto add = [&](const std::string& operand) { operands += (operands.empty() ? " " : ", ") + operand; };
  if (info.has_dst) add(names.destination(in));
  for (unsigned s = 0; s < in.sources; ++s) {
    const FastOperand& source = in.src[s];
    // Integer and boolean constants are not read from the arena; their register number is in the
    // instruction's counter field, so the offset lookup is bypassed.
    if (source.type == RegisterType::kConstInt || source.type == RegisterType::kConstBool) {
      add(register_name(source.type, in.counter));
      continue;
    }
    // A source that reads no value (a sampler, aL) has no operand in the form; a matrix
    // product's rows all read as its second source.
    const SourceRead& read = info.reads[info.rows > 1 && s > 1 ? 1 : s];
    if (read.components == 0 && !read.written) continue;
    // The inversion of a predicate condition is kept on the instruction, not in the operand's
    // modifier bits, so source() would not show it.
    const std::string prefix = source.type == RegisterType::kPredicate && in.condition_not ? "!" : "";
    add(prefix + names.source(source));
  }
  if (info.effect == Effect::kSample)
    add("s" + std::to_string(in.sampler) + " (" + sampler_type_name(in.sampler_type) + ")");
  text += operands;
  // This is the partner's index, not necessarily where execution resumes: a loop head with jump 9
  // that runs no iterations continues at 10.
  if (info.flow != Flow::kNone) text += "  -> " + std::to_string(in.jump);
  if (in.staged) text += "  (staged: a later component reads one this writes)";
  return text;
}

}  // namespace

std::string dump_fast_form(const ShaderProgram& program) {
  if (!program.fast) return "no fast form\n";
  const FastProgram& fast = *program.fast;
  const Namer names{program, fast};
  std::string out;
  auto line = [&](const std::string& text) { out += text + "\n"; };
  line(std::string(fast.pixel ? "pixel" : "vertex") + " program, " + std::to_string(fast.code.size()) +
       " instructions, batches of " + std::to_string(kFastBatchLanes) + " lanes, machine code: " +
       (fast.compilable ? "yes" : "no"));
  // Lane registers fill the arena from 0 and the splats take the rest, so the second length is the
  // difference of the two totals.
  line("arena: " + std::to_string(fast.arena_floats) + " floats; lane registers " + range(0, fast.lane_floats) +
       " (" + std::to_string(kRegisterFloats) + " floats each), constant splats " +
       range(fast.lane_floats, fast.arena_floats - fast.lane_floats));
  line("cleared per batch: temporaries " + range(fast.temps_offset, fast.temps_floats) + ", outputs and a0/p0 " +
       range(fast.clear_begin, fast.clear_end - fast.clear_begin));
  for (const FastTransfer& t : fast.inputs) {
    // Offsets inside the v# block are ordinary inputs; one outside it is named as a kMisc
    // register, which lane_register resolves through the program's inputs.
    const bool varying =
        t.offset >= fast.input_base && t.offset < fast.input_base + fast.input_registers * kRegisterFloats;
    line("in  slot " + std::to_string(t.slot) + " -> " +
         names.lane_register(varying ? RegisterType::kInput : RegisterType::kMisc, t.offset) + " at " +
         std::to_string(t.offset));
  }
  for (const FastTransfer& t : fast.outputs) {
    // The writes_depth test matters because depth_offset defaults to 0, which is also a valid
    // arena offset.
    const bool depth = fast.pixel && program.writes_depth && t.offset == fast.depth_offset;
    const RegisterType file = depth ? RegisterType::kDepthOut
                              : fast.pixel ? RegisterType::kColorOut
                                           : RegisterType::kOutput;
    line("out slot " + std::to_string(t.slot) + " <- " + names.lane_register(file, t.offset) + "." +
         mask_letters(t.mask) + " at " + std::to_string(t.offset));
  }
  for (const auto& [reg, offset] : fast.constants)
    line("const c" + std::to_string(reg) + " at " + std::to_string(offset));
  if (fast.needs_float_bank) line("const bank: relative reads take the whole merged bank");
  // Numbering starts at 0, as indices into the code do, so the jump targets printed can be matched
  // to these lines.
  for (size_t n = 0; n < fast.code.size(); ++n) line(instruction(names, n, fast.code[n]));
  return out;
}

}  // namespace d3d9
