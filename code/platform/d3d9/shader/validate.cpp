// The semantic pass over decoded instructions: one walk that checks each instruction
// against its table row and its operands against the register files, keeps the
// flow-control nesting on a stack, and collects the program's interface.
#include "platform/d3d9/shader/validate.h"

#include <cstring>
#include <type_traits>
#include <vector>

#include "platform/d3d9/shader/names.h"

namespace d3d9 {
namespace {

// Shader model 3's largest instruction-slot count; it bounds the fast form's size.
constexpr size_t kMaxInstructions = 32768;

// What an operand position demands of its source. kFloat is the general case and goes on to the
// per-file checks in check_source; the other roles are decided completely in its first switch.
// kBoolOrPredicate takes b# or p0, kPredicate takes p0 alone.
enum class Role { kFloat, kSampler, kIntConst, kBoolOrPredicate, kLoopCounter, kPredicate };

// An entry on the stack of open blocks. An else is kept apart from its if so that a second else is
// refused, and loop apart from rep so that each end instruction closes only its own kind.
enum class Block { kIf, kElse, kLoop, kRep };

// State for one walk over one program. Nothing here is reset and the results are appended to the
// program's lists, so each validation needs a new Validator.
struct Validator {
  ShaderProgram* program;
  std::string* error;
  ShaderLimits limits{};
  bool vertex = true;
  unsigned major = 3;
  // The instruction that fail() names in its message; null once the walk is over, so errors about
  // the whole program carry no token prefix.
  const DecodedInstruction* current = nullptr;

  std::vector<Block> blocks;
  // loop_depth counts loop and rep blocks together for the nesting limit and for break.
  // counted_loops counts only loop blocks, because a rep gives no aL to address with.
  unsigned loop_depth = 0, if_depth = 0, counted_loops = 0;
  // Set by the first instruction that is neither a declaration nor a constant definition; from
  // then on check_declaration refuses everything.
  bool seen_code = false;
  // Components declared so far for each register, zero meaning undeclared. Several declarations
  // may share a register: v1.xy (3) followed by v1.zw (12) leaves 15.
  uint8_t input_masks[kVertexInputRegisters] = {};
  uint8_t output_masks[kVertexOutputRegisters] = {};
  bool misc_declared[2] = {};
  bool sampler_declared[kSamplers] = {};
  // Pixel programs declare no outputs, so check_dst notes which colours are written and run()
  // turns the notes into interface entries.
  bool color_written[kColorOutputs] = {};

  // Returns false in every case, so a check can report and leave in one return statement. A null
  // error pointer drops the text but still fails the program.
  bool fail(const std::string& reason) {
    if (error) {
      std::string where;
      if (current) {
        const OpcodeInfo* info = opcode_info(current->opcode);
        where = "token " + std::to_string(current->token_offset) + " (" + (info ? info->spelling : "?") + "): ";
      }
      *error = where + reason;
    }
    return false;
  }

  // True when all four components select the same one, as .x does with 0,0,0,0; this is what the
  // scalar operand checks ask for.
  static bool replicate(const uint8_t swz[4]) { return swz[0] == swz[1] && swz[1] == swz[2] && swz[2] == swz[3]; }

  // "x and y", "x, y and z": the components of a write mask, for messages.
  static std::string components_named(unsigned mask) {
    std::string names[4];
    unsigned count = 0;
    for (unsigned c = 0; c < 4; ++c)
      if (mask & (1u << c)) names[count++] = std::string(1, "xyzw"[c]);
    std::string text;
    // The last name is joined with "and", the earlier ones with commas: mask 7 gives "x", then ",
    // y", then " and z".
    for (unsigned n = 0; n < count; ++n) text += (n == 0 ? "" : n + 1 == count ? " and " : ", ") + names[n];
    return text;
  }

  // The count is one past the last valid index, so index 16 fails against a count of 16, and a
  // count of zero refuses the whole register file.
  bool in_range(RegisterType type, unsigned index, unsigned count) {
    if (index < count) return true;
    return fail("register " + register_name(type, index) + " is out of range (" + std::to_string(count) + " available)");
  }

