// Assembler text -> tokens, one line at a time: an optional predicate in parentheses, a
// mnemonic with '_' suffixes (comparison, sat, usage, sampler type), then operands split
// at commas. Mnemonics are looked up in the opcode table by their printed spelling.
#include "platform/d3d9/shader/assembler.h"

#include <cctype>
#include <charconv>
#include <cstring>
#include <string>

#include "platform/d3d9/shader/names.h"

namespace d3d9 {
namespace {

// The result views the same characters, so it lives only as long as the caller's text. The casts
// matter because std::isspace is undefined for negative char values.
std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// One operand as written, before it becomes tokens. "-c4[a0.x + 3].xy" gives type kConst, index 7,
// negate, relative through component 0 of a0, and components "xy".
struct Operand {
  RegisterType type = RegisterType::kTemp;
  unsigned index = 0;
  bool negate = false, absolute = false, logical_not = false;
  bool relative = false;
  RegisterType relative_type = RegisterType::kAddress;
  unsigned relative_component = 0;
  std::string components;  // letters after the dot, "" when none
};

// Parses the operands of one line and writes their tokens. Parsing methods return false after
// recording a reason; the emit methods report nothing and rely on operands that parsing has
// accepted.
struct LineParser {
  std::string* error;
  bool ok = true;

  bool fail(const std::string& reason) {
    // Only the first reason is kept. A precise message from number() thus survives the more
    // general one its caller adds while backing out.
    if (ok && error) *error = reason;
    ok = false;
    return false;
  }

  // Position and colour letters are synonyms, so "xg" is accepted and means the same as "xy".
  static bool component_of(char c, unsigned* out) {
    switch (c) {
      case 'x': case 'r': *out = 0; return true;
      case 'y': case 'g': *out = 1; return true;
      case 'z': case 'b': *out = 2; return true;
      case 'w': case 'a': *out = 3; return true;
      default: return false;
    }
  }

  // Register names longest first, so "oC" wins over "o" and "vPos" over "v".
  bool register_base(std::string_view* text, RegisterType* type, unsigned* fixed_index, bool* has_number) {
    struct Name {
      const char* spelling;
      RegisterType type;
      int index;  // -1: a number follows
    };
    static const Name kNames[] = {
        {"oDepth", RegisterType::kDepthOut, 0}, {"vFace", RegisterType::kMisc, int(kMiscFace)},
        {"vPos", RegisterType::kMisc, int(kMiscPosition)}, {"oC", RegisterType::kColorOut, -1},
        {"aL", RegisterType::kLoop, 0}, {"r", RegisterType::kTemp, -1}, {"v", RegisterType::kInput, -1},
        {"c", RegisterType::kConst, -1}, {"a", RegisterType::kAddress, -1}, {"o", RegisterType::kOutput, -1},
        {"i", RegisterType::kConstInt, -1}, {"b", RegisterType::kConstBool, -1},
        {"s", RegisterType::kSampler, -1}, {"p", RegisterType::kPredicate, -1},
    };
    for (const Name& name : kNames) {
      size_t n = std::strlen(name.spelling);
      // substr stops at the end of the text, so a text shorter than the spelling simply does not
      // match.
      if (text->substr(0, n) != name.spelling) continue;
      *type = name.type;
      *has_number = name.index < 0;
      *fixed_index = name.index < 0 ? 0 : unsigned(name.index);
      // Takes only the name; digits, brackets and components are left for operand. In "rx" the "r"
      // matches here, and the stray "x" is caught by operand's final check.
      text->remove_prefix(n);
      return true;
    }
    return fail("unknown register '" + std::string(*text) + "'");
  }

  bool number(std::string_view* text, unsigned* out) {
    size_t n = 0;
    while (n < text->size() && std::isdigit(static_cast<unsigned char>((*text)[n]))) ++n;
    // Six digits at most keep the value below 1,000,000, so the sum below cannot overflow. Whether
    // the register file is that large is not checked here.
    if (n == 0 || n > 6) return fail("expected a register number in '" + std::string(*text) + "'");
    *out = 0;
    for (size_t k = 0; k < n; ++k) *out = *out * 10 + unsigned((*text)[k] - '0');
    text->remove_prefix(n);
    return true;
  }

