#include "platform/d3d9/shader/jit_fused.h"

#include <algorithm>
#include <cstddef>
#include <functional>
#include <vector>

#include "platform/d3d9/pipeline/pixel_rules.h"

namespace d3d9::jit {

using namespace asmjit;
using namespace asmjit::x86;

namespace {

constexpr int32_t kGroupBytes = int32_t(kLaneGroup * sizeof(float));
constexpr int32_t kBatchBytes = int32_t(kFastBatchLanes * sizeof(float));

static_assert(sizeof(PixelInputPlanes::Row) == 16 && offsetof(PixelInputPlanes::Row, value) == 4 &&
              offsetof(PixelInputPlanes::Row, dx) == 8 && offsetof(PixelInputPlanes::Row, dy) == 12);
static_assert(sizeof(FastMachine::GroupQuads) == kGroupBytes, "one lane group's quads per r13 step");

int32_t machine(size_t offset) { return int32_t(offset); }

// The row an arena offset names within the input registers, or -1.
int input_row(const FastProgram& fast, uint32_t offset) {
  if (offset < fast.input_base) return -1;
  const uint32_t into = offset - fast.input_base;
  const uint32_t reg = into / kRegisterFloats;
  if (reg >= fast.input_registers) return -1;
  return int(reg * 4 + (into % kRegisterFloats) / kRow);
}

Mem lane_row(uint32_t offset) { return ymmword_ptr(r14, int32_t(offset * sizeof(float))); }

// d = pixel_rules::to_unorm(x, max), its vector form's instructions: vmaxps(x, 0) (0 for
// NaN), vminps with 1, times max, plus one half, truncated.
void to_unorm(Assembler& a, LaneEmitter& e, Ymm d, Ymm x, float max, Ymm zero) {
  a.vmaxps(d, x, zero);
  a.vminps(d, d, e.splat(1.0f));
  a.vmulps(d, d, e.splat(max));
  a.vaddps(d, d, e.splat(pixel_rules::kHalf));
  a.vcvttps2dq(d, d);
}

// d = value + dx * x + dy * y, in that order, with x and y in ymm13-14; ymm1-2 scratch.
void plane(Assembler& a, Ymm d, const Mem& value, const Mem& dx, const Mem& dy) {
  a.vbroadcastss(ymm1, dx);
  a.vmulps(ymm1, ymm1, ymm13);
  a.vbroadcastss(d, value);
  a.vaddps(d, d, ymm1);
  a.vbroadcastss(ymm2, dy);
  a.vmulps(ymm2, ymm2, ymm14);
  a.vaddps(d, d, ymm2);
}

// d = all ones where pixel_rules::compare(func, value, reference) holds, emitted from the
// function's compare form as its vector forms compute it; t is scratch.
void compare_mask(Assembler& a, LaneEmitter& e, DWORD func, Ymm d, Ymm value, Ymm reference, Ymm t) {
  using Test = pixel_rules::CompareForm::Test;
  const pixel_rules::CompareForm form = pixel_rules::compare_form(func);
  const Ymm first = form.swapped ? reference : value, second = form.swapped ? value : reference;
  switch (form.test) {
    case Test::kNever: e.zero(d); break;
    case Test::kAlways: a.vpcmpeqd(d, d, d); break;
    case Test::kGreater: a.vpcmpgtd(d, first, second); break;
    case Test::kEqual: a.vpcmpeqd(d, first, second); break;
  }
  if (form.inverted) {
    a.vpcmpeqd(t, t, t);
    a.vpxor(d, d, t);
  }
}

// Calls read(offset) for every lane row the instruction's code reads, in no set order.
template <class Read>
void each_row_read(const FastInstruction& in, Read read) {
  auto note = [&](const FastOperand& s, unsigned components) {
    if (s.step == 0) return;
    for (unsigned c = 0; c < 4; ++c)
      if (components & (1u << c)) read(s.offset[c]);
  };
  const OpcodeInfo& info = opcode_row(in.opcode);
  if (info.effect == Effect::kSample) {
    note(in.src[0], kWriteAll);
    if (in.opcode == Opcode::kTexldd) note(in.src[2], kWriteAll), note(in.src[3], kWriteAll);
    return;
  }
  if (info.rows > 1) {
    note(in.src[0], operand_components(info, 0, in.mask));
    for (unsigned k = 0; k < info.rows; ++k) note(in.src[1 + k], operand_components(info, 1, in.mask));
    return;
  }
  for (unsigned n = 0; n < in.sources && n < kFastSources; ++n) note(in.src[n], operand_components(info, n, in.mask));
}

}  // namespace

uint64_t input_rows_read(const FastProgram& fast) {
  uint64_t rows = 0;
  for (const FastInstruction& in : fast.code) {
    // A relative read may reach any input register.
    for (unsigned n = 0; n < in.sources && n < kFastSources; ++n)
      if (in.src[n].relative && in.src[n].type == RegisterType::kInput) return ~uint64_t(0);
  }
  for (const FastInstruction& in : fast.code)
    each_row_read(in, [&](uint32_t offset) {
      int row = input_row(fast, offset);
      if (row >= 0) rows |= uint64_t(1) << row;
    });
  return rows;
}

std::vector<uint32_t> rows_read_unwritten(const FastProgram& fast, const FusedKey& key) {
  std::vector<uint32_t> written, unwritten;
  auto has = [](const std::vector<uint32_t>& set, uint32_t row) {
    return std::find(set.begin(), set.end(), row) != set.end();
  };
  auto cleared = [&](uint32_t row) {
    return (row >= fast.temps_offset && row < fast.temps_offset + fast.temps_floats) ||
           (row >= fast.clear_begin && row < fast.clear_end);
  };
  auto read = [&](uint32_t row) {
    if (cleared(row) && !has(written, row) && !has(unwritten, row)) unwritten.push_back(row);
  };
  // Flow control, predicates and relative addressing write some lanes or rows only, and
  // read rows (p0, a0) no operand names: every row the batch loop would clear is cleared,
  // as it does.
  const bool straight = std::none_of(fast.code.begin(), fast.code.end(), [](const FastInstruction& in) {
    return opcode_row(in.opcode).flow != Flow::kNone || in.predicated || in.has_relative_source || in.dst_relative;
  });
  if (!straight) {
    auto every_row = [&](uint32_t begin, uint32_t end) {
      for (uint32_t reg = begin; reg < end; reg += kRegisterFloats)
        for (unsigned c = 0; c < 4; ++c) unwritten.push_back(reg + c * kRow);
    };
    every_row(fast.temps_offset, fast.temps_offset + fast.temps_floats);
    every_row(fast.clear_begin, fast.clear_end);
    return unwritten;
  }
  // Straight-line code without predicates: every write covers every lane.
  for (const FastInstruction& in : fast.code) {
    each_row_read(in, read);
    if (opcode_row(in.opcode).effect == Effect::kKill) continue;
    for (unsigned c = 0; c < 4; ++c)
      if ((in.mask & (1u << c)) && !has(written, in.dst_offset[c])) written.push_back(in.dst_offset[c]);
  }
  for (const FastTransfer& t : fast.outputs)
    if (int(t.slot) == key.colour_slot)
      for (unsigned c = 0; c < 4; ++c)
        if (t.mask & (1u << c)) read(t.offset + c * kRow);
  return unwritten;
}

// For each lane group: X and Y in ymm13-14, 1/w in ymm15 and the depth into the machine,
// computed as the pixel stage computes them (value + dx * x + dy * y, 1/w's reciprocal);
// zeros in the registers' rows read before any write (the batch loop clears none for a
// fused call); then every input row read: (value + dx * x + dy * y) * w for a plane.
void emit_interpolation(Assembler& a, LaneEmitter& e, const FastProgram& fast, const FusedKey& key,
                        const std::function<void()>& and_then) {
  const uint64_t read = input_rows_read(fast);
  const std::vector<uint32_t> unwritten = rows_read_unwritten(fast, key);
  a.mov(rsi, ptr(r12, machine(offsetof(FastMachine, planes))));
  Label head = a.newLabel();
  a.xor_(r13d, r13d);
  a.bind(head);
  a.lea(r14, ptr(rbx, r13));
  a.vmovups(ymm13, ptr(r12, r13, 0, machine(offsetof(FastMachine, lane_x))));
  a.vmovups(ymm14, ptr(r12, r13, 0, machine(offsetof(FastMachine, lane_y))));
  auto machine_plane = [&](size_t at) {
    auto field = [&](unsigned k) { return dword_ptr(r12, machine(at + k * sizeof(float))); };
    plane(a, ymm0, field(0), field(1), field(2));
  };
  machine_plane(offsetof(FastMachine, w_plane));
  a.vmovaps(ymm1, e.splat(1.0f));
  a.vdivps(ymm15, ymm1, ymm0);
  machine_plane(offsetof(FastMachine, depth_plane));
  a.vmovups(ptr(r12, r13, 0, machine(offsetof(FastMachine, lane_depth))), ymm0);
  if (!unwritten.empty()) a.vxorps(ymm0, ymm0, ymm0);
  for (uint32_t row : unwritten) a.vmovups(lane_row(row), ymm0);
  for (const FastTransfer& t : fast.inputs) {
    const int reg_row = input_row(fast, t.offset);
    for (unsigned c = 0; c < 4; ++c) {
      if (reg_row >= 0 && !(read & (uint64_t(1) << (reg_row + int(c))))) continue;
      const unsigned row = t.slot * 4 + c;
      const Mem out = lane_row(t.offset + c * kRow);
      auto field = [&](int32_t at) { return dword_ptr(rsi, int32_t(row * sizeof(PixelInputPlanes::Row)) + at); };
      if (row >= key.row_count) {
        a.vxorps(ymm0, ymm0, ymm0);
        a.vmovups(out, ymm0);
        continue;
      }
      switch (PixelInputPlanes::Kind(key.row_kinds[row])) {
        case PixelInputPlanes::Kind::kPlane:
          plane(a, ymm0, field(4), field(8), field(12));
          a.vmulps(ymm0, ymm0, ymm15);
          break;
        case PixelInputPlanes::Kind::kScreenX:
          a.vbroadcastss(ymm0, field(4));
          a.vaddps(ymm0, ymm13, ymm0);
          break;
        case PixelInputPlanes::Kind::kScreenY:
          a.vbroadcastss(ymm0, field(4));
          a.vaddps(ymm0, ymm14, ymm0);
          break;
        case PixelInputPlanes::Kind::kConstant:
          a.vbroadcastss(ymm0, field(4));
          break;
      }
      a.vmovups(out, ymm0);
    }
  }
  and_then();
  a.add(r13, kGroupBytes);
  a.cmp(r13, kBatchBytes);
  a.jb(head);
}

// For each lane group with a covered lane: keep = live & ~killed, then alpha test, depth
// test and write, blend, and the masked store of the packed colour. The group's two quads
// are stored second then first: a short batch's missing second quad repeats the first,
// whose stores must then land last.
void emit_merge(Assembler& a, LaneEmitter& e, const FastProgram& fast, const FusedKey& key) {
  const Ymm keep = ymm8, zero = ymm9, t0 = ymm10, t1 = ymm11, old = ymm12;
  uint32_t colour_offset = 0;
  uint8_t colour_mask = 0;
  for (const FastTransfer& t : fast.outputs)
    if (int(t.slot) == key.colour_slot) colour_offset = t.offset, colour_mask = t.mask;
  a.mov(rdx, ptr(r12, machine(offsetof(FastMachine, colour_stride_bytes))));
  a.mov(rsi, ptr(r12, machine(offsetof(FastMachine, depth_stride_bytes))));
  Label head = a.newLabel(), next = a.newLabel();
  a.xor_(r13d, r13d);
  a.bind(head);
  const int32_t quads = machine(offsetof(FastMachine, quads));
  a.vmovdqu(keep, ptr(r12, r13, 0, machine(offsetof(FastMachine, live))));
  a.vmovdqu(t0, ptr(r12, r13, 0, machine(offsetof(FastMachine, killed))));
  a.vpandn(keep, t0, keep);
  a.vptest(keep, keep);
  a.jz(next);
  a.lea(r14, ptr(rbx, r13));
  a.mov(r8, ptr(r12, r13, 0, quads));
  a.mov(r9, ptr(r12, r13, 0, quads + 8));
  e.zero(zero);
  for (unsigned c = 0; c < 4; ++c) {
    if (colour_mask & (1u << c))
      a.vmovups(ymm(c), lane_row(colour_offset + c * kRow));
    else
      e.zero(ymm(c));
  }
  if (key.alpha_func) {
    to_unorm(a, e, t0, ymm3, pixel_rules::kColourMax, zero);
    a.vpbroadcastd(t1, dword_ptr(r12, machine(offsetof(FastMachine, alpha_ref))));
    compare_mask(a, e, key.alpha_func, ymm4, t0, t1, ymm5);
    a.vpand(keep, keep, ymm4);
  }
  if (key.depth_func) {
    a.mov(r10, ptr(r12, r13, 0, quads + 16));
    a.mov(r11, ptr(r12, r13, 0, quads + 24));
    a.vmovups(ymm4, ptr(r12, r13, 0, machine(offsetof(FastMachine, lane_depth))));
    to_unorm(a, e, ymm4, ymm4, pixel_rules::kDepthMax, zero);
    // The stored depths in lane order: each quad's two rows of two.
    a.vmovd(xmm5, dword_ptr(r10));
    a.vpinsrd(xmm5, xmm5, dword_ptr(r10, rsi), 1);
    a.vpinsrd(xmm5, xmm5, dword_ptr(r11), 2);
    a.vpinsrd(xmm5, xmm5, dword_ptr(r11, rsi), 3);
    a.vpmovzxwd(ymm5, xmm5);
    compare_mask(a, e, key.depth_func, ymm6, ymm4, ymm5, ymm7);
    a.vpand(keep, keep, ymm6);
    if (key.depth_write) {
      a.vpblendvb(ymm6, ymm5, ymm4, keep);
      a.vextracti128(xmm7, ymm6, 1);
      a.vpackusdw(xmm6, xmm6, xmm7);
      a.vpextrd(dword_ptr(r11), xmm6, 2);
      a.vpextrd(dword_ptr(r11, rsi), xmm6, 3);
      a.vmovd(dword_ptr(r10), xmm6);
      a.vpextrd(dword_ptr(r10, rsi), xmm6, 1);
    }
    a.vptest(keep, keep);
    a.jz(next);
  }
  // The destination's eight pixels in lane order.
  a.vmovq(xmm(old.id()), qword_ptr(r8));
  a.vmovhps(xmm(old.id()), xmm(old.id()), qword_ptr(r8, rdx));
  a.vmovq(xmm(t0.id()), qword_ptr(r9));
  a.vmovhps(xmm(t0.id()), xmm(t0.id()), qword_ptr(r9, rdx));
  a.vinserti128(old, old, xmm(t0.id()), 1);
  if (key.blend_over) {
    // s * sa + d * (1 - sa) on saturated sources, for colour and alpha alike. Where every
    // lane's alpha is 1 that is the source itself, which the store below rounds the same.
    Label done = a.newLabel();
    for (unsigned c = 0; c < 4; ++c) {
      a.vmaxps(ymm(c), ymm(c), zero);
      a.vminps(ymm(c), ymm(c), e.splat(1.0f));
    }
    a.vcmpps(t0, ymm3, e.splat(1.0f), Imm(VCmpImm::kLT_OQ));
    a.vmovmskps(ecx, t0);
    a.test(ecx, ecx);
    a.jz(done);
    a.vmovaps(ymm4, e.splat(1.0f));
    a.vsubps(ymm4, ymm4, ymm3);  // 1 - sa
    static constexpr uint8_t kShift[3] = {16, 8, 0};
    for (unsigned k = 0; k < 3; ++k) {
      a.vpsrld(ymm5, old, kShift[k]);
      a.vpand(ymm5, ymm5, e.splat_bits(0xFF));
      a.vcvtdq2ps(ymm5, ymm5);
      a.vdivps(ymm5, ymm5, e.splat(pixel_rules::kColourMax));
      a.vmulps(ymm5, ymm5, ymm4);
      a.vmulps(ymm(k), ymm(k), ymm3);
      a.vaddps(ymm(k), ymm(k), ymm5);
    }
    if (key.keeps_alpha) {
      a.vpsrld(ymm5, old, 24);
      a.vcvtdq2ps(ymm5, ymm5);
      a.vdivps(ymm5, ymm5, e.splat(pixel_rules::kColourMax));
      a.vmulps(ymm5, ymm5, ymm4);
    } else {
      a.vmovaps(ymm5, ymm4);  // a destination without alpha reads 1
    }
    a.vmulps(ymm3, ymm3, ymm3);
    a.vaddps(ymm3, ymm3, ymm5);
    a.bind(done);
  }
  to_unorm(a, e, ymm4, ymm0, pixel_rules::kColourMax, zero);
  to_unorm(a, e, ymm5, ymm1, pixel_rules::kColourMax, zero);
  to_unorm(a, e, ymm6, ymm2, pixel_rules::kColourMax, zero);
  to_unorm(a, e, ymm7, ymm3, pixel_rules::kColourMax, zero);
  a.vpslld(ymm4, ymm4, 16);
  a.vpslld(ymm5, ymm5, 8);
  a.vpslld(ymm7, ymm7, 24);
  a.vpor(ymm4, ymm4, ymm5);
  a.vpor(ymm4, ymm4, ymm6);
  a.vpor(ymm4, ymm4, ymm7);
  a.vpbroadcastd(ymm5, dword_ptr(r12, machine(offsetof(FastMachine, write_mask))));
  a.vpand(ymm5, ymm5, keep);
  a.vpand(ymm4, ymm4, ymm5);
  a.vpandn(ymm5, ymm5, old);
  a.vpor(ymm4, ymm4, ymm5);
  a.vextracti128(xmm5, ymm4, 1);
  a.vmovq(qword_ptr(r9), xmm5);
  a.vmovhps(qword_ptr(r9, rdx), xmm5);
  a.vmovq(qword_ptr(r8), xmm4);
  a.vmovhps(qword_ptr(r8, rdx), xmm4);
  a.bind(next);
  a.add(r13, kGroupBytes);
  a.cmp(r13, kBatchBytes);
  a.jb(head);
}

}  // namespace d3d9::jit