  // Checks the register that supplies the offset. aL has a value only inside a loop block, and an
  // enclosing rep does not satisfy this; any other type is taken as a0, which only vertex programs
  // have.
  bool check_relative(RegisterType relative_type, const std::string& what) {
    if (relative_type == RegisterType::kLoop) {
      if (!counted_loops) return fail(what + " is addressed by aL outside a loop");
      return true;
    }
    if (!vertex) return fail(what + ": pixel programs have no a0");
    return true;
  }

  // Settles the operand's role first, then, for kFloat only, the register file it is read from.
  // The order matters because samplers, i#, b# and p0 are valid only in their own roles and fall
  // to the second switch's default otherwise.
  bool check_source(const DecodedSource& src, Role role) {
    bool modified = src.modifier != SourceModifier::kNone;
    if (src.modifier == SourceModifier::kNot && role != Role::kPredicate && role != Role::kBoolOrPredicate)
      return fail("'!' applies only to p0");
    // Named only for a message: building the name for every operand costs more than the checks.
    auto name = [&] { return register_name(src.type, src.index); };
    switch (role) {
      case Role::kSampler:
        if (src.type != RegisterType::kSampler) return fail("expected a sampler, got " + name());
        // The range test must precede the next line, which uses the index on sampler_declared.
        if (!in_range(src.type, src.index, limits.samplers)) return false;
        if (!sampler_declared[src.index]) return fail("sampler " + name() + " is used before its dcl");
        return modified || src.relative ? fail("a sampler takes no modifier") : true;
      case Role::kIntConst:
        if (src.type != RegisterType::kConstInt) return fail("expected an integer constant i#, got " + name());
        return in_range(src.type, src.index, kIntConstants);
      case Role::kLoopCounter:
        return src.type == RegisterType::kLoop ? true : fail("loop counts with aL, not " + name());
      case Role::kBoolOrPredicate:
        // Only b# is settled here. Anything else falls through to the predicate case, which
        // accepts p0 or reports that it expected p0.
        if (src.type == RegisterType::kConstBool) {
          if (modified) return fail("a bool constant takes no modifier");
          return in_range(src.type, src.index, kBoolConstants);
        }
        [[fallthrough]];
      case Role::kPredicate:
        if (src.type != RegisterType::kPredicate) return fail("expected p0, got " + name());
        if (src.modifier != SourceModifier::kNone && src.modifier != SourceModifier::kNot)
          return fail("p0 takes only '!'");
        // An if takes one condition for the lane, so its predicate swizzle must pick a single
        // component. The predicate on an ordinary instruction may name different components, such
        // as p0.xyzw.
        if (role == Role::kBoolOrPredicate && !replicate(src.swizzle)) return fail("if p0 needs one component");
        return in_range(src.type, src.index, kPredicateRegisters);
      case Role::kFloat:
        break;
    }
    switch (src.type) {
      case RegisterType::kTemp:
        if (!in_range(src.type, src.index, limits.temps)) return false;
        break;
      case RegisterType::kConst:
        if (!in_range(src.type, src.index, limits.float_constants)) return false;
        break;
      case RegisterType::kInput:
        if (!in_range(src.type, src.index, limits.inputs)) return false;
        // With relative addressing the register actually read depends on a run-time offset, so
        // only the base index is checked. For a direct read, one declared component is enough to
        // pass.
        if (!src.relative && !input_masks[src.index]) return fail("input " + name() + " is read but not declared");
        break;
      case RegisterType::kMisc:
        // These registers exist only in pixel programs. The index test also guards the lookup in
        // misc_declared on the next line.
        if (vertex || src.index > kMiscFace) return fail(name() + " is not a register of this program");
        if (!misc_declared[src.index]) return fail(name() + " is read but not declared");
        break;
      default:
        return fail(name() + " cannot be read here");
    }
    // The range checks above saw only the base index; this part decides whether an offset is
    // allowed at all and whether its source register is usable at this point.
    if (src.relative) {
      if (src.type != RegisterType::kConst && src.type != RegisterType::kInput)
        return fail("only c# and v# take relative addressing");
      if (src.type == RegisterType::kInput && major < 3) return fail("relative input addressing needs version 3");
      if (!check_relative(src.relative_type, name())) return false;
    }
    return true;
  }

