// A pixel program compiled to AVX2 machine code: one function that runs a batch of lanes
// on the fast form's arena, in place of the fast interpreter's loop. It
// reads the same resolved operands (fast_form.h), walks the lanes eight at a time through
// each run of instructions between texture reads and flow control, and hands each texture
// read (and the forms it leaves to the interpreter) to the interpreter's own kernel, so
// the two paths agree to the bit.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "platform/d3d9/shader/fast_form.h"
#include "platform/d3d9/shader/jit_code_buffer.h"

namespace d3d9 {

class JitProgram {
 public:
  using Entry = void (*)(float* arena, FastMachine* machine);
  JitProgram(std::unique_ptr<JitCodeBuffer> code, Entry entry, size_t code_bytes)
      : code_(std::move(code)), entry_(entry), code_bytes_(code_bytes) {}

  // The machine's arena holds the batch's inputs; on return it holds its outputs and
  // machine.killed its discarded lanes, as after the interpreter's run_batch.
  void run(FastMachine& machine) const { entry_(machine.arena, &machine); }
  size_t code_bytes() const { return code_bytes_; }

 private:
  std::unique_ptr<JitCodeBuffer> code_;
  Entry entry_;
  size_t code_bytes_;
};

// Whether every instruction of the fast form is one the compiler covers: every pixel
// program up to the instruction cap (jit_program.cpp); vertex programs are not compiled.
bool jit_covers(const FastProgram& fast);

// Whether the CPU has AVX2 and jit_covers(fast).
bool jit_possible(const FastProgram& fast);

// The compiled program, or null when the CPU has no AVX2, the program is not covered, or
// its code would not fit the cap; the interpreter then runs it. fast must outlive the
// result, which points into fast.code.
std::shared_ptr<const JitProgram> jit_compile(const FastProgram& fast);

// The program fused with the interpolation of its inputs and the output merge that key
// describes (jit_fused.h), for run_fused_pixel_quads; null where jit_compile would be.
std::shared_ptr<const JitProgram> jit_compile_fused(const FastProgram& fast, const FusedKey& key);

// Why jit_compile gives no code for fast, or "" where it does: the program's kind, its
// length, its first instruction the compiler does not cover, or the CPU.
std::string jit_refusal(const FastProgram& fast);

// The listing of jit_compile's code for fast, through asmjit's logger: each instruction
// with its bytes, offsets from the function's start, the code of the fast form's
// instruction n headed by "; n: name". False with *why set (jit_refusal, or the
// assembler's failure) where there is no code.
bool jit_listing(const FastProgram& fast, std::string* listing, std::string* why);

}  // namespace d3d9
