// AVX2 code for the instruction set's arithmetic, eight lanes per register, each helper the
// machine-code twin of its template in lane_math.h: the same operations in the same order
// (no fused multiply-add), so compiled programs agree with both interpreters to the bit.
// Constants are 32-byte splats in one static table, addressed from r15 (the caller loads
// table_address() there), so no instruction needs a fix-up once emitted.
//
// Register convention for the callers: ymm0-3 results, ymm4-6 sources, ymm7-15 the
// helpers' scratch (Scratch names them). A helper may write only its destination and
// the scratch registers it is given, and exp2 also eax and the flags.
#pragma once

#include <asmjit/x86.h>

#include <cstdint>

namespace d3d9::jit {

using asmjit::x86::Ymm;

// ymm7 .. ymm15.
constexpr unsigned kScratchRegisters = 9;
inline Ymm scratch(unsigned n) { return asmjit::x86::ymm(7 + n); }

class LaneEmitter {
 public:
  // The bytes one helper emitted for one choice of registers (exp2, the longest, is ~600).
  struct Snippet {
    uint32_t key;
    uint16_t size;
    uint8_t bytes[1024];
  };

  explicit LaneEmitter(asmjit::x86::Assembler& a) : a_(a) {}

  asmjit::x86::Assembler& a() { return a_; }
  static const void* table_address();
  // A 32-byte operand holding eight copies of the value: one of the table's, else failed().
  asmjit::x86::Mem splat(float value);
  asmjit::x86::Mem splat_bits(uint32_t bits);
  bool failed() const { return failed_; }

  void zero(Ymm d) { a_.vxorps(d, d, d); }

  // Emits body's instructions, or the bytes an earlier call of the same key emitted: the
  // helpers below jump only within themselves and address only registers and the table,
  // so their bytes are the same wherever they land, and copying them costs far less than
  // encoding.
  template <class Body>
  void replay(uint32_t key, Body body) {
    if (const Snippet* s = find_snippet(key)) {
      a_.embed(s->bytes, s->size);
      return;
    }
    const size_t start = a_.offset();
    const bool failed_before = failed_;
    body();
    if (!failed_ && !failed_before) keep_snippet(key, a_.bufferData() + start, a_.offset() - start);
  }
  // select(m, a, b) with a in memory: d = m ? a : b.
  void select(Ymm d, Ymm m, const asmjit::x86::Mem& a, Ymm b) { a_.vblendvps(d, b, a, m); }
  void select(Ymm d, Ymm m, Ymm a, Ymm b) { a_.vblendvps(d, b, a, m); }

  // Each helper uses the scratch registers from scratch(first) on, as many as noted.
  void abs(Ymm d, Ymm x) { a_.vandps(d, x, splat_bits(0x7FFFFFFFu)); }
  void floor(Ymm d, Ymm x, unsigned first);        // 3 scratch
  void exp2(Ymm d, Ymm x, unsigned first) {        // 7 scratch
    replay(snippet_key(1, d, x, first), [&] { emit_exp2(d, x, first); });
  }
  void log2(Ymm d, Ymm x, unsigned first) {        // 8 scratch
    replay(snippet_key(2, d, x, first), [&] { emit_log2(d, x, first); });
  }
  void rcp(Ymm d, Ymm x, unsigned first);          // 2 scratch
  void rsq(Ymm d, Ymm x, unsigned first) {         // 3 scratch
    replay(snippet_key(3, d, x, first), [&] { emit_rsq(d, x, first); });
  }
  void frc(Ymm d, Ymm x, unsigned first) {         // 4 scratch
    replay(snippet_key(4, d, x, first), [&] { emit_frc(d, x, first); });
  }
  // cos and sin of x; x is read before either destination is written.
  void sincos(Ymm cos_d, Ymm sin_d, Ymm x, unsigned first) {  // 7 scratch
    replay(snippet_key(5, cos_d, x, first) | uint32_t(sin_d.id()) << 28,
           [&] { emit_sincos(cos_d, sin_d, x, first); });
  }
  void sgn(Ymm d, Ymm x, unsigned first);          // 2 scratch
  void max(Ymm d, Ymm x, Ymm y, unsigned first);   // 1 scratch
  void saturate(Ymm d, Ymm x, unsigned first);     // 1 scratch

 private:
  void emit_exp2(Ymm d, Ymm x, unsigned first);
  void emit_log2(Ymm d, Ymm x, unsigned first);
  void emit_rsq(Ymm d, Ymm x, unsigned first);
  void emit_frc(Ymm d, Ymm x, unsigned first);
  void emit_sincos(Ymm cos_d, Ymm sin_d, Ymm x, unsigned first);
  static const Snippet* find_snippet(uint32_t key);
  static void keep_snippet(uint32_t key, const uint8_t* bytes, size_t size);
  static uint32_t snippet_key(unsigned helper, Ymm d, Ymm x, unsigned first) {
    return uint32_t(helper) << 24 | uint32_t(d.id()) << 16 | uint32_t(x.id()) << 8 | first;
  }

  asmjit::x86::Assembler& a_;
  bool failed_ = false;
};

}  // namespace d3d9::jit