  // Checks the written register and also records pixel results: colour writes in color_written,
  // depth writes in the program. run() builds the pixel outputs from both.
  bool check_dst(const DecodedInstruction& ins) {
    const DecodedDst& dst = ins.dst;
    auto name = [&] { return register_name(dst.type, dst.index); };
    if (!dst.mask) return fail("empty write mask");
    // mova and setp each have a register file of their own, so the ordinary destinations below
    // turn them away.
    bool special = ins.opcode == Opcode::kMova || ins.opcode == Opcode::kSetp;
    switch (dst.type) {
      case RegisterType::kTemp:
        if (special) return fail("expected " + std::string(ins.opcode == Opcode::kMova ? "a0" : "p0") + ", got " + name());
        if (!in_range(dst.type, dst.index, limits.temps)) return false;
        break;
      case RegisterType::kOutput: {
        if (!vertex || special) return fail(name() + " cannot be written here");
        if (!in_range(dst.type, dst.index, limits.outputs)) return false;
        if (dst.relative) {
          if (major < 3) return fail("relative output addressing needs version 3");
          // A relative write skips the declaration test in the next branch, since its final
          // register is unknown here. In return the offset must be aL, inside a loop.
          if (dst.relative_type != RegisterType::kLoop) return fail("outputs are addressed by aL only");
          if (!check_relative(dst.relative_type, name())) return false;
        } else if ((output_masks[dst.index] & dst.mask) != dst.mask) {
          return fail("output " + name() + " is written where it is not declared");
        }
        break;
      }
      case RegisterType::kColorOut:
        if (vertex || special) return fail(name() + " cannot be written here");
        if (!in_range(dst.type, dst.index, kColorOutputs)) return false;
        color_written[dst.index] = true;
        break;
      case RegisterType::kDepthOut:
        if (vertex || special) return fail(name() + " cannot be written here");
        if (!in_range(dst.type, dst.index, 1)) return false;
        program->writes_depth = true;
        break;
      case RegisterType::kAddress:
        if (ins.opcode != Opcode::kMova) return fail("only mova writes a0");
        if (!in_range(dst.type, dst.index, kAddressRegisters)) return false;
        break;
      case RegisterType::kPredicate:
        if (ins.opcode != Opcode::kSetp) return fail("only setp writes p0");
        if (!in_range(dst.type, dst.index, kPredicateRegisters)) return false;
        break;
      default:
        return fail(name() + " cannot be written");
    }
    if (ins.opcode == Opcode::kMova && dst.type != RegisterType::kAddress) return fail("mova writes a0");
    if (ins.opcode == Opcode::kSetp && dst.type != RegisterType::kPredicate) return fail("setp writes p0");
    if (dst.relative && dst.type != RegisterType::kOutput) return fail("only o# takes relative addressing");
    if (dst.saturate && (dst.type == RegisterType::kAddress || dst.type == RegisterType::kPredicate))
      return fail("_sat does not apply to " + name());
    return true;
  }