  // [a0.x + 3], [aL], [aL + 2]
  bool relative_part(std::string_view* text, Operand* op) {
    size_t close = text->find(']');
    if (close == std::string_view::npos) return fail("missing ']'");
    // The text starts at '['. For "[a0.x + 3].y" the bracket closes at 9, the inside is "a0.x +
    // 3", and ".y" remains for the caller.
    std::string_view inside = trim(text->substr(1, close - 1));
    text->remove_prefix(close + 1);
    std::string_view address = inside, offset;
    size_t plus = inside.find('+');
    if (plus != std::string_view::npos) {
      address = trim(inside.substr(0, plus));
      offset = trim(inside.substr(plus + 1));
    }
    if (address.substr(0, 2) == "aL" && address.size() == 2) {
      op->relative_type = RegisterType::kLoop;
      op->relative_component = 0;
    } else if (address.substr(0, 2) == "a0") {
      op->relative_type = RegisterType::kAddress;
      op->relative_component = 0;
      // A bare "a0" keeps component 0 and so means a0.x; "a0." or anything longer than one letter
      // after the dot is refused.
      if (address.size() == 4 && address[2] == '.') {
        if (!component_of(address[3], &op->relative_component)) return fail("bad address component");
      } else if (address.size() != 2) {
        return fail("bad relative address '" + std::string(address) + "'");
      }
    } else {
      return fail("relative addressing needs a0 or aL, not '" + std::string(address) + "'");
    }
    op->relative = true;
    if (!offset.empty()) {
      unsigned extra;
      if (!number(&offset, &extra) || !offset.empty()) return fail("bad relative offset");
      // Adds to the number written before the bracket, if any, so c4[a0.x + 3] and c[a0.x + 7]
      // give the same operand.
      op->index += extra;
    }
    return true;
  }

  // Reads the parts in a fixed order: a '-' or '!' prefix, the register name, its number, a
  // bracket, "_abs", then components. Each step removes what it recognised from the front of the
  // text.
  bool operand(std::string_view text, Operand* op) {
    text = trim(text);
    if (!text.empty() && text[0] == '-') {
      op->negate = true;
      text.remove_prefix(1);
    } else if (!text.empty() && text[0] == '!') {
      op->logical_not = true;
      text.remove_prefix(1);
    }
    unsigned fixed = 0;
    bool has_number = false;
    if (!register_base(&text, &op->type, &fixed, &has_number)) return false;
    op->index = fixed;
    // Digits are optional because "c[a0.x]" has none; the index then stays 0.
    if (has_number && !text.empty() && std::isdigit(static_cast<unsigned char>(text[0])))
      if (!number(&text, &op->index)) return false;
    if (!text.empty() && text[0] == '[' && !relative_part(&text, op)) return false;
    if (text.substr(0, 4) == "_abs") {
      op->absolute = true;
      text.remove_prefix(4);
    }
    if (!text.empty() && text[0] == '.') {
      op->components = std::string(text.substr(1));
      text = {};
      if (op->components.empty() || op->components.size() > 4) return fail("bad component list");
      unsigned c = 0;
      // Checking every letter here is what allows emit_dst and emit_src to ignore component_of's
      // result.
      for (char ch : op->components)
        if (!component_of(ch, &c)) return fail(std::string("bad component '") + ch + "'");
    }
    // Whatever no step consumed is an error, including parts written in the wrong order.
    if (!text.empty()) return fail("unexpected '" + std::string(text) + "' in operand");
    return true;
  }

  // The address register becomes a source token of its own, with its one component repeated in all
  // four swizzle places. It has to come directly after the token it indexes.
  DWORD relative_token(const Operand& op) {
    return src_token(op.relative_type, 0, swizzle_of(op.relative_component, op.relative_component,
                                                  op.relative_component, op.relative_component));
  }

