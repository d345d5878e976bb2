// The per-pixel rules' forms against each other and against what each rule means: every
// vector form must give the scalar form's bits on edge values (NaN, signed zeros,
// denormals, infinities, rounding ties, the pins), the compare forms must order values as
// their functions name, and the row walker must cover exactly the pixels the edge
// functions pass.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "platform/d3d9/pipeline/pipeline.h"
#include "platform/d3d9/pipeline/pixel_rules.h"

namespace d3d9::pixel_rules {
namespace {

// Guards each call to the AVX2 helpers below; running them on a processor without AVX2 would raise
// an illegal instruction.
bool cpu_has_avx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}

// Unlike ==, this tells -0 from +0 and accepts a NaN that has the same bits.
bool same_bits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

const float kInf = std::numeric_limits<float>::infinity();

// Values past both ends, signed zeros, denormals, NaN, and for each scale the ties
// (k + 0.5) / max with their neighbours, where the rounding is decided.
std::vector<float> unorm_inputs() {
  // The two sums next to 1 are its direct neighbours as floats: 1 - 2^-24 below and 1 + 2^-23
  // above.
  std::vector<float> v = {std::nanf(""), -std::nanf(""), 0.0f, -0.0f, 1e-40f, -1e-40f, -1.0f, 1.0f, 2.0f, kInf,
                          -kInf, 0.5f, 1.0f - 1.0f / 16777216, 1.0f + 1.0f / 8388608, 3.4e38f};
  for (float max : {kColourMax, kDepthMax})
    for (float k : {0.0f, 1.0f, 127.0f, 32767.0f, max - 1}) {
      // For example, k = 127 at 255 gives 127.5 / 255 = 0.5. At that scale k = 32767 lands far
      // above 1 and tests the upper pin instead.
      const float tie = (k + 0.5f) / max;
      v.insert(v.end(), {tie, std::nextafter(tie, 0.0f), std::nextafter(tie, 1.0f)});
    }
  return v;
}

// The target attribute enables AVX2 for this function alone, so the rest of the file can be built
// for a plainer processor. It reads eight floats and writes eight integers, with no alignment
// needed.
__attribute__((target("avx2"))) void to_unorm_avx2(const float* in, float max, int32_t* out) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), to_unorm(_mm256_loadu_ps(in), max));
}

// The scalar form is first held to written-out results, then serves as the measure for the vector
// forms. At 0.5 the products are 32767.5 and 127.5, stored as 32768 and 128.
TEST(PixelRules, StoredChannelsRoundOneWayInEveryForm) {
  const struct {
    float v;
    uint32_t depth, colour;
  } meanings[] = {{std::nanf(""), 0, 0}, {-kInf, 0, 0}, {kInf, 65535, 255},  {-0.0f, 0, 0},
                  {0.5f, 32768, 128},    {2.0f, 65535, 255}, {0.25f, 16384, 64}, {1e-40f, 0, 0}};
  for (const auto& m : meanings) {
    EXPECT_EQ(quantise_depth(m.v), m.depth) << m.v;
    EXPECT_EQ(to_unorm8(m.v), m.colour) << m.v;
  }
  // The loop below reads eight floats at a time, so the list is padded to a multiple of eight: 45
  // inputs become 48.
  std::vector<float> in = unorm_inputs();
  while (in.size() % 8) in.push_back(0.0f);
  // Each input is tried at both scales, including the ties made for the other one.
  for (float max : {kColourMax, kDepthMax}) {
    for (size_t i = 0; i < in.size(); i += 8) {
      // Without AVX2 the avx2 array stays unset, so it is read only under the same check that
      // fills it.
      int32_t sse[8], avx2[8];
      _mm_storeu_si128(reinterpret_cast<__m128i*>(sse), to_unorm(_mm_loadu_ps(&in[i]), max));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(sse + 4), to_unorm(_mm_loadu_ps(&in[i + 4]), max));
      if (cpu_has_avx2()) to_unorm_avx2(&in[i], max, avx2);
      for (size_t k = 0; k < 8; ++k) {
        const int32_t scalar = to_unorm(in[i + k], max);
        EXPECT_EQ(sse[k], scalar) << in[i + k] << " at " << max;
        if (cpu_has_avx2()) {
          EXPECT_EQ(avx2[k], scalar) << in[i + k] << " at " << max;
        }
      }
    }
  }
}

