// Code shape: prologue (arena in rbx, machine in r12); then for each run of instructions
// between texture reads, a loop over the batch's lane groups (r13 the group's byte offset,
// r14 = arena + r13; a fused function's first run shares the interpolation's loop, see
// program()) with every instruction loading its sources from the arena (or from the
// register that still holds the group's last one-component result), computing all
// written components in ymm0-3 and only then storing them (so a destination may be a
// source); each texture read is a call to the interpreter's kernel over the whole batch.
// Flow control steps the lane masks in the machine over the whole batch, as the
// interpreter's kernels do: ifc, else, endif, rep, loop, break, breakc and a loop's end in
// machine code, the rest (if on a bool or a predicate, breakp) by calling the kernel
// with m.pc the next instruction and jumping where it says; between flow instructions the
// code stores under the active lanes' mask. Forms the compiler leaves to the interpreter
// (relative addressing, predicates, mova, setp, lit, dst) are calls to its kernel as well,
// so every path agrees to the bit.
// Lane registers are addressed from r14, splatted constants (step 0) from rbx, the
// emitter's constant table from r15.
#include "platform/d3d9/shader/jit_program.h"

#include <asmjit/x86.h>

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstddef>
#include <vector>

#include "platform/d3d9/shader/jit_emitter.h"
#include "platform/d3d9/shader/jit_fused.h"

namespace d3d9 {

namespace fast_avx2 {
// The texture kernel of the AVX2 interpreter (the baseline one where the build has none),
// and its kernel for any one instruction.
void run_texture(FastMachine& m, const FastInstruction& in);
void run_instruction(FastMachine& m, const FastInstruction& in);
}  // namespace fast_avx2

namespace {

using namespace asmjit;
using namespace asmjit::x86;
using jit::LaneEmitter;
using jit::scratch;

constexpr unsigned kGroups = kRow / kLaneGroup;  // kRow: lanes per batch
// Each instruction is emitted for this many lane groups in turn: their chains are
// independent, so the CPU overlaps them (a normalisation is a chain of a dozen operations
// through the divider, pow one of about a hundred, see pow_in_halves).
// Four keep the cube's program busier than two (about 4% of the cube pass) for some 8 us
// more code generation per fused function.
constexpr unsigned kUnroll = 4;
static_assert(kGroups % kUnroll == 0);
// Bounds the time and memory one program's compilation takes: shader model 3 allows
// 512 instruction slots per pixel program; longer fast forms run on the interpreter.
constexpr size_t kMaxJitInstructions = 4096;

// Null where the compiler covers the instruction, else why not.
const char* not_covered(const FastInstruction& in) {
  switch (in.opcode) {
    case Opcode::kNop: case Opcode::kDcl: case Opcode::kDefb: case Opcode::kDefi: case Opcode::kDef:
      return "declarations never reach the fast form";
    default:
      return nullptr;
  }
}

// How the code runs an instruction: its own machine code, or a call to the interpreter's
// kernel over the batch (texture reads, flow control, and the forms below).
bool runs_in_kernel(const FastInstruction& in) {
  if (opcode_row(in.opcode).effect == Effect::kSample || opcode_row(in.opcode).flow != Flow::kNone) return true;
  if (in.predicated || in.has_relative_source || in.dst_relative) return true;
  return in.opcode == Opcode::kMova || in.opcode == Opcode::kSetp || in.opcode == Opcode::kLit ||
         in.opcode == Opcode::kDst;
}

// Where the interpreter's flow kernel sends the batch when it does not go on to the next
// instruction: the partner else or endif, past the loop's end, the loop's body again.
size_t jump_target(const FastInstruction& in) {
  switch (opcode_row(in.opcode).flow) {
    case Flow::kOpenLoop: case Flow::kCloseLoop: return in.jump + 1;
    default: return in.jump;
  }
}

class RecordError : public ErrorHandler {
 public:
  void handleError(Error, const char*, BaseEmitter*) override { failed = true; }
  bool failed = false;
};

inline Ymm result(unsigned c) { return ymm(c); }
const Ymm kA = ymm4, kB = ymm5, kC = ymm6;

struct Compiler {
  const FastProgram& fast;
  Assembler& a;
  LaneEmitter e;
  const FusedKey* fused;  // null: the program alone, on the arena's inputs and outputs
  Label head;
  bool in_loop = false;
  unsigned unroll = kUnroll;  // lane groups per loop step

  Compiler(const FastProgram& f, Assembler& assembler, const FusedKey* key)
      : fast(f), a(assembler), e(assembler), fused(key) {}

  // Byte offset of the lane group being emitted within the loop's step.
  int32_t group_shift = 0;

  Mem at(const FastOperand& s, unsigned c) const {
    if (s.step == 0) return ymmword_ptr(rbx, int32_t(s.offset[c] * sizeof(float)));
    return ymmword_ptr(r14, int32_t(s.offset[c] * sizeof(float)) + group_shift);
  }

