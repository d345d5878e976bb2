// Small programs and the values they must compute, run through the executor.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cg_test_support.h"

namespace {

using cg_test::Float4;

// One table row: an expression, and the four components it must give when placed in the return
// statement of pixel_program's main.
struct ExprCase {
  const char* name;
  const char* expression;  // a float4 built from a, b (TEXCOORD0/1) and uniform u
  Float4 expected;
  // Absolute for expected values up to 1 in size and relative above that, see expect_near.
  float tolerance = 1e-5f;
};

// a = (1, -2, 0.5, 4), b = (0.25, 3, -1, 2), u = (2, 0, -3, 0.5)
constexpr Float4 kA{1, -2, 0.5f, 4};
constexpr Float4 kB{0.25f, 3, -1, 2};
constexpr Float4 kU{2, 0, -3, 0.5f};

// The prelude goes in front of main, which lets it carry helper functions as well as the k0, k1,
// ... declarations from literals_as_uniforms.
std::string pixel_program(const std::string& prelude, const std::string& expression) {
  return prelude + "\nuniform float4 u;\nfloat4 main(float4 a : TEXCOORD0, float4 b : TEXCOORD1) : COLOR {\n"
                   "  return " + expression + ";\n}\n";
}

// Compares component by component. NaN equals nothing, itself included, so it is matched by kind;
// infinities must match exactly with their sign, because the difference of two infinities is NaN
// and would fail a tolerance check.
void expect_near(const Float4& got, const Float4& want, float tolerance, const std::string& what) {
  for (int i = 0; i < 4; ++i) {
    if (std::isnan(want[i])) {
      EXPECT_TRUE(std::isnan(got[i])) << what << " component " << i;
      continue;
    }
    if (std::isinf(want[i])) {
      EXPECT_EQ(got[i], want[i]) << what << " component " << i;
      continue;
    }
    // With a tolerance of 1e-4, an expected 1024 may be off by about 0.1, while an expected 0.125
    // may be off by 1e-4, because the scale does not drop below 1.
    float scale = std::max(1.0f, std::fabs(want[i]));
    EXPECT_NEAR(got[i], want[i], tolerance * scale) << what << " component " << i;
  }
}

// Compiles the expression as a pixel program, runs it on the fixed inputs kA and kB, and returns
// the COLOR output. The compiler's messages go to the listing, which the callers search for
// errors.
Float4 eval_expression(const std::string& prelude, const std::string& expression, std::string* listing,
                       std::vector<cg::EvalUniform> uniforms = {}) {
  auto program = cg_test::compile(pixel_program(prelude, expression), CG_PROFILE_PS_3_0, listing);
  // NaN in every component makes expect_near fail against any finite expectation, so a failed
  // compile does not pass for a result of zero.
  if (!program) return {NAN, NAN, NAN, NAN};
  // Added to a copy of the caller's list, since the parameter is taken by value. The name u is
  // therefore taken, and the caller's uniforms need other names.
  uniforms.push_back({"u", {kU[0], kU[1], kU[2], kU[3]}});
  cg::EvalResult r = cg_test::run(*program, {{"TEXCOORD0", kA}, {"TEXCOORD1", kB}}, uniforms);
  return cg_test::output(r, "COLOR");
}

// An expression with every number literal replaced by a uniform k0, k1, ... holding the
// same value, so the device computes at run time what the compiler would fold.
struct UniformForm {
  std::string prelude;
  std::string expression;
  std::vector<cg::EvalUniform> uniforms;
};

// Copies the text from left to right and swaps each literal for the next name. "clamp(a, -1, 2)"
// becomes "clamp(a, -k0, k1)" with k0 = 1 and k1 = 2: a minus sign is not part of the literal and
// stays behind as an operator.
UniformForm literals_as_uniforms(const std::string& expression) {
  UniformForm form;
  // Characters after which a digit continues a name or a number. They keep the digits of float4,
  // log2 and float2x2 from being taken for literals.
  auto word = [](char ch) { return std::isalnum(static_cast<unsigned char>(ch)) || ch == '_' || ch == '.'; };
  auto digit = [](char ch) { return std::isdigit(static_cast<unsigned char>(ch)) != 0; };
  for (std::size_t i = 0; i < expression.size();) {
    char ch = expression[i];
    // A literal starts with a digit, or with a dot followed by a digit as in .5. The dot in a.x is
    // followed by a letter and is copied as it is.
    bool starts = (digit(ch) || (ch == '.' && i + 1 < expression.size() && digit(expression[i + 1]))) &&
                  (i == 0 || !word(expression[i - 1]));
    if (!starts) {
      form.expression += ch;
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < expression.size() && (digit(expression[end]) || expression[end] == '.')) ++end;
    // Takes in the exponent with its sign, so 1e-9 becomes one uniform. Without this step the
    // rest, "e-9", would be left behind the new name.
    if (end < expression.size() && (expression[end] == 'e' || expression[end] == 'E')) {
      ++end;
      if (expression[end] == '+' || expression[end] == '-') ++end;
      while (end < expression.size() && digit(expression[end])) ++end;
    }
    // Numbered by the count so far, so equal literals still get separate uniforms: "float2(1, 1)"
    // becomes "float2(k0, k1)".
    std::string name = "k" + std::to_string(form.uniforms.size());
    form.uniforms.push_back({name, {std::strtof(expression.substr(i, end - i).c_str(), nullptr)}});
    // Literals written without a point become float uniforms as well. Rows that depend on integer
    // arithmetic, such as 7 / 2 cut to 3, would change their meaning here and belong in
    // kOperators, which is run on literals alone.
    form.prelude += "uniform float " + name + ";\n";
    form.expression += name;
    i = end;
    // Drops a type suffix, which would otherwise stick to the name and turn k0 into k0f.
    if (i < expression.size() && (expression[i] == 'f' || expression[i] == 'h')) ++i;
  }
  return form;
}

// Comparing bytes tells 0 from -0, which == treats as equal. Two NaNs count as the same whatever
// their payload bits.
bool same_bits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b)); }

