// Straight-line pixel programs over every instruction the compiled path covers, in every
// swizzle, mask, modifier and saturate form, built from a source of choices: a seeded
// generator in the tests, the fuzzer's bytes in its target. pick(n) returns a number in
// [0, n). The instructions and the shapes of their operands (scalar sources, matrix rows,
// writable components, samplers) come from the opcode table: every pixel instruction
// outside flow control and declarations, but sincos and setp, which the machine code
// does not take (the executor test's programs have them).
#pragma once

#include <string>
#include <vector>

#include "platform/d3d9/shader/isa.h"

namespace d3d9_fixtures {

inline const std::vector<const d3d9::OpcodeInfo*>& straight_line_rows() {
  using namespace d3d9;
  static const std::vector<const OpcodeInfo*> rows = [] {
    size_t count = 0;
    const OpcodeInfo* table = opcode_table(&count);
    std::vector<const OpcodeInfo*> taken;
    for (size_t n = 0; n < count; ++n) {
      const OpcodeInfo& row = table[n];
      if (row.ps_min_major == 0 || row.ps_min_major > 3 || row.flow != Flow::kNone ||
          row.declaration != Declaration::kNone || row.opcode == Opcode::kNop || row.opcode == Opcode::kSinCos ||
          row.opcode == Opcode::kSetp)
        continue;
      taken.push_back(&row);
    }
    return taken;
  }();
  return rows;
}

template <class Pick>
std::string straight_line_program(Pick pick, int length) {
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
  const std::vector<const OpcodeInfo*>& rows = straight_line_rows();
  std::string text =
      "ps_3_0\ndef c0, 0.5, -1.25, 2, 0\ndef c1, 3, 0.125, -0.75, 1\ndef c2, 1e-3, 7, -2, 0.3\n"
      "dcl_texcoord0 v0\ndcl_texcoord1 v1\ndcl_texcoord2 v2\ndcl_2d s0\ndcl_cube s1\n";
  for (int n = 0; n < length; ++n) {
    const OpcodeInfo& row = *rows[size_t(pick(int(rows.size())))];
    text += row.spelling;
    static const char* const kTexldForms[] = {"", "p", "b"};  // plain, projected, biased
    if (row.control == ControlField::kTexld) text += kTexldForms[pick(3)];
    if (row.has_dst && row.effect != Effect::kSample && pick(5) == 0) text += "_sat";
    std::vector<std::string> operands;
    if (row.has_dst) operands.push_back(dst(row.writes));
    for (unsigned s = 0; s < row.sources; ++s) {
      if (row.effect == Effect::kSample && s == 1) operands.push_back("s" + std::to_string(pick(2)));
      else if (row.reads[s].scalar) operands.push_back(scalar());
      // A matrix's rows are consecutive constants.
      else if (s == 1 && row.rows > 1) operands.push_back("c" + std::to_string(pick(2)));
      else operands.push_back(src());
    }
    for (size_t k = 0; k < operands.size(); ++k) text += (k ? ", " : " ") + operands[k];
    text += "\n";
  }
  text += "mov oC0, r0\nmov oC1, r1\nadd oC2, r2, r3\nadd oC3, r4, r5\n";
  return text;
}

}  // namespace d3d9_fixtures
