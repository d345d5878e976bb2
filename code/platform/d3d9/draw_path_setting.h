// GLIMMER_D3D9_PATH: which path a new device draws on, read once when the device is made.
// "reference" draws every vertex, pixel and sample on the paths the others are checked
// against (pipeline/pixel_paths.h: the quad walk over the whole box, the reference
// interpreter, the per-lane sampler), so any picture can be redrawn on them and compared;
// "fast", the default, takes the fast paths wherever they apply.
#pragma once

#include <string_view>

namespace d3d9 {

// The variable's name, for messages and help.
inline constexpr const char kDrawPathVariable[] = "GLIMMER_D3D9_PATH";

// True with *reference set for "fast" or "reference"; false for any other text.
bool parse_draw_path(std::string_view text, bool* reference);

// Whether a device made now draws on the reference path: the variable's value, or the fast
// path when it is unset or empty. An unknown value is reported on stderr and gives the
// fast path.
bool reference_path_from_environment();

}  // namespace d3d9