// The inputs are a = (1, -2, 0.5, 4) and b = (0.25, 3, -1, 2). The precedence row, for example,
// gives 1 + 3 * 2 = 7, (1 + 3) * 2 = 8, 4 - 2 - 1 = 1 and 4 / 2 / 2 = 1; grouping the last two
// from the right would give 3 and 4. In the per-component conditional, 1 > 0.25 picks a and -2 > 3
// picks b.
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
    // A failed expectation lets the loop go on, so one run reports on every row.
    EXPECT_EQ(listing.find("error"), std::string::npos) << c.name << "\n" << listing;
    expect_near(got, c.expected, c.tolerance, c.name);
  }
}


// The parameter type picks the float overload of std::fabs, so the name can be passed without a
// cast.
Float4 each(float (*f)(float), const Float4& v) { return {f(v[0]), f(v[1]), f(v[2]), f(v[3])}; }

float saturate1(float x) { return std::clamp(x, 0.0f, 1.0f); }

// Every library function at a few points; a's and b's components are the points.
const std::vector<ExprCase>& library_cases() {
  // Built once, on the first call, because many rows take their expected values from the host's
  // math functions. Others are worked by hand: smoothstep(0, 2, 0.5) has t = 0.25 and gives 0.0625
  // * (3 - 0.5) = 0.15625. Some edge rows expect other results than the C library: pow(0, 0) is
  // NaN, and 1.0 / -0.0 is positive infinity, as if the zero had no sign. The sincos and modf rows
  // hold a plain 0, since their out parameters need statements; kPrograms covers them.
  static const std::vector<ExprCase> cases = {
      {"abs", "abs(a)", each(std::fabs, kA)},
      {"ceil floor trunc round", "float4(ceil(-2.5), floor(-2.5), trunc(-2.5), round(2.4))", {-2, -3, -2, 2}},
      {"frac", "frac(float4(2.25, -2.25, 0, 7))", {0.25f, 0.75f, 0, 0}},
      {"saturate", "saturate(a)", each(saturate1, kA)},
      {"clamp", "clamp(a, -1, 2)", {1, -1, 0.5f, 2}},
      {"min max", "float4(min(a, b).xy, max(a, b).zw)", {0.25f, -2, 0.5f, 4}},
      {"sign", "sign(float4(-3, 0, 2, -0.5))", {-1, 0, 1, -1}},
      {"lerp", "lerp(a, b, 0.25)", {0.8125f, -0.75f, 0.125f, 3.5f}},
      {"step", "step(b, a)", {1, 0, 1, 1}},
      {"smoothstep", "float4(smoothstep(0, 1, 0.5), smoothstep(0, 1, -1), smoothstep(0, 1, 2), smoothstep(0, 2, 0.5))",
       {0.5f, 0, 1, 0.15625f}},
      {"sqrt rsqrt", "float4(sqrt(4), sqrt(0), rsqrt(4), rsqrt(0.25))", {2, 0, 0.5f, 2}},
      {"pow", "float4(pow(2, 10), pow(9, 0.5), pow(a.w, 2), pow(0.5, 3))", {1024, 3, 16, 0.125f}, 1e-4f},
      {"exp exp2", "float4(exp(1), exp(0), exp2(3), exp2(-1))", {std::exp(1.0f), 1, 8, 0.5f}, 1e-4f},
      {"log log2 log10", "float4(log(2.718281828), log2(8), log10(1000), log(1))", {1, 3, 3, 0}, 1e-4f},
      {"sin cos tan", "float4(sin(a.x), cos(a.y), tan(a.z), sin(0))",
       {std::sin(1.0f), std::cos(-2.0f), std::tan(0.5f), 0}, 1e-4f},
      {"sincos out params", "0", {0, 0, 0, 0}},
      {"asin acos atan", "float4(asin(0.5), acos(-0.5), atan(1), acos(1))",
       {std::asin(0.5f), std::acos(-0.5f), std::atan(1.0f), 0}, 2e-4f},
      {"atan2 in every quadrant", "float4(atan2(1, 1), atan2(1, -1), atan2(-1, -1), atan2(-1, 1))",
       {std::atan2(1.0f, 1.0f), std::atan2(1.0f, -1.0f), std::atan2(-1.0f, -1.0f), std::atan2(-1.0f, 1.0f)}, 2e-4f},
      {"sinh cosh tanh", "float4(sinh(1), cosh(1), tanh(0.5), tanh(40))",
       {std::sinh(1.0f), std::cosh(1.0f), std::tanh(0.5f), 1}, 1e-4f},
      {"degrees radians", "float4(degrees(3.14159265), radians(180), 0, 0)", {180, 3.14159265f, 0, 0}, 1e-5f},
      {"fmod keeps the dividend's sign", "float4(fmod(5.5, -2), fmod(-5.5, 2), fmod(1, 3), fmod(6, 3))", {1.5f, -1.5f, 1, 0}},
      {"ldexp frexp", "float4(ldexp(3, 2), ldexp(1, -1), 0, 0)", {12, 0.5f, 0, 0}},
      {"modf", "0", {0, 0, 0, 0}},
      {"isnan isinf isfinite", "float4(isinf(1.0 / 0.0), isfinite(a.x), isnan(a.x), isfinite(1.0 / 0.0))", {1, 1, 0, 0}},
      {"all any", "float4(all(a), all(float3(1, 0, 1)), any(float2(0, 0)), any(float2(0, 3)))", {1, 0, 0, 1}},
      {"dot", "float4(dot(a, b), dot(a.xyz, b.xyz), dot(a.xy, b.xy), dot(a.x, b.x))", {1.75f, -6.25f, -5.75f, 0.25f}},
      {"cross", "float4(cross(float3(1, 0, 0), float3(0, 1, 0)), 0)", {0, 0, 1, 0}},
      {"length distance", "float4(length(float3(3, 4, 0)), distance(float2(1, 1), float2(4, 5)), length(a.x), 0)", {5, 5, 1, 0}},
      {"normalize", "float4(normalize(float3(3, 0, 4)), length(normalize(a)))", {0.6f, 0, 0.8f, 1}},
      {"normalize float2", "float4(normalize(float2(0, -2)), 0, 0)", {0, -1, 0, 0}},
      {"reflect", "float4(reflect(float3(1, -1, 0), float3(0, 1, 0)), 0)", {1, 1, 0, 0}},
      {"refract straight through", "float4(refract(float3(0, -1, 0), float3(0, 1, 0), 1.0), 0)", {0, -1, 0, 0}},
      {"refract total reflection", "float4(refract(normalize(float3(1, -0.1, 0)), float3(0, 1, 0), 1.5), 1)", {0, 0, 0, 1}},
      {"faceforward", "float4(faceforward(float3(0, 1, 0), float3(0, -1, 0), float3(0, 1, 0)), 1)", {0, 1, 0, 1}},
      {"faceforward flips", "float4(faceforward(float3(0, 1, 0), float3(0, 1, 0), float3(0, 1, 0)), 1)", {0, -1, 0, 1}},
      {"lit", "lit(0.5, 0.5, 2)", {1, 0.5f, 0.25f, 1}},
      {"lit facing away", "lit(-0.5, 0.5, 2)", {1, 0, 0, 1}},
      {"transpose", "float4(transpose(float2x2(1, 2, 3, 4)))", {1, 3, 2, 4}},
      {"pow at the edges", "float4(pow(0, 0), pow(0.8, 48), pow(0, 2), pow(2, 0.5))",
       {NAN, std::pow(0.8f, 48.0f), 0, std::sqrt(2.0f)}, 1e-4f},
      {"division by signed zero", "float4(1.0 / -0.0, 1.0 / 0.0, -1.0 / 0.0, 0)", {INFINITY, INFINITY, -INFINITY, 0}},
      {"frac stays below one", "float4(frac(-1e-9), frac(-0.5), frac(1e-9), frac(-3))", {0.99999994f, 0.5f, 1e-9f, 0}},
      {"log exp sinh off the easy points", "float4(log(2.5), exp(-3.3), sinh(0.6), cosh(-2.1))",
       {std::log(2.5f), std::exp(-3.3f), std::sinh(0.6f), std::cosh(-2.1f)}, 1e-5f},
      {"determinant", "float4(determinant(float2x2(1, 2, 3, 4)), determinant(float3x3(2, 0, 0, 0, 3, 0, 0, 0, 4)), "
                      "determinant(float4x4(1,0,0,0, 0,2,0,0, 0,0,3,0, 1,2,3,4)), 0)", {-2, 24, 24, 0}},
  };
  return cases;
}

