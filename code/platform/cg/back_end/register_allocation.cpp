// Register allocation in three parts: constant registers for uniforms, def registers for
// literals, r registers for temporaries.
#include "platform/cg/back_end/register_allocation.h"

#include <algorithm>
#include <array>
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
  for (ProgramParameter& q : p.parameters)
    if (q.variability == CG_UNIFORM && q.resource == CG_C) q.referenced = code_reads(p, q);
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
      q.referenced = code_reads(p, q);
}

// How an instruction's destination components relate to its sources, from the opcode
// table: component-wise (component i from each source's swizzle entry i) and replicated
// results may land in any components of a register; any other instruction computes
// each component in its own place, so its destination keeps its components.
enum class Lanes : std::uint8_t { kComponentWise, kReplicated, kFixed };

Lanes lanes_from_table(Opcode op) {
  const d3d9::OpcodeInfo& info = d3d9::opcode_row(op);
  if (info.result == d3d9::Result::kReplicated) return Lanes::kReplicated;
  for (unsigned s = 0; s < info.sources; ++s)
    if (!info.reads[s].written || info.reads[s].components != 0) return Lanes::kFixed;
  return Lanes::kComponentWise;
}

Lanes lanes_of(Opcode op) {
  static const std::array<Lanes, 128> kByOpcode = [] {
    std::array<Lanes, 128> table{};
    for (std::size_t code = 0; code < table.size(); ++code)
      if (d3d9::opcode_info(static_cast<Opcode>(code))) table[code] = lanes_from_table(static_cast<Opcode>(code));
    return table;
  }();
  auto code = static_cast<std::size_t>(op);
  return code < kByOpcode.size() ? kByOpcode[code] : Lanes::kFixed;
}

bool temp_source(const Source& s) { return s.file == RegisterType::kTemp && !s.relative; }

// Live ranges of the virtual temporaries, by instruction position. A value alive across
// a loop's boundary, or one an iteration may read before writing it (the previous
// iteration's value), stays alive through the whole loop; a value each iteration writes
// before reading it lives only within the iteration.
void loop_live_ranges(const DeviceProgram& p, std::vector<int>& start, std::vector<int>& end) {
  const std::size_t n = start.size();
  std::vector<int> local_to;  // the loop a value was found to live inside
  std::vector<std::uint8_t> first;  // per component: 0 untouched, 1 read first, 2 written first
  std::vector<int> open;
  for (std::size_t i = 0; i < p.code.size(); ++i) {
    d3d9::Flow flow = d3d9::opcode_row(p.code[i].op).flow;
    if (flow == d3d9::Flow::kOpenLoop) open.push_back(static_cast<int>(i));
    if (flow != d3d9::Flow::kCloseLoop || open.empty()) continue;
    const int ls = open.back(), le = static_cast<int>(i);
    open.pop_back();
    local_to.resize(n, -1);
    first.assign(n * 4, 0);
    int depth = 0;
    for (int k = ls + 1; k < le; ++k) {
      const Instruction& in = p.code[static_cast<std::size_t>(k)];
      d3d9::Flow f = d3d9::opcode_row(in.op).flow;
      if (f == d3d9::Flow::kCloseIf || f == d3d9::Flow::kCloseLoop) --depth;
      for (int s = 0; s < in.source_count; ++s) {
        if (!temp_source(in.src[s]) || in.src[s].index >= n) continue;
        std::uint8_t read = source_read_mask(in, s);
        for (int c = 0; c < 4; ++c)
          if ((read & (1 << c)) && !first[in.src[s].index * 4 + c]) first[in.src[s].index * 4 + c] = 1;
      }
      if (has_destination(in.op) && in.dst.file == RegisterType::kTemp && in.dst.index < n)
        for (int c = 0; c < 4; ++c)
          if ((in.dst.mask & (1 << c)) && !first[in.dst.index * 4 + c])
            first[in.dst.index * 4 + c] = depth == 0 ? 2 : 1;  // a conditional write may not happen
      if (f == d3d9::Flow::kOpenIf || f == d3d9::Flow::kOpenLoop) ++depth;
    }
    for (std::size_t t = 0; t < n; ++t) {
      if (start[t] < 0 || start[t] > le || end[t] < ls) continue;
      bool inside = start[t] > ls && end[t] < le;
      if (inside && local_to[t] >= 0) continue;  // dead at an inner loop's edges, so at these
      bool carried = !inside;
      for (int c = 0; c < 4 && !carried; ++c) carried = first[t * 4 + c] == 1;
      if (carried) {
        start[t] = std::min(start[t], ls);
        end[t] = std::max(end[t], le);
      } else {
        local_to[t] = ls;
      }
    }
  }
}

