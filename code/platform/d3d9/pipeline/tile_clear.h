// A tile's clears. A clear that covers the whole tile with colour and depth is held back
// instead of written: the span path draws the pixels it still covers with the clear's
// values as their stored colour and depth, writing each pixel once, and whatever no span
// wrote is filled before anything else reads the tile. Every pixel is at each moment
// either written (memory holds its value) or pending (its value is the clear's), so what
// a tile ends with is what writing the clear first gives.
#pragma once

#include <cstdint>

#include "platform/d3d9/pipeline/pipeline.h"

namespace d3d9 {

class PendingClear {
 public:
  // The tile's pixels [x0, x1) x [y0, y1).
  PendingClear(int x0, int y0, int x1, int y1) : x0_(x0), y0_(y0), x1_(x1), y1_(y1) {}

  // Holds the clear back when it covers the tile with both planes (defer allowed);
  // otherwise writes what is pending and then the clear's part of the tile.
  void apply(const ClearRecord& clear, const RenderTarget& target, bool defer);
  // Fills every pending pixel with the clear's values; nothing is pending after.
  void write(const RenderTarget& target);

  bool active() const { return active_; }
  uint32_t colour() const { return colour_; }
  uint16_t depth() const { return depth_; }
  // Row y's written run [*left, *right] (left > right when none; only while active).
  void written(int y, int* left, int* right) const {
    *left = left_[y - y0_], *right = right_[y - y0_];
  }
  // For a path that draws [left, right] of row y from memory: the run's pending pixels
  // are filled first, and it counts as written.
  void take(int y, int left, int right, const RenderTarget& target);
  // take() for rows [y0, y1] of a box, widened to whole 2x2 quads (inclusive bounds).
  void take_quads(int x0, int y0, int x1, int y1, const RenderTarget& target);
  // A span wrote every pixel of [left, right] on row y (pending ones with the clear's
  // values where it did not draw them). A gap between this run and the row's written one
  // is filled, so each row's written pixels stay one run.
  void wrote(int y, int left, int right, const RenderTarget& target);

 private:
  int x0_, y0_, x1_, y1_;
  bool active_ = false;
  uint32_t colour_ = 0;
  uint16_t depth_ = 0;
  int left_[kTileHeight] = {}, right_[kTileHeight] = {};
};

}  // namespace d3d9
