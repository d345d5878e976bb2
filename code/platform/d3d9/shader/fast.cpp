// Builds the fast form (arena layout, resolved operands, jump targets) once per program,
// and drives a call: merge constants, then for each batch of kFastBatchLanes lanes copy the
// inputs in, run the target's instruction loop, copy the outputs out.
#include "platform/d3d9/shader/fast.h"

#include <emmintrin.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bitset>
#include <cassert>
#include <chrono>
#include <cstring>
#include <mutex>

#include "platform/d3d9/pipeline/pixel_rules.h"
#include "platform/d3d9/shader/fast_form.h"
#include "platform/d3d9/shader/jit_cache.h"
#include "platform/d3d9/shader/jit_program.h"
#include "platform/d3d9/shader/simd.h"

namespace d3d9 {

namespace fast_generic {
void run_batch(FastMachine& m);
}
namespace fast_avx2 {
// Callers have to ask available() first, as batch_runner() does; the generic build is the fallback
// for a CPU that reports false.
void run_batch(FastMachine& m);
bool available();
}

namespace {

using BatchRunner = void (*)(FastMachine&);

// Picks the interpreter once per process. The function-local static makes the first call do the
// CPU check, even with threads racing, and later calls only read the stored pointer.
BatchRunner batch_runner() {
  static const BatchRunner runner = fast_avx2::available() ? fast_avx2::run_batch : fast_generic::run_batch;
  return runner;
}

struct Layout {
  FastProgram& fast;
  const ShaderProgram& program;
  uint32_t next = 0;
  // Register number -> arena offset, kUnused for one the program never names. Flat
  // tables over the validated ranges: the form is built for every program the device takes.
  static constexpr uint32_t kUnused = ~uint32_t(0);
  std::array<uint32_t, kTempRegisters> temps = filled<kTempRegisters>();
  uint32_t misc[2] = {};
  uint32_t scratch[kFastSources] = {};
  std::array<uint32_t, kVertexFloatConstants> constants = filled<kVertexFloatConstants>();

  template <size_t kCount>
  static std::array<uint32_t, kCount> filled() {
    std::array<uint32_t, kCount> table;
    table.fill(kUnused);
    return table;
  }

  // Reserves whole registers and returns where they start. take(0) reserves nothing and returns
  // the offset of whatever is placed next, so an offset obtained that way must not be used as a
  // register.
  uint32_t take(unsigned registers) {
    uint32_t at = next;
    next += registers * kRegisterFloats;
    return at;
  }