  // Checks a dcl and adds it to the program's interface. The tests for a case all come before its
  // first change, so a refused declaration leaves no entry and uses up no slot.
  bool check_declaration(const DecodedInstruction& ins) {
    if (seen_code) return fail("declarations must come before the first instruction");
    const DecodedDst& dst = ins.dst;
    auto name = [&] { return register_name(dst.type, dst.index); };
    if (dst.relative || dst.saturate) return fail("a declaration takes no modifier");
    if (!dst.mask) return fail("empty declaration mask");
    switch (dst.type) {
      case RegisterType::kSampler: {
        if (!in_range(dst.type, dst.index, limits.samplers)) return false;
        if (ins.sampler_type != SamplerType::k2D && ins.sampler_type != SamplerType::kCube &&
            ins.sampler_type != SamplerType::kVolume)
          return fail("sampler " + name() + " has an unknown texture type");
        if (sampler_declared[dst.index]) return fail("sampler " + name() + " is declared twice");
        sampler_declared[dst.index] = true;
        program->samplers.push_back({uint8_t(dst.index), ins.sampler_type});
        return true;
      }
      case RegisterType::kMisc: {
        if (vertex || major < 3 || dst.index > kMiscFace) return fail(name() + " cannot be declared here");
        if (misc_declared[dst.index]) return fail(name() + " is declared twice");
        misc_declared[dst.index] = true;
        ShaderInput in;
        in.source = dst.index == kMiscPosition ? ShaderInput::Source::kPosition : ShaderInput::Source::kFace;
        in.mask = dst.mask;
        // Position and face always take a new slot. They are not v# registers, so they never share
        // one through slot_of.
        in.slot = uint8_t(program->input_slots++);
        program->inputs.push_back(in);
        return true;
      }
      case RegisterType::kInput:
      case RegisterType::kOutput: {
        bool input = dst.type == RegisterType::kInput;
        if (!input && !vertex) return fail("pixel programs declare no o# outputs");
        if (!in_range(dst.type, dst.index, input ? limits.inputs : limits.outputs)) return false;
        // Comparing as unsigned also catches a negative value, which would become a very large
        // one.
        if (unsigned(ins.usage) > unsigned(D3DDECLUSAGE_SAMPLE)) return fail("unknown usage " + std::to_string(unsigned(ins.usage)));
        uint8_t* masks = input ? input_masks : output_masks;
        // Only overlapping components count as a repeat: v0.xy then v0.zw passes, while v0.xy then
        // v0.y gives 3 & 2 = 2 and fails.
        if (masks[dst.index] & dst.mask) return fail(name() + " is declared twice");
        // A usage and index pair may appear once among the inputs and once among the outputs.
        // Position and face entries are skipped, because their usage was never set from a
        // declaration.
        auto same_usage = [&](auto& list) {
          for (auto& d : list)
            if (is_varying(d) && d.usage == ins.usage && d.usage_index == ins.usage_index) return true;
          return false;
        };
        if (input ? same_usage(program->inputs) : same_usage(program->outputs))
          return fail(std::string("usage ") + usage_name(ins.usage) + std::to_string(ins.usage_index) + " is declared twice");
        if (input) {
          ShaderInput in;
          in.usage = ins.usage;
          in.usage_index = uint8_t(ins.usage_index);
          in.reg = uint8_t(dst.index);
          in.mask = dst.mask;
          // Called before the entry is added, so the search sees only earlier declarations. If
          // texcoord0 sits in v1.xy and texcoord1 in v1.zw, both get the same slot.
          in.slot = slot_of(program->inputs, dst.index, &program->input_slots);
          program->inputs.push_back(in);
        } else {
          ShaderOutput out;
          out.usage = ins.usage;
          out.usage_index = uint8_t(ins.usage_index);
          out.reg = uint8_t(dst.index);
          out.mask = dst.mask;
          out.slot = slot_of(program->outputs, dst.index, &program->output_slots);
          program->outputs.push_back(out);
        }
        masks[dst.index] |= dst.mask;
        return true;
      }
      default:
        return fail(name() + " cannot be declared");
    }
  }

  // Gives declarations packed into one register a common slot, and otherwise hands out the next
  // number and advances the count. Slots therefore follow the order of first declaration, not the
  // register number.
  template <class List>
  static uint8_t slot_of(const List& list, unsigned reg, unsigned* slots) {
    for (const auto& d : list)
      if (d.reg == reg && (!requires_source<List>() || is_varying(d))) return d.slot;
    return uint8_t((*slots)++);
  }
  // True for the input list, the only one that mixes in position and face entries. Their reg is
  // not set by check_declaration, so matching on reg alone could confuse them with a v# register.
  template <class List>
  static constexpr bool requires_source() {
    return std::is_same_v<typename List::value_type, ShaderInput>;
  }
  static bool is_varying(const ShaderInput& in) { return in.source == ShaderInput::Source::kVarying; }
  static bool is_varying(const ShaderOutput&) { return true; }

