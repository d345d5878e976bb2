// Register allocation in three parts: constant registers for uniforms, def registers for
// literals, r registers for temporaries.
#include "platform/cg/back_end/register_allocation.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "platform/cg/back_end/liveness.h"
#include "platform/cg/back_end/optimise.h"

namespace cg {
namespace {

// The cg:: qualification reaches the outer function; a plain call from inside this unnamed
// namespace would find this overload first.
std::string profile_text(const DeviceProgram& p) { return cg::profile_text(p.limits.profile); }

// Which parameter a virtual constant register belongs to.
int parameter_of(const DeviceProgram& p, std::uint32_t virtual_register) {
  // The search relies on resource_index still holding virtual numbers, so it gives wrong owners
  // once place_uniforms has stored the physical ones. A result of -1 means that no uniform owns
  // the register, and callers then leave the source as it is.
  for (std::size_t k = 0; k < p.parameters.size(); ++k) {
    const ProgramParameter& q = p.parameters[k];
    if (q.variability != CG_UNIFORM || q.resource != CG_C || q.resource_index < 0) continue;
    auto first = static_cast<std::uint32_t>(q.resource_index);
    // The range is half-open: a parameter at virtual register 4 with 4 registers owns 4 to 7, and
    // 8 belongs to the next one.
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

// Comparing bits rather than values keeps 0.0 and -0.0 apart and lets a NaN match an identical
// NaN, which == would get wrong both ways.
bool same_bits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Must run after place_uniforms. It takes registers the uniforms left free in `taken`, and it
// turns literals into kConst sources, whose physical numbers place_uniforms would mistake for
// virtual ones.
bool pack_literals(DeviceProgram& p, std::vector<std::uint8_t>& taken, DiagnosticList& d, SourceLoc where) {
  struct Slots {
    int reg;
    float value[4];
    int used;
  };
  std::vector<Slots> defs;
  // Only the first `used` entries are searched, so the zeros that pad a new register do not count
  // as a stored 0.0.
  auto slot_of = [](const Slots& s, float v) {
    for (int i = 0; i < s.used; ++i)
      if (same_bits(s.value[i], v)) return i;
    return -1;
  };
  // Never moves back, which is enough because entries of `taken` are only ever set, not cleared.
  int next_free = 0;
  for (Instruction& in : p.code) {
    for (int s = 0; s < in.source_count; ++s) {
      Source& src = in.src[s];
      if (src.file != kLiteral) continue;
      const std::array<float, 4>& entry = p.literal_pool[src.index];
      // Only the components the instruction really uses need a value, so a scalar use of a
      // four-component literal costs one slot instead of four.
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
      // A source that uses no component still has to name a valid register, and first_slot below
      // needs at least one stored value.
      if (need_count == 0) needed[need_count++] = entry[swizzle_component(src.swizzle, 0)];
      Slots* home = nullptr;
      for (Slots& cand : defs) {
        int missing = 0;
        for (int j = 0; j < need_count; ++j) missing += slot_of(cand, needed[j]) < 0;
        // Values already present cost nothing. A register holding {1, 0.5} can serve a source
        // needing 0.5, 2 and 3: two are missing and two slots are free, so it becomes {1, 0.5, 2,
        // 3}.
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
        // The pointer is taken after push_back, which may move the elements, and it is not kept
        // beyond the current source.
        home = &defs.back();
      }
      for (int j = 0; j < need_count; ++j)
        if (slot_of(*home, needed[j]) < 0) home->value[home->used++] = needed[j];
      int comps[4];
      int first_slot = slot_of(*home, needed[0]);
      // The new swizzle points each used component at the slot holding its value. With {1, 0.5, 2,
      // 3} stored, a source wanting (2, 0.5, 0.5, 3) gets the entries 2, 1, 1, 3. Unused
      // components repeat the first slot.
      for (int i = 0; i < 4; ++i) {
        int slot = (lanes & (1 << i)) ? slot_of(*home, entry[swizzle_component(src.swizzle, i)]) : first_slot;
        comps[i] = slot < 0 ? first_slot : slot;
      }
      // Negate and absolute flags stay on the source, so the register holds the pool's number and
      // not the modified one.
      src.file = RegisterType::kConst;
      src.index = static_cast<std::uint32_t>(home->reg);
      src.swizzle = swizzle_of(comps[0], comps[1], comps[2], comps[3]);
    }
  }
  p.literals.clear();
  for (const Slots& s : defs) p.literals.push_back(LiteralConstant{s.reg, {s.value[0], s.value[1], s.value[2], s.value[3]}});
  // No source refers to the pool any more, since the loop above turned each literal into a
  // constant register read.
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
  // Tested before the sources because a replicated result is the same in every component, so its
  // destination may move whatever components the sources read.
  if (info.result == d3d9::Result::kReplicated) return Lanes::kReplicated;
  // One source that does not follow the written components is enough to pin the destination. An
  // opcode without sources passes the loop and counts as component-wise.
  for (unsigned s = 0; s < info.sources; ++s)
    if (!info.reads[s].written || info.reads[s].components != 0) return Lanes::kFixed;
  return Lanes::kComponentWise;
}

Lanes lanes_of(Opcode op) {
  // Built once, on the first call. opcode_info is checked before a row is used, since not every
  // code below 128 has one; codes past the table are treated as kFixed, the choice that moves
  // nothing.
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

// Inputs the code never reads are not declared, so the stage before need not feed them.
void prune_inputs(DeviceProgram& p) {
  // A relative read may reach any register of its file, so a single one keeps all inputs of that
  // file declared.
  auto read = [&](const VaryingRegister& v) {
    for (const Instruction& in : p.code)
      for (int s = 0; s < in.source_count; ++s)
        if (in.src[s].file == v.file && (in.src[s].index == static_cast<std::uint32_t>(v.reg) || in.src[s].relative))
          return true;
    return false;
  };
  std::erase_if(p.inputs, [&](const VaryingRegister& v) { return !read(v); });
}

// Where each component of each temporary lives, as bits of points: instruction i reads
// at point 2i and writes at 2i + 1, so a value may take a lane its instruction's source
// leaves there. A component lives from each write to the last read that may see it,
// with holes where no path reads it; a write nobody reads still takes its point. Each
// component keeps only the words from its first live point to its last.
struct LivePoints {
  struct Component {
    int first_point = -1;  // -1 where the component never lives
    int last_point = -1;
    std::uint32_t first_word = 0;  // its bits: bits[offset .. the next component's offset)
    std::uint32_t offset = 0;
  };
  std::vector<Component> components;  // and one past the last, for its offset
  std::vector<std::uint64_t> bits;
};

// The bits of word w that points [from, to] cover.
std::uint64_t word_mask(int w, int from, int to) {
  std::uint64_t bits = ~std::uint64_t{0};
  if (w == from / 64) bits &= ~std::uint64_t{0} << (from % 64);
  if (w == to / 64 && to % 64 != 63) bits &= (std::uint64_t{1} << (to % 64 + 1)) - 1;
  return bits;
}

LivePoints live_points(const DeviceProgram& p, const Liveness& live) {
  const std::size_t components = static_cast<std::size_t>(p.temp_count) * 4;
  struct Piece {
    std::uint32_t component;
    int from, to;  // inclusive
  };
  std::vector<Piece> pieces;
  pieces.reserve(p.code.size() * 2);
  std::vector<int> open(components, -1);  // the last point of the range being built
  std::vector<std::uint32_t> opened;
  opened.reserve(components);
  auto open_at = [&](std::uint32_t k, int point) {
    if (open[k] >= 0) return;
    open[k] = point;
    opened.push_back(k);
  };
  for (std::size_t b = 0; b < live.block_count(); ++b) {
    const int start = live.block_start(b), end = live.block_end(b);
    const std::uint64_t* out = live.live_out(b);
    for (std::size_t w = 0; w < live.words(); ++w)
      for (std::uint64_t bits = out[w]; bits; bits &= bits - 1)
        open_at(static_cast<std::uint32_t>(w * 64 + static_cast<std::size_t>(__builtin_ctzll(bits))), 2 * end - 1);
    for (int i = end; i-- > start;) {
      const TempAccesses& a = live.accesses(static_cast<std::size_t>(i));
      for (int c = 0; c < 4; ++c) {
        if (!(a.write.mask >> c & 1)) continue;
        std::uint32_t k = a.write.temp * 4 + static_cast<std::uint32_t>(c);
        pieces.push_back(Piece{k, 2 * i + 1, open[k] >= 0 ? open[k] : 2 * i + 1});
        open[k] = -1;
      }
      for (int r = 0; r < a.read_count; ++r)
        for (int c = 0; c < 4; ++c)
          if (a.reads[r].mask >> c & 1) open_at(a.reads[r].temp * 4 + static_cast<std::uint32_t>(c), 2 * i);
    }
    for (std::uint32_t k : opened)
      if (open[k] >= 0) {
        pieces.push_back(Piece{k, 2 * start, open[k]});
        open[k] = -1;
      }
    opened.clear();
  }
  LivePoints lp;
  lp.components.assign(components + 1, LivePoints::Component{});
  for (const Piece& piece : pieces) {
    LivePoints::Component& k = lp.components[piece.component];
    if (k.first_point < 0 || piece.from < k.first_point) k.first_point = piece.from;
    k.last_point = std::max(k.last_point, piece.to);
  }
  std::uint32_t words = 0;
  for (LivePoints::Component& k : lp.components) {
    k.offset = words;
    if (k.first_point < 0) continue;
    k.first_word = static_cast<std::uint32_t>(k.first_point / 64);
    words += static_cast<std::uint32_t>(k.last_point / 64) - k.first_word + 1;
  }
  lp.bits.assign(words, 0);
  for (const Piece& piece : pieces) {
    const LivePoints::Component& k = lp.components[piece.component];
    for (int w = piece.from / 64; w <= piece.to / 64; ++w)
      lp.bits[k.offset + static_cast<std::uint32_t>(w) - k.first_word] |= word_mask(w, piece.from, piece.to);
  }
  return lp;
}

// Which points each register lane is taken at, a bit per point, and the last of them: a
// component starting after it needs no look at the bits, as in a plain linear scan.
class LaneOccupancy {
 public:
  LaneOccupancy(int lanes, int points) : words_((static_cast<std::size_t>(points) + 63) / 64),
                                         bits_(static_cast<std::size_t>(lanes) * words_, 0),
                                         last_(static_cast<std::size_t>(lanes), -1) {}

  bool free(int lane, const LivePoints& lp, std::uint32_t component) const {
    const LivePoints::Component& k = lp.components[component];
    if (k.first_point > last_[static_cast<std::size_t>(lane)]) return true;
    const std::uint64_t* taken = &bits_[static_cast<std::size_t>(lane) * words_ + k.first_word];
    for (std::uint32_t j = k.offset; j < lp.components[component + 1].offset; ++j, ++taken)
      if (*taken & lp.bits[j]) return false;
    return true;
  }
  bool free_at(int lane, int point) const {
    return point > last_[static_cast<std::size_t>(lane)] ||
           !(bits_[static_cast<std::size_t>(lane) * words_ + static_cast<std::size_t>(point / 64)] >> (point % 64) & 1);
  }
  void take(int lane, const LivePoints& lp, std::uint32_t component) {
    const LivePoints::Component& k = lp.components[component];
    std::uint64_t* taken = &bits_[static_cast<std::size_t>(lane) * words_ + k.first_word];
    for (std::uint32_t j = k.offset; j < lp.components[component + 1].offset; ++j, ++taken) *taken |= lp.bits[j];
    int& last = last_[static_cast<std::size_t>(lane)];
    last = std::max(last, k.last_point);
  }

 private:
  std::size_t words_;
  std::vector<std::uint64_t> bits_;
  std::vector<int> last_;
};

// Temporaries onto r registers: each virtual temporary takes as many lanes of one
// register as it uses components, so four scalars share one register, and each of its
// components holds its lane only at the points where it lives. Temporaries are placed in
// the order they start, each in the lowest register with lanes free for it.
// What placing the temporaries needs to know of each.
struct TempFact {
  std::uint8_t used = 0;      // components read or written
  bool fixed = false;         // components keep their lanes
  bool written = false;
  // A temporary first written by a plain copy of another: lanes where its components sit
  // in the other's, so the copy may become a copy onto itself and go.
  std::uint8_t copy_swizzle = kIdentitySwizzle;
  std::uint32_t copy_of = 0;  // temp_count when none
  int start = -1;             // first live point
};

struct TempFacts {
  std::vector<TempFact> temps;
  std::vector<std::uint32_t> order;
  LivePoints live;
  int points = 0;
};

TempFacts temp_facts(const DeviceProgram& p) {
  const std::size_t n = p.temp_count;
  TempFacts f;
  f.temps.assign(n, TempFact{});
  for (TempFact& t : f.temps) t.copy_of = static_cast<std::uint32_t>(n);
  const Liveness live(p);
  for (std::size_t i = 0; i < p.code.size(); ++i) {
    const Instruction& in = p.code[i];
    const TempAccesses& a = live.accesses(i);
    for (int r = 0; r < a.read_count; ++r) f.temps[a.reads[r].temp].used |= a.reads[r].mask;
    // A matrix product reads the rows after its operand: they must stay together.
    if (d3d9::opcode_row(in.op).rows > 1 && in.source_count > 1 && temp_source(in.src[1]) && in.src[1].index < n)
      f.temps[in.src[1].index].fixed = true;
    if (!a.write.mask) continue;
    TempFact& t = f.temps[a.write.temp];
    t.used |= a.write.mask;
    if (lanes_of(in.op) == Lanes::kFixed) t.fixed = true;
    const Source& from = in.src[0];
    if (!t.written && in.op == Opcode::kMov && !in.dst.saturate && temp_source(from) && !from.negate &&
        !from.absolute && from.index < n && from.index != a.write.temp) {
      t.copy_of = from.index;
      t.copy_swizzle = from.swizzle;
    }
    t.written = true;
  }
  f.live = live_points(p, live);
  for (std::size_t k = 0; k < n * 4; ++k) {
    int point = f.live.components[k].first_point;
    int& start = f.temps[k / 4].start;
    if (point >= 0 && (start < 0 || point < start)) start = point;
  }
  f.order.reserve(n);
  for (std::uint32_t t = 0; t < n; ++t)
    if (f.temps[t].start >= 0 && f.temps[t].used) f.order.push_back(t);
  std::sort(f.order.begin(), f.order.end(), [&](std::uint32_t a, std::uint32_t b) {
    return f.temps[a].start != f.temps[b].start ? f.temps[a].start < f.temps[b].start : a < b;
  });
  f.points = 2 * static_cast<int>(p.code.size());
  return f;
}

struct TempPlacement {
  std::vector<int> physical;
  // Where each virtual component lives: component c of t is lane place[t][c].
  std::vector<std::array<std::uint8_t, 4>> place;
  int registers_used = 0;
  bool ok = false;
};

// Temporaries in the order they start, each into the lanes of a copy's source when they
// are free, else into the lowest register with lanes free for it (`first_fit`) or into
// the one with the fewest lanes free where it starts, so that scalars fill registers
// vectors left partly used and whole registers stay whole.
TempPlacement place_temps(const TempFacts& f, int registers, bool first_fit) {
  const std::size_t n = f.temps.size();
  // No program takes more registers than it has temporaries.
  registers = std::min(registers, static_cast<int>(f.order.size()));
  LaneOccupancy lanes_taken(registers * 4, f.points);
  TempPlacement out;
  out.physical.assign(n, -1);  // -1: not placed yet
  out.place.assign(n, {0, 1, 2, 3});
  for (std::uint32_t t : f.order) {
    const std::uint8_t used = f.temps[t].used;
    // Components live where the temporary starts each need a lane free there.
    int starting = 0;
    for (int c = 0; c < 4; ++c) starting += (used >> c & 1) && f.live.components[t * 4 + static_cast<std::uint32_t>(c)].first_point == f.temps[t].start;
    auto free = [&](int r, int lane, int c) { return lanes_taken.free(r * 4 + lane, f.live, t * 4 + static_cast<std::uint32_t>(c)); };
    // The lanes of register r the components may take, identity lanes when they fit.
    auto fit = [&](int r, std::array<std::uint8_t, 4>* lanes) {
      *lanes = {0, 1, 2, 3};
      bool identity = true;
      for (int c = 0; c < 4 && identity; ++c) identity = !(used >> c & 1) || free(r, c, c);
      if (identity) return true;
      if (f.temps[t].fixed) return false;
      // fits[c] bit l: component c may take lane l of r.
      std::uint8_t fits[4] = {};
      for (int c = 0; c < 4; ++c) {
        if (!(used >> c & 1)) continue;
        for (int l = 0; l < 4; ++l)
          if (free(r, l, c)) fits[c] |= static_cast<std::uint8_t>(1 << l);
        if (!fits[c]) return false;
      }
      // Distinct lanes for the components, the lowest first: four components at most.
      auto assign = [&](auto& self, int c, std::uint8_t taken) -> bool {
        if (c == 4) return true;
        if (!(used >> c & 1)) return self(self, c + 1, taken);
        for (int l = 0; l < 4; ++l)
          if ((fits[c] >> l & 1) && !(taken >> l & 1)) {
            (*lanes)[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(l);
            if (self(self, c + 1, static_cast<std::uint8_t>(taken | 1 << l))) return true;
          }
        return false;
      };
      return assign(assign, 0, 0);
    };
    int chosen = -1;
    std::array<std::uint8_t, 4> lanes{0, 1, 2, 3}, trial;
    const std::uint32_t s = f.temps[t].copy_of;
    if (s < n && out.physical[s] >= 0) {
      std::uint8_t taken = 0;
      bool fits = true;
      for (int c = 0; c < 4 && fits; ++c) {
        if (!(used >> c & 1)) continue;
        int lane = out.place[s][swizzle_component(f.temps[t].copy_swizzle, c)];
        fits = !(taken >> lane & 1) && (lane == c || !f.temps[t].fixed) && free(out.physical[s], lane, c);
        taken = static_cast<std::uint8_t>(taken | 1 << lane);
        lanes[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(lane);
      }
      if (fits) chosen = out.physical[s];
      else lanes = {0, 1, 2, 3};
    }
    const bool copied = chosen >= 0;
    for (int r = 0, chosen_free = 5; !copied && r < registers && r <= out.registers_used && chosen_free > 0; ++r) {
      int lanes_free = 0;
      for (int l = 0; l < 4; ++l) lanes_free += lanes_taken.free_at(r * 4 + l, f.temps[t].start);
      if (lanes_free < starting || lanes_free >= chosen_free || !fit(r, &trial)) continue;
      chosen = r;
      chosen_free = lanes_free;
      lanes = trial;
      if (first_fit) break;
    }
    if (chosen < 0) return out;
    out.physical[t] = chosen;
    std::uint8_t first_used = 0;
    while (!(used & (1 << first_used))) ++first_used;
    for (int c = 0; c < 4; ++c) {
      // Components never used still need a place for swizzle entries that read nothing.
      if (!(used & (1 << c))) lanes[static_cast<std::size_t>(c)] = lanes[first_used];
      else lanes_taken.take(chosen * 4 + lanes[static_cast<std::size_t>(c)], f.live, t * 4 + static_cast<std::uint32_t>(c));
    }
    out.place[t] = lanes;
    out.registers_used = std::max(out.registers_used, chosen + 1);
  }
  // Operands reading nothing of a temporary never placed name r0.
  for (int& r : out.physical) r = std::max(r, 0);
  out.ok = true;
  return out;
}

// Each temporary the code names in a register of its own: the plain form tests compare
// the shared one with.
TempPlacement own_registers(const DeviceProgram& p, int registers) {
  TempPlacement out;
  out.physical.assign(p.temp_count, -1);
  out.place.assign(p.temp_count, {0, 1, 2, 3});
  for (const Instruction& in : p.code) {
    TempAccesses a = temp_accesses(in, p.temp_count);
    if (a.write.mask) a.reads[a.read_count++] = a.write;
    for (int r = 0; r < a.read_count; ++r)
      if (out.physical[a.reads[r].temp] < 0) out.physical[a.reads[r].temp] = out.registers_used++;
  }
  out.ok = out.registers_used <= registers;
  return out;
}

TempPlacement plan_temps(const DeviceProgram& p, bool share) {
  const int registers = p.limits.temp_registers;
  if (!share) return own_registers(p, registers);
  const TempFacts facts = temp_facts(p);
  // Neither order of choice wins everywhere: near the profile's limit both are tried and
  // the one taking fewer registers is kept (below it, fewer cost the device nothing).
  TempPlacement best = place_temps(facts, registers, true);
  if (!best.ok || !plenty(best.registers_used, registers)) {
    TempPlacement fitted = place_temps(facts, registers, false);
    if (fitted.ok && (!best.ok || fitted.registers_used < best.registers_used)) best = std::move(fitted);
  }
  return best;
}

void apply_placement(DeviceProgram& p, const TempPlacement& best) {
  const std::size_t n = p.temp_count;
  const std::vector<int>& physical = best.physical;
  const std::vector<std::array<std::uint8_t, 4>>& place = best.place;
  const int registers_used = best.registers_used;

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
}

}  // namespace

Allocation allocate_registers(DeviceProgram& p, DiagnosticList& d, SourceLoc where, bool share_temporaries,
                              int at_most) {
  // Temporaries first: placing them reads the program without changing it, so a program
  // that would take more than `at_most` stays as it was.
  const TempPlacement temps = plan_temps(p, share_temporaries);
  if (at_most >= 0 && (!temps.ok || temps.registers_used > at_most)) return Allocation::kTooMany;
  if (!temps.ok) {
    d.error(DiagCode::kProfileLimit, where,
            "the program needs more than the " + std::to_string(p.limits.temp_registers) +
                " temporary registers of the " + profile_text(p) + " profile");
    return Allocation::kFailed;
  }
  std::vector<std::uint8_t> taken(static_cast<std::size_t>(p.limits.constant_registers), 0);
  if (!place_uniforms(p, taken, d, where)) return Allocation::kFailed;
  if (!pack_literals(p, taken, d, where)) return Allocation::kFailed;
  prune_samplers(p);
  prune_inputs(p);
  apply_placement(p, temps);
  if (static_cast<int>(p.code.size()) > p.limits.instruction_slots) {
    d.error(DiagCode::kProfileLimit, where,
            "the program needs " + std::to_string(p.code.size()) + " instructions, more than the " +
                std::to_string(p.limits.instruction_slots) + " slots of the " + profile_text(p) + " profile");
    return Allocation::kFailed;
  }
  return Allocation::kDone;
}

}  // namespace cg
