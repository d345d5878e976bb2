// Constant evaluation of the device's arithmetic instructions, through the executors' own
// arithmetic rules (lane_math.h), so a literal argument gives the bits a uniform would.
#include "platform/cg/back_end/fold.h"

#include <cmath>

#include "platform/d3d9/shader/lane_math.h"

namespace cg {

using namespace d3d9::shader_math;

// Computes instructions on known values, one at a time and without any stored state. A caller
// passes each operand's register value through apply_source_modifiers, gives the results to
// evaluate_instruction, and applies saturate itself where the destination asks for it.
// evaluate_instruction knows nothing of modifiers, clamping or write masks: it fills all four
// components or returns false.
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

Float4 saturate(const Float4& v) { return {saturate_of(v[0]), saturate_of(v[1]), saturate_of(v[2]), saturate_of(v[3])}; }

namespace {

// The products are added left to right; float addition is not associative, so regrouping could
// change the last bits.
float dp3(const Float4& a, const Float4& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
float dp4(const Float4& a, const Float4& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3]; }

}  // namespace

// Each case is written as the reference executor writes it: the same operation order and
// the same rule functions, so the results agree to the bit.
bool evaluate_instruction(Opcode op, const Float4* s, int n, Float4* out) {
  Float4& r = *out;
  auto each = [&](auto f) {
    for (int i = 0; i < 4; ++i) r[i] = f(s[0][i], s[1][i], s[2][i]);
  };
  auto all = [&](float v) { r = {v, v, v, v}; };
  // Both false returns come before any write, so `out` keeps its old contents when nothing was
  // folded.
  if (n < source_count(op)) return false;
  // Sources past the instruction's count are read by `each` but never used.
  Float4 padded[3] = {};
  for (int i = 0; i < n && i < 3; ++i) padded[i] = s[i];
  // The lambdas capture `s` by reference, so they read the padded copy from here on. The copy also
  // lets `out` alias one of the sources.
  s = padded;
  switch (op) {
    case Opcode::kMov: r = s[0]; return true;
    case Opcode::kAdd: each([](float a, float b, float) { return a + b; }); return true;
    case Opcode::kSub: each([](float a, float b, float) { return a - b; }); return true;
    case Opcode::kMul: each([](float a, float b, float) { return a * b; }); return true;
    case Opcode::kMad: each([](float a, float b, float c) { return a * b + c; }); return true;
    // With a = 0.25, b = 8 and c = 4 this gives 0.25 * 4 + 4 = 5; the equivalent a * b + (1 - a) *
    // c can round differently.
    case Opcode::kLrp: each([](float a, float b, float c) { return a * (b - c) + c; }); return true;
    case Opcode::kMin: each([](float a, float b, float) { return min_of(a, b); }); return true;
    case Opcode::kMax: each([](float a, float b, float) { return max_of(a, b); }); return true;
    case Opcode::kSlt: each([](float a, float b, float) { return slt_of(a, b); }); return true;
    case Opcode::kSge: each([](float a, float b, float) { return sge_of(a, b); }); return true;
    case Opcode::kAbs: each([](float a, float, float) { return abs_of(a); }); return true;
    case Opcode::kFrc: each([](float a, float, float) { return frc_of(a); }); return true;
    case Opcode::kSgn: each([](float a, float, float) { return sgn_of(a); }); return true;
    case Opcode::kCmp: each([](float a, float b, float c) { return cmp_of(a, b, c); }); return true;
    case Opcode::kDp3: all(dp3(s[0], s[1])); return true;
    case Opcode::kDp4: all(dp4(s[0], s[1])); return true;
    // Only x of the third source is added: (1, 2) and (3, 4) with 5 give 3 + 8 + 5 = 16 in all
    // components.
    case Opcode::kDp2Add: all(s[0][0] * s[1][0] + s[0][1] * s[1][1] + s[2][0]); return true;
    // Scalar instructions read x alone, since the source's swizzle has already moved the wanted
    // component there.
    case Opcode::kRcp: all(rcp_of(s[0][0])); return true;
    case Opcode::kRsq: all(rsq_of(s[0][0])); return true;
    case Opcode::kExp: all(exp2_approx(s[0][0])); return true;
    case Opcode::kLog: all(log2_approx(s[0][0])); return true;
    case Opcode::kPow: all(pow_of(s[0][0], s[1][0])); return true;
    case Opcode::kSinCos:
      // The two results go to x and y; z and w are set to 0.
      r = {0, 0, 0, 0};
      sincos_approx(s[0][0], &r[0], &r[1]);
      return true;
    case Opcode::kCrs:
      r = {s[0][1] * s[1][2] - s[0][2] * s[1][1], s[0][2] * s[1][0] - s[0][0] * s[1][2],
           s[0][0] * s[1][1] - s[0][1] * s[1][0], 0};
      return true;
    case Opcode::kNrm: {
      // The length comes from xyz, but the scale reaches w too: (3, 0, 4, 10) has length 5, so w
      // becomes about 2.
      float k = rsq_of(dp3(s[0], s[0]));
      each([k](float a, float, float) { return a * k; });
      return true;
    }
    default:
      return false;
  }
}

}  // namespace cg
