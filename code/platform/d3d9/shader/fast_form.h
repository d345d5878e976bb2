// The fast internal form and the per-batch machine it runs on, shared by the builder
// (fast.cpp) and the kernels (fast_kernels.h, compiled once per CPU target).
//
// A batch is kFastBatchLanes lanes. Every lane register is 4 rows of kFastBatchLanes floats
// in one arena; uniform constants are 4 rows of kSimdWidth equal floats in the same arena,
// read with a lane-group step of 0, so one load serves both. Operands hold float offsets into
// the arena, resolved once when the program is built.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/d3d9/shader/executor.h"

namespace d3d9 {

// Lanes per batch of the fast executor, which runs what a caller hands it batch by batch:
// enough that decoding an instruction costs little next to running it over the batch, few
// enough that a program's registers (512 bytes each) stay in L1.
constexpr unsigned kFastBatchLanes = 64;
constexpr unsigned kLaneGroup = 8;  // floats in one SIMD value (simd.h)
constexpr unsigned kRow = kFastBatchLanes;
// Registers sit 64 bytes more than their size apart, so that rows of registers a multiple
// of 4 KiB apart do not alias in the CPU's store-to-load address check.
constexpr unsigned kRegisterFloats = 4 * kFastBatchLanes + 16;
// Sources an instruction reads, counting each row of a matrix product.
constexpr unsigned kFastSources = 5;
// Input rows a fused function interpolates: twelve slots of four components.
constexpr unsigned kMaxFusedRows = 48;
// Fused functions kept per program: a program is drawn under a handful of states at most.
constexpr unsigned kMaxFusedVariants = 8;

struct FastOperand {
  uint32_t offset[4] = {};  // arena float offset of the row each component reads
  uint32_t step = kLaneGroup;  // floats between lane groups: kLaneGroup, or 0 for a constant
  int32_t and_bits = -1;       // abs clears the sign bit
  int32_t xor_bits = 0;        // negate flips it
  // Relative reads are gathered into a scratch register first; offset then points there.
  bool relative = false;
  RegisterType type = RegisterType::kTemp;
  RegisterType relative_type = RegisterType::kAddress;
  uint8_t relative_component = 0;
  int32_t base_index = 0;
  uint32_t scratch = 0;  // arena offset of the scratch register
};

struct FastInstruction {
  Opcode opcode = Opcode::kNop;
  DWORD control = 0;
  uint8_t sources = 0;
  FastOperand src[kFastSources];
  // Destination rows; for relative outputs the base of o0 and the index.
  uint32_t dst_offset[4] = {};
  uint8_t mask = 0;
  bool saturate = false;
  RegisterType dst_type = RegisterType::kTemp;
  bool dst_relative = false;
  int32_t dst_index = 0;
  bool predicated = false;
  uint32_t predicate_offset[4] = {};
  bool predicate_not = false;
  bool condition_not = false;  // if !p0 / breakp !p0
  bool has_relative_source = false;
  bool staged = false;  // see componentwise() in fast_kernels.h
  uint32_t jump = 0;       // partner instruction: else/endif for if, end for loop heads, head for ends
  uint8_t sampler = 0;
  SamplerType sampler_type = SamplerType::k2D;
  uint8_t counter = 0;     // i# of rep/loop, b# of if
};

struct FastTransfer {
  uint32_t slot;    // caller's slot
  uint32_t offset;  // arena offset of the register
  uint8_t mask;     // components copied out (outputs)
};

class JitProgram;  // jit_program.h

// What a fused function's machine code depends on besides the program (jit_fused.h): the
// kind of each input row and the output merge's choices. Values (plane coefficients, the
// alpha reference, the write mask, the surfaces) are read at run time.
struct FusedKey {
  uint8_t row_kinds[kMaxFusedRows] = {};  // PixelInputPlanes::Kind of each row
  uint8_t row_count = 0;
  int8_t colour_slot = -1;
  uint8_t alpha_func = 0;  // 0: no alpha test
  uint8_t depth_func = 0;  // 0: no depth test
  bool depth_write = false;
  bool blend_over = false;
  bool keeps_alpha = false;
  // Byte for byte: every member is a byte, so there is no padding, and one compare of the
  // whole key is cheaper than member by member.
  bool operator==(const FusedKey& other) const { return std::memcmp(this, &other, sizeof *this) == 0; }
};
static_assert(sizeof(FusedKey) == kMaxFusedRows + 7);

struct FastProgram {
  std::vector<FastInstruction> code;
  uint32_t lane_floats = 0;      // lane registers
  uint32_t arena_floats = 0;     // lane registers + splatted constants
  uint32_t temps_offset = 0, temps_floats = 0;  // the temps cleared per batch
  uint32_t outputs_offset = 0, outputs_floats = 0;
  uint32_t output_base = 0;      // o0 (relative output writes)
  unsigned output_registers = 0;
  uint32_t input_base = 0;       // v0 (relative input reads)
  unsigned input_registers = 0;
  uint32_t depth_offset = 0;     // oDepth (pixel programs)
  uint32_t address_offset = 0, predicate_offset = 0;
  uint32_t clear_begin = 0, clear_end = 0;  // cleared per batch: o# (unless always written), a0, p0
  uint32_t texture_scratch = 0;  // 14 rows: coords 3, ddx 3, ddy 3, lod 1, rgba 4
  std::vector<FastTransfer> inputs, outputs;
  std::vector<std::pair<unsigned, uint32_t>> constants;  // c# -> arena offset of its splat
  bool needs_float_bank = false;  // relative constant reads
  bool pixel = false;
  // Whether the CPU and the program allow machine code (jit_program.h).
  bool compilable = false;
  // The program alone as machine code, made on first use, or null where not compilable.
  // Draws run fused functions instead, so a program that is only drawn never makes it.
  // Null too while another thread is making it: the caller interprets meanwhile rather
  // than wait.
  const JitProgram* machine_code() const;
  mutable std::atomic<bool> jit_claimed{false}, jit_ready{false};
  mutable std::shared_ptr<const JitProgram> jit;
  // Fused functions made on first use, by key; a null function records a key the compiler
  // does not cover. Oldest first; callers hold their own reference while running one. A
  // variant not yet ready is being made by one thread, outside the lock.
  struct FusedVariant {
    FusedKey key;
    std::shared_ptr<const JitProgram> code;
    bool ready = false;
  };
  mutable std::mutex fused_lock;
  mutable std::vector<FusedVariant> fused;
  // Distinct for every form made in the process: a form may be freed (jit_cache.h) and a
  // new one reuse its address, so per-thread lookups match on this instead.
  uint64_t serial = 0;
};

// What one call shares across its batches: constants merged with the program's defs.
// The constant arrays are left uninitialised: the call's preparation writes them whole
// (zeroing them first costs a string store on every shade call).
struct FastCall {
  const FastProgram* fast = nullptr;
  const TextureSampling* sampling = nullptr;
  const float (*floats)[4] = nullptr;  // merged bank, when needs_float_bank
  unsigned float_count = 0;
  int ints[kIntConstants][4];
  bool bools[kBoolConstants];
};

// One batch's mutable state. Masks are all-ones (-1) or zero per lane.
struct FastMachine {
  float* arena = nullptr;
  const FastCall* call = nullptr;
  int32_t active[kFastBatchLanes];
  int32_t dead[kFastBatchLanes];
  int32_t killed[kFastBatchLanes];
  int32_t padding[kFastBatchLanes];  // -1 for lanes past the caller's count
  uint32_t iterations[kFastBatchLanes];
  bool all_active = true;
  int loop_counter = 0;
  size_t pc = 0;
  struct IfFrame {
    int32_t saved[kFastBatchLanes];
    int32_t taken[kFastBatchLanes];
  };
  struct LoopFrame {
    int32_t saved[kFastBatchLanes];
    int32_t broken[kFastBatchLanes];
    int count, iteration, counter_before, step;
    size_t body;
    unsigned if_depth;
  };
  IfFrame ifs[kMaxIfNesting];
  LoopFrame loops[kMaxLoopNesting];
  unsigned if_depth = 0, loop_depth = 0;

  // A fused batch (jit_fused.h): the lanes' positions relative to the planes' origin, the
  // planes of depth and 1/w, the depths the function computes, the triangle's input rows,
  // which lanes are covered, and where each lane group's two quads sit in the target.
  float lane_x[kFastBatchLanes];
  float lane_y[kFastBatchLanes];
  float lane_depth[kFastBatchLanes];
  float depth_plane[3] = {}, w_plane[3] = {};
  const PixelInputPlanes::Row* planes = nullptr;
  int64_t colour_stride_bytes = 0, depth_stride_bytes = 0;
  uint32_t alpha_ref = 0, write_mask = 0;
  int32_t live[kFastBatchLanes];
  struct GroupQuads {
    uint32_t* colour[2];
    uint16_t* depth[2];
  };
  GroupQuads quads[kFastBatchLanes / kLaneGroup];
};

}  // namespace d3d9