  void plan() {
    const auto& code = program.decoded.instructions;
    bool relative_input = false, relative_output = false, uses_address = false, uses_predicate = false;
    unsigned max_input = 0, max_output = 0, max_color = 0;
    for (const DecodedInstruction& ins : code) {
      auto note_source = [&](const DecodedSource& s, unsigned rows) {
        if (s.type == RegisterType::kTemp)
          for (unsigned k = 0; k < rows; ++k) temps[s.index + k] = 0;
        if (s.type == RegisterType::kPredicate) uses_predicate = true;
        if (s.relative && s.relative_type == RegisterType::kAddress) uses_address = true;
        if (s.type == RegisterType::kInput && s.relative) relative_input = true;
        if (s.type == RegisterType::kConst && s.relative) fast.needs_float_bank = true;
        if (s.type == RegisterType::kConst && !s.relative)
          for (unsigned k = 0; k < rows; ++k) constants[s.index + k] = 0;
      };
      const Declaration declaration = opcode_row(ins.opcode).declaration;
      if (declaration == Declaration::kUsage) {
        if (ins.dst.type == RegisterType::kInput) max_input = std::max(max_input, ins.dst.index + 1);
        if (ins.dst.type == RegisterType::kOutput) max_output = std::max(max_output, ins.dst.index + 1);
      }
      if (declaration != Declaration::kNone) continue;
      if (ins.has_dst && ins.dst.type == RegisterType::kTemp) temps[ins.dst.index] = 0;
      if (ins.has_dst && ins.dst.type == RegisterType::kOutput && ins.dst.relative) relative_output = true;
      if (ins.has_dst && ins.dst.type == RegisterType::kColorOut) max_color = std::max(max_color, ins.dst.index + 1);
      if (ins.has_dst && ins.dst.type == RegisterType::kAddress) uses_address = true;
      if ((ins.has_dst && ins.dst.type == RegisterType::kPredicate) || ins.predicated) uses_predicate = true;
      for (unsigned n = 0; n < ins.source_count; ++n) note_source(ins.src[n], n == 1 ? matrix_rows(ins.opcode) : 1);
    }
    fast.pixel = program.kind == ShaderKind::kPixel;
    // Temps that may be read before written get the first registers, the only ones
    // cleared per batch.
    ReadBeforeWrite early = read_before_write();
    fast.temps_offset = next;
    for (unsigned index = 0; index < kTempRegisters; ++index)
      if (temps[index] != kUnused && early.temps[index]) temps[index] = take(1);
    fast.temps_floats = next - fast.temps_offset;
    for (unsigned index = 0; index < kTempRegisters; ++index)
      if (temps[index] != kUnused && !early.temps[index]) temps[index] = take(1);
    fast.input_registers = relative_input ? kPixelInputRegisters : max_input;
    if (program.kind == ShaderKind::kVertex && relative_input) fast.input_registers = kVertexInputRegisters;
    fast.input_base = take(fast.input_registers);
    misc[0] = take(1);
    misc[1] = take(1);
    fast.outputs_offset = next;
    if (program.kind == ShaderKind::kVertex) {
      fast.output_registers = relative_output ? kVertexOutputRegisters : max_output;
      fast.output_base = take(fast.output_registers);
    } else {
      // Only the colour registers written, then oDepth: fewer rows to clear per batch.
      fast.output_registers = max_color;
      fast.output_base = take(max_color);
      fast.depth_offset = take(program.writes_depth ? 1 : 0);
    }
    fast.outputs_floats = next - fast.outputs_offset;
    // a0 and p0 take a register only when the program touches them.
    fast.address_offset = take(uses_address ? 1 : 0);
    fast.predicate_offset = take(uses_predicate ? 1 : 0);
    fast.clear_end = next;
    fast.clear_begin = early.outputs ? fast.outputs_offset : fast.address_offset;
    for (uint32_t& s : scratch) s = take(1);
    fast.texture_scratch = take(4);  // 14 rows used
    fast.lane_floats = next;
    fast.constants.reserve(
        size_t(std::count_if(constants.begin(), constants.end(), [](uint32_t c) { return c != kUnused; })));
    for (unsigned index = 0; index < kVertexFloatConstants; ++index) {
      if (constants[index] == kUnused) continue;
      constants[index] = next;
      next += 4 * kLaneGroup;
      fast.constants.push_back({index, constants[index]});
    }
    fast.arena_floats = next;

    fast.inputs.reserve(program.inputs.size());
    fast.outputs.reserve(program.outputs.size());
    for (const ShaderInput& in : program.inputs) {
      uint32_t offset = in.source == ShaderInput::Source::kVarying ? fast.input_base + in.reg * kRegisterFloats
                        : in.source == ShaderInput::Source::kPosition ? misc[kMiscPosition]
                                                                       : misc[kMiscFace];
      bool seen = false;
      for (const FastTransfer& t : fast.inputs) seen |= t.slot == in.slot;
      if (!seen) fast.inputs.push_back({in.slot, offset, kWriteAll});
    }
    for (const ShaderOutput& out : program.outputs) {
      uint32_t offset = program.kind == ShaderKind::kPixel && out.usage == D3DDECLUSAGE_DEPTH
                            ? fast.depth_offset
                            : fast.output_base + out.reg * kRegisterFloats;
      fast.outputs.push_back({out.slot, offset, out.mask});
    }
  }

  // Which temps, and whether any output, a batch may read (or hand back) before the
  // program writes it. A write counts only outside branches, loops and predicates.
  struct ReadBeforeWrite {
    std::bitset<kTempRegisters> temps;
    bool outputs = false;
  };

  // Maps the operand components the opcode uses through the swizzle to the register components
  // really read. If the opcode uses x and y (0b0011) and the swizzle starts .zw, the result is
  // 0b1100.
  static uint8_t components_read(const DecodedInstruction& ins, unsigned n) {
    const uint8_t* swz = ins.src[n].swizzle;
    uint8_t operand = operand_components(opcode_row(ins.opcode), n, ins.dst.mask);
    uint8_t m = 0;
    for (unsigned c = 0; c < 4; ++c)
      if (operand & (1u << c)) m |= uint8_t(1u << swz[c]);
    return m;
  }