// Takes the decoded form, not the D3DCMP value, and writes one mask per lane.
__attribute__((target("avx2"))) void compare_avx2(CompareForm f, const int32_t* value, const int32_t* reference,
                                                   int32_t* out) {
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(value));
  const __m256i r = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(reference));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), compare(f, v, r));
}

// Each function's form orders values as its name says; the lane forms agree with the
// scalar one on depths and alpha bytes, both ends included.
TEST(PixelRules, CompareFunctionsMeanTheirNamesInEveryForm) {
  const struct {
    DWORD func;
    // The meaning is plain C++ on unsigned values, independent of the rules under test. The
    // lambdas capture nothing, which lets them convert to function pointers.
    bool (*meaning)(uint32_t, uint32_t);
  } rows[] = {
      {0, [](uint32_t, uint32_t) { return true; }},  // outside the named ones: ALWAYS
      {D3DCMP_NEVER, [](uint32_t, uint32_t) { return false; }},
      {D3DCMP_LESS, [](uint32_t a, uint32_t b) { return a < b; }},
      {D3DCMP_EQUAL, [](uint32_t a, uint32_t b) { return a == b; }},
      {D3DCMP_LESSEQUAL, [](uint32_t a, uint32_t b) { return a <= b; }},
      {D3DCMP_GREATER, [](uint32_t a, uint32_t b) { return a > b; }},
      {D3DCMP_NOTEQUAL, [](uint32_t a, uint32_t b) { return a != b; }},
      {D3DCMP_GREATEREQUAL, [](uint32_t a, uint32_t b) { return a >= b; }},
      {D3DCMP_ALWAYS, [](uint32_t, uint32_t) { return true; }},
      {9, [](uint32_t, uint32_t) { return true; }},
      {0xFFFFFFFFu, [](uint32_t, uint32_t) { return true; }},
  };
  // Eight values fill one AVX2 vector or two SSE ones. They are non-negative as int32_t, so signed
  // and unsigned comparison order them alike.
  const int32_t value[8] = {0, 1, 127, 128, 255, 32768, 65534, 65535};
  for (const auto& row : rows) {
    const CompareForm form = compare_form(row.func);
    for (int32_t reference : {0, 1, 128, 255, 32767, 65535}) {
      int32_t refs[8], sse[8], avx2[8];
      for (int k = 0; k < 8; ++k) refs[k] = reference;
      for (int k = 0; k < 8; k += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(value + k));
        const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(refs + k));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(sse + k), compare(form, v, r));
      }
      if (cpu_has_avx2()) compare_avx2(form, value, refs, avx2);
      for (int k = 0; k < 8; ++k) {
        const bool expected = row.meaning(uint32_t(value[k]), uint32_t(reference));
        // The scalar compare takes the function value itself while the lane forms take the decoded
        // form, so this also checks that both read unknown values as ALWAYS.
        EXPECT_EQ(compare(row.func, uint32_t(value[k]), uint32_t(reference)), expected)
            << "func " << row.func << ": " << value[k] << " against " << reference;
        // A passing lane has all its bits set, which reads as -1; a failing lane is 0.
        EXPECT_EQ(sse[k], expected ? -1 : 0) << "func " << row.func << ": " << value[k] << " against " << reference;
        if (cpu_has_avx2()) {
          EXPECT_EQ(avx2[k], expected ? -1 : 0) << "func " << row.func << ": " << value[k] << " against " << reference;
        }
      }
    }
  }
}

// Runs three AVX2 rules on the same eight inputs: the integer index, the floor kept as a float,
// and the index wrapped by the mask.
__attribute__((target("avx2"))) void floor_texel_avx2(const float* in, int32_t mask, int32_t* index, float* position,
                                                       int32_t* wrapped) {
  const __m256 v = _mm256_loadu_ps(in);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(index), floor_texel(v));
  _mm256_storeu_ps(position, floor_texel_position(v));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(wrapped), wrap_texel(v, _mm256_set1_epi32(mask)));
}

