#include "platform/d3d9/pipeline/raster.h"

#include <algorithm>

#include "platform/d3d9/pipeline/texel_spans.h"
#include "platform/d3d9/pipeline/tile_clear.h"

namespace d3d9 {
namespace {

// Walks the triangle's pixels inside [x0, x1] x [y0, y1] (inclusive) in quads, handing
// full batches to the pixel stage.
void walk_triangle(const Frame& frame, const SetupTriangle& tri, bool covered, int x0, int y0, int x1, int y1,
                   const RenderTarget& target, const RasterOptions& options, ShadeScratch* scratch) {
  QuadPosition quads[kBatchQuads];
  uint8_t masks[kBatchQuads];
  size_t count = 0;
  auto flush = [&] {
    if (count) shade_quads(frame, tri, quads, masks, count, target, options, scratch);
    count = 0;
  };
  const int qx0 = x0 & ~1, qy0 = y0 & ~1;
  const EdgeFunction* e = tri.edges;
  for (int y = qy0; y <= y1; y += 2) {
    // Pixels of the quad row outside the region are helpers, never written.
    uint8_t row_mask = (y >= y0 ? 0x3 : 0) | (y + 1 <= y1 ? 0xC : 0);
    int64_t row[3] = {e[0].at(qx0, y), e[1].at(qx0, y), e[2].at(qx0, y)};
    for (int x = qx0; x <= x1; x += 2) {
      uint8_t mask = row_mask;
      if (x < x0) mask &= 0xA;
      if (x + 1 > x1) mask &= 0x5;
      if (!covered && mask) {
        uint8_t inside = 0;
        if (options.reference) {
          for (unsigned l = 0; l < 4; ++l) {
            int px = x + int(l & 1), py = y + int(l >> 1);
            if (e[0].at(px, py) >= 0 && e[1].at(px, py) >= 0 && e[2].at(px, py) >= 0) inside |= uint8_t(1u << l);
          }
        } else {
          for (unsigned l = 0; l < 4; ++l) {
            bool all = true;
            for (int k = 0; k < 3; ++k) {
              int64_t v = row[k] + ((l & 1) ? e[k].x_step : 0) + ((l & 2) ? e[k].y_step : 0);
              all = all && v >= 0;
            }
            inside |= uint8_t(all ? 1u << l : 0u);
          }
        }
        mask &= inside;
      }
      for (int k = 0; k < 3; ++k) row[k] += 2 * e[k].x_step;
      if (!mask) continue;
      quads[count] = {x, y};
      masks[count] = mask;
      if (++count == kBatchQuads) flush();
    }
  }
  flush();
}

}  // namespace

void rasterise_tile(const Frame& frame, unsigned tile, const RenderTarget& target, const RasterOptions& options,
                    ShadeScratch* scratch) {
  const int tx0 = int(tile % unsigned(frame.tiles_x)) * kTileWidth;
  const int ty0 = int(tile / unsigned(frame.tiles_x)) * kTileHeight;
  const int tx1 = std::min(tx0 + kTileWidth, target.width), ty1 = std::min(ty0 + kTileHeight, target.height);
  PendingClear pending(tx0, ty0, tx1, ty1);
  for (const TileCommand& command : frame.tiles[tile]) {
    if (command.kind == TileCommand::Kind::kClear) {
      pending.apply(frame.clears[command.index], target, !options.reference);
      continue;
    }
    const SetupTriangle& tri = frame.triangles[command.index];
    int x0 = std::max(tx0, tri.min_x), y0 = std::max(ty0, tri.min_y);
    int x1 = std::min(tx1 - 1, tri.max_x), y1 = std::min(ty1 - 1, tri.max_y);
    if (x0 > x1 || y0 > y1) continue;
    if (frame.draws[tri.draw].texel_spans && !options.reference) {
      draw_texel_spans(frame, tri, x0, y0, x1, y1, target, &pending);
      continue;
    }
    // The quad walk reads and writes whole quads of the box; the rest of the tile may
    // stay held back for the spans.
    pending.take_quads(x0, y0, x1, y1, target);
    bool covered = command.kind == TileCommand::Kind::kCovered && !options.reference;
    walk_triangle(frame, tri, covered, x0, y0, x1, y1, target, options, scratch);
  }
  pending.write(target);
}

}  // namespace d3d9
