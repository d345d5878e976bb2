// Common subexpressions of the device program: an instruction computing what an earlier
// one already computed (the same lookup, the same reciprocal, sin and cos of one angle)
// is dropped and its readers read the earlier result, whose write mask grows to cover
// them. Both results must be written once, read only after they are written, from
// sources that do not change between the two, and the earlier one must run wherever the
// later one does: in the same block, or in an enclosing block when every reader of the
// later one sits inside its block.
#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "platform/cg/back_end/optimise.h"

namespace cg {
namespace {

bool temp(const Source& s) { return s.file == RegisterType::kTemp && !s.relative; }

// Component-wise instructions compute component i from source entry i; the others read
// fixed components whatever the mask.
bool component_wise(Opcode op) {
  const d3d9::OpcodeInfo& info = d3d9::opcode_row(op);
  if (info.result == d3d9::Result::kReplicated) return false;
  for (unsigned s = 0; s < info.sources; ++s)
    if (!info.reads[s].written || info.reads[s].components != 0) return false;
  return true;
}

bool shareable(const Instruction& in) {
  const d3d9::OpcodeInfo& info = d3d9::opcode_row(in.op);
  if (!info.has_dst || in.dst.file != RegisterType::kTemp || info.flow != d3d9::Flow::kNone ||
      info.effect == d3d9::Effect::kKill || info.rows > 1 || in.op == Opcode::kMov)
    return false;
  for (int s = 0; s < in.source_count; ++s)
    if (in.src[s].relative) return false;
  return true;
}

std::size_t key_of(const Instruction& in) {
  std::size_t h = static_cast<std::size_t>(in.op) * 31 + in.control * 7 + in.dst.saturate;
  for (int s = 0; s < in.source_count; ++s) {
    const Source& x = in.src[s];
    h = h * 1000003u + (static_cast<std::size_t>(x.file) << 20) + x.index * 4 + x.negate * 2 + x.absolute;
  }
  return h;
}

// Whether `later` computes, on its components, what `earlier` computes; `widen` says the
// earlier one must then also write the later one's components.
bool same_value(const Instruction& earlier, const Instruction& later) {
  if (earlier.op != later.op || earlier.control != later.control || earlier.dst.saturate != later.dst.saturate ||
      earlier.source_count != later.source_count)
    return false;
  const bool per_component = component_wise(later.op);
  for (int s = 0; s < later.source_count; ++s) {
    const Source& a = earlier.src[s];
    const Source& b = later.src[s];
    if (a.file != b.file || a.index != b.index || a.negate != b.negate || a.absolute != b.absolute) return false;
    std::uint8_t lanes = per_component ? static_cast<std::uint8_t>(earlier.dst.mask & later.dst.mask)
                                       : source_lanes(later, s);
    for (int i = 0; i < 4; ++i)
      if ((lanes & (1 << i)) && swizzle_component(a.swizzle, i) != swizzle_component(b.swizzle, i)) return false;
  }
  return true;
}

}  // namespace

bool share_common_values(DeviceProgram& p) {
  const std::size_t n = p.temp_count;
  // Per temporary: how often and where it is written and read, and, once its
  // instruction is dropped, which temporary and components its readers now read.
  // Kept small: the program has a virtual temporary per lowered value.
  struct Temp {
    int def_at = -1, first_read = -1, last_read = -1;
    std::uint16_t defs = 0;
    std::int16_t move = -1;  // index into `moves` once dropped
  };
  std::vector<Temp> temps(n);
  // A dropped result's readers read temporary moved_to, its components through
  // moved_lane (as a swizzle: component i of the old result is entry i).
  std::vector<std::uint32_t> moved_to;
  std::vector<std::uint8_t> moved_lane;
  // Blocks: an if's arms and a loop's body each open one; `block_end` is where it closes.
  std::vector<int> block(p.code.size(), 0), parent{-1}, block_end{static_cast<int>(p.code.size())};
  std::vector<int> open{0};
  for (std::size_t i = 0; i < p.code.size(); ++i) {
    const Instruction& in = p.code[i];
    d3d9::Flow flow = d3d9::opcode_row(in.op).flow;
    if (flow == d3d9::Flow::kCloseIf || flow == d3d9::Flow::kCloseLoop || flow == d3d9::Flow::kElse) {
      block_end[static_cast<std::size_t>(open.back())] = static_cast<int>(i);
      if (open.size() > 1) open.pop_back();
    }
    if (flow == d3d9::Flow::kOpenIf || flow == d3d9::Flow::kOpenLoop || flow == d3d9::Flow::kElse) {
      parent.push_back(open.back());
      block_end.push_back(static_cast<int>(p.code.size()));
      open.push_back(static_cast<int>(parent.size() - 1));
    }
    block[i] = open.back();
    for (int s = 0; s < in.source_count; ++s)
      if (temp(in.src[s]) && in.src[s].index < n) {
        Temp& t = temps[in.src[s].index];
        if (t.first_read < 0) t.first_read = static_cast<int>(i);
        t.last_read = static_cast<int>(i);
      }
    if (has_destination(in.op) && in.dst.file == RegisterType::kTemp && in.dst.index < n) {
      if (temps[in.dst.index].defs < 2) ++temps[in.dst.index].defs;
      temps[in.dst.index].def_at = static_cast<int>(i);
    }
  }
  auto written_once_before_read = [&](std::uint32_t t) {
    return t < n && temps[t].defs == 1 && (temps[t].first_read < 0 || temps[t].first_read > temps[t].def_at);
  };
  auto encloses = [&](int outer, int inner) {
    for (int b = inner; b >= 0; b = parent[static_cast<std::size_t>(b)])
      if (b == outer) return true;
    return false;
  };

  // Earlier shareable instructions by key: a chained hash table in two arrays.
  std::size_t buckets = 64;
  while (buckets < p.code.size() * 2) buckets *= 2;
  std::vector<int> head(buckets, -1), next(p.code.size(), -1);
  bool changed = false;
  for (std::size_t i = 0; i < p.code.size(); ++i) {
    Instruction& in = p.code[i];
    // Readers of a dropped result read the earlier one.
    for (int s = 0; s < in.source_count; ++s) {
      Source& src = in.src[s];
      if (!temp(src) || src.index >= n || temps[src.index].move < 0) continue;
      const auto k = static_cast<std::size_t>(temps[src.index].move);
      src.swizzle = compose_swizzle(moved_lane[k], src.swizzle);
      src.index = moved_to[k];
    }
    if (!shareable(in) || !written_once_before_read(in.dst.index)) continue;
    bool sources_settled = true;
    for (int s = 0; s < in.source_count; ++s)
      if (temp(in.src[s]) && !written_once_before_read(in.src[s].index)) sources_settled = false;
    if (!sources_settled) continue;
    int& bucket = head[key_of(in) & (buckets - 1)];
    int found = -1;
    for (int k = bucket; k >= 0; k = next[static_cast<std::size_t>(k)]) {
      const Instruction& earlier = p.code[static_cast<std::size_t>(k)];
      int b1 = block[static_cast<std::size_t>(k)], b2 = block[i];
      bool runs_there =
          b1 == b2 || (encloses(b1, b2) && temps[in.dst.index].last_read < block_end[static_cast<std::size_t>(b2)]);
      if (runs_there && same_value(earlier, in)) {
        found = k;
        break;
      }
    }
    if (found < 0) {
      next[i] = bucket;
      bucket = static_cast<int>(i);
      continue;
    }
    Instruction& earlier = p.code[static_cast<std::size_t>(found)];
    const std::uint32_t t = in.dst.index;
    if (moved_to.size() >= static_cast<std::size_t>(INT16_MAX)) break;
    temps[t].move = static_cast<std::int16_t>(moved_to.size());
    moved_to.push_back(earlier.dst.index);
    if (d3d9::opcode_row(in.op).result == d3d9::Result::kReplicated) {
      int any = 0;
      while (!(earlier.dst.mask & (1 << any))) ++any;
      moved_lane.push_back(replicate_swizzle(any));
    } else {
      moved_lane.push_back(kIdentitySwizzle);
      if (component_wise(in.op)) {
        for (int s = 0; s < in.source_count; ++s) {
          int c[4];
          for (int l = 0; l < 4; ++l)
            c[l] = swizzle_component((in.dst.mask & ~earlier.dst.mask & (1 << l)) ? in.src[s].swizzle
                                                                                  : earlier.src[s].swizzle, l);
          earlier.src[s].swizzle = swizzle_of(c[0], c[1], c[2], c[3]);
        }
      }
      earlier.dst.mask |= in.dst.mask;
    }
    // The earlier result now lives as long as the later one's readers.
    temps[earlier.dst.index].last_read = std::max(temps[earlier.dst.index].last_read, temps[t].last_read);
    in.op = Opcode::kNop;
    in.source_count = 0;
    changed = true;
  }
  if (changed) std::erase_if(p.code, [](const Instruction& in) { return in.op == Opcode::kNop; });
  return changed;
}

}  // namespace cg
