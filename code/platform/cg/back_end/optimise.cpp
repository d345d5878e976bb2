// The optimiser's rewrites. Lowering emits straight-line code except for loops it could
// not unroll, so the passes are exact for programs without flow control and fall back
// to conservative forms when there is some. Removed instructions are turned into nop
// and swept out once per pass.
#include "platform/cg/back_end/optimise.h"

#include <algorithm>
#include <cassert>
#include <vector>

#include "platform/cg/back_end/fold.h"

namespace cg {
namespace {

bool has_flow(const DeviceProgram& p) {
  return std::any_of(p.code.begin(), p.code.end(), [](const Instruction& in) { return is_flow(in.op); });
}

void sweep(DeviceProgram& p) {
  std::erase_if(p.code, [](const Instruction& in) { return in.op == Opcode::kNop; });
}

bool is_temp(const Source& s) { return s.file == RegisterType::kTemp && !s.relative; }

// Every component of the result holds the same value, so any mask may take it.
bool replicates(Opcode op) { return d3d9::opcode_row(op).result == d3d9::Result::kReplicated; }

// Reads a texture or a neighbour's value: such results stay in temporaries.
bool is_sampling(Opcode op) {
  d3d9::Effect effect = d3d9::opcode_row(op).effect;
  return effect == d3d9::Effect::kSample || effect == d3d9::Effect::kQuad;
}

bool has_effect(const Instruction& in) {
  return !has_destination(in.op) || in.dst.file != RegisterType::kTemp || is_flow(in.op) ||
         d3d9::opcode_row(in.op).effect == d3d9::Effect::kKill;
}

// Registers source `s` names: a matrix product's second source spans its rows.
std::uint32_t source_rows(const Instruction& in, int s) { return s == 1 ? d3d9::opcode_row(in.op).rows : 1; }

// Four counts per temporary in one block: the passes count afresh every round, and four
// allocations a count were a good part of their time.
struct TempUse {
  std::vector<int> storage;
  int* defs = nullptr;       // instructions writing each temporary
  int* reads = nullptr;      // source operands reading it
  int* first_def = nullptr;
  int* last_def = nullptr;