  // One row per lane group of the step, the last one-component result its instruction
  // wrote, kept in ymm12 + group for the instructions after it: a chain of dependent
  // instructions then waits for each result, not for a store and a reload too. The
  // arena holds every result as well. Only exp2 and log2 (exp, log, pow) reach those
  // registers among the helpers; they, texture reads and loop boundaries forget them.
  static constexpr uint32_t kNoRow = ~0u;
  uint32_t carried_row[kUnroll] = {kNoRow, kNoRow, kNoRow, kNoRow};
  static_assert(kUnroll == 4 && jit::kScratchRegisters == 9);  // ymm12-15 carry
  unsigned group() const { return unsigned(group_shift) / (kLaneGroup * sizeof(float)); }
  Ymm carry() const { return ymm(12 + group()); }
  void forget_carried() { std::fill(std::begin(carried_row), std::end(carried_row), kNoRow); }
  bool carried(const FastOperand& s, unsigned c) const { return s.step != 0 && carried_row[group()] == s.offset[c]; }
  static bool keeps_carried(Opcode op) {
    return op != Opcode::kExp && op != Opcode::kLog && op != Opcode::kPow && op != Opcode::kSinCos;
  }
  // Inside an if or a loop some lanes may be inactive: stores blend with the old value
  // under the machine's active mask, and no result is carried.
  bool masked = false;
  Mem active_lanes() const { return ymmword_ptr(r12, r13, 0, int32_t(offsetof(FastMachine, active)) + group_shift); }

  // After one group's instruction: a one-component result becomes the group's carried
  // row; a wider write that covers the carried row drops it.
  void note_written(const FastInstruction& in) {
    uint32_t& row = carried_row[group()];
    if (std::popcount(unsigned(in.mask)) == 1) {
      const unsigned c = unsigned(std::countr_zero(unsigned(in.mask)));
      const bool replicated = opcode_row(in.opcode).result == Result::kReplicated;
      a.vmovaps(carry(), result(replicated ? 0 : c));
      row = in.dst_offset[c];
      return;
    }
    for (unsigned c = 0; c < 4; ++c)
      if ((in.mask & (1u << c)) && in.dst_offset[c] == row) row = kNoRow;
  }

  void load(Ymm d, const FastOperand& s, unsigned c) {
    Ymm x = d;
    if (carried(s, c))
      x = carry();
    else
      a.vmovups(d, at(s, c));
    if (s.and_bits != -1) a.vandps(d, x, e.splat_bits(uint32_t(s.and_bits))), x = d;
    if (s.xor_bits != 0) a.vxorps(d, x, e.splat_bits(uint32_t(s.xor_bits))), x = d;
    if (x != d) a.vmovaps(d, x);
  }

  // A source as an instruction's last operand: its row in memory (or its carried
  // register) when no modifier applies (one instruction fewer), else loaded into reg.
  Operand operand(const FastOperand& s, unsigned c, Ymm reg) {
    if (s.and_bits == -1 && s.xor_bits == 0) return carried(s, c) ? Operand(carry()) : Operand(at(s, c));
    load(reg, s, c);
    return reg;
  }

  // The operand in a register, for the places that need one.
  Ymm in_register(const Operand& op, Ymm reg) {
    if (op.isMem()) a.vmovups(reg, op.as<Mem>());
    return op.isMem() ? reg : op.as<Ymm>();
  }

  void emit(InstId id, Ymm d, Ymm x, const Operand& y) { a.emit(id, d, x, y); }

  // Masked stores hold the group's active mask in scratch 1 (store() loads it).
  void put(const FastInstruction& in, unsigned c, Ymm v) {
    const Mem to = ymmword_ptr(r14, int32_t(in.dst_offset[c] * sizeof(float)) + group_shift);
    if (masked) {
      const Ymm old = scratch(2);
      a.vmovups(old, to);
      a.vblendvps(old, old, v, scratch(1));
      v = old;
    }
    a.vmovups(to, v);
  }

  // Stores the written components of ymm0-3 (saturated when asked).
  void store(const FastInstruction& in) {
    if (masked) a.vmovups(scratch(1), active_lanes());
    for (unsigned c = 0; c < 4; ++c) {
      if (!(in.mask & (1u << c))) continue;
      if (in.saturate) e.saturate(result(c), result(c), 0);
      put(in, c, result(c));
    }
  }

  // One value for every written component.
  void store_replicated(const FastInstruction& in) {
    if (in.saturate) e.saturate(result(0), result(0), 0);
    if (masked) a.vmovups(scratch(1), active_lanes());
    for (unsigned c = 0; c < 4; ++c)
      if (in.mask & (1u << c)) put(in, c, result(0));
  }

  // s = a0 * b0, then s = s + ac * bc: the interpreter's order.
  void dot(Ymm d, const FastOperand& x, const FastOperand& y, unsigned n) {
    load(kA, x, 0);
    emit(Inst::kIdVmulps, d, kA, operand(y, 0, kB));
    for (unsigned c = 1; c < n; ++c) {
      load(kA, x, c);
      emit(Inst::kIdVmulps, kC, kA, operand(y, c, kB));
      a.vaddps(d, d, kC);
    }
  }

  void open_loop() {
    if (in_loop) return;
    forget_carried();
    head = a.newLabel();
    a.xor_(r13d, r13d);
    a.bind(head);
    a.lea(r14, ptr(rbx, r13));
    in_loop = true;
  }

  void close_loop() {
    forget_carried();
    if (!in_loop) return;
    a.add(r13, int32_t(unroll * kLaneGroup * sizeof(float)));
    a.cmp(r13, int32_t(kGroups * kLaneGroup * sizeof(float)));
    a.jb(head);
    in_loop = false;
  }

  // r.c = f(a.c, b.c, c.c) for every written component: a in kA, b and c as operands
  // (rows in memory, or kB and kC).
  template <class F>
  void componentwise(const FastInstruction& in, unsigned arity, F f) {
    for (unsigned c = 0; c < 4; ++c) {
      if (!(in.mask & (1u << c))) continue;
      load(kA, in.src[0], c);
      Operand b = arity > 1 ? operand(in.src[1], c, kB) : Operand();
      Operand z = arity > 2 ? operand(in.src[2], c, kC) : Operand();
      f(result(c), b, z);
    }
  }