// Each row twice: on literals, which the compiler folds, and on uniforms, which the device
// computes; both must give the same bits.
TEST(EvalTest, Library) {
  for (const ExprCase& c : library_cases()) {
    std::string listing;
    Float4 folded = eval_expression("", c.expression, &listing);
    EXPECT_EQ(listing.find("error"), std::string::npos) << c.name << "\n" << listing;
    expect_near(folded, c.expected, c.tolerance, c.name);
    // A row without literals, such as "abs(a)", gives the same program again, so its second pass
    // adds nothing new. Rows with literals get a program whose arguments the compiler cannot know.
    UniformForm form = literals_as_uniforms(c.expression);
    std::string uniform_listing;
    Float4 computed = eval_expression(form.prelude, form.expression, &uniform_listing, form.uniforms);
    EXPECT_EQ(uniform_listing.find("error"), std::string::npos) << c.name << "\n" << uniform_listing;
    // No tolerance here: the expected value is checked against the folded result alone, and the
    // computed one is tied to it bit by bit, so a difference in the last place or in the sign of a
    // zero fails.
    for (int i = 0; i < 4; ++i)
      EXPECT_TRUE(same_bits(folded[i], computed[i]))
          << c.name << " component " << i << ": literals give " << folded[i] << ", uniforms " << computed[i]
          << " (" << form.expression << ")";
  }
}