  // A register defined more than once keeps its last value; holding one entry a register
  // means every path reading the list sees that value, whatever order it searches in.
  template <class List>
  static typename List::value_type& definition(List& list, unsigned reg) {
    for (auto& d : list)
      if (d.reg == reg) return d;
    // The caller gets a reference into the list and must fill it in before another definition is
    // added, as growing the list may move its entries.
    list.push_back({});
    list.back().reg = reg;
    return list.back();
  }

  // Handles def, defi and defb. Unlike a dcl, a definition neither tests nor sets seen_code, so it
  // is accepted at any point in the program.
  bool check_definition(const DecodedInstruction& ins) {
    const DecodedDst& dst = ins.dst;
    if (dst.relative || dst.saturate) return fail("a definition takes no modifier");
    switch (ins.opcode) {
      case Opcode::kDef: {
        if (dst.type != RegisterType::kConst) return fail("def defines c#");
        if (!in_range(dst.type, dst.index, limits.float_constants)) return false;
        // Copies the raw words, so the float bit patterns reach the program without conversion.
        std::memcpy(definition(program->float_defs, dst.index).value, ins.values, sizeof ShaderFloatDef::value);
        return true;
      }
      case Opcode::kDefi: {
        if (dst.type != RegisterType::kConstInt) return fail("defi defines i#");
        if (!in_range(dst.type, dst.index, kIntConstants)) return false;
        ShaderIntDef& def = definition(program->int_defs, dst.index);
        for (unsigned n = 0; n < 4; ++n) def.value[n] = int32_t(ins.values[n]);
        return true;
      }
      // Reached for defb, the remaining constant definition. Only the first value counts, and any
      // nonzero one means true.
      default: {
        if (dst.type != RegisterType::kConstBool) return fail("defb defines b#");
        if (!in_range(dst.type, dst.index, kBoolConstants)) return false;
        definition(program->bool_defs, dst.index).value = ins.values[0] != 0;
        return true;
      }
    }
  }

  // Keeps the block stack and the depth counters in step: whatever an opening instruction pushes
  // and counts, the matching end pops and uncounts.
  bool check_flow(const DecodedInstruction& ins) {
    switch (ins.opcode) {
      case Opcode::kIf:
      case Opcode::kIfc:
        // Counts before comparing, so exactly kMaxIfNesting open blocks are allowed and the next
        // one fails. The counter is not restored on failure because the walk stops there.
        if (++if_depth > kMaxIfNesting) return fail("if blocks nest deeper than " + std::to_string(kMaxIfNesting));
        blocks.push_back(Block::kIf);
        return true;
      case Opcode::kElse:
        if (blocks.empty() || blocks.back() != Block::kIf) return fail("else without if");
        // Replaces the top entry instead of pushing, so the nesting depth stays the same and a
        // second else no longer finds a kIf.
        blocks.back() = Block::kElse;
        return true;
      case Opcode::kEndIf:
        if (blocks.empty() || (blocks.back() != Block::kIf && blocks.back() != Block::kElse))
          return fail("endif without if");
        blocks.pop_back();
        --if_depth;
        return true;
      case Opcode::kLoop:
      case Opcode::kRep:
        if (++loop_depth > kMaxLoopNesting) return fail("loops nest deeper than " + std::to_string(kMaxLoopNesting));
        blocks.push_back(ins.opcode == Opcode::kLoop ? Block::kLoop : Block::kRep);
        if (ins.opcode == Opcode::kLoop) ++counted_loops;
        return true;
      case Opcode::kEndLoop:
      case Opcode::kEndRep: {
        Block want = ins.opcode == Opcode::kEndLoop ? Block::kLoop : Block::kRep;
        // Only the innermost block may be closed: in loop, if, endloop the top entry is kIf, so
        // the endloop is refused.
        if (blocks.empty() || blocks.back() != want)
          return fail(std::string(ins.opcode == Opcode::kEndLoop ? "endloop without loop" : "endrep without rep"));
        blocks.pop_back();
        --loop_depth;
        if (want == Block::kLoop) --counted_loops;
        return true;
      }
      case Opcode::kBreak:
      case Opcode::kBreakc:
      case Opcode::kBreakp:
        // Uses the depth instead of the top of the stack, since a break usually sits in an if
        // block inside its loop.
        if (!loop_depth) return fail("break outside a loop");
        return true;
      default:
        return true;
    }
  }

