// Nearest-pixel stretch. Each target pixel takes the source pixel under its centre, so a
// 2x enlargement repeats every pixel exactly twice and equal sizes copy row by row.
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/window/layer.h"

namespace window {

void stretch_pixels(const std::uint32_t* source, int source_width, int source_height,
                    std::ptrdiff_t source_pitch_bytes, std::uint32_t* target, int target_width,
                    int target_height, std::ptrdiff_t target_pitch_bytes) {
  if (source_width <= 0 || source_height <= 0 || target_width <= 0 || target_height <= 0) return;
  const auto* source_bytes = reinterpret_cast<const unsigned char*>(source);
  auto* target_bytes = reinterpret_cast<unsigned char*>(target);
  if (source_width == target_width && source_height == target_height) {
    for (int y = 0; y < target_height; ++y) {
      std::memcpy(target_bytes + y * target_pitch_bytes, source_bytes + y * source_pitch_bytes,
                  static_cast<std::size_t>(target_width) * sizeof(std::uint32_t));
    }
    return;
  }
  // 64-bit products: (2x + 1) * width stays exact for any size a window can have.
  std::vector<int> source_column(static_cast<std::size_t>(target_width));
  for (int x = 0; x < target_width; ++x) {
    source_column[static_cast<std::size_t>(x)] =
        static_cast<int>((2 * static_cast<std::int64_t>(x) + 1) * source_width / (2 * static_cast<std::int64_t>(target_width)));
  }
  int previous_row = -1;
  for (int y = 0; y < target_height; ++y) {
    const auto source_row = static_cast<int>((2 * static_cast<std::int64_t>(y) + 1) * source_height /
                                             (2 * static_cast<std::int64_t>(target_height)));
    auto* to = reinterpret_cast<std::uint32_t*>(target_bytes + y * target_pitch_bytes);
    // An enlarged row repeats the one above it: copying it is cheaper than sampling again.
    if (source_row == previous_row) {
      std::memcpy(to, target_bytes + (y - 1) * target_pitch_bytes,
                  static_cast<std::size_t>(target_width) * sizeof(std::uint32_t));
      continue;
    }
    previous_row = source_row;
    const auto* from = reinterpret_cast<const std::uint32_t*>(source_bytes + source_row * source_pitch_bytes);
    for (int x = 0; x < target_width; ++x) to[x] = from[source_column[static_cast<std::size_t>(x)]];
  }
}

}  // namespace window