// Unlike ExprCase this has a prelude, for statements that do not fit in an expression, and no
// tolerance of its own; the test uses 1e-4 throughout.
struct ProgramCase {
  const char* name;
  const char* prelude;     // functions and globals before main
  const char* expression;  // main's result
  Float4 expected;
};

// Many results show which path was taken. In the data-dependent break, f(a) adds 1 and stops at
// -2, and f(b) adds 0.25 + 3 and stops at -1. With continue the sum is 0 + 1 + 3 + 4 = 8. The
// local array gets 5 at index 1, and the weights 1, 2 and 4 turn that into 10, so a write to a
// wrong slot would show as 5 or 20. In the increment row y = 1, z = 3 and x ends at 2, hence 213.
const ProgramCase kPrograms[] = {
    {"sincos writes both out parameters",
     "float4 f(float x) { float s, c; sincos(x, s, c); return float4(s, c, 0, 0); }", "f(0.5)",
     {std::sin(0.5f), std::cos(0.5f), 0, 0}},
    {"modf splits", "float4 f(float x) { float ip; float fr = modf(x, ip); return float4(ip, fr, 0, 0); }",
     "f(-2.75)", {-2, -0.75f, 0, 0}},
    {"frexp", "float4 f(float x) { float e; float m = frexp(x, e); return float4(m, e, 0, 0); }", "f(12)",
     {0.75f, 4, 0, 0}},
    {"if and else on data",
     "float4 f(float4 a) { float4 r; if (a.x > 0) r = 1; else r = 2; if (a.y > 0) r.y = 5; else r.y = 7; return r; }",
     "f(a)", {1, 7, 1, 1}},
    {"nested if with early return",
     "float f(float x) { if (x > 0) { if (x > 2) return 3; return 2; } return 1; }",
     "float4(f(a.x), f(a.y), f(a.w), f(0))", {2, 1, 3, 1}},
    {"for loop with known bound",
     "float f(int n) { float s = 0; for (int i = 0; i < n; i++) s += i; return s; }", "float4(f(5), f(0), f(1), 0)",
     {10, 0, 0, 0}},
    {"loop with data-dependent break",
     "float f(float4 a) { float s = 0; for (int i = 0; i < 4; ++i) { if (a[i] < 0) break; s += a[i]; } return s; }",
     "float4(f(a), f(b), f(float4(1, 1, 1, 1)), 0)", {1, 3.25f, 4, 0}},
    {"continue skips the rest of one iteration",
     "float f() { float s = 0; for (int i = 0; i < 5; i++) { if (i == 2) continue; s += i; } return s; }",
     "float4(f(), 0, 0, 0)", {8, 0, 0, 0}},
    {"while and do", "float f() { int i = 0; float s = 0; while (i < 3) { s += 2; i++; } do { s += 1; } while (s < 0); return s; }",
     "float4(f(), 0, 0, 0)", {7, 0, 0, 0}},
    {"out and inout parameters",
     "void g(in float x, out float y, inout float z) { y = x * 2; z = z + x; }\n"
     "float4 t() { float y; float z = 1; g(3, y, z); return float4(y, z, 0, 0); }",
     "t()", {6, 4, 0, 0}},
    {"structs and members",
     "struct S { float2 p; float k; }; S make(float x) { S s; s.p = float2(x, x + 1); s.k = 3; return s; }",
     "float4(make(2).p, make(2).k, 0)", {2, 3, 3, 0}},
    {"arrays, constant and dynamic index",
     "static const float table[4] = {10, 20, 30, 40};", "float4(table[1], table[int(a.w) - 1], table[(int)a.x], 0)",
     {20, 40, 20, 0}},
    {"local array written by a dynamic index",
     "float f(float4 a) { float t[3] = {0, 0, 0}; t[int(a.x)] = 5; return t[0] + 2 * t[1] + 4 * t[2]; }", "float4(f(a), 0, 0, 0)",
     {10, 0, 0, 0}},
    {"overloads by argument type", "float h(float x) { return 1; } float h(float2 x) { return 2; }",
     "float4(h(1.0), h(float2(1, 2)), 0, 0)", {1, 2, 0, 0}},
    {"static globals and compound assignment", "static float k = 3;",
     "float4(k, k * 2, 0, 0)", {3, 6, 0, 0}},
    {"increment and decrement", "float f() { float x = 1; float y = x++; float z = ++x; x--; return x * 100 + y * 10 + z; }",
     "float4(f(), 0, 0, 0)", {213, 0, 0, 0}},
};

