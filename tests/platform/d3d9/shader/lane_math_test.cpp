// The arithmetic table: every operation over every pairing of edge inputs, on both paths,
// against a plain C++ statement of the documented rule, to the stated precision.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "test_harness.h"
#include "support/row_names.h"

namespace d3d9::testing {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kMax = std::numeric_limits<float>::max();
constexpr float kDenormal = 1e-40f;

const float kEdges[] = {0.0f, -0.0f, kDenormal, -kDenormal, 1.0f, -1.0f, 0.5f, -0.5f, 1.5f,
                        2.0f, -3.0f, 100.0f, 1e-30f, kMax, -kMax, kInf, -kInf, kNaN};

using Rule = std::function<double(double, double, double)>;

struct MathRow {
  const char* name;
  const char* instruction;  // writes r0 from v0 (a), v1 (b), v2 (c)
  Rule rule;
  int bits;                   // 24 = exact, else the relative precision required
  bool absolute_below_one = false;  // log: the error is absolute where |result| < 1
  unsigned component = 0;     // component of r0 checked
  bool vertex = false;        // lit and dst exist only in vertex programs
};

bool is_nan(double x) { return x != x; }
double fl(double x) { return double(float(x)); }  // one float rounding, as the hardware does

// Checks got against the rule's value: NaN for NaN, equal infinities, and otherwise an
// error within 2^-bits of |expected| (or of 1 for absolute rows), floored at the smallest
// normal so results in the denormals are judged absolutely.
::testing::AssertionResult within(float got, double expected, int bits, bool absolute_below_one) {
  if (is_nan(expected))
    return got != got ? ::testing::AssertionSuccess() : ::testing::AssertionFailure() << "expected NaN";
  if (std::isinf(expected) || std::fabs(expected) > kMax) {
    if (double(got) == expected || (std::isinf(got) && std::fabs(expected) > kMax && (got > 0) == (expected > 0)))
      return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "expected " << expected;
  }
  if (bits >= 24)
    return double(got) == fl(expected) ? ::testing::AssertionSuccess()
                                       : ::testing::AssertionFailure() << "expected exactly " << fl(expected);
  double scale = std::fmax(std::fabs(expected), absolute_below_one ? 1.0 : 1.17549435e-38);
  if (std::fabs(double(got) - expected) <= std::ldexp(scale, -bits)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "expected " << expected << " to " << bits << " bits";
}

double rcp_rule(double x) { return x == 0 ? kInf : 1 / x; }
double rsq_rule(double x) { return std::fabs(x) == 0 ? kInf : 1 / std::sqrt(std::fabs(x)); }
double log_rule(double x) { return std::fabs(x) == 0 ? -kInf : std::log2(std::fabs(x)); }
double sincos_rule(double x, bool cosine) {
  if (std::isinf(x) || is_nan(x)) return kNaN;
  if (!(std::fabs(x) < 8192)) x = 0;
  return cosine ? std::cos(x) : std::sin(x);
}

const MathRow kRows[] = {
    {"add", "add r0, v0, v1", [](double a, double b, double) { return a + b; }, 24},
    {"sub", "sub r0, v0, v1", [](double a, double b, double) { return a - b; }, 24},
    {"mul", "mul r0, v0, v1", [](double a, double b, double) { return a * b; }, 24},
    // Not fused: the product is rounded before the sum.
    {"mad", "mad r0, v0, v1, v2", [](double a, double b, double c) { return fl(a * b) + c; }, 24},
    {"lrp", "lrp r0, v0, v1, v2", [](double a, double b, double c) { return fl(a * fl(b - c)) + c; }, 24},
    {"min", "min r0, v0, v1", [](double a, double b, double) { return a < b ? a : b; }, 24},
    {"max", "max r0, v0, v1", [](double a, double b, double) { return a >= b ? a : b; }, 24},
    {"slt", "slt r0, v0, v1", [](double a, double b, double) { return a < b ? 1.0 : 0.0; }, 24},
    {"sge", "sge r0, v0, v1", [](double a, double b, double) { return a >= b ? 1.0 : 0.0; }, 24},
    {"cmp", "cmp r0, v0, v1, v2", [](double a, double b, double c) { return a >= 0 ? b : c; }, 24},
    {"sgn", "sgn r0, v0", [](double a, double, double) { return a < 0 ? -1.0 : a == 0 ? 0.0 : 1.0; }, 24},
    {"abs", "abs r0, v0", [](double a, double, double) { return std::fabs(a); }, 24},
    {"abs modifier", "mov r0, -v0_abs", [](double a, double, double) { return -std::fabs(a); }, 24},
    {"saturate", "mov_sat r0, v0", [](double a, double, double) { return a > 0 ? (a < 1 ? a : 1.0) : 0.0; }, 24},
    // frc stays below 1 where x - floor(x) rounds up to it.
    {"frc", "frc r0, v0",
     [](double a, double, double) {
       double f = fl(a - std::floor(a));
       return f >= 1 ? double(0.99999994f) : f;
     },
     24},
    {"rcp", "rcp r0, v0.x", [](double a, double, double) { return rcp_rule(a); }, 24},
    {"rsq", "rsq r0, v0.x", [](double a, double, double) { return rsq_rule(a); }, 23},
    {"exp", "exp r0, v0.x", [](double a, double, double) { return std::exp2(a); }, 21},
    {"log", "log r0, v0.x", [](double a, double, double) { return log_rule(a); }, 21, true},
    // exp(b * log|a|): the error grows with the exponent's size, to 2^-15 where the
    // result nears the range's ends.
    {"pow", "pow r0, v0.x, v1.x",
     [](double a, double b, double) { return std::exp2(fl(b * fl(log_rule(a)))); }, 15},
    {"dp3", "dp3 r0, v0, v1", [](double a, double b, double) { return fl(fl(fl(a * b) + fl(a * b)) + fl(a * b)); }, 24},
    {"dp4", "dp4 r0, v0, v1",
     [](double a, double b, double) { return fl(fl(fl(fl(a * b) + fl(a * b)) + fl(a * b)) + fl(a * b)); }, 24},
    {"dp2add", "dp2add r0, v0, v1, v2.x",
     [](double a, double b, double c) { return fl(fl(fl(a * b) + fl(a * b)) + c); }, 24},
    {"nrm", "nrm r0.xyz, v0",
     [](double a, double, double) { return a * rsq_rule(fl(fl(fl(a * a) + fl(a * a)) + fl(a * a))); }, 22},
    // A polynomial within 2^-21 of the true value below 8192 rad; a larger finite argument
    // gives what 0 does, and inf gives NaN.
    {"sincos cos", "sincos r0.xy, v0.x", [](double a, double, double) { return sincos_rule(a, true); }, 21, true},
    {"sincos sin", "sincos r0.xy, v0.x", [](double a, double, double) { return sincos_rule(a, false); }, 21, true, 1},
    {"lit specular", "lit r0, v3",
     [](double a, double b, double) {
       // v3 = (a, b, 0, 8): pow(b, 8) where both are positive.
       return a > 0 && b > 0 ? std::pow(b, 8.0) : 0.0;
     },
     15, false, 2, true},
    {"lit diffuse", "lit r0, v3", [](double a, double, double) { return a > 0 ? a : 0.0; }, 24, false, 1, true},
    {"dst", "dst r0, v0, v1", [](double a, double b, double) { return fl(a * b); }, 24, false, 1, true},
};

class ShaderMath : public ::testing::TestWithParam<MathRow> {};

TEST_P(ShaderMath, MatchesRuleOnEdgeInputs) {
  const MathRow& row = GetParam();
  std::string declarations = "dcl_texcoord0 v0\ndcl_texcoord1 v1\ndcl_texcoord2 v2\ndcl_texcoord3 v3\n";
  std::string text = row.vertex ? "vs_3_0\n" + declarations + "dcl_position0 o0\n" + row.instruction + "\nmov o0, r0\n"
                                : "ps_3_0\n" + declarations + row.instruction + "\nmov oC0, r0\n";
  auto program = compile(text);
  ASSERT_TRUE(program);
  constexpr size_t n = std::size(kEdges);
  size_t lanes = (n * n + 3) / 4 * 4;
  Lanes in(program->input_slots, lanes);
  for (size_t l = 0; l < lanes; ++l) {
    float a = kEdges[(l / n) % n], b = kEdges[l % n], c = kEdges[(l * 7 + 3) % n];
    for (unsigned comp = 0; comp < 4; ++comp) {
      in.at(0, comp, l) = a;
      in.at(1, comp, l) = b;
      in.at(2, comp, l) = c;
    }
    in.at(3, 0, l) = a;
    in.at(3, 1, l) = b;
    in.at(3, 2, l) = 0;
    in.at(3, 3, l) = 8;
  }
  ShaderConstants constants;
  auto run = [&](ExecutionPath path) {
    return row.vertex ? run_vertices(*program, in, constants, nullptr, path)
                      : run_quads(*program, in, constants, nullptr, path).outputs;
  };
  Lanes reference = run(ExecutionPath::kReference);
  Lanes fast = run(ExecutionPath::kFast);
  for (size_t l = 0; l < lanes; ++l) {
    float a = in.at(0, 0, l), b = in.at(1, 0, l), c = in.at(2, 0, l);
    float got = reference.at(0, row.component, l);
    EXPECT_TRUE(same_value(got, fast.at(0, row.component, l)))
        << row.name << "(" << a << ", " << b << ", " << c << "): reference " << got << ", fast "
        << fast.at(0, row.component, l);
    EXPECT_TRUE(within(got, row.rule(a, b, c), row.bits, row.absolute_below_one))
        << row.name << "(" << a << ", " << b << ", " << c << ") gave " << got;
  }
}

INSTANTIATE_TEST_SUITE_P(Table, ShaderMath, ::testing::ValuesIn(kRows), RowName());

// Precision away from the edges: a dense sweep of exp and log where the results are
// ordinary numbers.
TEST(ShaderMath, ExpAndLogPrecisionSweep) {
  auto program = compile("ps_3_0\ndcl_texcoord0 v0\nexp r0.x, v0.x\nlog r0.y, v0.x\nmov oC0, r0\n");
  ASSERT_TRUE(program);
  const size_t lanes = 4096;
  Lanes in(program->input_slots, lanes);
  for (size_t l = 0; l < lanes; ++l) in.at(0, 0, l) = -100.0f + 200.0f * float(l) / float(lanes) + 1e-3f;
  PixelRun run = run_quads(*program, in, ShaderConstants{}, nullptr, ExecutionPath::kFast);
  for (size_t l = 0; l < lanes; ++l) {
    float x = in.at(0, 0, l);
    EXPECT_TRUE(within(run.outputs.at(0, 0, l), std::exp2(double(x)), 21, false)) << "exp " << x;
    EXPECT_TRUE(within(run.outputs.at(0, 1, l), std::log2(std::fabs(double(x))), 21, true)) << "log " << x;
  }
}

// sincos away from the edges: a dense sweep over the reduced range's turns, up to the limit.
TEST(ShaderMath, SinCosPrecisionSweep) {
  auto program = compile("ps_3_0\ndcl_texcoord0 v0\nsincos r0.xy, v0.x\nmov oC0, r0\n");
  ASSERT_TRUE(program);
  const size_t lanes = 8192;
  Lanes in(program->input_slots, lanes);
  for (size_t l = 0; l < lanes; ++l)
    in.at(0, 0, l) = l < lanes / 2 ? -7.0f + 14.0f * float(l) / float(lanes / 2) : 8191.9f * float(l - lanes / 2) / float(lanes / 2);
  PixelRun run = run_quads(*program, in, ShaderConstants{}, nullptr, ExecutionPath::kFast);
  for (size_t l = 0; l < lanes; ++l) {
    float x = in.at(0, 0, l);
    EXPECT_TRUE(within(run.outputs.at(0, 0, l), std::cos(double(x)), 21, true)) << "cos " << x;
    EXPECT_TRUE(within(run.outputs.at(0, 1, l), std::sin(double(x)), 21, true)) << "sin " << x;
  }
}

// Rounding ties of mova (to nearest, halves up) as the relative index they produce.
TEST(ShaderMath, MovaRoundsToNearest) {
  auto program = compile(R"(vs_3_0
def c0, 0, 0, 0, 0
def c1, 1, 0, 0, 0
def c2, 2, 0, 0, 0
def c3, 3, 0, 0, 0
dcl_texcoord0 v0
dcl_position0 o0
mova a0.x, v0.x
mov o0, c[a0.x + 1]
)");
  ASSERT_TRUE(program);
  const float in_values[] = {0.49f, 0.5f, 1.5f, -0.5f, -0.51f, 1.49f, -1.5f, kNaN, -2.5f};
  const float expect[] = {1, 2, 3, 1, 0, 2, 0, 1, 0};  // c[round(x) + 1]; below c0 reads zero
  Lanes in(program->input_slots, std::size(in_values));
  for (size_t l = 0; l < std::size(in_values); ++l) in.at(0, 0, l) = in_values[l];
  for (ExecutionPath path : {ExecutionPath::kReference, ExecutionPath::kFast}) {
    Lanes out = run_vertices(*program, in, ShaderConstants{}, nullptr, path);
    for (size_t l = 0; l < std::size(in_values); ++l)
      EXPECT_EQ(out.at(0, 0, l), expect[l]) << "mova " << in_values[l];
  }
}

}  // namespace
}  // namespace d3d9::testing
