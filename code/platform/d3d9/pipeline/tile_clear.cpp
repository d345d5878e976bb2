/*
 * Tracks, row by row, which pixels of a tile still owe a held-back clear, and fills them when they
 * are needed. Each row keeps one inclusive written run, and everything outside it is pending.
 * Drawing through take() or wrote() grows the run, and write() settles what is left and ends the
 * deferral. Fill ranges are half-open while runs are inclusive, hence the many + 1 terms.
 */
#include "platform/d3d9/pipeline/tile_clear.h"

#include <algorithm>
#include <cstring>
#include <cwchar>

namespace d3d9 {
namespace {

// The C library's fills use the widest stores the CPU has; the compiler's loop for
// std::fill is held to the baseline's 16 bytes. wchar_t is 32 bits here, so wmemset
// fills 32-bit pixels.
static_assert(sizeof(wchar_t) == sizeof(uint32_t));

void fill_colour(uint32_t* row, int count, uint32_t value) {
  if (count > 0) wmemset(reinterpret_cast<wchar_t*>(row), wchar_t(value), size_t(count));
}

void fill_depth(uint16_t* row, int count, uint16_t value) {
  // A negative count would turn into a huge size_t below.
  if (count <= 0) return;
  // memset repeats a single byte, so it serves only values whose two bytes match: 0xFFFF
  // qualifies, 0x1234 does not.
  if ((value >> 8) == (value & 0xFF)) {
    std::memset(row, value & 0xFF, size_t(count) * 2);
  } else {
    std::fill(row, row + count, value);
  }
}

// Fills [x0, x1) of one row. An empty or reversed range writes nothing, which take() relies on,
// and a target without a depth plane skips depth.
void fill(const RenderTarget& target, int y, int x0, int x1, bool colour, uint32_t colour_value, bool depth,
          uint16_t depth_value) {
  if (colour) fill_colour(target.colour + size_t(y) * target.colour_stride + x0, x1 - x0, colour_value);
  if (depth && target.depth) fill_depth(target.depth + size_t(y) * target.depth_stride + x0, x1 - x0, depth_value);
}

}  // namespace

void PendingClear::apply(const ClearRecord& clear, const RenderTarget& target, bool defer) {
  const bool whole = clear.x0 <= x0_ && clear.y0 <= y0_ && clear.x1 >= x1_ && clear.y1 >= y1_;
  if (defer && whole && clear.colour && (clear.depth || !target.depth)) {
    // A later whole clear replaces an earlier one, pixels written since included.
    active_ = true;
    colour_ = clear.colour_value, depth_ = clear.depth_value;
    // Left 1 and right 0 mark a row with nothing written.
    std::fill(std::begin(left_), std::end(left_), 1);
    std::fill(std::begin(right_), std::end(right_), 0);
    return;
  }
  // Pending pixels go to memory first, so that this clear lands on top of them and not the other
  // way round.
  write(target);
  const int x0 = std::max(x0_, clear.x0), y0 = std::max(y0_, clear.y0);
  const int x1 = std::min(x1_, clear.x1), y1 = std::min(y1_, clear.y1);
  if (x0 >= x1) return;
  for (int y = y0; y < y1; ++y)
    fill(target, y, x0, x1, clear.colour, clear.colour_value, clear.depth, clear.depth_value);
}

void PendingClear::write(const RenderTarget& target) {
  if (!active_) return;
  active_ = false;
  for (int y = y0_; y < y1_; ++y) {
    const int left = left_[y - y0_], right = right_[y - y0_];
    if (left > right) {
      fill(target, y, x0_, x1_, true, colour_, true, depth_);
    } else {
      // With a tile spanning [0, 64) and a run of [10, 20], this fills [0, 10) and then [21, 64).
      fill(target, y, x0_, left, true, colour_, true, depth_);
      fill(target, y, right + 1, x1_, true, colour_, true, depth_);
    }
  }
}

void PendingClear::take(int y, int left, int right, const RenderTarget& target) {
  if (!active_) return;
  const int l = left_[y - y0_], r = right_[y - y0_];
  if (l > r) {
    fill(target, y, left, right + 1, true, colour_, true, depth_);
  } else {
    // Only the parts outside the written run are filled, since pixels inside it may already be
    // drawn. For a run of [10, 20], taking [5, 25] fills [5, 10) and [21, 26); taking [30, 35]
    // fills just [30, 36), and wrote() then closes the gap.
    fill(target, y, left, std::min(right + 1, l), true, colour_, true, depth_);
    fill(target, y, std::max(left, r + 1), right + 1, true, colour_, true, depth_);
  }
  wrote(y, left, right, target);
}

void PendingClear::take_quads(int x0, int y0, int x1, int y1, const RenderTarget& target) {
  if (!active_) return;
  // Clearing the low bit rounds down to an even pixel and setting it rounds up to an odd one, so
  // [3, 6] becomes [2, 7]. Clamping to the tile keeps the row index within the run arrays.
  x0 = std::max(x0 & ~1, x0_), y0 = std::max(y0 & ~1, y0_);
  x1 = std::min(x1 | 1, x1_ - 1), y1 = std::min(y1 | 1, y1_ - 1);
  for (int y = y0; y <= y1; ++y) take(y, x0, x1, target);
}

// Does not test for an active clear itself, so callers must; take() does so before calling.
void PendingClear::wrote(int y, int left, int right, const RenderTarget& target) {
  int& l = left_[y - y0_];
  int& r = right_[y - y0_];
  if (l > r) {
    l = left, r = right;
    return;
  }
  // A row can record only one run, so a gap must be filled before merging or its pixels would
  // count as written without being so. A run of [10, 20] joined by [30, 35] fills [21, 30) and
  // becomes [10, 35].
  if (left > r + 1) fill(target, y, r + 1, left, true, colour_, true, depth_);
  if (right < l - 1) fill(target, y, right + 1, l, true, colour_, true, depth_);
  l = std::min(l, left), r = std::max(r, right);
}

}  // namespace d3d9
