// A probe of one pixel, for asking why it looks as it does. While a target pixel is set,
// every triangle that covers it, as the tile holding it is rasterised, is shaded once more
// for the quad holding the pixel on the reference path (whose results the fast paths match
// bit for bit) into a copy of that quad's stored colour and depth, and what that pixel's
// lane saw and made is recorded: its inputs, its outputs, what the merge stored. The
// device's own pixels are untouched. With no target set the rasteriser pays one relaxed
// load per triangle and tile.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/d3d9/pipeline/pipeline.h"

namespace d3d9 {

class PendingClear;

struct ProbedPixel {
  uint32_t draw = 0;  // the draw's place among those of its flush
  // What the pixel stage was: a program, or the fixed-function texture stages.
  std::shared_ptr<const ShaderProgram> program;
  std::shared_ptr<const PixelConstants> constants;
  FixedPixelSetup fixed;
  bool fixed_specular = false;
  bool fixed_texture_only = false;  // the coordinates are its only input rows
  SamplerSetup samplers[kSamplers];
  std::vector<InputRow> rows;  // what fills each input row
  std::vector<float> inputs;   // input rows as interpolated, slot * 4 + component
  std::vector<float> outputs;  // the program's output rows, slot * 4 + component
  float colour[4] = {};        // what reached the output merge, r g b a
  float depth = 0;             // before quantisation
  float face = 1;
  bool killed = false;
  bool stored = false;  // passed every test and was written
  uint32_t colour_before = 0, colour_after = 0;  // the stored 0xAARRGGBB
  uint16_t depth_before = 0, depth_after = 0;
};

// Process-wide: one pixel of whatever device rasterises.
void set_pixel_probe(int x, int y);
void clear_pixel_probe();
// What was recorded since the target was set or last taken, in rasterisation order.
std::vector<ProbedPixel> take_probed_pixels();

namespace probe_detail {
extern std::atomic<bool> armed;
}
inline bool pixel_probe_armed() { return probe_detail::armed.load(std::memory_order_relaxed); }

// The rasteriser's hook, before it draws the triangle over [x0, x1] x [y0, y1] (inclusive)
// of a tile whose clear may be held back.
void probe_triangle(const Frame& frame, const SetupTriangle& triangle, int x0, int y0, int x1, int y1,
                    const RenderTarget& target, const PendingClear& pending);

}  // namespace d3d9