// Temporaries onto r registers, component by component: each virtual temporary takes as
// many components of a register as it uses, so four scalars share one register. Linear
// scan over live ranges; a register component is free again once its value's last
// reader has read it (an instruction reads its sources before it writes).
// Inputs the code never reads are not declared, so the stage before need not feed them.
void prune_inputs(DeviceProgram& p) {
  auto read = [&](const VaryingRegister& v) {
    for (const Instruction& in : p.code)
      for (int s = 0; s < in.source_count; ++s)
        if (in.src[s].file == v.file && (in.src[s].index == static_cast<std::uint32_t>(v.reg) || in.src[s].relative))
          return true;
    return false;
  };
  std::erase_if(p.inputs, [&](const VaryingRegister& v) { return !read(v); });
}

bool allocate_temps(DeviceProgram& p, DiagnosticList& d, SourceLoc where) {
  const std::size_t n = p.temp_count;
  std::vector<int> start(n, -1), end(n, -1);
  std::vector<std::uint8_t> used(n, 0);
  std::vector<bool> fixed(n, false);
  auto touch = [&](std::uint32_t t, int pos) {
    if (t >= n) return;
    if (start[t] < 0) start[t] = pos;
    end[t] = pos;
  };
  for (std::size_t i = 0; i < p.code.size(); ++i) {
    const Instruction& in = p.code[i];
    for (int s = 0; s < in.source_count; ++s)
      if (temp_source(in.src[s]) && in.src[s].index < n) {
        touch(in.src[s].index, static_cast<int>(i));
        used[in.src[s].index] |= source_read_mask(in, s);
        // A matrix product reads the rows after its operand: they must stay together.
        if (s == 1 && d3d9::opcode_row(in.op).rows > 1) fixed[in.src[s].index] = true;
      }
    if (has_destination(in.op) && in.dst.file == RegisterType::kTemp && in.dst.index < n) {
      touch(in.dst.index, static_cast<int>(i));
      used[in.dst.index] |= in.dst.mask;
      if (lanes_of(in.op) == Lanes::kFixed) fixed[in.dst.index] = true;
    }
  }
  loop_live_ranges(p, start, end);

  std::vector<std::uint32_t> order;
  for (std::uint32_t t = 0; t < n; ++t)
    if (start[t] >= 0 && used[t]) order.push_back(t);
  std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    return start[a] != start[b] ? start[a] < start[b] : a < b;
  });
  const int registers = p.limits.temp_registers;
  std::vector<int> busy_until(static_cast<std::size_t>(registers) * 4, -1);
  std::vector<int> physical(n, 0);
  // Where each virtual component lives: component c of t is lane place[t][c].
  std::vector<std::array<std::uint8_t, 4>> place(n, {0, 1, 2, 3});
  int registers_used = 0;
  for (std::uint32_t t : order) {
    auto free_lane = [&](int r, int c) { return busy_until[static_cast<std::size_t>(r * 4 + c)] <= start[t]; };
    int chosen = -1;
    std::array<std::uint8_t, 4> lanes{0, 1, 2, 3};
    for (int r = 0; r < registers && chosen < 0; ++r) {
      bool identity = true;
      for (int c = 0; c < 4; ++c)
        if ((used[t] & (1 << c)) && !free_lane(r, c)) identity = false;
      if (identity) {
        chosen = r;
        break;
      }
      if (fixed[t]) continue;
      int lane = 0;
      bool fits = true;
      for (int c = 0; c < 4 && fits; ++c) {
        if (!(used[t] & (1 << c))) continue;
        while (lane < 4 && !free_lane(r, lane)) ++lane;
        if (lane == 4) fits = false;
        else lanes[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(lane++);
      }
      if (fits) chosen = r;
      else lanes = {0, 1, 2, 3};
    }
    if (chosen < 0) {
      d.error(DiagCode::kProfileLimit, where,
              "the program needs more than the " + std::to_string(registers) +
                  " temporary registers of the " + profile_text(p) + " profile");
      return false;
    }
    physical[t] = chosen;
    std::uint8_t first_used = 0;
    while (!(used[t] & (1 << first_used))) ++first_used;
    for (int c = 0; c < 4; ++c) {
      // Components never used still need a place for swizzle entries that read nothing.
      if (!(used[t] & (1 << c))) lanes[static_cast<std::size_t>(c)] = lanes[first_used];
      else busy_until[static_cast<std::size_t>(chosen * 4 + lanes[static_cast<std::size_t>(c)])] = end[t];
    }
    place[t] = lanes;
    registers_used = std::max(registers_used, chosen + 1);
  }

  static constexpr std::array<std::uint8_t, 4> kIdentity{0, 1, 2, 3};
  for (Instruction& in : p.code) {
    const bool temp_dst = has_destination(in.op) && in.dst.file == RegisterType::kTemp && in.dst.index < n;
    const std::array<std::uint8_t, 4>& out = temp_dst ? place[in.dst.index] : kIdentity;
    const Lanes lanes = lanes_of(in.op);
    std::uint8_t mask = in.dst.mask;
    const bool moves_lanes = lanes == Lanes::kComponentWise && temp_dst && out != kIdentity;
    for (int s = 0; s < in.source_count; ++s) {
      Source& src = in.src[s];
      const bool temp_src = temp_source(src) && src.index < n;
      if (!temp_src && !moves_lanes) continue;
      const std::array<std::uint8_t, 4>& from = temp_src ? place[src.index] : kIdentity;
      int c[4];
      for (int i = 0; i < 4; ++i) c[i] = from[static_cast<std::size_t>(swizzle_component(src.swizzle, i))];
      if (moves_lanes) {
        // Destination component i moves to out[i]; its source entry moves with it.
        int moved[4];
        int first = 0;
        while (first < 4 && !(mask & (1 << first))) ++first;
        for (int i = 0; i < 4; ++i) moved[i] = c[first < 4 ? first : 0];
        for (int i = 0; i < 4; ++i)
          if (mask & (1 << i)) moved[out[static_cast<std::size_t>(i)]] = c[i];
        std::copy(moved, moved + 4, c);
      }
      src.swizzle = swizzle_of(c[0], c[1], c[2], c[3]);
      if (temp_src) src.index = static_cast<std::uint32_t>(physical[src.index]);
    }
    if (temp_dst) {
      std::uint8_t moved_mask = 0;
      for (int i = 0; i < 4; ++i)
        if (mask & (1 << i)) moved_mask |= static_cast<std::uint8_t>(1 << out[static_cast<std::size_t>(i)]);
      in.dst.mask = moved_mask;
      in.dst.index = static_cast<std::uint32_t>(physical[in.dst.index]);
    }
  }
  p.temp_count = static_cast<std::uint32_t>(registers_used);
  // Sharing registers turns some copies into copies onto themselves.
  std::erase_if(p.code, [](const Instruction& in) {
    if (in.op != Opcode::kMov || in.dst.saturate || in.dst.file != in.src[0].file ||
        in.dst.index != in.src[0].index || in.src[0].negate || in.src[0].absolute || in.src[0].relative)
      return false;
    for (int c = 0; c < 4; ++c)
      if ((in.dst.mask & (1 << c)) && int(swizzle_component(in.src[0].swizzle, c)) != c) return false;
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
  prune_inputs(p);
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