  void emit_dst(const Operand& op, bool saturate, std::vector<DWORD>* out) {
    DWORD mask = 0;
    unsigned c = 0;
    for (char ch : op.components) {
      component_of(ch, &c);
      // The letters set bits, so their order does not matter and repeats merge: "xz" and "zx" both
      // give 1 | 4 = 5.
      mask |= 1u << c;
    }
    if (op.components.empty()) mask = kWriteAll;
    out->push_back(dst_token(op.type, op.index, mask, saturate ? kResultSaturate : 0, op.relative));
    if (op.relative) out->push_back(relative_token(op));
  }

  void emit_src(const Operand& op, std::vector<DWORD>* out) {
    unsigned comp[4] = {0, 1, 2, 3};
    if (!op.components.empty()) {
      for (unsigned k = 0; k < 4; ++k) {
        // A short swizzle repeats its last letter: ".x" reads x, x, x, x and ".xy" reads x, y, y,
        // y. Without components the identity order above stands.
        char ch = op.components[k < op.components.size() ? k : op.components.size() - 1];
        component_of(ch, &comp[k]);
      }
    }
    SourceModifier modifier = SourceModifier::kNone;
    // '!' and '-' cannot both be set, since operand accepts a single prefix character.
    if (op.logical_not) modifier = SourceModifier::kNot;
    else if (op.negate && op.absolute) modifier = SourceModifier::kAbsNegate;
    else if (op.negate) modifier = SourceModifier::kNegate;
    else if (op.absolute) modifier = SourceModifier::kAbs;
    out->push_back(src_token(op.type, op.index, swizzle_of(comp[0], comp[1], comp[2], comp[3]), modifier, op.relative));
    if (op.relative) out->push_back(relative_token(op));
  }
};

// Splits at commas outside brackets. Blank text gives no parts, but "r0," gives two, the second of
// them empty and later refused as an operand.
std::vector<std::string_view> split_operands(std::string_view text) {
  std::vector<std::string_view> parts;
  text = trim(text);
  if (text.empty()) return parts;
  size_t depth = 0, start = 0;
  for (size_t n = 0; n < text.size(); ++n) {
    if (text[n] == '[') ++depth;
    // The test of depth keeps a stray ']' from wrapping the unsigned counter, which would hide
    // every later comma.
    if (text[n] == ']' && depth) --depth;
    if (text[n] == ',' && depth == 0) {
      parts.push_back(trim(text.substr(start, n - start)));
      start = n + 1;
    }
  }
  parts.push_back(trim(text.substr(start)));
  return parts;
}

bool parse_float(std::string_view text, DWORD* bits) {
  text = trim(text);
  float value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be used up, so "1.0x" fails instead of reading as 1. The result is the
  // float's bit pattern: 1.0 gives 0x3F800000.
  if (ec != std::errc() || end != text.data() + text.size()) return false;
  std::memcpy(bits, &value, sizeof value);
  return true;
}

bool parse_int(std::string_view text, DWORD* bits) {
  text = trim(text);
  int value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // A number outside the range of int sets ec and fails here. Negative values keep their two's
  // complement bits, so -1 becomes 0xFFFFFFFF.
  if (ec != std::errc() || end != text.data() + text.size()) return false;
  *bits = DWORD(value);
  return true;
}

// Spelling and control kind must both match, so "if" and "if_lt" look for different table rows
// although both are spelled "if".
const OpcodeInfo* find_spelling(std::string_view spelling, ControlField control) {
  size_t count;
  const OpcodeInfo* table = opcode_table(&count);
  for (size_t n = 0; n < count; ++n)
    if (spelling == table[n].spelling && table[n].control == control) return &table[n];
  return nullptr;
}

// One instruction line (comments and blank lines already gone) onto *out.
bool assemble_line(std::string_view line, std::vector<DWORD>* out, LineParser& p) {
  bool predicated = false;
  Operand predicate;
  if (line[0] == '(') {
    size_t close = line.find(')');
    if (close == std::string_view::npos) return p.fail("missing ')' after the predicate");
    // Parsed first because it is written first, but its token goes after all the sources, so the
    // operand is kept until the end.
    if (!p.operand(line.substr(1, close - 1), &predicate)) return false;
    predicated = true;
    line = trim(line.substr(close + 1));
  }
  size_t space = line.find_first_of(" \t");
  std::string_view word = line.substr(0, space);
  std::string_view rest = space == std::string_view::npos ? std::string_view() : line.substr(space);

  // Split "if_lt", "mov_sat", "dcl_texcoord1", "dcl_2d".
  std::string_view base = word.substr(0, word.find('_'));
  std::vector<std::string_view> suffixes;
  for (size_t at = word.find('_'); at != std::string_view::npos;) {
    size_t next = word.find('_', at + 1);
    // substr limits the length to what is left, so npos takes the last suffix through the end of
    // the word.
    suffixes.push_back(word.substr(at + 1, next == std::string_view::npos ? next : next - at - 1));
    at = next;
  }
  std::vector<std::string_view> parts = split_operands(rest);
  // Operand tokens are collected apart from *out because the instruction token, which comes first,
  // carries their number.
  std::vector<DWORD> operands;

  if (base == "dcl") {
    if (parts.size() != 1) return p.fail("dcl takes one register");
    Operand reg;
    if (!p.operand(parts[0], &reg)) return false;
    // Kept when a register other than a sampler is declared without a suffix, as in "dcl vPos".
    DWORD usage = 0x80000000u;
    if (suffixes.size() > 1) return p.fail("dcl takes one suffix");
    if (reg.type == RegisterType::kSampler) {
      SamplerType type = SamplerType::kUnknown;
      if (suffixes.empty() || !parse_sampler_type(suffixes[0], &type)) return p.fail("a sampler dcl needs _2d, _cube or _volume");
      usage = sampler_type_token(type);
    } else if (!suffixes.empty()) {
      std::string_view name = suffixes[0];
      // Walks back over trailing digits to part name from index: "texcoord12" leaves digits at 8,
      // so the usage is "texcoord" and the index 12. Without digits the index stays 0.
      size_t digits = name.size();
      while (digits > 0 && std::isdigit(static_cast<unsigned char>(name[digits - 1]))) --digits;
      Usage u;
      if (!parse_usage(name.substr(0, digits), &u)) return p.fail("unknown usage '" + std::string(name) + "'");
      unsigned index = 0;
      std::string_view number = name.substr(digits);
      if (!number.empty() && (!p.number(&number, &index) || index > 15)) return p.fail("usage index out of range");
      usage = usage_token(u, index);
    }
    operands.push_back(usage);
    p.emit_dst(reg, false, &operands);
    out->push_back(instruction_token(Opcode::kDcl, unsigned(operands.size()), 0, predicated));
    out->insert(out->end(), operands.begin(), operands.end());
    return true;
  }

  if (base == "def" || base == "defi" || base == "defb") {
    Opcode op = base == "def" ? Opcode::kDef : base == "defi" ? Opcode::kDefi : Opcode::kDefb;
    // defb takes one value, def and defi four. "def c0, 1, 0, 0, 1" therefore has five operand
    // tokens, the destination and four raw values.
    size_t values = op == Opcode::kDefb ? 1 : 4;
    if (parts.size() != values + 1) return p.fail(std::string(base) + " takes a register and " + std::to_string(values) + " values");
    Operand reg;
    if (!p.operand(parts[0], &reg)) return false;
    p.emit_dst(reg, false, &operands);
    for (size_t n = 0; n < values; ++n) {
      DWORD bits = 0;
      std::string_view v = trim(parts[n + 1]);
      bool good = op == Opcode::kDef    ? parse_float(v, &bits)
                  : op == Opcode::kDefi ? parse_int(v, &bits)
                                        : (v == "true" ? (bits = 1, true) : v == "false" ? (bits = 0, true) : false);
      if (!good) return p.fail("bad value '" + std::string(v) + "'");
      operands.push_back(bits);
    }
    out->push_back(instruction_token(op, unsigned(operands.size())));
    out->insert(out->end(), operands.begin(), operands.end());
    return true;
  }

  DWORD control = 0;
  bool saturate = false;
  ControlField control_kind = ControlField::kNone;
  std::string spelling(base);
  // Both are texld with another control value, so they are renamed before the table lookup.
  if (spelling == "texldp" || spelling == "texldb") {
    control = spelling == "texldp" ? kTexldProject : kTexldBias;
    spelling = "texld";
  }
  if (spelling == "texld") control_kind = ControlField::kTexld;
  for (std::string_view suffix : suffixes) {
    Comparison comparison;
    if (suffix == "sat") {
      saturate = true;
    } else if (parse_comparison(suffix, &comparison)) {
      control = DWORD(comparison);
      // A comparison changes the kind used for the lookup, so an instruction whose table rows take
      // no comparison ends as unknown.
      control_kind = ControlField::kCompare;
    } else {
      return p.fail("unknown suffix '_" + std::string(suffix) + "'");
    }
  }
  const OpcodeInfo* info = find_spelling(spelling, control_kind);
  if (!info) return p.fail("unknown instruction '" + std::string(word) + "'");
  // The table decides how many operands belong here. The predicate is not counted, since it was
  // cut off before the split.
  size_t expected = (info->has_dst ? 1 : 0) + info->sources;
  if (parts.size() != expected)
    return p.fail(std::string(word) + " takes " + std::to_string(expected) + " operands, not " + std::to_string(parts.size()));
  for (size_t n = 0; n < parts.size(); ++n) {
    Operand op;
    if (!p.operand(parts[n], &op)) return false;
    if (n == 0 && info->has_dst) {
      if (op.negate || op.absolute) return p.fail("a destination takes no modifier");
      p.emit_dst(op, saturate, &operands);
    } else {
      p.emit_src(op, &operands);
    }
  }
  if (saturate && !info->has_dst) return p.fail("_sat needs a destination");
  // The predicate is written as one more source, after the ordinary ones.
  if (predicated) p.emit_src(predicate, &operands);
  // Tested on tokens, not operands: each relative operand adds a second token, and a predicate
  // adds its own.
  if (operands.size() > kMaxOperandTokens) return p.fail("too many operand tokens");
  out->push_back(instruction_token(info->opcode, unsigned(operands.size()), control, predicated));
  out->insert(out->end(), operands.begin(), operands.end());
  return true;
}

}  // namespace

// Builds into a local vector and appends to *tokens only at the end, so a failed call leaves the
// caller's tokens as they were and a successful one keeps what was already there.
bool shader_assemble(std::string_view text, std::vector<DWORD>* tokens, std::string* error) {
  std::vector<DWORD> out;
  bool have_version = false;
  unsigned line_number = 0;
  while (!text.empty()) {
    ++line_number;
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    // npos is the largest size_t, so the minimum is the earlier of the two markers, or npos when
    // the line has neither.
    size_t comment = std::min(line.find("//"), line.find(';'));
    if (comment != std::string_view::npos) line = line.substr(0, comment);
    line = trim(line);
    if (line.empty()) continue;

    std::string message;
    // A new parser and message for each line, so no error state carries over.
    LineParser parser{&message};
    // The first line with content must be the version; blank and comment lines may come before it,
    // and they still count towards the line number.
    if (!have_version) {
      DWORD version = 0;
      if (line == "vs_3_0") version = kVertexVersion3;
      else if (line == "ps_3_0") version = kPixelVersion3;
      else if (line == "vs_2_0") version = kVertexVersion2;
      else if (line == "ps_2_0") version = kPixelVersion2;
      if (!version) {
        if (error) *error = "line " + std::to_string(line_number) + ": expected a version (vs_3_0, ps_3_0, vs_2_0, ps_2_0)";
        return false;
      }
      out.push_back(version);
      have_version = true;
      continue;
    }
    if (!assemble_line(line, &out, parser)) {
      if (error) *error = "line " + std::to_string(line_number) + ": " + message;
      return false;
    }
  }
  if (!have_version) {
    if (error) *error = "line 1: expected a version (vs_3_0, ps_3_0, vs_2_0, ps_2_0)";
    return false;
  }
  out.push_back(kEndToken);
  tokens->insert(tokens->end(), out.begin(), out.end());
  return true;
}

}  // namespace d3d9