TEST(EvalTest, Programs) {
  for (const ProgramCase& c : kPrograms) {
    std::string source = pixel_program(c.prelude, c.expression);
    std::string listing;
    auto program = cg_test::compile(source, CG_PROFILE_PS_3_0, &listing);
    // Stops the whole test at the first program that does not compile, since the next line
    // dereferences the result.
    ASSERT_TRUE(program) << c.name << "\n" << listing << source;
    cg::EvalResult r = cg_test::run(*program, {{"TEXCOORD0", kA}, {"TEXCOORD1", kB}}, {{"u", {kU[0], kU[1], kU[2], kU[3]}}});
    expect_near(cg_test::output(r, "COLOR"), c.expected, 1e-4f, c.name);
  }
}

}  // namespace

namespace {

// M = rows (1 2 3 4) (5 6 7 8) (9 10 11 12) (13 14 15 16), uploaded row by row.
const std::vector<float> kMatrix = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// With v = (1, 2, 3, 4) the two orders of mul are easy to tell apart: the first component is 1 + 4
// + 9 + 16 = 30 for mul(M, v) and 1 + 10 + 27 + 52 = 90 for mul(v, M). The first row of M equals
// v, so the first row of mul(M, M) is the same as mul(v, M). The element names count differently:
// _m31 starts from 0 and is 14, while _11 and _44 start from 1 and are 1 and 16.
TEST(EvalTest, MatrixFormsOfMul) {
  struct Case {
    const char* name;
    const char* expression;
    Float4 expected;
  } cases[] = {
      {"matrix times column vector", "mul(M, v)", {30, 70, 110, 150}},
      {"row vector times matrix", "mul(v, M)", {90, 100, 110, 120}},
      {"matrix times matrix, first row", "mul(M, M)[0]", {90, 100, 110, 120}},
      {"scalar times matrix row", "mul(2.0, M)[1]", {10, 12, 14, 16}},
      {"vector times vector is a dot", "float4(mul(v, v), 0, 0, 0)", {30, 0, 0, 0}},
      {"3x3 part of a 4x4", "float4(mul((float3x3)M, v.xyz), 0)", {14, 38, 62, 0}},
      {"rows and elements", "float4(M[2].y, M._m31, M._11_44)", {10, 14, 1, 16}},
      {"3x4 times 4-vector", "float4(mul((float3x4)M, v), 1)", {30, 70, 110, 1}},
      {"matrix built by rows", "mul(float2x2(1, 2, 3, 4), v.xy).xyxy", {5, 11, 5, 11}},
  };
  for (const auto& c : cases) {
    std::string source = std::string("uniform float4x4 M;\n") +
                         "float4 main(float4 v : TEXCOORD0) : COLOR { return " + c.expression + "; }\n";
    std::string listing;
    auto program = cg_test::compile(source, CG_PROFILE_PS_3_0, &listing);
    ASSERT_TRUE(program) << c.name << "\n" << listing;
    // M is passed as sixteen floats, row after row. Read column by column instead, the results of
    // mul(M, v) and mul(v, M) would change places.
    cg::EvalResult r = cg_test::run(*program, {{"TEXCOORD0", {1, 2, 3, 4}}}, {{"M", kMatrix}});
    expect_near(cg_test::output(r, "COLOR"), c.expected, 1e-5f, c.name);
  }
}

// In the expected values each quarter of the 2D texture has its own colour: red at (0.25, 0.25),
// green at (0.75, 0.25), blue at (0.25, 0.75) and white at (0.75, 0.75). Alpha is 1, or the level
// or bias where the call passes one. Wrapping takes (1.25, 1.75) to the blue quarter.
TEST(EvalTest, TextureCalls) {
  struct Case {
    const char* name;
    const char* expression;
    // Fed in as TEXCOORD0. For tex2Dproj of a float4, (1.5, 0.5, 9, 2) is divided by 2 and reads
    // (0.75, 0.25), green; the 9 must have no effect. For the cube, the component of largest size
    // picks the face: (0.1, -3, 0.5) is the negative y side, expected as 0.5 in green, where a
    // positive side has 1.
    Float4 coord;
    Float4 expected;
  } cases[] = {
      {"tex2D reads the texel", "tex2D(s2, t.xy)", {0.75f, 0.25f, 0, 0}, {0, 1, 0, 1}},
      {"tex2D wraps", "tex2D(s2, t.xy)", {1.25f, 1.75f, 0, 0}, {0, 0, 1, 1}},
      {"tex2Dproj divides by the last component", "tex2Dproj(s2, t.xyz)", {1.5f, 1.5f, 2, 0}, {1, 1, 1, 1}},
      {"tex2Dproj of a float4 divides by w", "tex2Dproj(s2, t)", {1.5f, 0.5f, 9, 2}, {0, 1, 0, 1}},
      {"tex2Dlod passes the level", "tex2Dlod(s2, float4(t.xy, 0, 3))", {0.25f, 0.25f, 0, 0}, {1, 0, 0, 3}},
      {"tex2Dbias passes the bias", "tex2Dbias(s2, float4(t.xy, 0, -1))", {0.25f, 0.75f, 0, 0}, {0, 0, 1, -1}},
      {"tex2Dgrad", "tex2Dgrad(s2, t.xy, float2(0, 0), float2(0, 0))", {0.75f, 0.75f, 0, 0}, {1, 1, 1, 1}},
      {"tex2D with derivatives is the gradient form", "tex2D(s2, t.xy, float2(0, 0), float2(0, 0))", {0.75f, 0.75f, 0, 0}, {1, 1, 1, 1}},
      {"tex1D", "tex1D(s1, t.x)", {0.75f, 0, 0, 0}, {0, 1, 0, 1}},
      {"texCUBE picks the major axis", "texCUBE(sc, t.xyz)", {0.1f, -3, 0.5f, 0}, {0, 0.5f, 0, 1}},
      {"texCUBE +z", "texCUBE(sc, t.xyz)", {0.1f, 0.2f, 0.5f, 0}, {0, 0, 1, 1}},
      {"texCUBElod", "texCUBElod(sc, float4(t.xyz, 2))", {-2, 0.2f, 0.5f, 0}, {0.5f, 0, 0, 2}},
  };
  for (const auto& c : cases) {
    std::string source = std::string("uniform sampler2D s2; uniform sampler1D s1; uniform samplerCUBE sc;\n") +
                         "float4 main(float4 t : TEXCOORD0) : COLOR { return " + c.expression + "; }\n";
    std::string listing;
    auto program = cg_test::compile(source, CG_PROFILE_PS_3_0, &listing);
    ASSERT_TRUE(program) << c.name << "\n" << listing;
    // No sampler data is handed over here; the texels come from the run helper.
    cg::EvalResult r = cg_test::run(*program, {{"TEXCOORD0", c.coord}});
    expect_near(cg_test::output(r, "COLOR"), c.expected, 1e-5f, c.name);
  }
}

TEST(EvalTest, DiscardAndClipKillThePixel) {
  const char* source =
      "float4 main(float4 t : TEXCOORD0) : COLOR { if (t.x > 0.5) discard; clip(t.y); return t; }";
  auto program = cg_test::compile(source, CG_PROFILE_PS_3_0);
  ASSERT_TRUE(program);
  // The first input passes both tests. The next two change one component each, so that 0.75 > 0.5
  // triggers only the discard and -1 only the clip, which kills on a negative value.
  EXPECT_FALSE(cg_test::run(*program, {{"TEXCOORD0", {0.25f, 1, 0, 0}}}).killed);
  EXPECT_TRUE(cg_test::run(*program, {{"TEXCOORD0", {0.75f, 1, 0, 0}}}).killed);
  EXPECT_TRUE(cg_test::run(*program, {{"TEXCOORD0", {0.25f, -1, 0, 0}}}).killed);
}

// Members of a uniform struct are set by dotted names such as light.color, and an array by one
// flat list, in which offsets[2] is the last four of the twelve floats. The position is then (1,
// 2, 3) * 2 + (10, 20, 30) = (12, 24, 36), with w = 1 + 0.
TEST(EvalTest, VertexProgramWithStructsAndUniformStruct) {
  const char* source = R"(
    struct In { float3 p : POSITION; float2 uv : TEXCOORD0; };
    struct Out { float4 pos : POSITION; float2 uv : TEXCOORD0; float4 c : COLOR0; };
    struct Light { float4 color; float scale; };
    Out main(In IN, uniform Light light, uniform float4 offsets[3]) {
      Out o;
      o.pos = float4(IN.p * light.scale, 1) + offsets[2];
      o.uv = IN.uv.yx;
      o.c = light.color;
      return o;
    })";
  std::string listing;
  auto program = cg_test::compile(source, CG_PROFILE_VS_3_0, &listing);
  ASSERT_TRUE(program) << listing;
  cg::EvalResult r = cg_test::run(*program, {{"POSITION", {1, 2, 3, 1}}, {"TEXCOORD0", {5, 6, 0, 1}}},
                                  {{"light.color", {0.1f, 0.2f, 0.3f, 0.4f}},
                                   {"light.scale", {2}},
                                   {"offsets", {0, 0, 0, 0, 0, 0, 0, 0, 10, 20, 30, 0}}});
  expect_near(cg_test::output(r, "POSITION"), {12, 24, 36, 1}, 1e-6f, "position");
  // The swapped pair fills x and y; the two components that the program does not write are
  // expected to read as 0.
  expect_near(cg_test::output(r, "TEXCOORD0"), {6, 5, 0, 0}, 1e-6f, "uv");
  expect_near(cg_test::output(r, "COLOR0"), {0.1f, 0.2f, 0.3f, 0.4f}, 1e-6f, "colour");
}