  TempUse() = default;
  TempUse(const TempUse&) = delete;
  TempUse(TempUse&&) = default;  // the pointers follow the moved block
};

TempUse count_uses(const DeviceProgram& p) {
  TempUse u;
  std::size_t n = p.temp_count;
  u.storage.assign(4 * n, 0);
  std::fill(u.storage.begin() + static_cast<std::ptrdiff_t>(2 * n), u.storage.end(), -1);
  u.defs = u.storage.data();
  u.reads = u.defs + n;
  u.first_def = u.reads + n;
  u.last_def = u.first_def + n;
  for (std::size_t i = 0; i < p.code.size(); ++i) {
    const Instruction& in = p.code[i];
    if (in.op == Opcode::kNop) continue;
    for (int s = 0; s < in.source_count; ++s)
      for (std::uint32_t k = 0; k < source_rows(in, s); ++k)
        if (in.src[s].file == RegisterType::kTemp && in.src[s].index + k < n) ++u.reads[in.src[s].index + k];
    if (has_destination(in.op) && in.dst.file == RegisterType::kTemp && in.dst.index < n) {
      ++u.defs[in.dst.index];
      if (u.first_def[in.dst.index] < 0) u.first_def[in.dst.index] = static_cast<int>(i);
      u.last_def[in.dst.index] = static_cast<int>(i);
    }
  }
  return u;
}

// use(src(x)): an absolute value on the outside hides any sign inside.
Source compose(const Source& inner, const Source& use) {
  Source r = inner;
  r.swizzle = compose_swizzle(inner.swizzle, use.swizzle);
  if (use.absolute) {
    r.absolute = true;
    r.negate = use.negate;
  } else {
    r.negate = inner.negate != use.negate;
  }
  return r;
}

bool touches(const Instruction& in, RegisterType file, std::uint32_t index) {
  if (has_destination(in.op) && in.dst.file == file && in.dst.index == index) return true;
  for (int s = 0; s < in.source_count; ++s)
    if (in.src[s].file == file && (in.src[s].index == index || in.src[s].relative)) return true;
  return false;
}

}  // namespace

std::uint8_t source_lanes(const Instruction& in, int s) {
  return d3d9::operand_components(d3d9::opcode_row(in.op), static_cast<unsigned>(s), in.dst.mask);
}

std::uint8_t source_read_mask(const Instruction& in, int s) {
  return d3d9::swizzled_components(source_lanes(in, s), in.src[s].swizzle);
}

bool fold_constants(DeviceProgram& p) {
  bool changed = false;
  for (Instruction& in : p.code) {
    if (!has_destination(in.op) || is_flow(in.op) || in.source_count == 0) continue;
    if (in.op == Opcode::kMov && !in.dst.saturate && in.src[0].file == kLiteral &&
        in.src[0].swizzle == kIdentitySwizzle && !in.src[0].negate && !in.src[0].absolute)
      continue;
    bool known = true;
    Float4 values[kMaxSources];
    for (int s = 0; s < in.source_count && known; ++s) {
      const Source& src = in.src[s];
      known = src.file == kLiteral && !src.relative && src.index < p.literal_pool.size();
      if (known) values[s] = apply_source_modifiers(src, p.literal_pool[src.index]);
    }
    Float4 result;
    if (!known || !evaluate_instruction(in.op, values, in.source_count, &result)) continue;
    if (in.dst.saturate) result = saturate(result);
    p.literal_pool.push_back(result);
    Instruction mov;
    mov.op = Opcode::kMov;
    mov.dst = in.dst;
    mov.dst.saturate = false;
    mov.src[0].file = kLiteral;
    mov.src[0].index = static_cast<std::uint32_t>(p.literal_pool.size() - 1);
    mov.source_count = 1;
    in = mov;
    changed = true;
  }
  return changed;
}

bool propagate_copies(DeviceProgram& p) {
  // Loops carry values around their back edge, where "written once, before" no longer
  // means "unchanged at the use"; such programs keep their movs.
  if (has_flow(p)) return false;
  TempUse u = count_uses(p);
  bool changed = false;
  for (std::size_t i = 0; i < p.code.size(); ++i) {
    const Instruction& mov = p.code[i];
    if (mov.op != Opcode::kMov || mov.dst.file != RegisterType::kTemp || mov.dst.saturate) continue;
    const Source src = mov.src[0];
    // c[a0.x + n] is read in place by arithmetic until a0 changes.
    if (src.relative && src.relative_file != RegisterType::kAddress) continue;
    std::uint32_t t = mov.dst.index;
    if (t >= p.temp_count || u.defs[t] != 1 || u.reads[t] == 0) continue;
    if (src.file == RegisterType::kTemp && src.index < p.temp_count &&
        u.last_def[src.index] > static_cast<int>(i))
      continue;
    for (std::size_t j = i + 1; j < p.code.size(); ++j) {
      Instruction& use = p.code[j];
      for (int s = 0; s < use.source_count; ++s) {
        if (!is_temp(use.src[s]) || use.src[s].index != t) continue;
        // Only components the mov wrote may be redirected.
        if (source_read_mask(use, s) & ~mov.dst.mask) continue;
        if (src.relative && (source_rows(use, s) != 1 || is_sampling(use.op) || use.op == Opcode::kMova)) continue;
        use.src[s] = compose(src, use.src[s]);
        changed = true;
      }
      if (src.relative && has_destination(use.op) && use.dst.file == RegisterType::kAddress) break;
    }
  }
  return changed;
}

bool coalesce_moves(DeviceProgram& p) {
  if (has_flow(p)) return false;
  TempUse u = count_uses(p);
  bool changed = false;
  std::vector<std::size_t> defs;
  for (std::size_t i = 0; i < p.code.size(); ++i) {
    Instruction& mov = p.code[i];
    if (mov.op != Opcode::kMov || mov.dst.file == RegisterType::kAddress) continue;
    const Source& src = mov.src[0];
    if (!is_temp(src) || src.negate || src.absolute || src.index >= p.temp_count) continue;
    std::uint32_t t = src.index;
    if (u.defs[t] == 0 || u.reads[t] != 1 || u.last_def[t] >= static_cast<int>(i)) continue;
    int first = u.first_def[t];
    // Every writer of t: a value built piece by piece (a row per dp4) moves as a whole.
    defs.clear();
    for (std::size_t j = static_cast<std::size_t>(first); j < i; ++j)
      if (has_destination(p.code[j].op) && p.code[j].dst.file == RegisterType::kTemp && p.code[j].dst.index == t)
        defs.push_back(j);
    bool fits = true;
    for (std::size_t d : defs) {
      const Instruction& def = p.code[d];
      if (is_flow(def.op) || (is_sampling(def.op) && mov.dst.file != RegisterType::kTemp)) fits = false;
      if (def.op == Opcode::kSinCos && defs.size() == 1 && (mov.dst.mask & 0xC)) fits = false;
    }
    // Which component of t lands in each component of X; one writer may retarget its
    // mask freely when its result is the same in every component.
    std::uint8_t written = 0;
    for (std::size_t d : defs) written |= p.code[d].dst.mask;
    for (int c = 0; c < 4 && fits; ++c) {
      if (!(mov.dst.mask & (1 << c))) continue;
      int read = swizzle_component(src.swizzle, c);
      bool replicated = defs.size() == 1 && replicates(p.code[defs[0]].op);
      fits = (written & (1 << read)) && (read == c || replicated);
    }
    if (fits && defs.size() > 1)
      for (std::size_t d : defs) fits = fits && (p.code[d].dst.mask & ~mov.dst.mask) == 0;
    if (!fits) continue;
    for (std::size_t j = static_cast<std::size_t>(first); j < i && fits; ++j) {
      const Instruction& in = p.code[j];
      bool writes_t = has_destination(in.op) && in.dst.file == RegisterType::kTemp && in.dst.index == t;
      if (writes_t) {
        // A writer may read X only if nothing of t was written before it (X still old).
        for (int s = 0; s < in.source_count && fits; ++s)
          if (in.src[s].file == mov.dst.file && (in.src[s].index == mov.dst.index || in.src[s].relative))
            fits = j == static_cast<std::size_t>(first);
        continue;
      }
      fits = !touches(in, mov.dst.file, mov.dst.index);
    }
    if (!fits) continue;
    for (std::size_t d : defs) {
      Instruction& def = p.code[d];
      bool saturate = def.dst.saturate || mov.dst.saturate;
      std::uint8_t mask = defs.size() == 1 ? mov.dst.mask : def.dst.mask;
      def.dst = mov.dst;
      def.dst.mask = mask;
      def.dst.saturate = saturate;
    }
    mov.op = Opcode::kNop;
    changed = true;
    u.defs[t] = 0;
  }
  sweep(p);
  return changed;
}

bool fuse_multiply_adds(DeviceProgram& p) {
  // As with copies, a loop's back edge would make "nothing between" a guess.
  if (has_flow(p)) return false;
  TempUse u = count_uses(p);
  bool changed = false;
  for (std::size_t i = 0; i < p.code.size(); ++i) {
    Instruction& mul = p.code[i];
    if (mul.op != Opcode::kMul || mul.dst.file != RegisterType::kTemp || mul.dst.saturate) continue;
    std::uint32_t t = mul.dst.index;
    if (t >= p.temp_count || u.defs[t] != 1 || u.reads[t] != 1) continue;
    for (std::size_t j = i + 1; j < p.code.size(); ++j) {
      Instruction& in = p.code[j];
      int s = -1;
      for (int k = 0; k < in.source_count; ++k)
        if (in.src[k].file == RegisterType::kTemp && in.src[k].index == t) s = k;
      if (s >= 0) {
        const Source& use = in.src[s];
        if (in.op == Opcode::kAdd && !use.absolute && !use.relative && (source_read_mask(in, s) & ~mul.dst.mask) == 0) {
          // -(a * b) is (-a) * b exactly, so a negated read moves onto a.
          Source a = compose(mul.src[0], use), b = mul.src[1];
          b.swizzle = compose_swizzle(b.swizzle, use.swizzle);
          Instruction mad = in;
          mad.op = Opcode::kMad;
          mad.src[0] = a;
          mad.src[1] = b;
          mad.src[2] = in.src[1 - s];
          mad.source_count = 3;
          in = mad;
          mul.op = Opcode::kNop;
          changed = true;
        }
        break;
      }
      // A rewrite of what the mul read (a0 included, for c[a0.x + n]) ends the search.
      bool rewrites = false;
      if (has_destination(in.op))
        for (int k = 0; k < 2; ++k)
          rewrites = rewrites || (mul.src[k].file == in.dst.file && mul.src[k].index == in.dst.index) ||
                     in.dst.file == RegisterType::kAddress;
      if (rewrites) break;
    }
  }
  sweep(p);
  return changed;
}

bool eliminate_dead_code(DeviceProgram& p) {
  bool changed = false;
  if (has_flow(p)) {
    // Without exact liveness across loops, drop only results never read at all.
    TempUse u = count_uses(p);
    for (Instruction& in : p.code) {
      if (has_effect(in) || in.dst.index >= p.temp_count) continue;
      if (u.reads[in.dst.index] == 0) {
        in.op = Opcode::kNop;
        changed = true;
      }
    }
    sweep(p);
    return changed;
  }
  std::vector<std::uint8_t> live(p.temp_count, 0);
  for (std::size_t k = p.code.size(); k-- > 0;) {
    Instruction& in = p.code[k];
    if (!has_effect(in)) {
      std::uint32_t t = in.dst.index;
      if (t >= p.temp_count || !(live[t] & in.dst.mask)) {
        in.op = Opcode::kNop;
        changed = true;
        continue;
      }
      // Components nothing reads are not written (nor, for component-wise work, read);
      // a texture read keeps its mask, as the device writes its lanes whole.
      if ((in.dst.mask & ~live[t]) && !is_sampling(in.op)) {
        in.dst.mask = static_cast<std::uint8_t>(in.dst.mask & live[t]);
        changed = true;
      }
      live[t] = static_cast<std::uint8_t>(live[t] & ~in.dst.mask);
    }
    for (int s = 0; s < in.source_count; ++s)
      for (std::uint32_t row = 0; row < source_rows(in, s); ++row)
        if (in.src[s].file == RegisterType::kTemp && in.src[s].index + row < p.temp_count)
          live[in.src[s].index + row] |= source_read_mask(in, s);
  }
  sweep(p);
  return changed;
}

void optimise(DeviceProgram& p, bool fuse) {
  // Each round can expose work for the others (a folded value propagates, a propagated
  // mov dies); a handful of rounds reaches the fixed point on real programs.
  for (int round = 0; round < 8; ++round) {
    bool changed = fold_constants(p);
    changed = propagate_copies(p) || changed;
    changed = eliminate_dead_code(p) || changed;
    changed = coalesce_moves(p) || changed;
    if (fuse) changed = fuse_multiply_adds(p) || changed;
    assert(verify_program(p, false).empty());
    if (!changed) break;
  }
  // Sharing runs once on the fixed point: dropping a repeat leaves no copy, constant or
  // dead result for the other rewrites to take.
  share_common_values(p);
  assert(verify_program(p, false).empty());
}

std::string verify_program(const DeviceProgram& p, bool allocated) {
  int depth = 0;
  for (std::size_t i = 0; i < p.code.size(); ++i) {
    const Instruction& in = p.code[i];
    std::string where = "instruction " + std::to_string(i) + " (" + dump_instruction(in) + "): ";
    const d3d9::OpcodeInfo* info = d3d9::opcode_info(in.op);
    if (!info) return where + "unknown opcode";
    if (in.source_count != info->sources)
      return where + "wrong number of sources";
    for (int s = 0; s < in.source_count; ++s) {
      const Source& src = in.src[s];
      if (src.file == RegisterType::kTemp && src.index >= p.temp_count) return where + "temporary out of range";
      if (src.file == kLiteral && (allocated || src.index >= p.literal_pool.size()))
        return where + "literal outside the pool";
    }
    if (has_destination(in.op) && in.dst.file == RegisterType::kTemp && in.dst.index >= p.temp_count)
      return where + "destination out of range";
    if (has_destination(in.op) && in.dst.mask == 0) return where + "empty write mask";
    switch (in.op) {
      case Opcode::kIf: case Opcode::kIfc: case Opcode::kRep: case Opcode::kLoop: ++depth; break;
      case Opcode::kEndIf: case Opcode::kEndRep: case Opcode::kEndLoop:
        if (--depth < 0) return where + "block closed twice";
        break;
      default: break;
    }
  }
  if (depth != 0) return "unbalanced flow control";
  return {};
}

}  // namespace cg