// NaN gives index 0, and values beyond the limit are pinned to plus or minus 1000000000. Floats
// just under the limit are 64 apart, hence 999999936. The denormal -1e-40 must floor to -1, so
// flushing it to zero would fail.
TEST(PixelRules, TexelPositionsFloorPinnedInEveryForm) {
  const float limit = kIndexLimit;
  const struct {
    float v;
    int32_t index;
  } rows[] = {
      {std::nanf(""), 0},       {-std::nanf(""), 0},   {kInf, 1000000000},     {-kInf, -1000000000},
      {3.4e38f, 1000000000},    {-3.4e38f, -1000000000}, {limit, 1000000000},  {-limit, -1000000000},
      {std::nextafter(limit, kInf), 1000000000},         {std::nextafter(-limit, -kInf), -1000000000},
      {std::nextafter(limit, 0.0f), 999999936},          {0.0f, 0},            {-0.0f, 0},
      {1e-40f, 0},              {-1e-40f, -1},         {-0.5f, -1},            {0.999999940f, 0},
      {-1.0f, -1},              {2.5f, 2},             {-2.5f, -3},            {8388607.5f, 8388607},
      {-8388607.5f, -8388608},  {16777216.0f, 16777216}, {-16777218.0f, -16777218},
  };
  // Counts the real rows, so any padding added below is left out of the checks.
  constexpr size_t kRows = sizeof rows / sizeof rows[0];
  std::vector<float> in;
  for (const auto& row : rows) in.push_back(row.v);
  while (in.size() % 8) in.push_back(0.0f);
  std::vector<int32_t> sse(in.size()), avx2(in.size()), avx2_wrapped(in.size());
  std::vector<float> avx2_position(in.size());
  // The SSE indices do not depend on the mask, so they are computed once, outside the mask loop.
  for (size_t i = 0; i < in.size(); i += 4)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&sse[i]), floor_texel(_mm_loadu_ps(&in[i])));
  // Each mask is a power of two less one, so the AND wraps negative indices as well: -2.5 floors
  // to -3, and -3 & 7 is 5.
  for (int32_t mask : {0, 7, 1023, 8191}) {
    if (cpu_has_avx2())
      for (size_t i = 0; i < in.size(); i += 8)
        floor_texel_avx2(&in[i], mask, &avx2[i], &avx2_position[i], &avx2_wrapped[i]);
    for (size_t i = 0; i < kRows; ++i) {
      EXPECT_EQ(floor_texel(rows[i].v), rows[i].index) << rows[i].v;
      EXPECT_EQ(wrap_texel(rows[i].v, mask), rows[i].index & mask) << rows[i].v;
      EXPECT_EQ(sse[i], rows[i].index) << rows[i].v;
      if (cpu_has_avx2()) {
        EXPECT_EQ(avx2[i], rows[i].index) << rows[i].v;
        EXPECT_EQ(avx2_position[i], float(rows[i].index)) << rows[i].v;  // -0 floors to -0 here
        EXPECT_EQ(avx2_wrapped[i], rows[i].index & mask) << rows[i].v << " & " << mask;
      }
    }
  }
}

__attribute__((target("avx2"))) void row_offsets_avx2(int x, float origin, float* out) {
  _mm256_storeu_ps(out, row_offsets(x, origin));
}