  // r = f(a.x, b.x), the swizzled first components.
  template <class F>
  void replicated(const FastInstruction& in, unsigned arity, F f) {
    load(kA, in.src[0], 0);
    if (arity > 1) load(kB, in.src[1], 0);
    f(result(0));
  }

  // One instruction over the whole batch by the interpreter's kernel; m.pc is the next
  // instruction's index on entry, for flow control.
  void kernel_call(const FastInstruction& in, size_t n) {
    close_loop();
    const bool texture = opcode_row(in.opcode).effect == Effect::kSample && !in.predicated &&
                         !in.has_relative_source && !in.dst_relative;
    auto kernel = texture ? fast_avx2::run_texture : fast_avx2::run_instruction;
    a.vzeroupper();
    if (opcode_row(in.opcode).flow != Flow::kNone)
      a.mov(qword_ptr(r12, int32_t(offsetof(FastMachine, pc))), int32_t(n + 1));
    a.mov(rdi, r12);
    a.mov(rsi, Imm(reinterpret_cast<uint64_t>(&in)));
    a.mov(rax, Imm(reinterpret_cast<uint64_t>(kernel)));
    a.call(rax);
    if (opcode_row(in.opcode).flow == Flow::kNone) return;
    const size_t target = jump_target(in);
    if (target == n + 1) return;
    a.cmp(qword_ptr(r12, int32_t(offsetof(FastMachine, pc))), int32_t(target));
    a.je(labels[target]);
  }

  // pow as exp2(b * log2(a)) in two passes over the lane groups, log2 for each and then
  // exp2 for each, through a row of the texture scratch (free between texture reads). One
  // group's whole pow is a chain of some hundred operations: emitted whole, group after
  // group, the CPU holds little more than two of them in flight; in halves, more (the
  // cube pass runs about 2% faster; four stages were no faster than two).
  void pow_in_halves(const FastInstruction& in) {
    auto half = [&] { return ymmword_ptr(r14, int32_t(fast.texture_scratch * sizeof(float)) + group_shift); };
    for (unsigned u = 0; u < unroll; ++u) {
      group_shift = int32_t(u * kLaneGroup * sizeof(float));
      load(kA, in.src[0], 0);
      load(kB, in.src[1], 0);
      e.log2(result(0), kA, 0);
      a.vmulps(result(0), kB, result(0));
      a.vmovups(half(), result(0));
    }
    for (unsigned u = 0; u < unroll; ++u) {
      group_shift = int32_t(u * kLaneGroup * sizeof(float));
      a.vmovups(result(0), half());
      e.exp2(result(0), result(0), 0);
      store_replicated(in);
    }
    group_shift = 0;
  }

  void instruction(const FastInstruction& in, size_t n) {
    if (in.opcode == Opcode::kRep || in.opcode == Opcode::kLoop) return loop_head(in, n);
    if (in.opcode == Opcode::kBreak || in.opcode == Opcode::kBreakc) return loop_break(in);
    if (in.opcode == Opcode::kEndRep || in.opcode == Opcode::kEndLoop) return loop_end(in);
    if (in.opcode == Opcode::kIfc || in.opcode == Opcode::kElse || in.opcode == Opcode::kEndIf) return if_step(in);
    if (runs_in_kernel(in)) return kernel_call(in, n);
    open_loop();
    if (!keeps_carried(in.opcode)) forget_carried();
    if (in.opcode == Opcode::kPow) return pow_in_halves(in);
    for (unsigned u = 0; u < unroll; ++u) {
      group_shift = int32_t(u * kLaneGroup * sizeof(float));
      lane_group(in);
    }
    group_shift = 0;
  }

  void lane_group(const FastInstruction& in) {
    compute(in);
    if (opcode_row(in.opcode).result == Result::kReplicated)
      store_replicated(in);
    else
      store(in);
    if (keeps_carried(in.opcode) && !masked) note_written(in);
  }

  // The components a dot product or matrix row multiplies: what its first source reads.
  static unsigned dot_length(Opcode op) { return unsigned(std::popcount(opcode_row(op).reads[0].components)); }