// The index arrives as a vertex input, so the compiler cannot resolve it, and one compiled program
// serves all four runs. Element i holds i + 1 in each component, so a wrong element shows up in
// the result.
TEST(EvalTest, DynamicIndexOfUniformArrayInVertexProgram) {
  const char* source = R"(
    uniform float4 table[4];
    float4 main(float4 p : POSITION, float4 i : TEXCOORD0, out float4 c : COLOR0) : POSITION {
      c = table[(int)i.x];
      return p;
    })";
  std::string listing;
  auto program = cg_test::compile(source, CG_PROFILE_VS_3_0, &listing);
  ASSERT_TRUE(program) << listing;
  std::vector<float> table = {1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4};
  for (int i = 0; i < 4; ++i) {
    cg::EvalResult r = cg_test::run(*program, {{"POSITION", {0, 0, 0, 1}}, {"TEXCOORD0", {float(i), 0, 0, 0}}},
                                    {{"table", table}});
    expect_near(cg_test::output(r, "COLOR0"), {float(i + 1), float(i + 1), float(i + 1), float(i + 1)}, 1e-6f,
                "element " + std::to_string(i));
  }
}

// Bones picked by a0 and blended: each c[a0.x + n] is read in place by the arithmetic (no
// copy into a temporary), and a0 moving on to the next bone is respected.
TEST(EvalTest, RelativeConstantsAreReadInPlace) {
  const char* source = R"(
    uniform float3x4 bones[4];
    float4 main(float4 p : POSITION, float4 i : TEXCOORD0, float4 w : TEXCOORD1, out float4 c : COLOR0) : POSITION {
      float3x4 m = bones[(int)i.x] * w.x + bones[(int)i.y] * w.y - bones[(int)i.z] * w.z;
      c = float4(mul(m, p), 1);
      return p;
    })";
  std::string listing;
  auto program = cg_test::compile(source, CG_PROFILE_VS_3_0, &listing);
  ASSERT_TRUE(program) << listing;
  // Looks through the compiled code for a plain move whose source is addressed relative to a
  // register, which is the copy that must not appear. The values checked further down do not
  // depend on it, so a failure here alone means correct but longer code.
  for (const cg::Instruction& in : program->program.code)
    EXPECT_FALSE(in.op == cg::Opcode::kMov && in.src[0].relative) << program->program.dump();
  // Four bones of 3 rows by 4 columns, 48 floats in one list.
  std::vector<float> bones(48);
  // The repeating pattern plus the bone's number (k / 12 is an integer division) makes the same
  // element differ from bone to bone. Entry 30 is 30 % 7 = 2, minus 2.5, plus 2, which gives 1.5.
  for (std::size_t k = 0; k < bones.size(); ++k) bones[k] = float(k % 7) - 2.5f + float(k / 12);
  const Float4 p{1, -2, 0.5f, 1}, index{2, 0, 3, 0}, weight{0.25f, 0.5f, 2, 0};
  cg::EvalResult r = cg_test::run(*program, {{"POSITION", p}, {"TEXCOORD0", index}, {"TEXCOORD1", weight}},
                                  {{"bones", bones}});
  // The last component is the constant 1 that the program puts beside the three rows.
  Float4 want{0, 0, 0, 1};
  for (int row = 0; row < 3; ++row)
    for (int col = 0; col < 4; ++col) {
      // The position in the flat list: bone 2, row 1, column 2 is 24 + 4 + 2 = 30.
      auto at = [&](int bone) { return bones[static_cast<std::size_t>(bone * 12 + row * 4 + col)]; };
      // The same blend worked out on the host, then multiplied by p. The bone numbers 2, 0 and 3
      // repeat those in index and must change together with it.
      want[row] += (at(2) * weight[0] + at(0) * weight[1] - at(3) * weight[2]) * p[col];
    }
  expect_near(cg_test::output(r, "COLOR0"), want, 1e-5f, "blended bones");
}

}  // namespace

