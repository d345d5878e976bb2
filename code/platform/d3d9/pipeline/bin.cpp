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

void tiles_by_cost(const Frame& frame, std::vector<unsigned>* order) {
  // A pixel program's pixel costs some tens of times a fixed-function one (the shipped
  // cube's against the background's), and a tile with nothing recorded only copies.
  auto weight = [&](unsigned tile) {
    int heaviest = 0;
    for (const TileCommand& command : frame.tiles[tile]) {
      const bool program =
          command.kind != TileCommand::Kind::kClear && frame.draws[frame.triangles[command.index].draw].program;
      heaviest = std::max(heaviest, program ? 2 : 1);
    }
    return heaviest;
  };
  std::vector<std::pair<int, unsigned>> weights(frame.tiles.size());
  for (unsigned t = 0; t < frame.tiles.size(); ++t) weights[t] = {weight(t), t};
  std::stable_sort(weights.begin(), weights.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  order->resize(weights.size());
  for (size_t i = 0; i < weights.size(); ++i) (*order)[i] = weights[i].second;
}

}  // namespace d3d9