  // The instruction's value in ymm0-3: every written component, or ymm0 alone for a
  // replicated result.
  void compute(const FastInstruction& in) {
    const Ymm t = scratch(0);
    switch (in.opcode) {
      case Opcode::kMov:
        for (unsigned c = 0; c < 4; ++c)
          if (in.mask & (1u << c)) load(result(c), in.src[0], c);
        return;
      case Opcode::kAdd: return componentwise(in, 2, [&](Ymm d, auto& b, auto&) { emit(Inst::kIdVaddps, d, kA, b); });
      case Opcode::kSub: return componentwise(in, 2, [&](Ymm d, auto& b, auto&) { emit(Inst::kIdVsubps, d, kA, b); });
      case Opcode::kMul: return componentwise(in, 2, [&](Ymm d, auto& b, auto&) { emit(Inst::kIdVmulps, d, kA, b); });
      case Opcode::kMad:
        return componentwise(in, 3, [&](Ymm d, auto& b, auto& z) {
          emit(Inst::kIdVmulps, t, kA, b);
          emit(Inst::kIdVaddps, d, t, z);
        });
      case Opcode::kLrp:  // a * (b - c) + c
        return componentwise(in, 3, [&](Ymm d, auto& b, auto& z) {
          emit(Inst::kIdVsubps, t, in_register(b, kB), z);
          a.vmulps(t, kA, t);
          emit(Inst::kIdVaddps, d, t, z);
        });
      case Opcode::kMin:  // a < b ? a : b
        return componentwise(in, 2, [&](Ymm d, auto& b, auto&) { emit(Inst::kIdVminps, d, kA, b); });
      case Opcode::kMax:
        return componentwise(in, 2, [&](Ymm d, auto& b, auto&) { e.max(d, kA, in_register(b, kB), 0); });
      case Opcode::kSlt: case Opcode::kSge:
        return componentwise(in, 2, [&](Ymm d, auto& b, auto&) {
          a.emit(Inst::kIdVcmpps, t, kA, b,
                 Imm(in.opcode == Opcode::kSlt ? VCmpImm::kLT_OQ : VCmpImm::kGE_OQ));
          a.vandps(d, t, e.splat(1.0f));
        });
      case Opcode::kSgn: return componentwise(in, 1, [&](Ymm d, auto&, auto&) { e.sgn(d, kA, 0); });
      case Opcode::kAbs: return componentwise(in, 1, [&](Ymm d, auto&, auto&) { e.abs(d, kA); });
      case Opcode::kFrc: return componentwise(in, 1, [&](Ymm d, auto&, auto&) { e.frc(d, kA, 0); });
      case Opcode::kCmp:  // a >= 0 ? b : c
        return componentwise(in, 3, [&](Ymm d, auto& b, auto& z) {
          e.zero(t);
          a.vcmpps(t, kA, t, Imm(VCmpImm::kGE_OQ));
          a.emit(Inst::kIdVblendvps, d, in_register(z, kC), b, t);
        });
      case Opcode::kRcp: return replicated(in, 1, [&](Ymm d) { e.rcp(d, kA, 0); });
      case Opcode::kRsq: return replicated(in, 1, [&](Ymm d) { e.rsq(d, kA, 0); });
      case Opcode::kExp: return replicated(in, 1, [&](Ymm d) { e.exp2(d, kA, 0); });
      case Opcode::kLog: return replicated(in, 1, [&](Ymm d) { e.log2(d, kA, 0); });
      case Opcode::kPow:  // exp2(b * log2(a))
        return replicated(in, 2, [&](Ymm d) {
          e.log2(d, kA, 0);
          a.vmulps(d, kB, d);
          e.exp2(d, d, 0);
        });
      case Opcode::kSinCos:  // x = cos, y = sin; the kernel leaves z and w at 0
        load(kA, in.src[0], 0);
        e.sincos(result(0), result(1), kA, 0);
        e.zero(result(2));
        e.zero(result(3));
        return;
      case Opcode::kDp3: case Opcode::kDp4:
        return dot(result(0), in.src[0], in.src[1], dot_length(in.opcode));
      case Opcode::kDp2Add:
        dot(result(0), in.src[0], in.src[1], dot_length(in.opcode));
        load(kA, in.src[2], 0);
        a.vaddps(result(0), result(0), kA);
        return;
      case Opcode::kM4x4: case Opcode::kM4x3: case Opcode::kM3x4: case Opcode::kM3x3: case Opcode::kM3x2: {
        const unsigned rows = opcode_row(in.opcode).rows;
        const unsigned n = dot_length(in.opcode);
        for (unsigned k = 0; k < 4; ++k) {
          if (!(in.mask & (1u << k))) continue;
          if (k < rows)
            dot(result(k), in.src[0], in.src[1 + k], n);
          else
            e.zero(result(k));  // the interpreter leaves components past the rows at 0
        }
        return;
      }
      case Opcode::kCrs: {
        // r.x = a.y b.z - a.z b.y, r.y = a.z b.x - a.x b.z, r.z = a.x b.y - a.y b.x
        static constexpr unsigned kTerms[3][2] = {{1, 2}, {2, 0}, {0, 1}};
        for (unsigned k = 0; k < 4; ++k) {
          if (!(in.mask & (1u << k))) continue;
          if (k == 3) {
            e.zero(result(3));
            continue;
          }
          const unsigned i = kTerms[k][0], j = kTerms[k][1];
          load(kA, in.src[0], i);
          load(kB, in.src[1], j);
          a.vmulps(t, kA, kB);
          load(kA, in.src[0], j);
          load(kB, in.src[1], i);
          a.vmulps(kC, kA, kB);
          a.vsubps(result(k), t, kC);
        }
        return;
      }
      case Opcode::kNrm: {
        const Ymm f = scratch(kScratchForNrm);
        dot(f, in.src[0], in.src[0], 3);
        e.rsq(f, f, 0);
        for (unsigned c = 0; c < 4; ++c) {
          if (!(in.mask & (1u << c))) continue;
          load(kA, in.src[0], c);
          a.vmulps(result(c), kA, f);
        }
        return;
      }
      case Opcode::kDsx: case Opcode::kDsy:
        // Right minus left within each quad's rows; bottom minus top within its columns.
        return componentwise(in, 1, [&](Ymm d, auto&, auto&) {
          if (in.opcode == Opcode::kDsx) {
            a.vmovshdup(t, kA);
            a.vmovsldup(kB, kA);
          } else {
            a.vpermilps(t, kA, Imm(0xEE));
            a.vpermilps(kB, kA, Imm(0x44));
          }
          a.vsubps(d, t, kB);
        });
      case Opcode::kTexKill: {
        // killed |= x < 0 | y < 0 | z < 0; every lane is active in straight-line code.
        const Ymm z = scratch(1), k = scratch(2);
        e.zero(z);
        load(kA, in.src[0], 0);
        a.vcmpps(k, kA, z, Imm(VCmpImm::kLT_OQ));
        for (unsigned c = 1; c < 3; ++c) {
          load(kA, in.src[0], c);
          a.vcmpps(t, kA, z, Imm(VCmpImm::kLT_OQ));
          a.vorps(k, k, t);
        }
        const Mem killed = ymmword_ptr(r12, r13, 0, int32_t(offsetof(FastMachine, killed)) + group_shift);
        if (masked) a.vandps(k, k, active_lanes());
        a.vorps(k, k, killed);
        a.vmovups(killed, k);
        return;
      }
      case Opcode::kTexld: case Opcode::kTexldl: case Opcode::kTexldd:
      case Opcode::kNop: case Opcode::kLit: case Opcode::kDst: case Opcode::kLoop: case Opcode::kEndLoop:
      case Opcode::kDcl: case Opcode::kRep: case Opcode::kEndRep: case Opcode::kIf:
      case Opcode::kIfc: case Opcode::kElse: case Opcode::kEndIf: case Opcode::kBreak: case Opcode::kBreakc:
      case Opcode::kMova: case Opcode::kDefb: case Opcode::kDefi: case Opcode::kDef: case Opcode::kSetp:
      case Opcode::kBreakp:
        return;  // kernel calls (runs_in_kernel), or never in the fast form (not_covered)
    }
  }

