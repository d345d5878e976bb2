// Each block from its end up: an instruction moves down past every instruction that does
// not depend on it (reads nothing it writes, writes nothing it reads or writes), stopping
// before the first that does. Moving instruction i from p down to q frees the components
// it writes that are live after it over (p, q); the components it reads that are dead
// after q then live longer, over part of that span at most. It moves when it frees at
// least as many as it holds, so no point between has more components live (kNeverRaise;
// kLastReads counts only the sources read there for the last time, and so lets a chain
// of moves pass a point of more pressure for a while): an even move lets the values it
// reads follow it down. Moves keep each register component's reads
// and writes in order, so the liveness above an instruction, from which its effect is
// counted once, stays as it was.
#include "platform/cg/back_end/schedule.h"

#include <algorithm>

#include "platform/cg/back_end/liveness.h"
#include "platform/cg/back_end/optimise.h"

namespace cg {
namespace {

// A register an instruction reads or writes, as file and index, with its components.
struct Access {
  std::uint32_t key = 0;
  std::uint8_t mask = 0;
};

std::uint32_t key_of(RegisterType file, std::uint32_t index) { return static_cast<std::uint32_t>(file) << 24 | index; }

// Files the program never writes: reading them orders nothing.
bool read_only(RegisterType file) {
  switch (file) {
    case RegisterType::kTemp: case RegisterType::kAddress: case RegisterType::kOutput:
    case RegisterType::kColorOut: case RegisterType::kDepthOut: case RegisterType::kPredicate:
      return false;
    default: return true;
  }
}

struct Footprint {
  Access reads[kMaxSources * 4];  // temporaries, a0 and written files
  int read_count = 0;
  Access write;
  bool movable = false;  // writes only a temporary, and has no other effect
  bool reads_lanes = false;  // samples a texture or reads the quad's other lanes
  bool kills = false;
};

Footprint footprint(const Instruction& in, const TempAccesses& temps, std::uint32_t temp_count) {
  Footprint f;
  for (int r = 0; r < temps.read_count; ++r)
    f.reads[f.read_count++] = Access{key_of(RegisterType::kTemp, temps.reads[r].temp), temps.reads[r].mask};
  for (int s = 0; s < in.source_count; ++s) {
    const Source& src = in.src[s];
    if (src.relative && src.relative_file == RegisterType::kAddress)
      f.reads[f.read_count++] = Access{key_of(RegisterType::kAddress, 0), static_cast<std::uint8_t>(1 << src.relative_component)};
    if (src.file != RegisterType::kTemp && !read_only(src.file))
      f.reads[f.read_count++] = Access{key_of(src.file, src.index), source_read_mask(in, s)};
  }
  d3d9::Effect effect = d3d9::opcode_row(in.op).effect;
  if (has_destination(in.op)) f.write = Access{key_of(in.dst.file, in.dst.index), in.dst.mask};
  f.movable = has_destination(in.op) && in.dst.file == RegisterType::kTemp && in.dst.index < temp_count &&
              !is_flow(in.op) && effect != d3d9::Effect::kKill;
  f.reads_lanes = effect == d3d9::Effect::kSample || effect == d3d9::Effect::kQuad;
  f.kills = effect == d3d9::Effect::kKill;
  return f;
}

bool overlaps(const Access& a, const Access& b) { return a.key == b.key && (a.mask & b.mask); }

// Whether `later` must stay after `earlier`.
bool depends(const Footprint& earlier, const Footprint& later) {
  if (earlier.reads_lanes && later.kills) return true;
  if (later.write.mask) {
    if (overlaps(earlier.write, later.write)) return true;
    for (int r = 0; r < earlier.read_count; ++r)
      if (overlaps(earlier.reads[r], later.write)) return true;
  }
  if (earlier.write.mask)
    for (int r = 0; r < later.read_count; ++r)
      if (overlaps(earlier.write, later.reads[r])) return true;
  return false;
}

// What moving an instruction down changes: the components it writes that are live after
// it (freed over the span it moves), and the components of its sources: those it reads
// for the last time, and those later instructions read, which the move may outlast.
struct Effect {
  int freed = 0;
  int last = 0;  // components read for the last time here
  std::uint32_t shared[kMaxSources * 8];  // read again after it
  int shared_count = 0;
};

Effect effect_of(const TempAccesses& a, const std::uint64_t* live) {
  Effect e;
  if (!a.write.mask) return e;
  for (int c = 0; c < 4; ++c)
    if ((a.write.mask >> c & 1) && has_bit(live, a.write.temp * 4u + static_cast<unsigned>(c))) ++e.freed;
  if (e.freed == 0) return e;
  std::uint32_t last[kMaxSources * 8];
  for (int r = 0; r < a.read_count; ++r)
    for (int c = 0; c < 4; ++c) {
      if (!(a.reads[r].mask >> c & 1)) continue;
      std::uint32_t k = a.reads[r].temp * 4 + static_cast<std::uint32_t>(c);
      bool overwritten = a.reads[r].temp == a.write.temp && (a.write.mask >> c & 1);
      if (overwritten || !has_bit(live, k)) {
        if (std::find(last, last + e.last, k) == last + e.last) last[e.last++] = k;
      } else if (std::find(e.shared, e.shared + e.shared_count, k) == e.shared + e.shared_count) {
        e.shared[e.shared_count++] = k;
      }
    }
  return e;
}

bool schedule_block(DeviceProgram& p, const Liveness& liveness, std::size_t b, SchedulePolicy policy) {
  const int start = liveness.block_start(b), end = liveness.block_end(b);
  const std::uint64_t* live_out = liveness.live_out(b);
  const std::size_t words = liveness.words();
  const int count = end - start;
  std::vector<Footprint> prints(static_cast<std::size_t>(count));
  std::vector<Effect> effects(static_cast<std::size_t>(count));
  std::vector<std::uint64_t> live(live_out, live_out + words);
  for (int i = count; i-- > 0;) {
    const Instruction& in = p.code[static_cast<std::size_t>(start + i)];
    const auto at = static_cast<std::size_t>(i);
    const TempAccesses& a = liveness.accesses(static_cast<std::size_t>(start + i));
    prints[at] = footprint(in, a, p.temp_count);
    if (prints[at].movable) effects[at] = effect_of(a, live.data());
    for (int c = 0; c < 4; ++c)
      if (a.write.mask >> c & 1) clear_bit(live.data(), a.write.temp * 4u + static_cast<unsigned>(c));
    for (int r = 0; r < a.read_count; ++r)
      for (int c = 0; c < 4; ++c)
        if (a.reads[r].mask >> c & 1) set_bit(live.data(), a.reads[r].temp * 4u + static_cast<unsigned>(c));
  }
  // order[k]: the instruction (as an offset in the block) now at place k. Instructions
  // above the one being placed have not moved, so it is still at its own place.
  std::vector<int> order(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) order[static_cast<std::size_t>(i)] = i;
  // Whether component k is read after place q before it is written.
  auto read_after = [&](std::uint32_t k, int q) {
    for (int j = q; j < count; ++j) {
      const TempAccesses& a = liveness.accesses(static_cast<std::size_t>(start + order[static_cast<std::size_t>(j)]));
      for (int r = 0; r < a.read_count; ++r)
        if (a.reads[r].temp == k / 4 && (a.reads[r].mask >> (k % 4) & 1)) return true;
      if (a.write.temp == k / 4 && (a.write.mask >> (k % 4) & 1)) return false;
    }
    return has_bit(live_out, k);
  };
  bool moved = false;
  for (int i = count - 1; i-- > 0;) {
    const Effect& e = effects[static_cast<std::size_t>(i)];
    if (e.freed == 0 || e.freed < e.last) continue;
    const Footprint& f = prints[static_cast<std::size_t>(i)];
    int q = i + 1;
    while (q < count && !depends(f, prints[static_cast<std::size_t>(order[static_cast<std::size_t>(q)])])) ++q;
    if (q == i + 1) continue;
    // A source other instructions read outlasts them when the move passes them all.
    int held = e.last;
    for (int s = 0; policy == SchedulePolicy::kNeverRaise && s < e.shared_count && held <= e.freed; ++s)
      held += !read_after(e.shared[s], q);
    if (held > e.freed) continue;
    std::rotate(order.begin() + i, order.begin() + i + 1, order.begin() + q);
    moved = true;
  }
  if (!moved) return false;
  std::vector<Instruction> block(p.code.begin() + start, p.code.begin() + end);
  for (int k = 0; k < count; ++k)
    p.code[static_cast<std::size_t>(start + k)] = block[static_cast<std::size_t>(order[static_cast<std::size_t>(k)])];
  return true;
}

}  // namespace

bool schedule(DeviceProgram& p, SchedulePolicy policy) {
  // A temporary read through a0 could be any of them; such programs keep their order.
  for (const Instruction& in : p.code)
    for (int s = 0; s < in.source_count; ++s)
      if (in.src[s].file == RegisterType::kTemp && in.src[s].relative) return false;
  const Liveness live(p);
  bool moved = false;
  for (std::size_t b = 0; b < live.block_count(); ++b)
    if (live.block_end(b) - live.block_start(b) > 1)
      moved = schedule_block(p, live, b, policy) || moved;
  return moved;
}

}  // namespace cg
