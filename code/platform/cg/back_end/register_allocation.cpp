// Register allocation in three parts: constant registers for uniforms, def registers for
// literals, r registers for temporaries.
#include "platform/cg/back_end/register_allocation.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/cg/back_end/optimise.h"

namespace cg {
namespace {

std::string profile_text(const DeviceProgram& p) { return cg::profile_text(p.limits.profile); }

// Which parameter a virtual constant register belongs to.
int parameter_of(const DeviceProgram& p, std::uint32_t virtual_register) {
  for (std::size_t k = 0; k < p.parameters.size(); ++k) {
    const ProgramParameter& q = p.parameters[k];
    if (q.variability != CG_UNIFORM || q.resource != CG_C || q.resource_index < 0) continue;
    auto first = static_cast<std::uint32_t>(q.resource_index);
    if (virtual_register >= first && virtual_register < first + static_cast<std::uint32_t>(q.register_count))
      return static_cast<int>(k);
  }
  return -1;
}

bool place_uniforms(DeviceProgram& p, std::vector<std::uint8_t>& taken, DiagnosticList& d, SourceLoc where) {
  std::vector<int> virtual_base(p.parameters.size(), -1);
  for (std::size_t k = 0; k < p.parameters.size(); ++k)
    if (p.parameters[k].variability == CG_UNIFORM && p.parameters[k].resource == CG_C)
      virtual_base[k] = p.parameters[k].resource_index;
  for (const Instruction& in : p.code)
    for (int s = 0; s < in.source_count; ++s)
      if (in.src[s].file == RegisterType::kConst) {
        int k = parameter_of(p, in.src[s].index);
        if (k >= 0) p.parameters[static_cast<std::size_t>(k)].referenced = true;
      }
  const int limit = p.limits.constant_registers;
  std::vector<int> physical(p.parameters.size(), -1);
  // Placements the source asked for first, then the rest where they fit.
  for (int pass = 0; pass < 2; ++pass) {
    for (std::size_t k = 0; k < p.parameters.size(); ++k) {
      ProgramParameter& q = p.parameters[k];
      if (virtual_base[k] < 0) continue;
      bool requested = q.requested_index >= 0;
      if ((pass == 0) != requested) continue;
      if (!q.referenced && !requested) continue;
      int count = q.register_count;
      int base = -1;
      if (requested) {
        base = q.requested_index;
        if (base + count > limit) {
          d.error(DiagCode::kProfileLimit, where,
                  "'" + q.name + "' is placed at c" + std::to_string(base) + " but needs " +
                      std::to_string(count) + " registers, beyond the " + std::to_string(limit) +
                      " of the " + profile_text(p) + " profile");
          return false;
        }
        for (int r = base; r < base + count; ++r)
          if (taken[static_cast<std::size_t>(r)]) {
            d.error(DiagCode::kProfileLimit, where,
                    "'" + q.name + "' is placed at c" + std::to_string(base) +
                        ", which overlaps another parameter");
            return false;
          }
      } else {
        for (int b = 0; b + count <= limit && base < 0; ++b) {
          bool free = true;
          for (int r = b; r < b + count && free; ++r) free = !taken[static_cast<std::size_t>(r)];
          if (free) base = b;
        }
        if (base < 0) {
          d.error(DiagCode::kProfileLimit, where,
                  "the program's uniforms need more than the " + std::to_string(limit) +
                      " constant registers of the " + profile_text(p) + " profile");
          return false;
        }
      }
      for (int r = base; r < base + count; ++r) taken[static_cast<std::size_t>(r)] = 1;
      physical[k] = base;
    }
  }
  for (Instruction& in : p.code)
    for (int s = 0; s < in.source_count; ++s) {
      Source& src = in.src[s];
      if (src.file != RegisterType::kConst) continue;
      int k = parameter_of(p, src.index);
      if (k < 0) continue;
      src.index = static_cast<std::uint32_t>(physical[static_cast<std::size_t>(k)]) +
                  (src.index - static_cast<std::uint32_t>(virtual_base[static_cast<std::size_t>(k)]));
    }
  for (std::size_t k = 0; k < p.parameters.size(); ++k)
    if (virtual_base[k] >= 0) p.parameters[k].resource_index = physical[k];
  return true;
}

bool same_bits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

bool pack_literals(DeviceProgram& p, std::vector<std::uint8_t>& taken, DiagnosticList& d, SourceLoc where) {
  struct Slots {
    int reg;
    float value[4];
    int used;
  };
  std::vector<Slots> defs;
  auto slot_of = [](const Slots& s, float v) {
    for (int i = 0; i < s.used; ++i)
      if (same_bits(s.value[i], v)) return i;
    return -1;
  };
  int next_free = 0;
  for (Instruction& in : p.code) {
    for (int s = 0; s < in.source_count; ++s) {
      Source& src = in.src[s];
      if (src.file != kLiteral) continue;
      const std::array<float, 4>& entry = p.literal_pool[src.index];
      std::uint8_t lanes = source_lanes(in, s);
      float needed[4];
      int need_count = 0;
      for (int i = 0; i < 4; ++i) {
        if (!(lanes & (1 << i))) continue;
        float v = entry[swizzle_component(src.swizzle, i)];
        bool seen = false;
        for (int j = 0; j < need_count; ++j) seen = seen || same_bits(needed[j], v);
        if (!seen) needed[need_count++] = v;
      }
      if (need_count == 0) needed[need_count++] = entry[swizzle_component(src.swizzle, 0)];
      Slots* home = nullptr;
      for (Slots& cand : defs) {
        int missing = 0;
        for (int j = 0; j < need_count; ++j) missing += slot_of(cand, needed[j]) < 0;
        if (missing <= 4 - cand.used) {
          home = &cand;
          break;
        }
      }
      if (!home) {
        while (next_free < p.limits.constant_registers && taken[static_cast<std::size_t>(next_free)]) ++next_free;
        if (next_free >= p.limits.constant_registers) {
          d.error(DiagCode::kProfileLimit, where,
                  "the program's uniforms and literals need more than the " +
                      std::to_string(p.limits.constant_registers) + " constant registers of the " +
                      profile_text(p) + " profile");
          return false;
        }
        taken[static_cast<std::size_t>(next_free)] = 1;
        defs.push_back(Slots{next_free, {0, 0, 0, 0}, 0});
        home = &defs.back();
      }
      for (int j = 0; j < need_count; ++j)
        if (slot_of(*home, needed[j]) < 0) home->value[home->used++] = needed[j];
      int comps[4];
      int first_slot = slot_of(*home, needed[0]);
      for (int i = 0; i < 4; ++i) {
        int slot = (lanes & (1 << i)) ? slot_of(*home, entry[swizzle_component(src.swizzle, i)]) : first_slot;
        comps[i] = slot < 0 ? first_slot : slot;
      }
      src.file = RegisterType::kConst;
      src.index = static_cast<std::uint32_t>(home->reg);
      src.swizzle = swizzle_of(comps[0], comps[1], comps[2], comps[3]);
    }
  }
  p.literals.clear();
  for (const Slots& s : defs) p.literals.push_back(LiteralConstant{s.reg, {s.value[0], s.value[1], s.value[2], s.value[3]}});
  p.literal_pool.clear();
  return true;
}

void prune_samplers(DeviceProgram& p) {
  std::vector<std::uint8_t> used(32, 0);
  for (const Instruction& in : p.code)
    for (int s = 0; s < in.source_count; ++s)
      if (in.src[s].file == RegisterType::kSampler && in.src[s].index < used.size()) used[in.src[s].index] = 1;
  std::erase_if(p.samplers, [&](const SamplerDeclaration& s) { return s.unit < 0 || !used[static_cast<std::size_t>(s.unit)]; });
  for (ProgramParameter& q : p.parameters)
    if (q.variability == CG_UNIFORM && q.resource == CG_TEXUNIT0 && q.resource_index >= 0)
      q.referenced = used[static_cast<std::size_t>(q.resource_index)] != 0;
}

bool allocate_temps(DeviceProgram& p, DiagnosticList& d, SourceLoc where) {
  std::size_t n = p.temp_count;
  std::vector<int> start(n, -1), end(n, -1);
  auto touch = [&](std::uint32_t t, int pos) {
    if (t >= n) return;
    if (start[t] < 0) start[t] = pos;
    end[t] = pos;
  };
  for (std::size_t i = 0; i < p.code.size(); ++i) {
    const Instruction& in = p.code[i];
    for (int s = 0; s < in.source_count; ++s)
      if (in.src[s].file == RegisterType::kTemp) touch(in.src[s].index, static_cast<int>(i));
    if (has_destination(in.op) && in.dst.file == RegisterType::kTemp) touch(in.dst.index, static_cast<int>(i));
  }
  // A value alive anywhere in a loop is alive through all of it: the next iteration may
  // read what this one left.
  std::vector<int> open;
  for (std::size_t i = 0; i < p.code.size(); ++i) {
    Opcode op = p.code[i].op;
    if (op == Opcode::kRep || op == Opcode::kLoop) open.push_back(static_cast<int>(i));
    if ((op == Opcode::kEndRep || op == Opcode::kEndLoop) && !open.empty()) {
      int ls = open.back(), le = static_cast<int>(i);
      open.pop_back();
      for (std::size_t t = 0; t < n; ++t)
        if (start[t] >= 0 && start[t] <= le && end[t] >= ls) {
          start[t] = std::min(start[t], ls);
          end[t] = std::max(end[t], le);
        }
    }
  }
  std::vector<std::uint32_t> order;
  for (std::uint32_t t = 0; t < n; ++t)
    if (start[t] >= 0) order.push_back(t);
  std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return start[a] < start[b]; });
  std::vector<int> physical(n, -1);
  std::vector<int> busy_until(static_cast<std::size_t>(p.limits.temp_registers), -1);
  int used = 0;
  for (std::uint32_t t : order) {
    int chosen = -1;
    // An instruction reads its sources before it writes, so a register whose value is
    // last read by the instruction that starts this one may be reused at once.
    for (int r = 0; r < p.limits.temp_registers && chosen < 0; ++r)
      if (busy_until[static_cast<std::size_t>(r)] <= start[t]) chosen = r;
    if (chosen < 0) {
      d.error(DiagCode::kProfileLimit, where,
              "the program needs more than the " + std::to_string(p.limits.temp_registers) +
                  " temporary registers of the " + profile_text(p) + " profile");
      return false;
    }
    busy_until[static_cast<std::size_t>(chosen)] = end[t];
    physical[t] = chosen;
    used = std::max(used, chosen + 1);
  }
  for (Instruction& in : p.code) {
    for (int s = 0; s < in.source_count; ++s)
      if (in.src[s].file == RegisterType::kTemp && in.src[s].index < n)
        in.src[s].index = static_cast<std::uint32_t>(std::max(physical[in.src[s].index], 0));
    if (has_destination(in.op) && in.dst.file == RegisterType::kTemp && in.dst.index < n)
      in.dst.index = static_cast<std::uint32_t>(std::max(physical[in.dst.index], 0));
  }
  p.temp_count = static_cast<std::uint32_t>(used);
  // Sharing registers turns some copies into copies onto themselves.
  std::erase_if(p.code, [](const Instruction& in) {
    if (in.op != Opcode::kMov || in.dst.saturate || in.dst.file != in.src[0].file ||
        in.dst.index != in.src[0].index || in.src[0].negate || in.src[0].absolute || in.src[0].relative)
      return false;
    for (int c = 0; c < 4; ++c)
      if ((in.dst.mask & (1 << c)) && swizzle_component(in.src[0].swizzle, c) != c) return false;
    return true;
  });
  return true;
}

}  // namespace

bool allocate_registers(DeviceProgram& p, DiagnosticList& d, SourceLoc where) {
  std::vector<std::uint8_t> taken(static_cast<std::size_t>(p.limits.constant_registers), 0);
  if (!place_uniforms(p, taken, d, where)) return false;
  if (!pack_literals(p, taken, d, where)) return false;
  prune_samplers(p);
  if (!allocate_temps(p, d, where)) return false;
  if (static_cast<int>(p.code.size()) > p.limits.instruction_slots) {
    d.error(DiagCode::kProfileLimit, where,
            "the program needs " + std::to_string(p.code.size()) + " instructions, more than the " +
                std::to_string(p.limits.instruction_slots) + " slots of the " + profile_text(p) + " profile");
    return false;
  }
  return true;
}

}  // namespace cg