  // A listing (jit_listing) heads each instruction's code with its index in the fast form.
  // break, breakc and a loop's end in machine code, over the whole batch: the same steps
  // on the machine's masks and the innermost loop's frame as the interpreter's kernels
  // (flow_break, flow_endloop), which a loop runs once or twice an iteration, so the
  // kernel call's cost would outweigh a short body's. The frame is the one the nesting
  // says: a loop skipped whole pushes none, and its code jumps past the end.
  int32_t frame_at(size_t field) const {
    assert(loop_nesting > 0);
    return int32_t(offsetof(FastMachine, loops) + (loop_nesting - 1) * sizeof(FastMachine::LoopFrame) + field);
  }
  static Mem lanes(int32_t at, unsigned g) { return ymmword_ptr(r12, at + int32_t(g * kLaneGroup * sizeof(int32_t))); }
  static constexpr int32_t kActive = int32_t(offsetof(FastMachine, active));
  static constexpr int32_t kDead = int32_t(offsetof(FastMachine, dead));
  Mem batch_at(const FastOperand& s, unsigned c, unsigned g) const {
    return ymmword_ptr(rbx, int32_t((s.offset[c] + g * s.step) * sizeof(float)));
  }
  void batch_load(Ymm d, const FastOperand& s, unsigned c, unsigned g) {
    a.vmovups(d, batch_at(s, c, g));
    if (s.and_bits != -1) a.vandps(d, d, e.splat_bits(uint32_t(s.and_bits)));
    if (s.xor_bits != 0) a.vxorps(d, d, e.splat_bits(uint32_t(s.xor_bits)));
  }
  // all_active = every lane of `all` set (lanes are 0 or -1).
  void note_all_active(Ymm all) {
    a.vmovmskps(eax, all);
    a.cmp(eax, 0xFF);
    a.sete(byte_ptr(r12, int32_t(offsetof(FastMachine, all_active))));
  }
  static VCmpImm compare_predicate(DWORD control) {
    switch (Comparison(control)) {
      case Comparison::kGt: return VCmpImm::kGT_OQ;
      case Comparison::kEq: return VCmpImm::kEQ_OQ;
      case Comparison::kGe: return VCmpImm::kGE_OQ;
      case Comparison::kLt: return VCmpImm::kLT_OQ;
      case Comparison::kNe: return VCmpImm::kNEQ_UQ;
      case Comparison::kLe: return VCmpImm::kLE_OQ;
    }
    return VCmpImm::kFALSE_OQ;
  }

  // rep and loop as flow_loop: the count from the integer constant, clamped; none, or no
  // active lane, skips the loop without a frame; else the next frame starts.
  void loop_head(const FastInstruction& in, size_t n) {
    close_loop();
    using Frame = FastMachine::LoopFrame;
    auto field = [&](size_t f) { return int32_t(offsetof(FastMachine, loops) + loop_nesting * sizeof(Frame) + f); };
    const Label skip = labels[in.jump + 1];
    const int32_t ints = int32_t(offsetof(FastCall, ints) + in.counter * sizeof(FastCall::ints[0]));
    a.mov(rax, qword_ptr(r12, int32_t(offsetof(FastMachine, call))));
    a.mov(ecx, dword_ptr(rax, ints));
    a.xor_(edx, edx);
    a.test(ecx, ecx);
    a.cmovl(ecx, edx);
    a.mov(edx, kMaxLoopCount);
    a.cmp(ecx, edx);
    a.cmovg(ecx, edx);
    a.test(ecx, ecx);
    a.jz(skip);
    const Ymm any = ymm15, act = ymm0, none = ymm1;
    e.zero(any);
    e.zero(none);
    for (unsigned g = 0; g < kGroups; ++g) {
      a.vmovups(act, lanes(kActive, g));
      a.vmovups(lanes(field(offsetof(Frame, saved)), g), act);
      a.vmovups(lanes(field(offsetof(Frame, broken)), g), none);
      a.vorps(any, any, act);
    }
    a.vptest(any, any);
    a.jz(skip);
    a.mov(dword_ptr(r12, field(offsetof(Frame, count))), ecx);
    a.mov(dword_ptr(r12, field(offsetof(Frame, iteration))), 0);
    a.mov(edx, dword_ptr(r12, int32_t(offsetof(FastMachine, loop_counter))));
    a.mov(dword_ptr(r12, field(offsetof(Frame, counter_before))), edx);
    a.mov(dword_ptr(r12, field(offsetof(Frame, step))), 0);
    a.mov(qword_ptr(r12, field(offsetof(Frame, body))), int32_t(n + 1));
    a.mov(edx, dword_ptr(r12, int32_t(offsetof(FastMachine, if_depth))));
    a.mov(dword_ptr(r12, field(offsetof(Frame, if_depth))), edx);
    a.inc(dword_ptr(r12, int32_t(offsetof(FastMachine, loop_depth))));
    if (in.opcode == Opcode::kLoop) {
      a.mov(edx, dword_ptr(rax, ints + 4));
      a.mov(dword_ptr(r12, int32_t(offsetof(FastMachine, loop_counter))), edx);
      a.mov(edx, dword_ptr(rax, ints + 8));
      a.mov(dword_ptr(r12, field(offsetof(Frame, step))), edx);
    }
  }