  // Checks availability first, then sends declarations and definitions to their own checks. Code
  // goes on through predicate, destination, sources and masks, and reaches check_flow last, so
  // blocks change only for an instruction that passed everything else. The opcode must have a
  // table row.
  bool check_instruction(const DecodedInstruction& ins) {
    const OpcodeInfo& info = *opcode_info(ins.opcode);
    unsigned min_major = vertex ? info.vs_min_major : info.ps_min_major;
    // A minimum version of zero in the table means that this kind of program does not have the
    // instruction at all.
    if (!min_major) return fail(std::string(info.spelling) + " is not available in " + (vertex ? "vertex" : "pixel") + " programs");
    if (major < min_major)
      return fail(std::string(info.spelling) + " needs version " + std::to_string(min_major) + "_0");
    if (info.declaration == Declaration::kUsage) return check_declaration(ins);
    if (info.declaration == Declaration::kConstant) return check_definition(ins);
    // Set only after declarations and definitions have returned above, so they do not end the
    // declaration section themselves.
    seen_code = true;
    if (ins.predicated) {
      if (major < 3) return fail("predication needs version 3");
      if (!ins.has_dst) return fail("only an instruction with a destination can be predicated");
      if (!check_source(ins.predicate, Role::kPredicate)) return false;
    }
    if (ins.has_dst && !check_dst(ins)) return false;

    // Operands are plain float reads unless the switch below gives their position another role.
    Role roles[kMaxSources] = {Role::kFloat, Role::kFloat, Role::kFloat, Role::kFloat};
    switch (ins.opcode) {
      case Opcode::kTexld:
      case Opcode::kTexldl:
      case Opcode::kTexldd: roles[1] = Role::kSampler; break;
      case Opcode::kIf: roles[0] = Role::kBoolOrPredicate; break;
      case Opcode::kRep: roles[0] = Role::kIntConst; break;
      case Opcode::kLoop: roles[0] = Role::kLoopCounter; roles[1] = Role::kIntConst; break;
      case Opcode::kBreakp: roles[0] = Role::kPredicate; break;
      default: break;
    }
    // loop's aL is the counter it sets, so it is checked before the block opens.
    for (unsigned n = 0; n < ins.source_count; ++n)
      if (!check_source(ins.src[n], roles[n])) return false;
    // A matrix product reads the registers after its second source's as its other rows.
    for (unsigned k = 1; k < info.rows; ++k) {
      // The copy keeps the swizzle, modifier and relative addressing and moves only the index.
      // With four rows and a second source of c4, this checks c5, c6 and c7; c4 itself was covered
      // by the loop above.
      DecodedSource row = ins.src[1];
      row.index += k;
      if (!check_source(row, roles[1])) return false;
    }

    static const char* const kOrdinals[kMaxSources] = {"first", "second", "third", "fourth"};
    for (unsigned n = 0; n < ins.source_count; ++n)
      if (info.reads[n].scalar && !replicate(ins.src[n].swizzle))
        return fail(ins.source_count == 1 ? std::string("the source needs a one-component swizzle")
                                          : std::string("the ") + kOrdinals[n] + " source needs a one-component swizzle");
    // Refuses components the instruction cannot produce: if it writes x and y (3) and the mask is
    // xyz (7), 7 & ~3 leaves 4, and the message says "x and y only".
    if (ins.has_dst && (ins.dst.mask & ~info.writes))
      return fail(std::string(info.spelling) + " writes " + components_named(info.writes) + " only");
    if (info.effect == Effect::kKill) program->uses_texkill = true;
    if (ins.opcode == Opcode::kLoop && !vertex && major < 3) return fail("loop needs version 3");
    return check_flow(ins);
  }

