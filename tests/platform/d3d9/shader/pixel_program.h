// Random pixel programs over every instruction the compiled path covers, in every swizzle,
// mask, modifier and saturate form, built from a source of choices: a seeded generator in
// the tests, the fuzzer's bytes in its target. pick(n) returns a number in [0, n). The
// instructions and the shapes of their operands (scalar sources, matrix rows, writable
// components, samplers) come from the opcode table: every pixel instruction outside flow
// control and declarations, sincos included; around them setp and predicated
// instructions, and flow control whose conditions differ per lane (if on comparisons and
// bools, else, rep and loop with aL and relative constant reads, break, breakc and breakp,
// nested).
#pragma once

#include <string>
#include <vector>

#include "platform/d3d9/shader/isa.h"

namespace d3d9_fixtures {

inline const std::vector<const d3d9::OpcodeInfo*>& instruction_rows() {
  using namespace d3d9;
  static const std::vector<const OpcodeInfo*> rows = [] {
    size_t count = 0;
    const OpcodeInfo* table = opcode_table(&count);
    std::vector<const OpcodeInfo*> taken;
    for (size_t n = 0; n < count; ++n) {
      const OpcodeInfo& row = table[n];
      if (row.ps_min_major == 0 || row.ps_min_major > 3 || row.flow != Flow::kNone ||
          row.declaration != Declaration::kNone || row.opcode == Opcode::kNop || row.opcode == Opcode::kSetp)
        continue;
      taken.push_back(&row);
    }
    return taken;
  }();
  return rows;
}

template <class Pick>
std::string random_pixel_program(Pick pick, int length) {
  using namespace d3d9;
  const char* comps = "xyzw";
  auto reg = [&]() -> std::string {
    int k = pick(10);
    if (k < 5) return "r" + std::to_string(pick(6));
    if (k < 8) return "v" + std::to_string(pick(3));
    return "c" + std::to_string(pick(4));
  };
  auto swizzled = [&](std::string s) {
    int w = pick(4);
    if (w == 1) s += std::string(".") + comps[pick(4)];
    if (w == 2) {
      s += ".";
      for (int k = 0; k < 4; ++k) s += comps[pick(4)];
    }
    return s;
  };
  auto src = [&]() {
    int m = pick(6);
    std::string s = m == 0 ? "-" : m == 2 ? "-" : "";
    s += reg();
    if (m == 1 || m == 2) s += "_abs";
    return swizzled(s);
  };
  // A temporary with a non-empty subset of the components the instruction writes.
  auto dst = [&](unsigned writable) {
    std::string d = "r" + std::to_string(pick(6));
    unsigned mask = unsigned(1 + pick(15)) & writable;
    if (!mask) mask = writable;
    if (mask != kWriteAll) {
      d += ".";
      for (int c = 0; c < 4; ++c)
        if (mask & (1u << c)) d += comps[c];
    }
    return d;
  };
  auto scalar = [&]() { return reg() + "." + comps[pick(4)]; };
  const std::vector<const OpcodeInfo*>& rows = instruction_rows();
  static const char* const cmps[] = {"gt", "lt", "ge", "le", "eq", "ne"};
  std::string text =
      "ps_3_0\ndef c0, 0.5, -1.25, 2, 0\ndef c1, 3, 0.125, -0.75, 1\ndef c2, 1e-3, 7, -2, 0.3\n"
      "defi i0, 3, 0, 1, 0\ndefi i1, 4, 1, 1, 0\ndefb b0, true\ndefb b1, false\n"
      "dcl_texcoord0 v0\ndcl_texcoord1 v1\ndcl_texcoord2 v2\ndcl_2d s0\ndcl_cube s1\n";
  // One instruction of the table, its operands shaped by its row; a predicated one needs
  // a destination.
  auto instruction = [&](bool predicated) {
    size_t at = size_t(pick(int(rows.size())));
    while (predicated && !rows[at]->has_dst) at = (at + 1) % rows.size();
    const OpcodeInfo& row = *rows[at];
    std::string line = row.spelling;
    static const char* const kTexldForms[] = {"", "p", "b"};  // plain, projected, biased
    if (row.control == ControlField::kTexld) line += kTexldForms[pick(3)];
    if (row.has_dst && row.effect != Effect::kSample && pick(5) == 0) line += "_sat";
    std::vector<std::string> operands;
    if (row.has_dst) operands.push_back(dst(row.writes));
    for (unsigned s = 0; s < row.sources; ++s) {
      if (row.effect == Effect::kSample && s == 1) operands.push_back("s" + std::to_string(pick(2)));
      else if (row.reads[s].scalar) operands.push_back(scalar());
      // A matrix's rows are consecutive constants.
      else if (s == 1 && row.rows > 1) operands.push_back("c" + std::to_string(pick(2)));
      else operands.push_back(src());
    }
    for (size_t k = 0; k < operands.size(); ++k) line += (k ? ", " : " ") + operands[k];
    return line + "\n";
  };
  // Open blocks, innermost last: 'i' an if, 'e' an if past its else, 'r' a rep, 'l' a loop.
  std::vector<char> open;
  auto inside = [&](char kind) {
    for (char k : open)
      if (k == kind) return true;
    return false;
  };
  auto loops = [&] {
    int count = 0;
    for (char k : open) count += k == 'l' || k == 'r';
    return count;
  };
  for (int n = 0; n < length; ++n) {
    const int k = pick(16);
    if (k == 0 && open.size() < 4) {
      if (pick(4) == 0) text += "if b" + std::to_string(pick(2)) + "\n";
      else text += std::string("if_") + cmps[pick(6)] + " " + scalar() + ", " + scalar() + "\n";
      open.push_back('i');
    } else if (k == 1 && !open.empty() && (open.back() == 'i' || open.back() == 'e')) {
      if (open.back() == 'i' && pick(2)) {
        text += "else\n";
        open.back() = 'e';
      } else {
        text += "endif\n";
        open.pop_back();
      }
    } else if (k == 2 && open.size() < 4 && loops() < 2) {
      const bool counted = pick(2);
      text += (counted ? "loop aL, i" : "rep i") + std::to_string(pick(2)) + "\n";
      open.push_back(counted ? 'l' : 'r');
    } else if (k == 3 && !open.empty() && (open.back() == 'l' || open.back() == 'r')) {
      text += open.back() == 'l' ? "endloop\n" : "endrep\n";
      open.pop_back();
    } else if (k == 4 && (inside('l') || inside('r'))) {
      const int form = pick(4);
      if (form == 0) text += "break\n";
      else if (form == 1) text += std::string("breakp ") + (pick(2) ? "!" : "") + "p0." + comps[pick(4)] + "\n";
      else text += std::string("break_") + cmps[pick(6)] + " " + scalar() + ", " + scalar() + "\n";
    } else if (k == 5) {
      text += std::string("setp_") + cmps[pick(6)] + " p0" + (pick(2) ? "" : ".xy") + ", " + src() + ", " + src() +
              "\n";
    } else if (k == 6) {
      text += std::string("(") + (pick(2) ? "!" : "") + "p0" + (pick(2) ? "" : std::string(".") + comps[pick(4)]) +
              ") " + instruction(true);
    } else if (k == 7 && inside('l')) {
      text += "add " + dst(kWriteAll) + ", " + src() + ", c[aL" + (pick(2) ? "" : " + 1") + "]" +
              (pick(2) ? "" : std::string(".") + comps[pick(4)]) + "\n";
    } else {
      text += instruction(false);
    }
  }
  while (!open.empty()) {
    const char kind = open.back();
    text += kind == 'l' ? "endloop\n" : kind == 'r' ? "endrep\n" : "endif\n";
    open.pop_back();
  }
  text += "mov oC0, r0\nmov oC1, r1\nadd oC2, r2, r3\nadd oC3, r4, r5\n";
  return text;
}

}  // namespace d3d9_fixtures
