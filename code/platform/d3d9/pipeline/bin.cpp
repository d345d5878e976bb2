// Binning: each screen tile gets the commands of what touches it, in draw order. A tile
// the triangle's box reaches but an edge excludes gets nothing; one every edge includes is
// kCovered, so the rasteriser shades it without edge tests.
#include "platform/d3d9/pipeline/bin.h"

#include <algorithm>

namespace d3d9 {

void bin_triangle(Frame* frame, uint32_t index) {
  const SetupTriangle& tri = frame->triangles[index];
  const int tx0 = tri.min_x / kTileWidth, tx1 = tri.max_x / kTileWidth;
  const int ty0 = tri.min_y / kTileHeight, ty1 = tri.max_y / kTileHeight;
  for (int ty = ty0; ty <= ty1; ++ty) {
    for (int tx = tx0; tx <= tx1; ++tx) {
      // The pixel centres of this tile the triangle's box can reach.
      int64_t x0 = std::max(tx * kTileWidth, tri.min_x), x1 = std::min(tx * kTileWidth + kTileWidth - 1, tri.max_x);
      int64_t y0 = std::max(ty * kTileHeight, tri.min_y), y1 = std::min(ty * kTileHeight + kTileHeight - 1, tri.max_y);
      bool outside = false, covered = true;
      for (const EdgeFunction& e : tri.edges) {
        int64_t c[4] = {e.at(x0, y0), e.at(x1, y0), e.at(x0, y1), e.at(x1, y1)};
        int64_t lo = std::min({c[0], c[1], c[2], c[3]}), hi = std::max({c[0], c[1], c[2], c[3]});
        if (hi < 0) outside = true;
        if (lo < 0) covered = false;
      }
      if (outside) continue;
      frame->tiles[size_t(ty) * frame->tiles_x + tx].push_back(
          {covered ? TileCommand::Kind::kCovered : TileCommand::Kind::kPartial, index});
      ++frame->commands;
    }
  }
}

void bin_clear(Frame* frame, const ClearRecord& clear) {
  if (clear.x0 >= clear.x1 || clear.y0 >= clear.y1) return;
  uint32_t index = uint32_t(frame->clears.size());
  frame->clears.push_back(clear);
  for (int ty = clear.y0 / kTileHeight; ty <= (clear.y1 - 1) / kTileHeight && ty < frame->tiles_y; ++ty)
    for (int tx = clear.x0 / kTileWidth; tx <= (clear.x1 - 1) / kTileWidth && tx < frame->tiles_x; ++tx) {
      frame->tiles[size_t(ty) * frame->tiles_x + tx].push_back({TileCommand::Kind::kClear, index});
      ++frame->commands;
    }
}

}  // namespace d3d9
