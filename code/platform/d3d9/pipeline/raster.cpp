#include "platform/d3d9/pipeline/raster.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "platform/d3d9/pipeline/pixel_paths.h"
#include "platform/d3d9/pipeline/pixel_probe.h"
#include "platform/d3d9/pipeline/pixel_rules.h"
#include "platform/d3d9/pipeline/texel_spans.h"
#include "platform/d3d9/pipeline/tile_clear.h"

namespace d3d9 {
namespace {

// The quads of one triangle in a tile, gathered into batches for the pixel stage. One
// per tile, so the arrays are set up once however many triangles the tile holds.
struct QuadBatch {
  QuadPosition quads[kBatchQuads];
  uint8_t masks[kBatchQuads];
  size_t count = 0;
};

void flush(const Frame& frame, const SetupTriangle& tri, const RenderTarget& target, const RasterOptions& options,
           ShadeScratch* scratch, QuadBatch* batch) {
  if (batch->count) shade_quads(frame, tri, batch->quads, batch->masks, batch->count, target, options, scratch);
  batch->count = 0;
}

void add_quad(const Frame& frame, const SetupTriangle& tri, const RenderTarget& target, const RasterOptions& options,
              ShadeScratch* scratch, QuadBatch* batch, int x, int y, uint8_t mask) {
  batch->quads[batch->count] = {x, y};
  batch->masks[batch->count] = mask;
  if (++batch->count == kBatchQuads) flush(frame, tri, target, options, scratch, batch);
}

// n quads of row y from column x on, every second column. Each position is one 64-bit
// word, x in the low half (screen columns are non-negative and far below 2^31, so adding
// 2 never carries into y), and the stores need no shuffles.
void fill_quads(QuadPosition* quads, int x, int y, int n) {
  static_assert(sizeof(QuadPosition) == 8 && std::endian::native == std::endian::little);
  uint64_t position = uint32_t(x) | uint64_t(uint32_t(y)) << 32;
  for (int i = 0; i < n; ++i, position += 2)
    std::memcpy(static_cast<void*>(quads + i), &position, sizeof position);
}

// The slow path: every quad of the box, every pixel against the three edges.
void walk_box(const Frame& frame, const SetupTriangle& tri, int x0, int y0, int x1, int y1, const RenderTarget& target,
              const RasterOptions& options, ShadeScratch* scratch, QuadBatch* batch) {
  const EdgeFunction* e = tri.edges;
  for (int y = y0 & ~1; y <= y1; y += 2) {
    for (int x = x0 & ~1; x <= x1; x += 2) {
      uint8_t mask = 0;
      for (unsigned l = 0; l < 4; ++l) {
        const int px = x + int(l & 1), py = y + int(l >> 1);
        const bool region = px >= x0 && px <= x1 && py >= y0 && py <= y1;
        if (region && e[0].at(px, py) >= 0 && e[1].at(px, py) >= 0 && e[2].at(px, py) >= 0) mask |= uint8_t(1u << l);
      }
      if (mask) add_quad(frame, tri, target, options, scratch, batch, x, y, mask);
    }
  }
  flush(frame, tri, target, options, scratch, batch);
}

// Walks the triangle's pixels inside [x0, x1] x [y0, y1] (inclusive) in quads, handing
// full batches to the pixel stage. Coverage comes per pixel row as one span, so a quad
// inside both rows' spans takes no tests at all; a tile the triangle covers takes the box.
void walk_triangle(const Frame& frame, const SetupTriangle& tri, bool covered, int x0, int y0, int x1, int y1,
                   const RenderTarget& target, const RasterOptions& options, ShadeScratch* scratch, QuadBatch* batch) {
  const int qy0 = y0 & ~1;
  pixel_rules::RowSpans spans(tri.edges, qy0, x0, x1);
  for (int y = qy0; y <= y1; y += 2) {
    // Rows of the quad row outside the region hold helpers only, never written.
    int left[2], right[2];
    for (int r = 0; r < 2; ++r) {
      if (covered) {
        left[r] = x0, right[r] = x1;
      } else {
        spans.take(&left[r], &right[r]);
      }
      if (y + r < y0 || y + r > y1) left[r] = x1 + 1, right[r] = x0 - 1;
    }
    auto inside = [&](int x, int r) { return unsigned(x >= left[r] && x <= right[r]); };
    auto edge_quad = [&](int x) {
      const unsigned mask = inside(x, 0) | inside(x + 1, 0) << 1 | inside(x, 1) << 2 | inside(x + 1, 1) << 3;
      if (mask) add_quad(frame, tri, target, options, scratch, batch, x, y, uint8_t(mask));
    };
    // Quads from inner_first to inner_last have all four pixels inside: no tests for them.
    const int end = std::max(right[0], right[1]);
    const int inner_first = (std::max(left[0], left[1]) + 1) & ~1, inner_last = std::min(right[0], right[1]) - 1;
    int x = std::min(left[0], left[1]) & ~1;
    for (; x <= end && x < inner_first; x += 2) edge_quad(x);
    while (x <= inner_last) {
      const int n = std::min((inner_last - x) / 2 + 1, int(kBatchQuads - batch->count));
      fill_quads(batch->quads + batch->count, x, y, n);
      std::memset(batch->masks + batch->count, 0xF, size_t(n));
      x += 2 * n, batch->count += n;
      if (batch->count == kBatchQuads) flush(frame, tri, target, options, scratch, batch);
    }
    for (; x <= end; x += 2) edge_quad(x);
  }
  flush(frame, tri, target, options, scratch, batch);
}

}  // namespace

void rasterise_tile(const Frame& frame, unsigned tile, const RenderTarget& target, const RasterOptions& options,
                    ShadeScratch* scratch) {
  const int tx0 = int(tile % unsigned(frame.tiles_x)) * kTileWidth;
  const int ty0 = int(tile / unsigned(frame.tiles_x)) * kTileHeight;
  const int tx1 = std::min(tx0 + kTileWidth, target.width), ty1 = std::min(ty0 + kTileHeight, target.height);
  PendingClear pending(tx0, ty0, tx1, ty1);
  QuadBatch batch;
  for (const TileCommand& command : frame.tiles[tile]) {
    if (command.kind == TileCommand::Kind::kClear) {
      pending.apply(frame.clears[command.index], target, !options.reference);
      continue;
    }
    const SetupTriangle& tri = frame.triangles[command.index];
    int x0 = std::max(tx0, tri.min_x), y0 = std::max(ty0, tri.min_y);
    int x1 = std::min(tx1 - 1, tri.max_x), y1 = std::min(ty1 - 1, tri.max_y);
    if (x0 > x1 || y0 > y1) continue;
    if (pixel_probe_armed()) probe_triangle(frame, tri, x0, y0, x1, y1, target, pending);
    const PixelPath walk = walk_path(frame.draws[tri.draw], options.reference);
    if (walk == PixelPath::kTexelSpans) {
      draw_texel_spans(frame, tri, x0, y0, x1, y1, target, &pending);
      continue;
    }
    // The quad walk reads and writes whole quads of the box; the rest of the tile may
    // stay held back for the spans.
    pending.take_quads(x0, y0, x1, y1, target);
    if (walk == PixelPath::kBoxWalk) {
      walk_box(frame, tri, x0, y0, x1, y1, target, options, scratch, &batch);
    } else {
      walk_triangle(frame, tri, command.kind == TileCommand::Kind::kCovered, x0, y0, x1, y1, target, options, scratch,
                    &batch);
    }
  }
  pending.write(target);
}

}  // namespace d3d9
