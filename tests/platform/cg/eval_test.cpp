// Small programs and the values they must compute, run through the executor.
#include <gtest/gtest.h>

#include <cmath>

#include "cg_test_support.h"

namespace {

using cg_test::Float4;

struct ExprCase {
  const char* name;
  const char* expression;  // a float4 built from a, b (TEXCOORD0/1) and uniform u
  Float4 expected;
  float tolerance = 1e-5f;
};

// a = (1, -2, 0.5, 4), b = (0.25, 3, -1, 2), u = (2, 0, -3, 0.5)
constexpr Float4 kA{1, -2, 0.5f, 4};
constexpr Float4 kB{0.25f, 3, -1, 2};
constexpr Float4 kU{2, 0, -3, 0.5f};

// The prelude is placed ahead of the uniform and the entry, so it can declare functions or globals
// the expression uses. The expression becomes the entry's return value, with a, b and u in scope.
std::string pixel_program(const std::string& prelude, const std::string& expression) {
  return prelude + "\nuniform float4 u;\nfloat4 main(float4 a : TEXCOORD0, float4 b : TEXCOORD1) : COLOR {\n"
                   "  return " + expression + ";\n}\n";
}

// A NaN in the expected value matches any NaN. Otherwise the tolerance is absolute up to a size of
// 1 and grows with the expected value beyond it: an expected 9 at 1e-5 allows a difference of
// 9e-5.
void expect_near(const Float4& got, const Float4& want, float tolerance, const std::string& what) {
  for (int i = 0; i < 4; ++i) {
    if (std::isnan(want[i])) {
      EXPECT_TRUE(std::isnan(got[i])) << what << " component " << i;
      // EXPECT_NEAR fails when a side is NaN, even if both are, so this component must not reach
      // it.
      continue;
    }
    float scale = std::max(1.0f, std::fabs(want[i]));
    EXPECT_NEAR(got[i], want[i], tolerance * scale) << what << " component " << i;
  }
}

Float4 eval_expression(const std::string& prelude, const std::string& expression, std::string* listing) {
  auto program = cg_test::compile(pixel_program(prelude, expression), CG_PROFILE_PS_3_0, listing);
  // NaN in the four components fails against any numeric expectation, so a program that did not
  // compile cannot pass by chance.
  if (!program) return {NAN, NAN, NAN, NAN};
  cg::EvalResult r = cg_test::run(*program, {{"TEXCOORD0", kA}, {"TEXCOORD1", kB}},
                                  {{"u", {kU[0], kU[1], kU[2], kU[3]}}});
  return cg_test::output(r, "COLOR");
}

// Signed rows pin the rounding direction: -7.5 % 2 is -1.5, with the sign of the left operand,
// int(-7) / int(2) is -3, toward zero, and (int)-2.7 is -2. In the precedence row a.x + b.y * 2 is
// 1 + 6 = 7, while the parentheses give 4 * 2 = 8.
const ExprCase kOperators[] = {
    {"add sub mul div", "float4(a.x + b.x, a.y - b.y, a.z * b.z, a.w / b.w)", {1.25f, -5, -0.5f, 2}},
    {"unary minus and plus", "float4(-a.x, +a.y, -(-a.z), -b.w)", {-1, -2, 0.5f, -2}},
    {"precedence", "float4(a.x + b.y * 2, (a.x + b.y) * 2, a.w - b.w - 1, a.w / b.w / 2)", {7, 8, 1, 1}},
    {"scalar promotes to vector", "a * 2 + 1", {3, -3, 2, 9}},
    {"comparisons give 0 or 1", "float4(a.x < b.y, a.x > b.y, a.y <= -2, a.w >= 5)", {1, 0, 1, 0}},
    {"equality", "float4(a.x == 1, a.x != 1, b.y == a.w, b.x != 0.25)", {1, 0, 0, 0}},
    {"logical ops", "float4(a.x > 0 && b.x > 0, a.y > 0 || b.z > 0, !(a.x > 0), !(a.y > 0))", {1, 0, 0, 1}},
    {"conditional per component", "(a > b) ? a : b", {1, 3, 0.5f, 4}},
    {"conditional on a scalar", "a.x > 0 ? a : b", {1, -2, 0.5f, 4}},
    {"modulo of floats", "float4(fmod(7.5, 2), 7.5 % 2, -7.5 % 2, fmod(-7.5, 2))", {1.5f, 1.5f, -1.5f, -1.5f}},
    {"integer division truncates", "float4(int(7) / int(2), int(-7) / int(2), int(a.w) / 3, 7 % 3)", {3, -3, 1, 1}},
    {"casts truncate to int", "float4((int)2.7, (int)-2.7, (int)a.z, (bool)a.y)", {2, -2, 0, 1}},
    {"swizzles and repeats", "a.wzyx + b.xxxx", {4.25f, 0.75f, -1.75f, 1.25f}},
    {"colour swizzle", "float4(a.rg, b.ba)", {1, -2, -1, 2}},
    {"swizzle of a scalar", "a.x.xxxx * float4(1, 2, 3, 4)", {1, 2, 3, 4}},
    {"vector truncation", "float4((float2)a, 0, 0)", {1, -2, 0, 0}},
    {"constructors nest", "float4(float2(a.x, b.y), float2(3, 4).yx)", {1, 3, 4, 3}},
    {"uniform reads", "u * a", {2, 0, -1.5f, 2}},
    {"comma operator", "(a.x, b)", {0.25f, 3, -1, 2}},
};

TEST(EvalTest, Operators) {
  for (const ExprCase& c : kOperators) {
    std::string listing;
    Float4 got = eval_expression("", c.expression, &listing);
    EXPECT_EQ(listing.find("error"), std::string::npos) << c.name << "\n" << listing;
    expect_near(got, c.expected, c.tolerance, c.name);
  }
}

}  // namespace
