// Straight-line pixel programs over every instruction the compiled path covers, in every
// swizzle, mask, modifier and saturate form, with texture reads of each kind and texkill,
// built from a source of choices: a seeded generator in the tests, the fuzzer's bytes in
// its target. pick(n) returns a number in [0, n).
#pragma once

#include <string>

namespace d3d9_fixtures {

// Writes ps_3_0 assembly text in three parts: a fixed header of constants and declarations,
// `length` chosen instructions, and a tail that exports the temporaries. Small lambdas build the
// operands, src and scalar on top of reg, and share one copy of pick, so each draw moves the same
// source on. Because pick is taken by value, a caller whose source must carry on after the call
// has to hold its state by reference, as the random-program test does with its generator.
template <class Pick>
std::string straight_line_program(Pick pick, int length) {
  const char* comps = "xyzw";
  // Out of ten draws, five give a temporary, three an input and two a constant. The index ranges
  // match the header's v0 to v2; c3 has no def there, so its value comes from the caller's
  // constants.
  auto reg = [&]() -> std::string {
    int k = pick(10);
    if (k < 5) return "r" + std::to_string(pick(6));
    if (k < 8) return "v" + std::to_string(pick(3));
    return "c" + std::to_string(pick(4));
  };
  // Draws 0 and 3 both leave the register bare, so half the operands have no swizzle.
  auto swizzled = [&](std::string s) {
    int w = pick(4);
    if (w == 1) s += std::string(".") + comps[pick(4)];
    if (w == 2) {
      s += ".";
      for (int k = 0; k < 4; ++k) s += comps[pick(4)];
    }
    return s;
  };
  // The swizzle goes on last because it must follow the _abs suffix: m == 2 can give -v1_abs.wzyx.
  auto src = [&]() {
    int m = pick(6);
    std::string s = m == 0 ? "-" : m == 2 ? "-" : "";
    s += reg();
    if (m == 1 || m == 2) s += "_abs";
    return swizzled(s);
  };
  // The mask runs from 1 to 15, so it is never empty; 5 gives .xz, and 15 is written as no mask.
  auto dst = [&]() {
    std::string d = "r" + std::to_string(pick(6));
    int mask = 1 + pick(15);
    if (mask != 15) {
      d += ".";
      for (int c = 0; c < 4; ++c)
        if (mask & (1 << c)) d += comps[c];
    }
    return d;
  };
  auto scalar = [&]() { return reg() + "." + comps[pick(4)]; };
  std::string text =
      "ps_3_0\ndef c0, 0.5, -1.25, 2, 0\ndef c1, 3, 0.125, -0.75, 1\ndef c2, 1e-3, 7, -2, 0.3\n"
      "dcl_texcoord0 v0\ndcl_texcoord1 v1\ndcl_texcoord2 v2\ndcl_2d s0\ndcl_cube s1\n";
  static const char* const two[] = {"add", "sub", "mul", "min", "max", "slt", "sge", "dp3", "dp4"};
  static const char* const one[] = {"mov", "frc", "abs", "sgn", "dsx", "dsy"};
  static const char* const three[] = {"mad", "lrp", "cmp"};
  static const char* const scalars[] = {"rcp", "rsq", "exp", "log"};
  static const char* const textures[] = {"texld", "texldp", "texldb", "texldl"};
  // Destinations are fixed because the write mask has to match the matrix's row count, as .xyz
  // does for m4x3.
  static const char* const matrices[] = {"m4x4 r0", "m4x3 r1.xyz", "m3x4 r2", "m3x3 r3.xyz", "m3x2 r4.xy"};
  for (int n = 0; n < length; ++n) {
    int k = pick(24);
    // Drawn on every pass, even for instructions that then take no _sat.
    std::string sat = pick(5) == 0 ? "_sat" : "";
    if (k < 6) {
      text += std::string(two[pick(9)]) + sat + " " + dst() + ", " + src() + ", " + src() + "\n";
    } else if (k < 9) {
      text += std::string(one[pick(6)]) + sat + " " + dst() + ", " + src() + "\n";
    } else if (k < 12) {
      text += std::string(three[pick(3)]) + sat + " " + dst() + ", " + src() + ", " + src() + ", " + src() + "\n";
    } else if (k < 15) {
      text += std::string(scalars[pick(4)]) + sat + " " + dst() + ", " + scalar() + "\n";
    } else if (k == 15) {
      text += "pow" + sat + " " + dst() + ", " + scalar() + ", " + scalar() + "\n";
    } else if (k == 16) {
      text += "dp2add" + sat + " " + dst() + ", " + src() + ", " + src() + ", " + scalar() + "\n";
    } else if (k == 17) {
      text += "crs r" + std::to_string(pick(6)) + ".xyz, " + src() + ", " + src() + "\n";
    } else if (k == 18) {
      text += "nrm" + sat + " r" + std::to_string(pick(6)) + ".xyz, " + src() + "\n";
    } else if (k == 19) {
      text += std::string(textures[pick(4)]) + " " + dst() + ", " + src() + ", s" + std::to_string(pick(2)) + "\n";
    } else if (k == 20) {
      text += "texldd " + dst() + ", " + src() + ", s" + std::to_string(pick(2)) + ", " + src() + ", " + src() + "\n";
    } else if (k == 21) {
      text += std::string(matrices[pick(5)]) + ", " + src() + ", c" + std::to_string(pick(2)) + "\n";
    } else if (k == 22) {
      text += "texkill " + swizzled("r" + std::to_string(pick(6))) + "\n";
    } else {
      text += "mov " + dst() + ", " + src() + "\n";
    }
  }
  // Reads all six temporaries, r2 to r5 in pairs, so what the instructions left in them reaches
  // the four outputs a test compares.
  text += "mov oC0, r0\nmov oC1, r1\nadd oC2, r2, r3\nadd oC3, r4, r5\n";
  return text;
}

}  // namespace d3d9_fixtures