  void loop_break(const FastInstruction& in) {
    close_loop();
    const int32_t saved = frame_at(offsetof(FastMachine::LoopFrame, saved));
    const int32_t broken = frame_at(offsetof(FastMachine::LoopFrame, broken));
    const Ymm all = ymm14, remaining = ymm15;
    a.vpcmpeqd(all, all, all);
    e.zero(remaining);
    for (unsigned g = 0; g < kGroups; ++g) {
      const Ymm b = ymm0, act = ymm2, brk = ymm3, left = ymm4;
      a.vmovups(act, lanes(kActive, g));
      if (in.opcode == Opcode::kBreakc) {
        batch_load(b, in.src[0], 0, g);
        batch_load(ymm1, in.src[1], 0, g);
        a.vcmpps(b, b, ymm1, Imm(compare_predicate(in.control)));
        a.vandps(b, b, act);
      } else {
        a.vmovaps(b, act);
      }
      a.vorps(brk, b, lanes(broken, g));
      a.vmovups(lanes(broken, g), brk);
      a.vandnps(act, b, act);
      a.vmovups(lanes(kActive, g), act);
      a.vandps(all, all, act);
      a.vandnps(left, brk, lanes(saved, g));
      a.vmovups(ymm5, lanes(kDead, g));
      a.vandnps(left, ymm5, left);
      a.vorps(remaining, remaining, left);
    }
    note_all_active(all);
    a.vptest(remaining, remaining);
    a.jz(labels[in.jump]);
  }

  void loop_end(const FastInstruction& in) {
    close_loop();
    using Frame = FastMachine::LoopFrame;
    const int32_t saved = frame_at(offsetof(Frame, saved)), broken = frame_at(offsetof(Frame, broken));
    const Mem iteration = dword_ptr(r12, frame_at(offsetof(Frame, iteration)));
    a.mov(eax, dword_ptr(r12, frame_at(offsetof(Frame, if_depth))));
    a.mov(dword_ptr(r12, int32_t(offsetof(FastMachine, if_depth))), eax);
    a.inc(iteration);
    const Ymm all = ymm14, any = ymm15, limit = ymm13, act = ymm0, count = ymm1, dead = ymm2, over = ymm3;
    a.vpcmpeqd(all, all, all);
    e.zero(any);
    a.vmovdqu(limit, e.splat_bits(kMaxLoopIterations - 1));
    for (unsigned g = 0; g < kGroups; ++g) {
      // iterations += 1 and dead where it reaches the budget, in the active lanes.
      const Mem iterations = lanes(int32_t(offsetof(FastMachine, iterations)), g);
      a.vmovups(act, lanes(kActive, g));
      a.vmovdqu(count, iterations);
      a.vpsubd(count, count, act);
      a.vmovdqu(iterations, count);
      a.vpcmpgtd(over, count, limit);
      a.vpand(over, over, act);
      a.vpor(dead, over, lanes(kDead, g));
      a.vmovdqu(lanes(kDead, g), dead);
      // active = saved & ~dead & ~broken
      a.vandnps(act, dead, lanes(saved, g));
      a.vmovups(ymm4, lanes(broken, g));
      a.vandnps(act, ymm4, act);
      a.vmovups(lanes(kActive, g), act);
      a.vandps(all, all, act);
      a.vorps(any, any, act);
    }
    note_all_active(all);
    Label leave = a.newLabel();
    a.mov(eax, iteration);
    a.cmp(eax, dword_ptr(r12, frame_at(offsetof(Frame, count))));
    a.jge(leave);
    a.vptest(any, any);
    a.jz(leave);
    a.mov(eax, dword_ptr(r12, frame_at(offsetof(Frame, step))));
    a.add(dword_ptr(r12, int32_t(offsetof(FastMachine, loop_counter))), eax);
    a.jmp(labels[in.jump + 1]);
    a.bind(leave);
    a.mov(eax, dword_ptr(r12, frame_at(offsetof(Frame, counter_before))));
    a.mov(dword_ptr(r12, int32_t(offsetof(FastMachine, loop_counter))), eax);
    a.dec(dword_ptr(r12, int32_t(offsetof(FastMachine, loop_depth))));
    // Out of every loop, the lanes out of budget run on; then active = saved & ~dead.
    if (loop_nesting == 1) {
      e.zero(dead);
      for (unsigned g = 0; g < kGroups; ++g) a.vmovdqu(lanes(kDead, g), dead);
    }
    a.vpcmpeqd(all, all, all);
    for (unsigned g = 0; g < kGroups; ++g) {
      a.vmovups(act, lanes(saved, g));
      if (loop_nesting > 1) {
        a.vmovups(ymm4, lanes(kDead, g));
        a.vandnps(act, ymm4, act);
      }
      a.vmovups(lanes(kActive, g), act);
      a.vandps(all, all, act);
    }
    note_all_active(all);
  }

