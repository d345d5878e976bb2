// The recorded frame's bookkeeping and the dumps of the pipeline's plain values.
#include <algorithm>
#include <sstream>

#include "platform/d3d9/pipeline/pipeline.h"

namespace d3d9 {

// Returns an index into varyings, not a float offset. Entries may share a usage and index with
// different masks, so the component's bit decides: mask 3 holds components 0 and 1, and asking for
// 2 moves on to the next entry.
int ShadedVertices::find(uint8_t usage, uint8_t usage_index, unsigned component) const {
  for (size_t i = 0; i < varyings.size(); ++i) {
    const Varying& v = varyings[i];
    if (v.usage == usage && v.usage_index == usage_index && ((v.mask >> component) & 1)) return int(i);
  }
  return -1;
}

std::string ShadedVertices::dump() const {
  std::ostringstream out;
  out << count() << " vertices of " << stride << " floats;";
  for (const Varying& v : varyings)
    out << " usage " << int(v.usage) << "." << int(v.usage_index) << " mask " << int(v.mask) << " @" << v.offset;
  out << "\n";
  for (size_t i = 0; i < count(); ++i) {
    for (unsigned k = 0; k < stride; ++k) out << (k ? " " : "") << vertex(i)[k];
    out << "\n";
  }
  return out.str();
}

std::string SetupTriangle::dump() const {
  std::ostringstream out;
  out << "draw " << draw << " box " << min_x << "," << min_y << " - " << max_x << "," << max_y << " face " << face;
  for (const EdgeFunction& e : edges) out << " [" << e.at_origin << " " << e.x_step << " " << e.y_step << "]";
  return out.str();
}

void Frame::resize(int width, int height) {
  reset();
  // Rounds up so that a partly covered last column or row still gets a tile: with tiles 64 wide, a
  // width of 100 needs (100 + 63) / 64 = 2.
  tiles_x = (width + kTileWidth - 1) / kTileWidth;
  tiles_y = (height + kTileHeight - 1) / kTileHeight;
  tiles.assign(size_t(tiles_x) * tiles_y, {});
}

void Frame::reset() {
  draws.clear();
  triangles.clear();
  planes.clear();
  clears.clear();
  // Empties the tiles but keeps the grid, so recording can go on at the same size.
  for (auto& tile : tiles) tile.clear();
  commands = 0;
}

void Frame::undo_to(const Mark& mark) {
  // A draw or clear bins only its own, after everything before it in each tile.
  auto recorded_since = [&](const TileCommand& c) {
    // A clear's index counts into clears, the other kinds' into triangles. With mark.triangles at
    // 10, indices 10 and up go and the loop stops at 9.
    return c.index >= (c.kind == TileCommand::Kind::kClear ? mark.clears : mark.triangles);
  };
  for (auto& tile : tiles)
    while (!tile.empty() && recorded_since(tile.back())) {
      tile.pop_back();
      --commands;
    }
  // The min keeps a mark beyond the current size, as after a reset, from forming an iterator past
  // the end.
  draws.erase(draws.begin() + ptrdiff_t(std::min(mark.draws, draws.size())), draws.end());
  triangles.erase(triangles.begin() + ptrdiff_t(std::min(mark.triangles, triangles.size())), triangles.end());
  planes.erase(planes.begin() + ptrdiff_t(std::min(mark.planes, planes.size())), planes.end());
  clears.erase(clears.begin() + ptrdiff_t(std::min(mark.clears, clears.size())), clears.end());
}

std::string Frame::dump() const {
  std::ostringstream out;
  out << draws.size() << " draws, " << triangles.size() << " triangles, " << clears.size() << " clears\n";
  for (size_t t = 0; t < tiles.size(); ++t) {
    if (tiles[t].empty()) continue;
    // Tiles are stored row by row, so the remainder is the column and the quotient the row.
    out << "tile " << t % tiles_x << "," << t / tiles_x << ":";
    for (const TileCommand& c : tiles[t])
      out << " " << (c.kind == TileCommand::Kind::kClear ? "clear" : c.kind == TileCommand::Kind::kCovered ? "covered" : "partial")
          << c.index;
    out << "\n";
  }
  return out.str();
}

}  // namespace d3d9
