#include "platform/d3d9/pipeline/raster.h"

#include <algorithm>
#include <cstdint>

#include "platform/d3d9/pipeline/texel_spans.h"
#include "platform/d3d9/pipeline/tile_clear.h"

namespace d3d9 {
namespace {

int64_t floor_div(int64_t n, int64_t d) { return n >= 0 ? n / d : -((-n + d - 1) / d); }  // d > 0

// Quad columns x (pixels x and x + 1) of the quad row at y (rows y and y + 1) in which some
// pixel may pass every edge: a pixel inside all three passes each, so quads outside the
// range have no pixel inside. Each edge bounds one side, from whichever row reaches further.
// False when no quad of the row can have one.
bool quad_columns(const EdgeFunction* e, int y, int64_t* first, int64_t* last) {
  *first = INT64_MIN, *last = INT64_MAX;
  for (int k = 0; k < 3; ++k) {
    const int64_t rows[2] = {e[k].at_origin + y * e[k].y_step, e[k].at_origin + (y + 1) * e[k].y_step};
    const int64_t a = e[k].x_step;
    if (a == 0) {
      if (rows[0] < 0 && rows[1] < 0) return false;
    } else if (a > 0) {
      // c + a * x >= 0 from x = ceil(-c / a); the quad reaches it from one column left.
      const int64_t from = std::min(-floor_div(rows[0], a), -floor_div(rows[1], a));
      *first = std::max(*first, from - 1);
    } else {
      *last = std::min(*last, std::max(floor_div(rows[0], -a), floor_div(rows[1], -a)));
    }
  }
  return *first <= *last;
}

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
    // The slow path tests every quad of the box.
    int start = qx0, end = x1;
    if (!covered && !options.reference) {
      int64_t first = 0, last = 0;
      if (!quad_columns(e, y, &first, &last)) continue;
      if (first > qx0) start = int(std::min<int64_t>(qx0 + ((first - qx0 + 1) & ~int64_t(1)), int64_t(x1) + 1));
      end = int(std::clamp<int64_t>(last, int64_t(qx0) - 2, x1));
    }
    int64_t row[3] = {e[0].at(start, y), e[1].at(start, y), e[2].at(start, y)};
    for (int x = start; x <= end; x += 2) {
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
