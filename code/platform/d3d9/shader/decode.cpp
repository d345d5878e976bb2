// The structural pass: walks the token stream once, bounds-checked against max_tokens,
// and hands on one DecodedInstruction per instruction (comments dropped).
#include "platform/d3d9/shader/decode.h"

#include <algorithm>
#include <string>

namespace d3d9 {
namespace {

// Parses shader tokens in one forward walk that stops at the end token or the first error.
// shader_decode checks the version, then steps from instruction to instruction by length field,
// handing each to decode_instruction, which reads operands through an OperandReader limited to
// that instruction's tokens. Failures pass through fail, whose false return travels straight up
// the call chain with the token's position in the message. After a failure the output may hold the
// instructions decoded so far, so callers must discard it.
bool fail(std::string* error, size_t at, const std::string& reason) {
  if (error) *error = "token " + std::to_string(at) + ": " + reason;
  return false;
}

// Bit 31 marks operand tokens. It can't be used to find the next instruction, since the raw values
// of a def may have it set or clear; the walk relies on length fields instead.
bool is_operand(DWORD token) { return (token & 0x80000000u) != 0; }

// Two bits per component, x lowest: 0xE4 gives 0, 1, 2, 3 and 0x00 gives 0, 0, 0, 0. Bits above
// the low eight are ignored, so callers may pass the shifted token unmasked.
void unpack_swizzle(DWORD bits, uint8_t out[4]) {
  for (unsigned c = 0; c < 4; ++c) out[c] = uint8_t((bits >> (2 * c)) & 3u);
}

// Reads the cursor's operand (and its relative-address token). The caller has checked
// that [cursor, end) holds the instruction's operand tokens.
struct OperandReader {
  const DWORD* tokens;
  size_t cursor;
  size_t end;
  std::string* error;

  bool next(DWORD* token) {
    // The bound is tested before the read. The cursor moves only on success, so errors here name
    // the cursor itself, while callers that reject a token already taken report cursor - 1.
    if (cursor >= end) return fail(error, cursor, "instruction has fewer operand tokens than it needs");
    *token = tokens[cursor];
    if (!is_operand(*token)) return fail(error, cursor, "expected an operand token");
    ++cursor;
    return true;
  }

  bool relative(RegisterType* type, uint8_t* component) {
    DWORD token = 0;
    if (!next(&token)) return false;
    *type = register_type_of(token);
    if (*type != RegisterType::kAddress && *type != RegisterType::kLoop)
      return fail(error, cursor - 1, "relative addressing needs a0 or aL");
    *component = uint8_t((token >> 16) & 3u);
    return true;
  }

  bool source(DecodedSource* src) {
    DWORD token = 0;
    if (!next(&token)) return false;
    src->type = register_type_of(token);
    src->index = register_index_of(token);
    unpack_swizzle(token >> 16, src->swizzle);
    src->modifier = SourceModifier((token >> 24) & 0xFu);
    switch (src->modifier) {
      case SourceModifier::kNone:
      case SourceModifier::kNegate:
      case SourceModifier::kAbs:
      case SourceModifier::kAbsNegate:
      case SourceModifier::kNot:
        break;
      default:
        return fail(error, cursor - 1, "unsupported source modifier " + std::to_string(unsigned(src->modifier)));
    }
    src->relative = is_relative(token);
    // The address register sits in the token right after its operand, so c[a0.x + 3] takes two
    // tokens: the first holds index 3, the second a0 and its component. Reading it here keeps the
    // cursor aligned for the next operand.
    if (src->relative) return relative(&src->relative_type, &src->relative_component);
    return true;
  }

