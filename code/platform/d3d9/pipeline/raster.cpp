#include "platform/d3d9/pipeline/raster.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "platform/d3d9/pipeline/pixel_paths.h"
#include "platform/d3d9/pipeline/texel_spans.h"
#include "platform/d3d9/pipeline/tile_clear.h"

namespace d3d9 {
namespace {

int64_t floor_div(int64_t n, int64_t d) { return n >= 0 ? n / d : -((-n + d - 1) / d); }  // d > 0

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

// floor(c(y) / d) for c(y) = c + y * b on consecutive rows, without a division per row:
// c(y) = q * d + r with 0 <= r < d, and each row adds b = qb * d + rb.
struct RowQuotient {
  int64_t q = 0, r = 0, d = 1, qb = 0, rb = 0;
  RowQuotient() = default;
  RowQuotient(int64_t c, int64_t b, int64_t d)
      : q(floor_div(c, d)), r(c - q * d), d(d), qb(floor_div(b, d)), rb(b - qb * d) {}
  // Without a branch: whether the remainder carries changes from row to row.
  void next_row() {
    q += qb, r += rb;
    const int64_t carry = r >= d;
    q += carry, r -= d & -carry;
  }
};

// The triangle's covered pixels row by row, each row one span: an edge with x_step a
// bounds one side, c + a * x >= 0 from x = ceil(-c / a) when a > 0 and up to
// floor(c / -a) when a < 0, everywhere or nowhere when a = 0. The same integers as testing
// each pixel.
class RowSpans {
 public:
  RowSpans(const EdgeFunction* e, int y, int x0, int x1) : x0_(x0), x1_(x1) {
    for (int k = 0; k < 3; ++k) {
      const int64_t c = e[k].at_origin + int64_t(y) * e[k].y_step, a = e[k].x_step;
      if (a > 0) {
        left_[lefts_++] = RowQuotient(c, e[k].y_step, a);
      } else if (a < 0) {
        right_[rights_++] = RowQuotient(c, e[k].y_step, -a);
      } else {
        flat_[flats_][0] = c, flat_[flats_++][1] = e[k].y_step;
      }
    }
  }
  // Row y's span as [*left, *right] inside [x0, x1]; an empty row gives left = x1 + 1 and
  // right = x0 - 1, outside every span. Then moves to the next row.
  void take(int* left, int* right) {
    int64_t l = x0_, r = x1_;
    for (int k = 0; k < lefts_; ++k) l = std::max(l, -left_[k].q), left_[k].next_row();
    for (int k = 0; k < rights_; ++k) r = std::min(r, right_[k].q), right_[k].next_row();
    for (int k = 0; k < flats_; ++k) {
      if (flat_[k][0] < 0) r = l - 1;
      flat_[k][0] += flat_[k][1];
    }
    if (l > r) l = x1_ + 1, r = x0_ - 1;
    *left = int(l), *right = int(r);
  }

 private:
  int x0_, x1_;
  RowQuotient left_[3], right_[3];
  int64_t flat_[3][2] = {};  // c(y) and its step per row
  int lefts_ = 0, rights_ = 0, flats_ = 0;
};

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
  RowSpans spans(tri.edges, qy0, x0, x1);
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
