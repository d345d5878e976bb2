#include "platform/d3d9/shader/jit_emitter.h"

#include <array>
#include <bit>
#include <cstring>

#include "platform/d3d9/pipeline/pixel_rules.h"
#include "platform/d3d9/shader/isa.h"
#include "platform/d3d9/shader/lane_math.h"

namespace d3d9::jit {

using namespace asmjit;
using namespace asmjit::x86;
using shader_math::kBelowOne;
using shader_math::kCosSeries;
using shader_math::kHalfPiParts;
using shader_math::kSinCosLimit;
using shader_math::kSinSeries;
using shader_math::kTwoOverPi;
using shader_math::kDenormalScale;
using shader_math::kExp2Highest;
using shader_math::kExp2Lowest;
using shader_math::kExp2Series;
using shader_math::kFloorLimit;
using shader_math::kInfinity;
using shader_math::kLog2Series;
using shader_math::kSmallestNormal;
using shader_math::kSqrtTwo;
using shader_math::kTwoOverLn2;

namespace {
// The least n for which exp2's p * 2^n, p >= 2^-0.5, is still a normal float.
constexpr int32_t kLowestNormalScale = -125;

constexpr uint32_t bits_of(float value) { return std::bit_cast<uint32_t>(value); }

// Every constant the helpers below, the callers' modifiers, loop ends and the fused merge
// use: the helpers' from lane_math.h, the merge's from pixel_rules.h.
constexpr uint32_t kConstants[] = {
    bits_of(1.0f), bits_of(-1.0f), bits_of(0.5f), 0x7FFFFFFFu, 0x80000000u, bits_of(kInfinity),
    bits_of(-kInfinity), bits_of(kBelowOne), bits_of(kFloorLimit), bits_of(kSmallestNormal),
    bits_of(kExp2Highest), bits_of(kExp2Lowest), bits_of(kDenormalScale), bits_of(kSqrtTwo), bits_of(kTwoOverLn2),
    bits_of(kExp2Series[1]), bits_of(kExp2Series[2]), bits_of(kExp2Series[3]), bits_of(kExp2Series[4]),
    bits_of(kExp2Series[5]), bits_of(kExp2Series[6]), bits_of(kExp2Series[7]), bits_of(kLog2Series[1]),
    bits_of(kLog2Series[2]), bits_of(kLog2Series[3]), bits_of(kLog2Series[4]), bits_of(kLog2Series[5]), 127u, 0xFFu,
    23u, 1u, 0x7FFFFFu, bits_of(pixel_rules::kColourMax), bits_of(pixel_rules::kDepthMax), bits_of(pixel_rules::kHalf),
    0x800000u, 30u, uint32_t(kLowestNormalScale), uint32_t(kLowestNormalScale - 1), bits_of(kSinCosLimit),
    bits_of(kTwoOverPi), bits_of(kHalfPiParts[0]), bits_of(kHalfPiParts[1]), bits_of(kHalfPiParts[2]),
    bits_of(kSinSeries[0]), bits_of(kSinSeries[1]), bits_of(kSinSeries[2]), bits_of(kCosSeries[0]),
    bits_of(kCosSeries[1]), bits_of(kCosSeries[2]), kMaxLoopIterations - 1};
constexpr size_t kConstantCount = sizeof kConstants / sizeof kConstants[0];

// Row n starts at byte n * 32. The alignment matters to rcp and rsq, which load a row with
// vmovaps, and that faults on an unaligned address.
struct SplatTable {
  alignas(32) uint32_t lanes[kConstantCount][8];
};
constexpr SplatTable make_table() {
  SplatTable t{};
  for (size_t n = 0; n < kConstantCount; ++n)
    for (int k = 0; k < 8; ++k) t.lanes[n][k] = kConstants[n];
  return t;
}
constexpr SplatTable kTable = make_table();

}  // namespace

const void* LaneEmitter::table_address() { return &kTable; }

namespace {
// A program uses a few helpers in a few register choices; the bytes are per thread, so
// workers compiling at once never share them.
constexpr size_t kKeptSnippets = 32;
// Entries below count are filled and stay as they are: nothing is evicted or moved, so a pointer
// from find_snippet remains good while later snippets are added.
struct Snippets {
  LaneEmitter::Snippet* at(size_t n) { return &kept[n]; }
  std::array<LaneEmitter::Snippet, kKeptSnippets> kept;
  size_t count = 0;
};
thread_local Snippets snippets;
}  // namespace

const LaneEmitter::Snippet* LaneEmitter::find_snippet(uint32_t key) {
  for (size_t n = 0; n < snippets.count; ++n)
    if (snippets.kept[n].key == key) return &snippets.kept[n];
  return nullptr;
}

// Dropping a snippet costs only speed, as the helper is encoded afresh next time. The size test
// also keeps the cast to uint16_t lossless.
void LaneEmitter::keep_snippet(uint32_t key, const uint8_t* bytes, size_t size) {
  if (snippets.count == kKeptSnippets || size > sizeof snippets.kept[0].bytes) return;
  Snippet& s = snippets.kept[snippets.count++];
  s.key = key;
  s.size = uint16_t(size);
  std::memcpy(s.bytes, bytes, size);
}

Mem LaneEmitter::splat(float value) { return splat_bits(std::bit_cast<uint32_t>(value)); }

// Matches bits, not values: 0x3F800000 finds the 1.0f entry, and -1.0f, at index 1, gives r15 +
// 32. Positive zero has no entry, so helpers use zero() for it. A miss still returns row 0, a
// valid operand that lets emission run on to the caller's check.
Mem LaneEmitter::splat_bits(uint32_t bits) {
  size_t n = 0;
  while (n < kConstantCount && kConstants[n] != bits) ++n;
  if (n == kConstantCount) {
    failed_ = true;  // a constant the table lacks: the program runs on the interpreter
    n = 0;
  }
  return ymmword_ptr(r15, int32_t(n * sizeof kTable.lanes[0]));
}

void LaneEmitter::max(Ymm d, Ymm x, Ymm y, unsigned first) {
  // select(a >= b, a, b); vmaxps differs where a == b with different signs of zero.
  Ymm m = scratch(first);
  // The ordered compare is false if either side is NaN, so y is the result then, even when y is
  // the NaN.
  a_.vcmpps(m, x, y, Imm(VCmpImm::kGE_OQ));
  select(d, m, x, y);
}

void LaneEmitter::saturate(Ymm d, Ymm x, unsigned first) {
  // select(a > 0, a, 0) then select(r < 1, r, 1): exactly vmaxps then vminps, which return
  // their second operand unless the first compares greater (less).
  Ymm z = scratch(first);
  zero(z);
  // The zero has to be the second operand: a NaN in x then becomes 0.
  a_.vmaxps(d, x, z);
  a_.vminps(d, d, splat(1.0f));
}

void LaneEmitter::floor(Ymm d, Ymm x, unsigned first) {
  Ymm small = scratch(first), safe = scratch(first + 1), t = scratch(first + 2);
  abs(small, x);
  a_.vcmpps(small, small, splat(kFloorLimit), Imm(VCmpImm::kLT_OQ));
  // Lanes at or past the limit, and NaN, become 0 here and get x back in the last select; floats
  // that large have no fraction to remove.
  a_.vandps(safe, small, x);
  a_.vcvttps2dq(t, safe);
  a_.vcvtdq2ps(t, t);
  // select(t > safe, t - 1, t) as t + (t > safe ? -1 : 0): t is a converted integer, never
  // -0, so adding +0 leaves it unchanged.
  a_.vcmpps(safe, t, safe, Imm(VCmpImm::kGT_OQ));
  // For -1.5, t is -1, which is greater, so -1 is added and the result is -2; for 1.5, t stays 1.
  a_.vandps(safe, safe, splat(-1.0f));
  a_.vaddps(t, t, safe);
  select(d, small, t, x);
}

void LaneEmitter::emit_exp2(Ymm d, Ymm x, unsigned first) {
  Ymm c = scratch(first), n = scratch(first + 1), f2 = scratch(first + 2), f4 = scratch(first + 3),
      low = scratch(first + 4), high = scratch(first + 5), u = scratch(first + 6);
  a_.vminps(c, x, splat(kExp2Highest));
  a_.vmaxps(c, c, splat(kExp2Lowest));
  a_.vaddps(n, c, splat(0.5f));
  floor(n, n, first + 2);
  a_.vsubps(c, c, n);  // f
  a_.vmulps(f2, c, c);
  a_.vmulps(f4, f2, f2);
  a_.vmulps(low, c, splat(kExp2Series[1]));
  a_.vaddps(low, low, splat(kExp2Series[0]));
  a_.vmulps(u, c, splat(kExp2Series[3]));
  a_.vaddps(u, u, splat(kExp2Series[2]));
  a_.vmulps(u, u, f2);
  a_.vaddps(low, low, u);
  a_.vmulps(high, c, splat(kExp2Series[5]));
  a_.vaddps(high, high, splat(kExp2Series[4]));
  a_.vmulps(u, c, splat(kExp2Series[7]));
  a_.vaddps(u, u, splat(kExp2Series[6]));
  a_.vmulps(u, u, f2);
  a_.vaddps(high, high, u);
  a_.vmulps(high, high, f4);
  a_.vaddps(low, low, high);  // p, in [2^-0.5, 2^0.5]
  a_.vcvttps2dq(n, n);
  // p * 2^n1 * 2^n2 with n1 = n >> 1, n2 = n - n1, each built in the exponent bits, for
  // n >= kLowestNormalScale. Below it the product may be denormal, and a multiply that
  // underflows costs the CPU a slow assist, so those lanes take the integer form below;
  // the multiplies then see n raised to the bound and never underflow. Neighbouring
  // lanes mostly agree, so each form runs only where some lane needs it.
  auto scaled = [&] {  // into high
    a_.vpmaxsd(f2, n, splat_bits(uint32_t(kLowestNormalScale)));
    a_.vpsrad(f4, f2, 1);
    a_.vpsubd(f2, f2, f4);
    a_.vpaddd(f4, f4, splat_bits(127));
    a_.vpslld(f4, f4, 23);
    a_.vpaddd(f2, f2, splat_bits(127));
    a_.vpslld(f2, f2, 23);
    a_.vmulps(high, low, f4);
    a_.vmulps(high, high, f2);
  };
  // p * 2^n1 is exact, so the reference rounds once: to nearest even, in units of the
  // smallest denormal, of S * 2^(e - 1 + n) for p's significand S and biased exponent e.
  // The shift s = 1 - e - n is at least 0 there; past 30 (everything shifted out, and
  // 2^s still a positive int) the result is 0 either way.
  auto rounded = [&] {  // into c; low becomes a mask
    a_.vpsrld(f4, low, 23);
    a_.vpaddd(f4, f4, n);
    zero(u);
    a_.vpsubd(f4, u, f4);
    a_.vpaddd(f4, f4, splat_bits(1));
    a_.vpminsd(f4, f4, splat_bits(30));  // s
    a_.vpand(u, low, splat_bits(0x7FFFFFu));
    a_.vpor(u, u, splat_bits(0x800000u));  // S
    a_.vpsrlvd(c, u, f4);                 // q = S >> s
    a_.vpsllvd(f2, c, f4);
    a_.vpsubd(u, u, f2);
    a_.vpaddd(u, u, u);                   // twice the remainder
    a_.vmovdqu(f2, splat_bits(1));
    a_.vpsllvd(f2, f2, f4);               // 2^s
    a_.vpcmpgtd(low, u, f2);              // above half
    a_.vpcmpeqd(f4, u, f2);               // a tie: up when q is odd
    a_.vpslld(u, c, 31);
    a_.vpsrad(u, u, 31);
    a_.vpand(f4, f4, u);
    a_.vpor(low, low, f4);
    a_.vpsubd(c, c, low);                 // q, rounded
  };
  Label only_rounded = a_.newLabel(), only_scaled = a_.newLabel(), done = a_.newLabel();
  a_.vpcmpgtd(u, n, splat_bits(uint32_t(kLowestNormalScale - 1)));
  a_.vmovmskps(eax, u);  // the lanes of the multiplies
  a_.test(eax, eax);
  a_.jz(only_rounded);
  scaled();
  a_.cmp(eax, 0xFF);
  a_.je(only_scaled);
  rounded();
  a_.vpcmpgtd(u, n, splat_bits(uint32_t(kLowestNormalScale - 1)));
  a_.vblendvps(low, c, high, u);
  a_.jmp(done);
  a_.bind(only_scaled);
  a_.vmovaps(low, high);
  a_.jmp(done);
  a_.bind(only_rounded);
  rounded();
  a_.vmovaps(low, c);
  a_.bind(done);
  a_.vcmpps(u, x, x, Imm(VCmpImm::kNEQ_UQ));
  select(d, u, x, low);
}

void LaneEmitter::emit_log2(Ymm d, Ymm x, unsigned first) {
  Ymm ax = scratch(first), den = scratch(first + 1), s = scratch(first + 2), e = scratch(first + 3),
      u = scratch(first + 4), t4 = scratch(first + 5), sum = scratch(first + 6), v = scratch(first + 7);
  abs(ax, x);
  a_.vcmpps(den, ax, splat(kSmallestNormal), Imm(VCmpImm::kLT_OQ));
  a_.vmulps(s, ax, splat(kDenormalScale));
  select(s, den, s, ax);
  a_.vpsrld(e, s, 23);
  a_.vpand(e, e, splat_bits(0xFF));
  a_.vpsubd(e, e, splat_bits(127));
  a_.vpsubd(u, e, splat_bits(23));
  select(e, den, u, e);
  Ymm m = den;
  a_.vpand(m, s, splat_bits(0x7FFFFF));
  a_.vpor(m, m, splat_bits(0x3F800000));
  Ymm big = s;
  a_.vcmpps(big, m, splat(kSqrtTwo), Imm(VCmpImm::kGT_OQ));
  a_.vmulps(u, m, splat(0.5f));
  select(m, big, u, m);
  a_.vpaddd(u, e, splat_bits(1));
  select(e, big, u, e);
  Ymm t = s;
  a_.vsubps(t, m, splat(1.0f));
  a_.vaddps(u, m, splat(1.0f));
  a_.vdivps(t, t, u);
  Ymm t2 = m;
  a_.vmulps(t2, t, t);
  a_.vmulps(t4, t2, t2);
  Ymm t8 = u;
  a_.vmulps(t8, t4, t4);
  a_.vmulps(sum, t2, splat(kLog2Series[1]));
  a_.vaddps(sum, sum, splat(kLog2Series[0]));
  a_.vmulps(v, t2, splat(kLog2Series[3]));
  a_.vaddps(v, v, splat(kLog2Series[2]));
  a_.vmulps(v, v, t4);
  a_.vaddps(sum, sum, v);
  a_.vmulps(v, t2, splat(kLog2Series[5]));
  a_.vaddps(v, v, splat(kLog2Series[4]));
  a_.vmulps(v, v, t8);
  a_.vaddps(sum, sum, v);
  a_.vmulps(sum, t, sum);
  a_.vmulps(sum, sum, splat(kTwoOverLn2));
  a_.vcvtdq2ps(v, e);
  a_.vaddps(sum, v, sum);
  zero(v);
  a_.vcmpps(v, ax, v, Imm(VCmpImm::kEQ_OQ));
  select(sum, v, splat(-kInfinity), sum);
  a_.vcmpps(v, ax, splat(kInfinity), Imm(VCmpImm::kEQ_OQ));
  select(sum, v, ax, sum);
  a_.vcmpps(v, ax, ax, Imm(VCmpImm::kNEQ_UQ));
  select(d, v, ax, sum);
}

void LaneEmitter::rcp(Ymm d, Ymm x, unsigned first) {
  Ymm q = scratch(first), m = scratch(first + 1);
  a_.vmovaps(q, splat(1.0f));
  a_.vdivps(q, q, x);
  zero(m);
  // Both zeros compare equal, so -0 gives +infinity where the division gave -infinity.
  a_.vcmpps(m, x, m, Imm(VCmpImm::kEQ_OQ));
  select(d, m, splat(kInfinity), q);
}

void LaneEmitter::emit_rsq(Ymm d, Ymm x, unsigned first) {
  Ymm ax = scratch(first), q = scratch(first + 1), m = scratch(first + 2);
  abs(ax, x);
  // Square root and division are exactly rounded, unlike the vrsqrtps estimate. Through |x|, -4
  // gives 0.5.
  a_.vsqrtps(q, ax);
  a_.vmovaps(m, splat(1.0f));
  a_.vdivps(q, m, q);
  zero(m);
  a_.vcmpps(m, ax, m, Imm(VCmpImm::kEQ_OQ));
  select(d, m, splat(kInfinity), q);
}

void LaneEmitter::emit_frc(Ymm d, Ymm x, unsigned first) {
  Ymm f = scratch(first);
  floor(f, x, first + 1);
  a_.vsubps(f, x, f);
  Ymm m = scratch(first + 1);
  // For x = -1e-10 the floor is -1 and x + 1 rounds to 1.0; the replacement keeps the result below
  // 1.
  a_.vcmpps(m, f, splat(1.0f), Imm(VCmpImm::kGE_OQ));
  select(d, m, splat(kBelowOne), f);
}

void LaneEmitter::emit_sincos(Ymm cos_d, Ymm sin_d, Ymm x, unsigned first) {
  Ymm in_range = scratch(first), av = scratch(first + 1), q = scratch(first + 2), r = scratch(first + 3),
      t = scratch(first + 4), s = scratch(first + 5), c = scratch(first + 6);
  abs(in_range, x);
  a_.vcmpps(in_range, in_range, splat(kSinCosLimit), Imm(VCmpImm::kLT_OQ));
  a_.vandps(av, in_range, x);  // select(in_range, x, 0)
  a_.vmulps(q, av, splat(kTwoOverPi));
  a_.vaddps(q, q, splat(0.5f));
  floor(q, q, first + 3);
  a_.vmulps(t, q, splat(kHalfPiParts[0]));
  a_.vsubps(r, av, t);
  a_.vmulps(t, q, splat(kHalfPiParts[1]));
  a_.vsubps(r, r, t);
  a_.vmulps(t, q, splat(kHalfPiParts[2]));
  a_.vsubps(r, r, t);
  Ymm z = av;
  a_.vmulps(z, r, r);
  a_.vmulps(s, z, splat(kSinSeries[2]));
  a_.vaddps(s, s, splat(kSinSeries[1]));
  a_.vmulps(s, s, z);
  a_.vaddps(s, s, splat(kSinSeries[0]));
  a_.vmulps(s, s, z);
  a_.vmulps(s, s, r);
  a_.vaddps(s, s, r);
  a_.vmulps(c, z, splat(kCosSeries[2]));
  a_.vaddps(c, c, splat(kCosSeries[1]));
  a_.vmulps(c, c, z);
  a_.vaddps(c, c, splat(kCosSeries[0]));
  a_.vmulps(c, c, z);
  a_.vmulps(c, c, z);
  a_.vmulps(t, z, splat(0.5f));
  a_.vsubps(c, c, t);
  a_.vaddps(c, c, splat(1.0f));
  Ymm n = q;
  a_.vcvttps2dq(n, q);
  // Quadrant n: odd swaps the two; bit 1 of n negates sin, bit 1 of n + 1 cos (select
  // of a negation is a sign flip where the mask is set).
  a_.vpslld(t, n, 31);
  a_.vpsrad(t, t, 31);
  Ymm sin_r = z, cos_r = r;
  a_.vblendvps(sin_r, s, c, t);
  a_.vblendvps(cos_r, c, s, t);
  a_.vpslld(t, n, 30);
  a_.vpand(t, t, splat_bits(0x80000000u));
  a_.vxorps(sin_r, sin_r, t);
  a_.vpaddd(t, n, splat_bits(1));
  a_.vpslld(t, t, 30);
  a_.vpand(t, t, splat_bits(0x80000000u));
  a_.vxorps(cos_r, cos_r, t);
  a_.vsubps(t, x, x);  // 0, or NaN for inf and NaN
  a_.vblendvps(sin_d, t, sin_r, in_range);
  a_.vaddps(t, t, splat(1.0f));
  a_.vblendvps(cos_d, t, cos_r, in_range);
}

void LaneEmitter::sgn(Ymm d, Ymm x, unsigned first) {
  // select(a < 0, -1, select(a == 0, 0, 1))
  Ymm inner = scratch(first), m = scratch(first + 1);
  zero(m);
  a_.vcmpps(inner, x, m, Imm(VCmpImm::kEQ_OQ));
  a_.vandnps(inner, inner, splat(1.0f));
  // m serves as the zero operand and is overwritten by the mask in one instruction. NaN fails both
  // compares and yields 1.
  a_.vcmpps(m, x, m, Imm(VCmpImm::kLT_OQ));
  select(d, m, splat(-1.0f), inner);
}

}  // namespace d3d9::jit