  ReadBeforeWrite read_before_write() const {
    ReadBeforeWrite result;
    uint8_t written[kTempRegisters] = {};
    uint8_t written_outputs[kVertexOutputRegisters] = {};
    int nesting = 0;
    for (const DecodedInstruction& ins : program.decoded.instructions) {
      for (unsigned n = 0; n < ins.source_count; ++n) {
        const DecodedSource& s = ins.src[n];
        if (s.type != RegisterType::kTemp) continue;
        unsigned rows = n == 1 ? matrix_rows(ins.opcode) : 1;
        for (unsigned k = 0; k < rows; ++k)
          if (components_read(ins, n) & ~written[s.index + k]) result.temps.set(s.index + k);
      }
      Flow flow = opcode_row(ins.opcode).flow;
      if (flow == Flow::kOpenIf || flow == Flow::kOpenLoop) ++nesting;
      if (flow == Flow::kCloseIf || flow == Flow::kCloseLoop) --nesting;
      bool certain =
          ins.has_dst && nesting == 0 && !ins.predicated && !ins.dst.relative && !is_declaration(ins.opcode);
      if (!certain) continue;
      if (ins.dst.type == RegisterType::kTemp) written[ins.dst.index] |= ins.dst.mask;
      if ((ins.dst.type == RegisterType::kOutput || ins.dst.type == RegisterType::kColorOut) &&
          ins.dst.index < kVertexOutputRegisters)
        written_outputs[ins.dst.index] |= ins.dst.mask;
      if (ins.dst.type == RegisterType::kDepthOut) written_outputs[kColorOutputs] |= ins.dst.mask;
    }
    for (const ShaderOutput& out : program.outputs) {
      unsigned reg = program.kind == ShaderKind::kPixel && out.usage == D3DDECLUSAGE_DEPTH ? kColorOutputs : out.reg;
      if (out.mask & ~written_outputs[reg]) result.outputs = true;
    }
    // Relative output writes may leave any register partly written.
    for (const DecodedInstruction& ins : program.decoded.instructions)
      if (ins.has_dst && ins.dst.relative) result.outputs = true;
    return result;
  }

  static unsigned matrix_rows(Opcode op) { return opcode_row(op).rows; }

  // Every register the program names was given its place by plan().
  template <size_t kCount>
  static uint32_t placed(const std::array<uint32_t, kCount>& table, unsigned index) {
    assert(index < kCount && table[index] != kUnused);
    return table[index];
  }

  uint32_t lane_register(RegisterType type, unsigned index) {
    switch (type) {
      case RegisterType::kTemp: return placed(temps, index);
      case RegisterType::kInput: return fast.input_base + index * kRegisterFloats;
      case RegisterType::kMisc: return misc[index];
      case RegisterType::kOutput:
      case RegisterType::kColorOut: return fast.output_base + index * kRegisterFloats;
      case RegisterType::kDepthOut: return fast.depth_offset;
      case RegisterType::kAddress: return fast.address_offset;
      case RegisterType::kPredicate: return fast.predicate_offset;
      default: return 0;
    }
  }

  FastOperand operand(const DecodedSource& s, unsigned row, unsigned scratch_index) {
    FastOperand op;
    if (s.modifier == SourceModifier::kAbs || s.modifier == SourceModifier::kAbsNegate) op.and_bits = 0x7FFFFFFF;
    if (s.modifier == SourceModifier::kNegate || s.modifier == SourceModifier::kAbsNegate)
      op.xor_bits = int32_t(0x80000000u);
    op.type = s.type;
    if (s.relative) {
      op.relative = true;
      op.relative_type = s.relative_type;
      op.relative_component = s.relative_component;
      op.base_index = int32_t(s.index + row);
      op.scratch = scratch[scratch_index];
      for (unsigned c = 0; c < 4; ++c) op.offset[c] = op.scratch + s.swizzle[c] * kRow;
      return op;
    }
    if (s.type == RegisterType::kConst) {
      uint32_t base = placed(constants, s.index + row);
      op.step = 0;
      for (unsigned c = 0; c < 4; ++c) op.offset[c] = base + s.swizzle[c] * kLaneGroup;
      return op;
    }
    uint32_t base = lane_register(s.type, s.index + row);
    for (unsigned c = 0; c < 4; ++c) op.offset[c] = base + s.swizzle[c] * kRow;
    return op;
  }

  // Component-at-a-time execution writes component c's rows before reading later ones;
  // that is wrong when a later component reads, from the destination register, a
  // component already written.
  static bool componentwise_hazard(const DecodedInstruction& ins, const FastInstruction& in) {
    // For "mov r0.xy, r0.yx", component 1 reads x, which component 0 has just overwritten, so the
    // result is true. "mov r0.xy, r0.xy" is fine, as each component reads only itself.
    for (unsigned n = 0; n < ins.source_count; ++n) {
      const DecodedSource& s = ins.src[n];
      const FastOperand& op = in.src[n];
      if (s.relative || op.step == 0 || s.type == RegisterType::kSampler) continue;
      // Subtracting the swizzle recovers the start of the source register, so this compares whole
      // registers whatever component is read first.
      if (op.offset[0] - s.swizzle[0] * kRow != in.dst_offset[0]) continue;
      for (unsigned c = 0; c < 4; ++c) {
        // Only a read of a lower component that the mask also writes matters; higher ones still
        // hold their old value at that point.
        unsigned read = s.swizzle[c];
        if ((ins.dst.mask & (1u << c)) && (ins.dst.mask & (1u << read)) && read < c) return true;
      }
    }
    return false;
  }

