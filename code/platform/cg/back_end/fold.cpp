// Constant evaluation of the device's arithmetic instructions.
#include "platform/cg/back_end/fold.h"

#include <cmath>

namespace cg {

// Each result component picks its register component through the swizzle, then takes the absolute
// value, then the sign. With both modifiers a register value of 5 or -5 reads as -5.
Float4 apply_source_modifiers(const Source& s, const Float4& reg) {
  Float4 v;
  for (int i = 0; i < 4; ++i) {
    float x = reg[swizzle_component(s.swizzle, i)];
    if (s.absolute) x = std::fabs(x);
    if (s.negate) x = -x;
    v[i] = x;
  }
  return v;
}

// Returns false without touching `out` when there are too few sources or the opcode has no case
// here, so a caller must check the result before it reads the value.
bool evaluate_instruction(Opcode op, const Float4* s, int n, Float4* out) {
  Float4& r = *out;
  auto each = [&](auto f) {
    for (int i = 0; i < 4; ++i) r[i] = f(i);
  };
  auto all = [&](float v) { r = {v, v, v, v}; };
  if (n < source_count(op)) return false;
  switch (op) {
    case Opcode::kMov: each([&](int i) { return s[0][i]; }); return true;
    case Opcode::kAdd: each([&](int i) { return s[0][i] + s[1][i]; }); return true;
    case Opcode::kSub: each([&](int i) { return s[0][i] - s[1][i]; }); return true;
    case Opcode::kMul: each([&](int i) { return s[0][i] * s[1][i]; }); return true;
    case Opcode::kMad: each([&](int i) { return s[0][i] * s[1][i] + s[2][i]; }); return true;
    // A NaN on either side makes the comparison false, so the second source is returned; kMax
    // behaves alike.
    case Opcode::kMin: each([&](int i) { return s[0][i] < s[1][i] ? s[0][i] : s[1][i]; }); return true;
    case Opcode::kMax: each([&](int i) { return s[0][i] >= s[1][i] ? s[0][i] : s[1][i]; }); return true;
    case Opcode::kSlt: each([&](int i) { return s[0][i] < s[1][i] ? 1.0f : 0.0f; }); return true;
    case Opcode::kSge: each([&](int i) { return s[0][i] >= s[1][i] ? 1.0f : 0.0f; }); return true;
    case Opcode::kAbs: each([&](int i) { return std::fabs(s[0][i]); }); return true;
    // Flooring makes the fraction non-negative for negative input too: -0.25 gives -0.25 - (-1) =
    // 0.75.
    case Opcode::kFrc: each([&](int i) { return s[0][i] - std::floor(s[0][i]); }); return true;
    case Opcode::kSgn:
      each([&](int i) { return s[0][i] > 0 ? 1.0f : s[0][i] < 0 ? -1.0f : 0.0f; });
      return true;
    // Zero, including negative zero, selects the second source; a NaN selects the third.
    case Opcode::kCmp: each([&](int i) { return s[0][i] >= 0 ? s[1][i] : s[2][i]; }); return true;
    // The first source is the weight of the second: weight 0.25 between 8 and 4 gives 4 + 0.25 *
    // (8 - 4) = 5.
    case Opcode::kLrp:
      each([&](int i) { return s[2][i] + s[0][i] * (s[1][i] - s[2][i]); });
      return true;
    case Opcode::kDp3: all(s[0][0] * s[1][0] + s[0][1] * s[1][1] + s[0][2] * s[1][2]); return true;
    case Opcode::kDp4:
      all(s[0][0] * s[1][0] + s[0][1] * s[1][1] + s[0][2] * s[1][2] + s[0][3] * s[1][3]);
      return true;
    case Opcode::kDp2Add: all(s[0][0] * s[1][0] + s[0][1] * s[1][1] + s[2][0]); return true;
    case Opcode::kRcp: all(1.0f / s[0][0]); return true;
    case Opcode::kRsq: all(1.0f / std::sqrt(std::fabs(s[0][0]))); return true;
    case Opcode::kExp: all(std::exp2(s[0][0])); return true;
    case Opcode::kLog: all(std::log2(std::fabs(s[0][0]))); return true;
    case Opcode::kPow: all(std::pow(std::fabs(s[0][0]), s[1][0])); return true;
    // Cosine lands in x and sine in y.
    case Opcode::kSinCos: r = {std::cos(s[0][0]), std::sin(s[0][0]), 0, 0}; return true;
    case Opcode::kCrs:
      r = {s[0][1] * s[1][2] - s[0][2] * s[1][1], s[0][2] * s[1][0] - s[0][0] * s[1][2],
           s[0][0] * s[1][1] - s[0][1] * s[1][0], 0};
      return true;
    case Opcode::kNrm: {
      // The length comes from x, y and z, but the scale is applied to w as well: (3, 0, 4, 10) has
      // squared length 25 and becomes (0.6, 0, 0.8, 2).
      float len2 = s[0][0] * s[0][0] + s[0][1] * s[0][1] + s[0][2] * s[0][2];
      float k = 1.0f / std::sqrt(len2);
      each([&](int i) { return s[0][i] * k; });
      return true;
    }
    default:
      return false;
  }
}

}  // namespace cg
