/*
 * Shades the quad around one chosen pixel a second time, in private buffers, and keeps a record of
 * what its lane saw. The target pixel and the records sit behind one mutex, with an atomic flag
 * beside them as a cheap first check. The hook has to run before the triangle is drawn, because it
 * reads the stored values from the target and the tile's pending clear. It holds the lock to read
 * the target and to append, not while shading.
 */
#include "platform/d3d9/pipeline/pixel_probe.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "platform/d3d9/pipeline/shade.h"
#include "platform/d3d9/pipeline/tile_clear.h"

namespace d3d9 {

namespace probe_detail {
// Changed only with the probe's lock held; the relaxed read in the header is a hint, and
// probe_triangle checks again under the lock before it appends.
std::atomic<bool> armed{false};
}

namespace {

struct Probe {
  std::mutex lock;
  int x = 0, y = 0;
  std::vector<ProbedPixel> found;
};

Probe& probe() {
  static Probe* p = new Probe;  // outlives the workers at exit
  return *p;
}

// The pixel's stored colour and depth as the tile has them now: memory, or the clear the
// tile still holds back for it.
void stored_at(const RenderTarget& target, const PendingClear& pending, int x, int y, uint32_t* colour,
               uint16_t* depth) {
  bool held_back = false;
  if (pending.active()) {
    int left = 0, right = 0;
    pending.written(y, &left, &right);
    // Both ends are inclusive: with left 8 and right 15, x = 7 still takes the clear's value while
    // x = 8 is read from memory.
    held_back = x < left || x > right;
  }
  *colour = held_back ? pending.colour() : target.colour[size_t(y) * target.colour_stride + x];
  *depth = held_back ? pending.depth() : target.depth ? target.depth[size_t(y) * target.depth_stride + x] : 0;
}

}  // namespace

void set_pixel_probe(int x, int y) {
  Probe& p = probe();
  std::lock_guard<std::mutex> hold(p.lock);
  p.x = x, p.y = y;
  // Records of an earlier target would otherwise mix with those of the new one.
  p.found.clear();
  probe_detail::armed.store(true, std::memory_order_release);
}

void clear_pixel_probe() {
  Probe& p = probe();
  std::lock_guard<std::mutex> hold(p.lock);
  // Lowered under the lock, so a probe still shading finds the flag down at its last check and
  // drops its record.
  probe_detail::armed.store(false, std::memory_order_release);
  p.found.clear();
}

std::vector<ProbedPixel> take_probed_pixels() {
  Probe& p = probe();
  std::lock_guard<std::mutex> hold(p.lock);
  // Leaves an empty list behind and the flag as it was, so an armed probe goes on collecting.
  return std::exchange(p.found, {});
}

void probe_triangle(const Frame& frame, const SetupTriangle& tri, int x0, int y0, int x1, int y1,
                    const RenderTarget& target, const PendingClear& pending) {
  Probe& p = probe();
  int px, py;
  {
    std::lock_guard<std::mutex> hold(p.lock);
    px = p.x, py = p.y;
  }
  if (px < x0 || px > x1 || py < y0 || py > y1) return;
  // The quad and coverage the walk gives it: whole 2x2 quads from even coordinates, lanes
  // outside the region helpers only.
  const int qx = px & ~1, qy = py & ~1;
  // Bit 0 is the column and bit 1 the row within the quad: pixel (5, 3) has its quad at (4, 2) and
  // is lane 1 + 2 * 1 = 3.
  const unsigned lane = unsigned(px - qx) + 2 * unsigned(py - qy);
  uint8_t mask = 0;
  for (unsigned l = 0; l < 4; ++l) {
    const int lx = qx + int(l & 1), ly = qy + int(l >> 1);
    const bool region = lx >= x0 && lx <= x1 && ly >= y0 && ly <= y1;
    if (region && tri.edges[0].at(lx, ly) >= 0 && tri.edges[1].at(lx, ly) >= 0 && tri.edges[2].at(lx, ly) >= 0)
      mask |= uint8_t(1u << l);
  }
  // The triangle may cover other lanes of the quad and still miss the probed pixel, which then has
  // nothing to record.
  if (!((mask >> lane) & 1)) return;

  // A copy of the quad's stored pixels, laid out as the target is, for the merge to write.
  std::vector<uint32_t> colour(size_t(target.colour_stride) * size_t(qy + 2), 0);
  // Both buffers run from row 0 to the quad's second row, so the target's own strides and
  // coordinates index them unchanged. Without a depth buffer this one stays empty.
  std::vector<uint16_t> depth(target.depth ? size_t(target.depth_stride) * size_t(qy + 2) : 0, 0);
  RenderTarget copy = target;
  copy.colour = colour.data();
  copy.depth = target.depth ? depth.data() : nullptr;
  for (unsigned l = 0; l < 4; ++l) {
    const int lx = qx + int(l & 1), ly = qy + int(l >> 1);
    // At an odd width or height the quad reaches past the edge: in a target 5 wide, the quad at x
    // = 4 has lanes at x = 5, which have no stored pixel to read.
    if (lx >= target.width || ly >= target.height) continue;
    uint16_t d = 0;
    stored_at(target, pending, lx, ly, &colour[size_t(ly) * copy.colour_stride + lx], &d);
    if (copy.depth) depth[size_t(ly) * copy.depth_stride + lx] = d;
  }
  const size_t at_colour = size_t(py) * copy.colour_stride + px;
  const size_t at_depth = size_t(py) * copy.depth_stride + px;

  ProbedPixel found;
  // Taken now because shade_quads overwrites these same cells.
  found.colour_before = colour[at_colour];
  found.depth_before = copy.depth ? depth[at_depth] : 0;
  ShadeScratch scratch;
  const QuadPosition quad{qx, qy};
  RasterOptions reference;
  reference.reference = true;
  shade_quads(frame, tri, &quad, &mask, 1, copy, reference, &scratch);

  const DrawRecord& draw = frame.draws[tri.draw];
  // One quad was shaded, so a scratch row is four lanes wide: row 5 (slot 1, component 1) for lane
  // 3 is element 5 * 4 + 3 = 23.
  constexpr size_t n = 4;
  found.draw = tri.draw;
  // Shared pointers, like the samplers' textures below, so the record keeps these objects alive
  // after the frame's draws are gone.
  found.program = draw.program;
  found.constants = draw.constants;
  found.fixed = draw.fixed;
  found.fixed_specular = draw.fixed_specular;
  found.fixed_texture_only = draw.fixed_texture_only;
  std::copy(std::begin(draw.samplers), std::end(draw.samplers), std::begin(found.samplers));
  found.rows = draw.rows;
  for (size_t row = 0; row < draw.rows.size() && (row + 1) * n <= scratch.inputs.size(); ++row)
    found.inputs.push_back(scratch.inputs[row * n + lane]);
  const float* reached = scratch.colour.data();
  if (draw.program) {
    for (size_t row = 0; (row + 1) * n <= scratch.outputs.size(); ++row)
      found.outputs.push_back(scratch.outputs[row * n + lane]);
    found.killed = (scratch.killed[0] >> lane) & 1;
    // A program that writes oC0 has its colour in its output rows, four rows to a slot, so slot 1
    // starts at element 16.
    if (draw.colour_slot >= 0) reached = scratch.outputs.data() + size_t(draw.colour_slot) * 4 * n;
  }
  for (unsigned c = 0; c < 4; ++c) found.colour[c] = reached[c * n + lane];
  found.depth = scratch.depth[lane];
  found.face = tri.face;
  found.stored = scratch.live[lane] != 0;
  // Same cell as colour_before, now holding the merge's result; a pixel that failed a test shows
  // the same value in both.
  found.colour_after = colour[at_colour];
  found.depth_after = copy.depth ? depth[at_depth] : 0;

  std::lock_guard<std::mutex> hold(p.lock);
  // The probe may have been cleared during shading. Relaxed order is enough here, as the mutex
  // already orders this load with the stores.
  if (probe_detail::armed.load(std::memory_order_relaxed)) p.found.push_back(std::move(found));
}

}  // namespace d3d9