  void translate() {
    const auto& code = program.decoded.instructions;
    std::vector<size_t> open;                // fast indices of open if/else/loop heads
    std::vector<std::vector<size_t>> breaks;  // per open loop, its breaks
    // Instructions are a few hundred bytes each: one allocation, no copies as the code grows.
    fast.code.reserve(code.size());
    for (const DecodedInstruction& ins : code) {
      if (is_declaration(ins.opcode) || ins.opcode == Opcode::kNop) continue;
      FastInstruction in;
      in.opcode = ins.opcode;
      in.control = ins.control;
      size_t here = fast.code.size();
      unsigned rows = matrix_rows(ins.opcode);
      for (unsigned n = 0; n < ins.source_count; ++n) {
        const DecodedSource& s = ins.src[n];
        if (s.type == RegisterType::kSampler) {
          in.sampler = uint8_t(s.index);
          for (const ShaderSampler& sampler : program.samplers)
            if (sampler.index == s.index) in.sampler_type = sampler.type;
          continue;
        }
        if (s.type == RegisterType::kConstInt || s.type == RegisterType::kConstBool) {
          in.counter = uint8_t(s.index);
          in.src[n].type = s.type;
          continue;
        }
        if (s.type == RegisterType::kLoop) continue;
        if (n == 1 && rows > 1) {
          for (unsigned k = 0; k < rows; ++k) in.src[1 + k] = operand(s, k, 1 + k);
        } else {
          in.src[n] = operand(s, 0, n);
        }
        if (s.relative) in.has_relative_source = true;
        if (s.type == RegisterType::kPredicate) in.condition_not = s.modifier == SourceModifier::kNot;
      }
      in.sources = uint8_t(rows > 1 ? 1 + rows : ins.source_count);
      if (ins.has_dst) {
        in.mask = ins.dst.mask;
        in.saturate = ins.dst.saturate;
        in.dst_type = ins.dst.type;
        in.dst_relative = ins.dst.relative;
        in.dst_index = int32_t(ins.dst.index);
        uint32_t base = lane_register(ins.dst.type, ins.dst.index);
        for (unsigned c = 0; c < 4; ++c) in.dst_offset[c] = base + c * kRow;
      }
      if (ins.has_dst && !ins.dst.relative) in.staged = componentwise_hazard(ins, in);
      if (ins.predicated) {
        in.predicated = true;
        in.predicate_not = ins.predicate.modifier == SourceModifier::kNot;
        for (unsigned c = 0; c < 4; ++c) in.predicate_offset[c] = fast.predicate_offset + ins.predicate.swizzle[c] * kRow;
      }
      switch (opcode_row(ins.opcode).flow) {
        case Flow::kNone:
          break;
        case Flow::kOpenIf:
          open.push_back(here);
          break;
        case Flow::kElse:
          fast.code[open.back()].jump = uint32_t(here);
          open.back() = here;
          break;
        case Flow::kCloseIf:
          fast.code[open.back()].jump = uint32_t(here);
          open.pop_back();
          break;
        case Flow::kOpenLoop:
          open.push_back(here);
          breaks.emplace_back();
          break;
        case Flow::kCloseLoop:
          fast.code[open.back()].jump = uint32_t(here);
          in.jump = uint32_t(open.back());
          for (size_t b : breaks.back()) fast.code[b].jump = uint32_t(here);
          open.pop_back();
          breaks.pop_back();
          break;
        case Flow::kBreak:
          breaks.back().push_back(here);
          break;
      }
      fast.code.push_back(in);
    }
  }
};

// Per-thread storage for one call: the arena and the machine are reused across calls.
struct ThreadStorage {
  std::vector<float> arena;
  std::vector<float> bank;
  std::unique_ptr<FastMachine> machine = std::make_unique<FastMachine>();
};

// Rows are short (one batch); a library memcpy's start-up would cost more than the copy.
void copy_row(float* to, const float* from, size_t n) {
  size_t k = 0;
  for (; k + kLaneGroup <= n; k += kLaneGroup) shader_math::store(to + k, shader_math::load(from + k));
  for (; k < n; ++k) to[k] = from[k];
}

// One input row of a batch from its plane, the same arithmetic as the pixel stage's; an
// AVX2 clone (no FMA, so it rounds as the baseline) where the CPU has it. Not under the
// thread sanitizer: the clone's resolver runs while libraries load, before its runtime does.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
__attribute__((target_clones("avx2", "default")))
#endif
void interpolate_row(float* to, const PixelInputPlanes& planes, size_t row, size_t first, size_t n) {
  if (row >= planes.row_count) return std::fill(to, to + n, 0.0f);
  const PixelInputPlanes::Row r = planes.rows[row];
  const float* x = planes.x + first;
  const float* y = planes.y + first;
  const float* w = planes.w + first;
  switch (r.kind) {
    case PixelInputPlanes::Kind::kPlane:
      for (size_t i = 0; i < n; ++i) to[i] = (r.value + r.dx * x[i] + r.dy * y[i]) * w[i];
      return;
    case PixelInputPlanes::Kind::kScreenX:
      for (size_t i = 0; i < n; ++i) to[i] = x[i] + r.value;
      return;
    case PixelInputPlanes::Kind::kScreenY:
      for (size_t i = 0; i < n; ++i) to[i] = y[i] + r.value;
      return;
    case PixelInputPlanes::Kind::kConstant:
      return std::fill(to, to + n, r.value);
  }
}

// A batch's row of lane masks set to one value, with vector stores: a string store's or a
// library memset's start-up costs more than these 256-byte rows, and one batch of a short
// call runs in a fraction of that. The value passes through an empty asm so the compiler
// cannot see a constant fill and turn the loop back into one.
void fill_lanes(int32_t* row, int32_t value) {
  __m128i v = _mm_set1_epi32(value);
  asm("" : "+x"(v));
  for (unsigned l = 0; l < kFastBatchLanes; l += 4) _mm_storeu_si128(reinterpret_cast<__m128i*>(row + l), v);
}

// The batch's lane masks.
void reset_lanes(FastMachine& m, size_t n) {
  fill_lanes(m.active, -1);
  fill_lanes(m.dead, 0);
  fill_lanes(m.killed, 0);
  fill_lanes(reinterpret_cast<int32_t*>(m.iterations), 0);
  const __m128i step = _mm_set1_epi32(4), count = _mm_set1_epi32(int32_t(n));
  __m128i lane = _mm_setr_epi32(0, 1, 2, 3);
  for (unsigned l = 0; l < kFastBatchLanes; l += 4, lane = _mm_add_epi32(lane, step))
    _mm_storeu_si128(reinterpret_cast<__m128i*>(m.padding + l),
                     _mm_or_si128(_mm_cmpgt_epi32(lane, count), _mm_cmpeq_epi32(lane, count)));
}

// Where a batch's inputs come from: lane arrays (slot rows of `total` lanes) or planes.
struct InputSource {
  const float* lanes = nullptr;
  const PixelInputPlanes* planes = nullptr;
};

// One instance per thread, so calls on different threads need no lock. Each call reuses and
// overwrites it, so nothing in it may be kept past the call.
ThreadStorage& thread_storage() {
  thread_local ThreadStorage storage;
  return storage;
}

void prepare_call(const ShaderProgram& program, const ShaderConstants& constants, const TextureSampling* sampling,
                  FastCall* call, ThreadStorage& storage) {
  const FastProgram& fast = *program.fast;
  call->fast = &fast;
  call->sampling = sampling;
  if (constants.i)
    std::memcpy(call->ints, constants.i, sizeof call->ints);
  else
    std::memset(call->ints, 0, sizeof call->ints);
  for (unsigned n = 0; n < kBoolConstants; ++n) call->bools[n] = constants.b && constants.b[n] != 0;
  for (const ShaderIntDef& d : program.int_defs) std::memcpy(call->ints[d.reg], d.value, sizeof d.value);
  for (const ShaderBoolDef& d : program.bool_defs) call->bools[d.reg] = d.value;
  call->float_count = program.kind == ShaderKind::kVertex ? kVertexFloatConstants : kPixelFloatConstants;
  auto constant = [&](unsigned index, float* out) {
    for (const ShaderFloatDef& d : program.float_defs)
      if (d.reg == index) {
        std::memcpy(out, d.value, sizeof d.value);
        return;
      }
    if (constants.f && index < call->float_count)
      std::memcpy(out, constants.f[index], 4 * sizeof(float));
    else
      std::fill(out, out + 4, 0.0f);
  };
  if (fast.needs_float_bank) {
    storage.bank.resize(size_t(call->float_count) * 4);
    for (unsigned n = 0; n < call->float_count; ++n) constant(n, &storage.bank[size_t(n) * 4]);
    call->floats = reinterpret_cast<const float(*)[4]>(storage.bank.data());
  }
  if (storage.arena.size() < fast.arena_floats) storage.arena.resize(fast.arena_floats);
  for (const auto& [index, offset] : fast.constants) {
    float value[4];
    constant(index, value);
    for (unsigned c = 0; c < 4; ++c)
      std::fill_n(storage.arena.data() + offset + c * kLaneGroup, kLaneGroup, value[c]);
  }
}

// Runs the lanes in batches through the machine code if given, else the interpreter. Inputs and
// outputs are stored by component row: slot s, component c starts at float (s * 4 + c) * total, so
// with 100 lanes slot 1's z row starts at 600.
void run_batches(const ShaderProgram& program, const FastCall& call, ThreadStorage& storage, InputSource inputs,
                 float* outputs, size_t total, const uint8_t* live_mask, uint8_t* killed_mask,
                 const JitProgram* jit) {
  const FastProgram& fast = *program.fast;
  FastMachine& m = *storage.machine;
  float* arena = storage.arena.data();
  m.arena = arena;
  m.call = &call;
  BatchRunner runner = batch_runner();
  // Components that no transfer writes reach the caller as zero.
  std::fill(outputs, outputs + size_t(program.output_slots) * 4 * total, 0.0f);
  for (size_t first = 0; first < total; first += kFastBatchLanes) {
    size_t n = std::min<size_t>(kFastBatchLanes, total - first);
    reset_lanes(m, n);
    // The machine is reused between batches and calls, so its control state has to be reset here.
    m.all_active = true;
    m.loop_counter = 0;
    m.if_depth = m.loop_depth = 0;
    // Registers start at zero each batch; inputs are overwritten below (padding lanes
    // of a short batch are zeroed with them).
    std::fill(arena + fast.temps_offset, arena + fast.temps_offset + fast.temps_floats, 0.0f);
    std::fill(arena + fast.clear_begin, arena + fast.clear_end, 0.0f);  // o#, a0, p0
    if (n < kFastBatchLanes) std::fill(arena + fast.input_base, arena + fast.outputs_offset, 0.0f);
    for (const FastTransfer& t : fast.inputs)
      for (unsigned c = 0; c < 4; ++c) {
        float* row = arena + t.offset + c * kRow;
        if (inputs.planes)
          interpolate_row(row, *inputs.planes, size_t(t.slot) * 4 + c, first, n);
        else
          copy_row(row, inputs.lanes + (size_t(t.slot) * 4 + c) * total + first, n);
      }
    if (jit)
      jit->run(m);
    else
      runner(m);
    for (const FastTransfer& t : fast.outputs)
      for (unsigned c = 0; c < 4; ++c)
        if (t.mask & (1u << c))
          copy_row(outputs + (size_t(t.slot) * 4 + c) * total + first, arena + t.offset + c * kRow, n);
    // Packs four lanes into one byte per quad, so lanes have to come in multiples of four. If
    // lanes 1 and 3 are killed (0b1010) and the live mask is 0b0011, the result is 0b0010; without
    // a live mask all four lanes count.
    if (killed_mask)
      for (size_t q = 0; q < n / 4; ++q) {
        uint8_t bits = 0;
        for (unsigned l = 0; l < 4; ++l)
          if (m.killed[q * 4 + l]) bits |= uint8_t(1u << l);
        killed_mask[first / 4 + q] = bits & (live_mask ? live_mask[first / 4 + q] : 0xF);
      }
  }
}

// A quad's live bits as its four lane masks.
constexpr struct QuadLanes {
  int32_t lanes[16][4];
  constexpr QuadLanes() : lanes() {
    for (unsigned bits = 0; bits < 16; ++bits)
      for (unsigned l = 0; l < 4; ++l) lanes[bits][l] = (bits >> l) & 1 ? -1 : 0;
  }
  const int32_t* operator[](size_t bits) const { return lanes[bits]; }
} kQuadLanes;

// The code-changing choices of a fused call, or false where the fused path does not cover it.
bool fused_key(const ShaderProgram& program, const PixelInputPlanes& inputs, const FusedPixelMerge& merge,
               FusedKey* key) {
  // All refusals come before the first write to key, so a false return leaves it untouched.
  if (program.writes_depth || inputs.row_count > kMaxFusedRows) return false;
  if (merge.colour_slot < -1 || merge.colour_slot >= int(program.output_slots)) return false;
  // Compares run signed on values below 2^16: a larger reference would need unsigned ones.
  if (merge.alpha_test && merge.alpha_ref > 0x7FFFFFFFu) return false;
  // A function outside the named ones passes everything, as ALWAYS does.
  auto func = [](DWORD f) { return uint8_t(f >= D3DCMP_NEVER && f <= D3DCMP_ALWAYS ? f : D3DCMP_ALWAYS); };
  key->row_count = uint8_t(inputs.row_count);
  for (size_t r = 0; r < inputs.row_count; ++r) key->row_kinds[r] = uint8_t(inputs.rows[r].kind);
  key->colour_slot = int8_t(merge.colour_slot);
  // 0 means no alpha test, which is free to use since the named functions start at 1. A test that
  // passes everything gets the same 0, so it shares code with a disabled test. Depth keeps ALWAYS
  // as its own value, since the depth write may still be on.
  key->alpha_func = merge.alpha_test && func(merge.alpha_func) != D3DCMP_ALWAYS ? func(merge.alpha_func) : 0;
  const bool depth = merge.depth_test && merge.depth;
  key->depth_func = depth ? func(merge.depth_func) : 0;
  key->depth_write = depth && merge.depth_write;
  key->blend_over = merge.blend_over;
  key->keeps_alpha = merge.keeps_alpha;
  return true;
}

// Generation timed for jit_cache_stats.
template <class Make>
std::shared_ptr<const JitProgram> generate(Make make) {
  const auto start = std::chrono::steady_clock::now();
  std::shared_ptr<const JitProgram> code = make();
  note_code_generation(uint64_t(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count()));
  return code;
}

// The function for key, made here on a miss (outside the program's lock, so the other
// workers shading the draw go on without it); *ready false where another thread is making it.
std::shared_ptr<const JitProgram> fused_code(const FastProgram& fast, const FusedKey& key, bool* ready) {
  {
    std::lock_guard<std::mutex> hold(fast.fused_lock);
    for (const FastProgram::FusedVariant& v : fast.fused)
      if (v.key == key) {
        *ready = v.ready;
        return v.code;
      }
    if (fast.fused.size() >= kMaxFusedVariants) fast.fused.erase(fast.fused.begin());
    fast.fused.push_back({key, nullptr, false});
  }
  std::shared_ptr<const JitProgram> code = generate([&] { return jit_compile_fused(fast, key); });
  std::lock_guard<std::mutex> hold(fast.fused_lock);
  for (FastProgram::FusedVariant& v : fast.fused)
    if (v.key == key && !v.ready) {
      v.code = code;
      v.ready = true;
    }
  *ready = true;
  return code;
}

// A thread's last fused lookup. A draw's every shade call asks for the same function, so
// this skips the program's lock and the shared count (one cache line all workers write);
// the reference held here keeps the code alive while the thread runs it.
struct LastFused {
  uint64_t serial = 0;
  FusedKey key;
  std::shared_ptr<const JitProgram> code;
};

LastFused& last_fused() {
  thread_local LastFused last;
  return last;
}

// The function for key, or null where there is none or it is still being made.
const JitProgram* fused_code_cached(const FastProgram& fast, const FusedKey& key) {
  LastFused& last = last_fused();
  if (last.serial != fast.serial || !(last.key == key)) {
    bool ready = false;
    std::shared_ptr<const JitProgram> code = fused_code(fast, key, &ready);
    if (!ready) return nullptr;
    last.code = std::move(code);
    last.serial = fast.serial;
    last.key = key;
  }
  return last.code.get();
}

}  // namespace

void prepare_executor_thread() {
  thread_storage();
  last_fused();
}

const JitProgram* FastProgram::machine_code() const {
  if (!compilable) return nullptr;
  if (jit_ready.load(std::memory_order_acquire)) return jit.get();
  if (jit_claimed.exchange(true, std::memory_order_acq_rel)) return nullptr;
  jit = generate([this] { return jit_compile(*this); });
  jit_ready.store(true, std::memory_order_release);
  return jit.get();
}

std::shared_ptr<const FastProgram> build_fast_program(const ShaderProgram& program) {
  static std::atomic<uint64_t> serials{0};
  auto fast = std::make_shared<FastProgram>();
  fast->serial = serials.fetch_add(1, std::memory_order_relaxed) + 1;
  Layout layout{*fast, program};
  layout.plan();
  layout.translate();
  fast->compilable = jit_possible(*fast);
  return fast;
}

// Always runs the interpreter, and has no kill or live masks. The inputs hold count lanes per
// component row.
void run_fast_vertices(const ShaderProgram& program, const ShaderConstants& constants, const TextureSampling* sampling,
                       const float* inputs, float* outputs, size_t count) {
  ThreadStorage& storage = thread_storage();
  FastCall call;
  prepare_call(program, constants, sampling, &call, storage);
  run_batches(program, call, storage, InputSource{inputs, nullptr}, outputs, count, nullptr, nullptr, nullptr);
}

void run_fast_quads(const ShaderProgram& program, const ShaderConstants& constants, const TextureSampling* sampling,
                    const float* inputs, size_t quad_count, const uint8_t* live_mask, float* outputs,
                    uint8_t* killed_mask, bool machine_code) {
  ThreadStorage& storage = thread_storage();
  FastCall call;
  prepare_call(program, constants, sampling, &call, storage);
  // Null, whether because machine code was not asked for or could not be made, selects the
  // interpreter in run_batches().
  const JitProgram* jit = machine_code ? program.fast->machine_code() : nullptr;
  run_batches(program, call, storage, InputSource{inputs, nullptr}, outputs, quad_count * 4, live_mask, killed_mask,
              jit);
}

// Like run_fast_quads(), but computes each input row from the planes batch by batch, so the caller
// needs no expanded input array. The x, y and w arrays need quad_count * 4 entries.
void run_fast_quads_from_planes(const ShaderProgram& program, const ShaderConstants& constants,
                                const TextureSampling* sampling, const PixelInputPlanes& inputs, size_t quad_count,
                                const uint8_t* live_mask, float* outputs, uint8_t* killed_mask) {
  ThreadStorage& storage = thread_storage();
  FastCall call;
  prepare_call(program, constants, sampling, &call, storage);
  run_batches(program, call, storage, InputSource{nullptr, &inputs}, outputs, quad_count * 4, live_mask,
              killed_mask, program.fast->machine_code());
}

bool run_fused_pixel_quads(const ShaderProgram& program, const ShaderConstants& constants,
                           const TextureSampling* sampling, const PixelInputPlanes& inputs,
                           const FusedLanePlanes& lanes, const FusedPixelMerge& merge, const int* quad_xy,
                           const uint8_t* live_mask, size_t quad_count) {
  if (!program.fast || !program.fast->compilable || quad_count == 0) return false;
  FusedKey key;
  if (!fused_key(program, inputs, merge, &key)) return false;
  const JitProgram* code = fused_code_cached(*program.fast, key);
  if (!code) return false;
  ThreadStorage& storage = thread_storage();
  FastCall call;
  prepare_call(program, constants, sampling, &call, storage);
  FastMachine& m = *storage.machine;
  float* arena = storage.arena.data();
  m.arena = arena;
  m.call = &call;
  m.planes = inputs.rows;
  std::copy(lanes.depth, lanes.depth + 3, m.depth_plane);
  std::copy(lanes.inv_w, lanes.inv_w + 3, m.w_plane);
  m.colour_stride_bytes = int64_t(merge.colour_stride * sizeof(uint32_t));
  m.depth_stride_bytes = int64_t(merge.depth_stride * sizeof(uint16_t));
  m.alpha_ref = merge.alpha_ref;
  m.write_mask = merge.write_mask;
  // Straight-line code leaves the lane masks alone but for killed, and clears the rows it
  // reads before writing them itself; a short batch, the last, marks its padding lanes.
  reset_lanes(m, kFastBatchLanes);
  m.all_active = true;
  const size_t total = quad_count * 4;
  for (size_t first = 0; first < total; first += kFastBatchLanes) {
    const size_t n = std::min<size_t>(kFastBatchLanes, total - first);
    if (n < kFastBatchLanes) reset_lanes(m, n);
    fill_lanes(m.killed, 0);
    const size_t first_quad = first / 4, quads = n / 4;
    // Quads past a short batch's end take its last one's position (none of their lanes is
    // live). Lane positions as the pixel stage rounds them, the origin held in locals so
    // the stores of floats cannot be taken to change it.
    const float origin_x = lanes.origin_x, origin_y = lanes.origin_y;
    for (size_t q = 0; q < kFastBatchLanes / 4; ++q) {
      const size_t at = first_quad + std::min(q, quads - 1);
      std::memcpy(m.live + 4 * q, kQuadLanes[q < quads ? live_mask[first_quad + q] & 0xF : 0], 4 * sizeof(int32_t));
      pixel_rules::quad_offsets(quad_xy[2 * at], quad_xy[2 * at + 1], origin_x, origin_y, m.lane_x + 4 * q,
                                m.lane_y + 4 * q);
    }
    for (size_t g = 0; g < kFastBatchLanes / kLaneGroup; ++g) {
      // A group past the batch's end is skipped (no live lane); a missing second quad
      // repeats the first, which the code stores last.
      const size_t q0 = first_quad + std::min(2 * g, quads - 1);
      const size_t q1 = first_quad + std::min(2 * g + 1, quads - 1);
      for (unsigned k = 0; k < 2; ++k) {
        const size_t q = k ? q1 : q0;
        const size_t x = size_t(quad_xy[2 * q]), y = size_t(quad_xy[2 * q + 1]);
        m.quads[g].colour[k] = merge.colour + y * merge.colour_stride + x;
        m.quads[g].depth[k] = merge.depth ? merge.depth + y * merge.depth_stride + x : nullptr;
      }
    }
    code->run(m);
  }
  return true;
}

}  // namespace d3d9