  // ifc, else and endif in machine code over the batch, as flow_if, flow_else and
  // flow_endif step the masks and the if's frame (the one the nesting says: every if
  // pushes one, and a break past endifs lands on the loop's end, which resets the depth).
  // An if on a bool or a predicate stays the kernel's; its frame is the same.
  int32_t if_frame_at(unsigned index, size_t field) const {
    return int32_t(offsetof(FastMachine, ifs) + index * sizeof(FastMachine::IfFrame) + field);
  }
  void if_step(const FastInstruction& in) {
    close_loop();
    using Frame = FastMachine::IfFrame;
    const Mem if_depth = dword_ptr(r12, int32_t(offsetof(FastMachine, if_depth)));
    const unsigned index = in.opcode == Opcode::kIfc ? if_nesting : if_nesting - 1;
    const int32_t saved = if_frame_at(index, offsetof(Frame, saved)), taken = if_frame_at(index, offsetof(Frame, taken));
    const int32_t broken = loop_nesting ? frame_at(offsetof(FastMachine::LoopFrame, broken)) : -1;
    const Ymm all = ymm14, any = ymm15, act = ymm0, t = ymm1, u = ymm2;
    if (in.opcode == Opcode::kIfc) a.inc(if_depth);
    a.vpcmpeqd(all, all, all);
    e.zero(any);
    for (unsigned g = 0; g < kGroups; ++g) {
      if (in.opcode == Opcode::kIfc) {
        // saved = active, taken = active & condition, active = taken
        a.vmovups(u, lanes(kActive, g));
        a.vmovups(lanes(saved, g), u);
        batch_load(act, in.src[0], 0, g);
        batch_load(t, in.src[1], 0, g);
        a.vcmpps(act, act, t, Imm(compare_predicate(in.control)));
        a.vandps(act, act, u);
        a.vmovups(lanes(taken, g), act);
      } else {
        // active = (saved & ~taken, or saved) & ~dead & ~broken
        if (in.opcode == Opcode::kElse) {
          a.vmovups(t, lanes(taken, g));
          a.vandnps(act, t, lanes(saved, g));
        } else {
          a.vmovups(act, lanes(saved, g));
        }
        a.vmovups(t, lanes(kDead, g));
        a.vandnps(act, t, act);
        if (broken >= 0) {
          a.vmovups(t, lanes(broken, g));
          a.vandnps(act, t, act);
        }
      }
      a.vmovups(lanes(kActive, g), act);
      a.vandps(all, all, act);
      a.vorps(any, any, act);
    }
    note_all_active(all);
    if (in.opcode == Opcode::kEndIf) {
      a.dec(if_depth);
      return;
    }
    // No lane takes this side: on to else or endif, which set the masks again.
    a.vptest(any, any);
    a.jz(labels[in.jump]);
  }

  // A jump target starts its own lane loop. masked follows the nesting of ifs and loops.
  void instruction_at(size_t n) {
    if (targets[n]) {
      close_loop();
      a.bind(labels[n]);
    }
    const FastInstruction& in = fast.code[n];
    const Flow flow = opcode_row(in.opcode).flow;
    if (flow == Flow::kCloseIf || flow == Flow::kCloseLoop) --depth;
    if (a.logger()) a.commentf("; %zu: %s", n, opcode_row(in.opcode).spelling);
    masked = depth > 0;
    instruction(in, n);
    if (flow == Flow::kOpenIf || flow == Flow::kOpenLoop) ++depth;
    if (flow == Flow::kOpenLoop) ++loop_nesting;
    if (flow == Flow::kCloseLoop) --loop_nesting;
    if (flow == Flow::kOpenIf) ++if_nesting;
    if (flow == Flow::kCloseIf) --if_nesting;
  }
  unsigned loop_nesting = 0;  // loops open around the instruction being emitted
  unsigned if_nesting = 0;    // ifs open around it

  std::vector<Label> labels;
  std::vector<bool> targets;  // one past the last instruction included
  unsigned depth = 0;

  void plan_jumps() {
    labels.resize(fast.code.size() + 1);
    targets.assign(fast.code.size() + 1, false);
    for (const FastInstruction& in : fast.code)
      if (opcode_row(in.opcode).flow != Flow::kNone) targets[jump_target(in)] = true;
    for (size_t n = 0; n < labels.size(); ++n)
      if (targets[n]) labels[n] = a.newLabel();
  }

  // The lane masks and loop state as the batch loop leaves them for the interpreter:
  // every lane active, none out of loop budget, no loop or if open. A fused function
  // runs batch after batch on one machine, so flow control resets them itself.
  void reset_flow_state() {
    a.vpcmpeqd(ymm0, ymm0, ymm0);
    a.vxorps(ymm1, ymm1, ymm1);
    for (int32_t k = 0; k < int32_t(kFastBatchLanes * sizeof(int32_t)); k += 32) {
      a.vmovups(ymmword_ptr(r12, int32_t(offsetof(FastMachine, active)) + k), ymm0);
      a.vmovups(ymmword_ptr(r12, int32_t(offsetof(FastMachine, dead)) + k), ymm1);
      a.vmovups(ymmword_ptr(r12, int32_t(offsetof(FastMachine, iterations)) + k), ymm1);
    }
    a.mov(dword_ptr(r12, int32_t(offsetof(FastMachine, loop_counter))), 0);
    a.mov(dword_ptr(r12, int32_t(offsetof(FastMachine, if_depth))), 0);
    a.mov(dword_ptr(r12, int32_t(offsetof(FastMachine, loop_depth))), 0);
    a.mov(byte_ptr(r12, int32_t(offsetof(FastMachine, all_active))), 1);
  }