  bool destination(DecodedDst* dst) {
    DWORD token = 0;
    if (!next(&token)) return false;
    dst->type = register_type_of(token);
    dst->index = register_index_of(token);
    dst->mask = uint8_t((token >> 16) & 0xFu);
    DWORD modifier = (token >> 20) & 0xFu;
    if (modifier & ~kResultSaturate)
      return fail(error, cursor - 1, "unsupported result modifier " + std::to_string(modifier));
    dst->saturate = modifier & kResultSaturate;
    if ((token >> 24) & 0xFu) return fail(error, cursor - 1, "result shift is not supported");
    dst->relative = is_relative(token);
    if (dst->relative) return relative(&dst->relative_type, &dst->relative_component);
    return true;
  }
};

bool decode_version(DWORD token, DecodedProgram* out, std::string* error) {
  // The high half selects the kind and the low half holds major and minor: 0xFFFE0300 is a vertex
  // program, major 3, minor 0.
  DWORD kind = token & 0xFFFF0000u;
  if (kind == 0xFFFE0000u)
    out->kind = ShaderKind::kVertex;
  else if (kind == 0xFFFF0000u)
    out->kind = ShaderKind::kPixel;
  else
    return fail(error, 0, "not a version token");
  out->version = token;
  out->major = (token >> 8) & 0xFFu;
  out->minor = token & 0xFFu;
  if (!((out->major == 3 || out->major == 2) && out->minor == 0))
    return fail(error, 0, "unsupported version " + std::to_string(out->major) + "_" + std::to_string(out->minor));
  return true;
}

bool decode_instruction(const DWORD* tokens, size_t at, size_t length, const OpcodeInfo& info,
                        DecodedInstruction* ins, std::string* error) {
  DWORD token = tokens[at];
  ins->opcode = info.opcode;
  ins->token_offset = at;
  ins->control = (token >> 16) & 0xFFu;
  ins->predicated = (token >> 28) & 1u;
  switch (info.control) {
    case ControlField::kNone:
      if (ins->control) return fail(error, at, std::string(info.spelling) + " takes no control bits");
      break;
    case ControlField::kCompare:
      if (ins->control < 1 || ins->control > 6) return fail(error, at, "bad comparison");
      break;
    case ControlField::kTexld:
      if (ins->control > kTexldBias) return fail(error, at, "bad texld variant");
      break;
  }
  // These are bits 29 and 30. Bit 28 was taken above as the predicate flag, and shader_decode has
  // already rejected tokens with bit 31 set.
  if (token & 0x60000000u) return fail(error, at, "reserved instruction bits set");

  // With at = 5 and length = 3 the reader covers tokens 6 to 8 and end is 9. shader_decode has
  // checked that this range lies inside the stream.
  OperandReader reader{tokens, at + 1, at + 1 + length, error};
  ins->has_dst = info.has_dst;
  switch (info.opcode) {
    case Opcode::kDcl: {
      DWORD usage = 0;
      if (!reader.next(&usage)) return false;
      if (!reader.destination(&ins->dst)) return false;
      // The usage token comes first but can't be interpreted until the register is known: a
      // sampler takes its type from bits 27 to 30, other registers a usage from the low five bits
      // and an index from bits 16 to 19.
      if (ins->dst.type == RegisterType::kSampler) {
        ins->sampler_type = SamplerType((usage >> 27) & 0xFu);
      } else {
        ins->usage = Usage(usage & 0x1Fu);
        ins->usage_index = (usage >> 16) & 0xFu;
      }
      break;
    }
    case Opcode::kDef:
    case Opcode::kDefi:
    case Opcode::kDefb: {
      if (!reader.destination(&ins->dst)) return false;
      for (unsigned n = 0; n < info.sources; ++n) {
        if (reader.cursor >= reader.end) return fail(error, at, "constant definition is short");
        // Raw data, not operand tokens: any bit pattern is a value.
        ins->values[n] = tokens[reader.cursor++];
      }
      break;
    }
    default: {
      if (info.has_dst && !reader.destination(&ins->dst)) return false;
      ins->source_count = info.sources;
      for (unsigned n = 0; n < info.sources; ++n)
        if (!reader.source(&ins->src[n])) return false;
      // The predicate follows the ordinary sources, so a predicated add without relative
      // addressing has a length of 4: destination, two sources, predicate.
      if (ins->predicated && !reader.source(&ins->predicate)) return false;
      break;
    }
  }
  // Too few tokens fail inside the reader; this catches too many. Without it, surplus tokens would
  // be skipped silently, because the outer walk advances by the length field and not by the
  // cursor.
  if (reader.cursor != reader.end)
    return fail(error, at, std::string(info.spelling) + ": length field says " + std::to_string(length) +
                               " operand tokens, the operands take " + std::to_string(reader.cursor - at - 1));
  return true;
}

}  // namespace

bool shader_decode(const DWORD* tokens, size_t max_tokens, DecodedProgram* out, std::string* error) {
  *out = DecodedProgram{};
  if (!tokens || max_tokens == 0) return fail(error, 0, "empty program");
  if (max_tokens > kMaxProgramTokens) max_tokens = kMaxProgramTokens;
  if (!decode_version(tokens[0], out, error)) return false;

  // An instruction takes three or four tokens on average: one allocation for most programs,
  // capped because max_tokens may be only a bound on where the end token lies.
  out->instructions.reserve(std::min<size_t>(max_tokens / 3 + 4, 256));
  size_t at = 1;
  while (at < max_tokens) {
    DWORD token = tokens[at];
    if (token == kEndToken) {
      out->token_count = at + 1;
      return true;
    }
    if (is_operand(token)) return fail(error, at, "operand token where an instruction was expected");
    DWORD opcode = token & 0xFFFFu;
    if (opcode == kCommentOpcode) {
      // Comments have a 15-bit length starting at bit 16, unlike the 4-bit length at bit 24 of
      // instructions, so they must be handled before the opcode lookup. Their contents are never
      // examined.
      size_t length = (token >> 16) & 0x7FFFu;
      // The loop condition keeps at below max_tokens, so the subtraction can't wrap. A comment at
      // token 10 with length 5 ends at token 15 and needs max_tokens of at least 16: 5 >= 6
      // passes, 5 >= 5 fails.
      if (length >= max_tokens - at) return fail(error, at, "comment runs past the end of the program");
      at += 1 + length;
      continue;
    }
    const OpcodeInfo* info = opcode_info(opcode);
    if (!info) return fail(error, at, "unknown opcode " + std::to_string(opcode));
    size_t length = (token >> 24) & 0xFu;
    if (length >= max_tokens - at) return fail(error, at, "instruction runs past the end of the program");
    DecodedInstruction ins;
    if (!decode_instruction(tokens, at, length, *info, &ins, error)) return false;
    out->instructions.push_back(ins);
    at += 1 + length;
  }
  // Reached when the walk uses up max_tokens without meeting the end token, so token_count is set
  // only on success.
  return fail(error, at, "program has no end token");
}

}  // namespace d3d9