  // Walks the instructions in order, stopping at the first failure, then makes the checks that
  // need the whole program: closed blocks, a position output, and the pixel outputs gathered from
  // writes.
  bool run() {
    const DecodedProgram& decoded = program->decoded;
    vertex = decoded.kind == ShaderKind::kVertex;
    major = decoded.major;
    limits = shader_limits(decoded.kind, major);
    size_t code = 0;
    for (const DecodedInstruction& ins : decoded.instructions) {
      current = &ins;
      if (!check_instruction(ins)) return false;
      // Declarations do not count towards the limit. Instruction 32768 passes and the next one
      // fails, with the message pointing at it.
      if (!is_declaration(ins.opcode) && ++code > kMaxInstructions)
        return fail("more than " + std::to_string(kMaxInstructions) + " instructions");
    }
    current = nullptr;
    if (!blocks.empty()) {
      // Reports the innermost open block; an unclosed else is described as an if, since both end
      // with endif.
      Block open = blocks.back();
      return fail(open == Block::kLoop ? "loop without endloop" : open == Block::kRep ? "rep without endrep" : "if without endif");
    }
    if (vertex) {
      if (major >= 3) {
        bool position = false;
        // One declaration must cover all four components. Position0 cannot be split over two,
        // because check_declaration refuses a repeated usage and index.
        for (const ShaderOutput& out : program->outputs)
          if (out.usage == D3DDECLUSAGE_POSITION && out.usage_index == 0 && out.mask == kWriteAll) position = true;
        if (!position) return fail("a vertex program must declare a four-component position0 output");
      }
    } else {
      // Slots are handed out by rising colour number and skip unwritten ones: if only colours 0
      // and 2 are written, they take consecutive slots while reg keeps 0 and 2.
      for (unsigned n = 0; n < kColorOutputs; ++n)
        if (color_written[n]) {
          ShaderOutput out;
          out.usage = D3DDECLUSAGE_COLOR;
          out.usage_index = uint8_t(n);
          out.reg = uint8_t(n);
          out.slot = uint8_t(program->output_slots++);
          program->outputs.push_back(out);
        }
      // Added after the colours, so depth takes the last slot and does not shift theirs.
      if (program->writes_depth) {
        ShaderOutput out;
        out.usage = D3DDECLUSAGE_DEPTH;
        out.mask = kWriteX;
        out.slot = uint8_t(program->output_slots++);
        program->outputs.push_back(out);
      }
    }
    return true;
  }
};

}  // namespace

// Register counts for in_range. A zero turns off a whole file: vertex programs below version 3
// have no samplers. Pixel outputs are zero too, as colour and depth writes are checked against
// other counts.
ShaderLimits shader_limits(ShaderKind kind, unsigned major) {
  bool three = major >= 3;
  if (kind == ShaderKind::kVertex)
    return {three ? kTempRegisters : kTempRegisters2, kVertexInputRegisters, kVertexFloatConstants,
            three ? kVertexSamplers : 0u, kVertexOutputRegisters};
  return {three ? kTempRegisters : kTempRegisters2, kPixelInputRegisters,
          three ? kPixelFloatConstants : kPixelFloatConstants2, kSamplers, 0u};
}

// Expects program->decoded to be filled in. On failure the interface lists may already hold the
// entries gathered before the error, so the program should not be used; on success the error
// string is left untouched.
bool shader_validate(ShaderProgram* program, std::string* error) {
  Validator validator{program, error};
  return validator.run();
}

}  // namespace d3d9