namespace {

// The conditions depend on t, so the loops cannot be unrolled ahead of time. Counting down from
// 3.5 takes four passes and ends at -0.5. The run-time break adds 2 until s is 6, the first value
// above 5. The loop whose condition stays true is cut off after 255 passes, and the program still
// goes on to its return.
TEST(EvalTest, DataDependentLoopsRunOnTheDevice) {
  struct Case {
    const char* name;
    const char* body;
    Float4 t;
    Float4 expected;
  } cases[] = {
      {"while counts down", "float x = t.x; float n = 0; while (x > 0) { x -= 1; n += 1; } return float4(n, x, 0, 0);",
       {3.5f, 0, 0, 0}, {4, -0.5f, 0, 0}},
      {"for with a run-time bound", "float s = 0; for (int i = 0; i < (int)t.y; i++) s += i; return float4(s, 0, 0, 0);",
       {0, 5, 0, 0}, {10, 0, 0, 0}},
      {"break out of a run-time loop", "float s = 0; for (int i = 0; i < (int)t.y; i++) { if (s > t.z) break; s += 2; } return s;",
       {0, 100, 5, 0}, {6, 6, 6, 6}},
      {"do runs at least once", "float n = 0; do { n += 1; } while (n < t.x); return n;", {-1, 0, 0, 0}, {1, 1, 1, 1}},
      {"the loop bound is 255", "float n = 0; while (t.x > 0) n += 1; return n;", {1, 0, 0, 0}, {255, 255, 255, 255}},
      {"return from inside a loop", "float n = 0; while (true) { n += 1; if (n >= t.x) return float4(n, 1, 0, 0); } return 0;",
       {3, 0, 0, 0}, {3, 1, 0, 0}},
  };
  for (const auto& c : cases) {
    // The bodies are whole statement lists with their own returns, so they are wrapped here and
    // not by pixel_program, which expects one expression.
    std::string source = std::string("float4 main(float4 t : TEXCOORD0) : COLOR {\n") + c.body + "\n}\n";
    // A further profile in this list would run every case again under it.
    for (CGprofile profile : {CG_PROFILE_PS_3_0}) {
      std::string listing;
      auto program = cg_test::compile(source, profile, &listing);
      ASSERT_TRUE(program) << c.name << "\n" << listing;
      cg::EvalResult r = cg_test::run(*program, {{"TEXCOORD0", c.t}});
      expect_near(cg_test::output(r, "COLOR"), c.expected, 1e-5f, c.name);
    }
  }
}

}  // namespace