  // rsq inside nrm uses scratch 0-2; the factor sits above them.
  static constexpr unsigned kScratchForNrm = 3;

  void program() {
    a.push(rbx);
    a.push(r12);
    a.push(r13);
    a.push(r14);
    a.push(r15);  // five pushes after the return address: calls see a 16-byte aligned stack
    a.mov(rbx, rdi);
    a.mov(r12, rsi);
    a.mov(r15, Imm(reinterpret_cast<uint64_t>(LaneEmitter::table_address())));
    // A fused function runs the program's first run, when a texture read ends it, one lane
    // group at a time inside the interpolation's loop: the two then overlap (the cube's
    // first run is three normalisations, bound by the divider, beside the interpolation's
    // multiplies and adds), and the code is shorter to make. A program without texture
    // reads keeps its lane groups four at a time.
    plan_jumps();
    const bool flow_control = std::any_of(fast.code.begin(), fast.code.end(), [](const FastInstruction& in) {
      return opcode_row(in.opcode).flow != Flow::kNone;
    });
    if (fused && flow_control) reset_flow_state();
    size_t next = 0;
    auto first_read = std::find_if(fast.code.begin(), fast.code.end(), runs_in_kernel);
    const size_t folded = fused && first_read != fast.code.end() ? size_t(first_read - fast.code.begin()) : 0;
    if (fused)
      jit::emit_interpolation(a, e, fast, *fused, [&] {
        in_loop = true;
        unroll = 1;
        for (; next < folded; ++next) instruction_at(next);
        forget_carried();
        unroll = kUnroll;
        in_loop = false;
      });
    for (; next < fast.code.size(); ++next) instruction_at(next);
    close_loop();
    if (targets.back()) a.bind(labels.back());
    if (fused) jit::emit_merge(a, e, fast, *fused);
    a.vzeroupper();
    a.pop(r15);
    a.pop(r14);
    a.pop(r13);
    a.pop(r12);
    a.pop(rbx);
    a.ret();
  }
};

bool cpu_has_avx2() {
  static const bool yes = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return yes;
}

}  // namespace

bool jit_covers(const FastProgram& fast) {
  if (!fast.pixel || fast.code.size() > kMaxJitInstructions) return false;
  for (const FastInstruction& in : fast.code)
    if (not_covered(in)) return false;
  return true;
}

bool jit_possible(const FastProgram& fast) { return cpu_has_avx2() && jit_covers(fast); }

namespace {

// logger, when given, receives every instruction as it is emitted.
std::shared_ptr<const JitProgram> assemble(const FastProgram& fast, const FusedKey* key, Logger* logger = nullptr) {
  if (!jit_possible(fast)) return nullptr;
  CodeHolder code;
  RecordError errors;
  if (code.init(Environment::host()) != kErrorOk) return nullptr;
  code.setErrorHandler(&errors);
  if (logger) code.setLogger(logger);
  Assembler assembler(&code);
  Compiler compiler(fast, assembler, key);
  compiler.program();
  if (errors.failed || compiler.e.failed() || code.flatten() != kErrorOk || code.resolveUnresolvedLinks() != kErrorOk) return nullptr;
  const size_t size = code.codeSize();
  std::unique_ptr<JitCodeBuffer> buffer = JitCodeBuffer::map(size);
  if (!buffer) return nullptr;
  if (code.relocateToBase(reinterpret_cast<uint64_t>(buffer->code())) != kErrorOk) return nullptr;
  if (code.copyFlattenedData(buffer->data(), buffer->size(), CopySectionFlags::kPadTargetBuffer) != kErrorOk)
    return nullptr;
  if (!buffer->seal()) return nullptr;
  auto entry = reinterpret_cast<JitProgram::Entry>(const_cast<uint8_t*>(buffer->code()));
  return std::make_shared<const JitProgram>(std::move(buffer), entry, size);
}

}  // namespace

std::shared_ptr<const JitProgram> jit_compile(const FastProgram& fast) { return assemble(fast, nullptr); }

std::shared_ptr<const JitProgram> jit_compile_fused(const FastProgram& fast, const FusedKey& key) {
  if (key.row_count > kMaxFusedRows) return nullptr;
  return assemble(fast, &key);
}

std::string jit_refusal(const FastProgram& fast) {
  if (!fast.pixel) return "only pixel programs are compiled to machine code; vertex programs run on the interpreter";
  if (fast.code.size() > kMaxJitInstructions)
    return "its " + std::to_string(fast.code.size()) + " instructions are more than the " +
           std::to_string(kMaxJitInstructions) + " the compiler takes";
  for (size_t n = 0; n < fast.code.size(); ++n)
    if (const char* why = not_covered(fast.code[n]))
      return "instruction " + std::to_string(n) + " (" + opcode_row(fast.code[n].opcode).spelling + ") is not covered: " + why;
  if (!cpu_has_avx2()) return "this CPU has no AVX2";
  return "";
}

bool jit_listing(const FastProgram& fast, std::string* listing, std::string* why) {
  *why = jit_refusal(fast);
  if (!why->empty()) return false;
  StringLogger logger;
  logger.addFlags(FormatFlags::kMachineCode | FormatFlags::kHexOffsets);
  if (!assemble(fast, nullptr, &logger)) {
    *why = "the assembler failed or the code did not fit";
    return false;
  }
  *listing = logger.data();
  return true;
}

}  // namespace d3d9