// The integer position is converted before the origin is taken off: past 2^24 that rounds
// the position first, which every path must do alike.
TEST(PixelRules, LanePositionsInEveryForm) {
  // With x = 16777215, lane 4 of the row is 16777219, which converts to 16777220 and stays there
  // after 0.5 is taken off. Subtracting before rounding would give 16777218.
  const struct {
    int x, y;
    float origin_x, origin_y;
  } rows[] = {{0, 0, 0.0f, 0.0f}, {6, 2, 3.5f, -1.25f}, {-9, 7, 0.3f, 0.7f}, {16777215, 33554431, 0.5f, 1.5f},
              {100, 50, 1e-8f, -1e-8f}};
  for (const auto& r : rows) {
    float dx[4], dy[4];
    quad_offsets(r.x, r.y, r.origin_x, r.origin_y, dx, dy);
    // Lanes run across and then down: bit 0 is the step in x and bit 1 the step in y, so lane 3 is
    // the pixel at (x + 1, y + 1).
    for (int l = 0; l < 4; ++l) {
      EXPECT_TRUE(same_bits(dx[l], lane_offset(r.x + (l & 1), r.origin_x))) << r.x << " lane " << l;
      EXPECT_TRUE(same_bits(dy[l], lane_offset(r.y + (l >> 1), r.origin_y))) << r.y << " lane " << l;
    }
    // The quad offsets above are checked on any processor; only the eight-wide row needs AVX2.
    if (!cpu_has_avx2()) continue;
    float row[8];
    row_offsets_avx2(r.x, r.origin_x, row);
    for (int l = 0; l < 8; ++l) EXPECT_TRUE(same_bits(row[l], lane_offset(r.x + l, r.origin_x))) << r.x << " + " << l;
  }
}

// Plain integer division truncates towards zero, giving -3 for -7 / 2 where the floor is -4. The
// INT64_MIN row would expose a form that takes something off n before it divides.
TEST(PixelRules, FloorDivisionRoundsDown) {
  const struct {
    int64_t n, d, q;
  } rows[] = {{7, 2, 3},   {-7, 2, -4}, {-8, 2, -4}, {0, 3, 0}, {-1, 3, -1}, {1, 3, 0},
              {INT64_MIN, 1, INT64_MIN}, {INT64_MAX, 7, INT64_MAX / 7}, {-(int64_t(1) << 40) - 1, 1 << 20, -(1 << 20) - 1}};
  for (const auto& r : rows) EXPECT_EQ(floor_div(r.n, r.d), r.q) << r.n << " / " << r.d;
}

// Edges of every kind (steps of both signs, flat ones passing or not, large constants):
// each row's span from the walker holds exactly the pixels all three edges pass.
TEST(PixelRules, RowSpansHoldExactlyThePixelsTheEdgesPass) {
  // The fixed seed repeats the same edges on each run, so a reported triangle number can be found
  // again.
  std::mt19937 rng(31);
  auto step = [&]() -> int64_t {
    switch (rng() % 4) {
      case 0: return 0;
      // The cast comes before the subtraction; taken off the unsigned remainder, 3 could wrap
      // round instead of giving a negative step.
      case 1: return int64_t(rng() % 7) - 3;
      default: return int64_t(rng() % 2001) - 1000;
    }
  };
  constexpr int kX0 = -5, kX1 = 40, kY0 = -3, kRows = 30;
  for (int t = 0; t < 2000; ++t) {
    EdgeFunction edges[3];
    // The three edges are drawn independently and need not close into a triangle, so the rows
    // include empty spans and spans that run the full width.
    for (EdgeFunction& e : edges) {
      e.x_step = step(), e.y_step = step();
      e.at_origin = int64_t(rng() % 40001) - 20000;
    }
    RowSpans spans(edges, kY0, kX0, kX1);
    for (int y = kY0; y < kY0 + kRows; ++y) {
      int left, right;
      // Each take() yields the next row down from kY0, so it must be called exactly once per y and
      // in order.
      spans.take(&left, &right);
      for (int x = kX0; x <= kX1; ++x) {
        // An edge value of exactly 0 passes.
        const bool passes = edges[0].at(x, y) >= 0 && edges[1].at(x, y) >= 0 && edges[2].at(x, y) >= 0;
        ASSERT_EQ(x >= left && x <= right, passes) << "triangle " << t << " pixel " << x << "," << y;
      }
      if (left > right) {
        // Empty rows have one fixed form, here left 41 and right -6. Taking the least left and
        // greatest right over several rows then ignores them.
        ASSERT_TRUE(left == kX1 + 1 && right == kX0 - 1) << "an empty row lies outside every span";
      }
    }
  }
}

}  // namespace
}  // namespace d3d9::pixel_rules
