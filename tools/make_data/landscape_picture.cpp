// "background.jpg": sky above, ground below, so an upside-down background is obvious.
// A blue sky brightening towards the horizon with a sun and fractal clouds; a distant
// range of snow-capped mountains; green hills; a meadow darkening into earth at the bottom.
#include <cmath>

#include "noise.h"
#include "pictures.h"

namespace make_data {
namespace {

struct Colour {
  double r, g, b;
};

Colour blend(Colour a, Colour b, double t) { return {mix(a.r, b.r, t), mix(a.g, b.g, t), mix(a.b, b.b, t)}; }

Colour sample(double u, double v) {
  const double aspect = double(kLandscapeWidth) / kLandscapeHeight;
  const double x = u * aspect;
  Colour c = blend({0.16, 0.35, 0.68}, {0.76, 0.85, 0.93}, smoothstep(0.0, 0.55, v));
  // Sun with a soft glow.
  const double dx = x - 0.78 * aspect, dy = v - 0.17, d2 = dx * dx + dy * dy;
  c = blend(c, {1.0, 0.92, 0.75}, 0.55 / (1 + d2 / (0.07 * 0.07)));
  if (d2 < 0.04 * 0.04) c = {1.0, 0.97, 0.86};
  // Clouds, thinning towards the horizon.
  const double cloud = smoothstep(0.52, 0.78, fbm(x * 3.0, v * 7.0, 0.5, 6, 11)) * (1 - smoothstep(0.22, 0.45, v));
  c = blend(c, blend({0.78, 0.80, 0.86}, {0.99, 0.99, 1.0}, fbm(x * 3.0, v * 7.0 - 0.3, 0.5, 4, 12)), cloud);

  // Ridged noise makes sharp peaks; snow lies on what rises above the snow line.
  double peaks = 0, weight = 0.6;
  for (int i = 0; i < 4; ++i, weight *= 0.45) {
    const double n = 1 - std::fabs(2 * value_noise(x * 2.4 * (1 << i), 3.0, 1.0 + i, 21) - 1);
    peaks += weight * n * n;
  }
  const double ridge = 0.50 - 0.26 * peaks;
  if (v > ridge) {
    const double depth = (v - ridge) / 0.2;
    c = blend({0.45, 0.50, 0.62}, {0.32, 0.38, 0.50}, smoothstep(0, 1, depth));
    if (v < 0.37) c = blend({0.93, 0.94, 0.97}, c, smoothstep(0.35, 0.37, v));
  }
  const double hills = 0.56 + 0.06 * fbm(x * 1.6, 7.0, 2.0, 5, 31);
  if (v > hills) {
    const double grain = fbm(x * 60, v * 90, 3.0, 3, 41) - 0.5;
    c = blend({0.30, 0.52, 0.24}, {0.44, 0.34, 0.20}, smoothstep(0.68, 1.0, v));
    c = {c.r + grain * 0.12, c.g + grain * 0.16, c.b + grain * 0.08};
    if (v < hills + 0.004) c = blend(c, {0.20, 0.35, 0.16}, 0.6);  // the hills' rim
  }
  return c;
}

std::uint8_t to_byte(double v) {
  const double s = v * 255 + 0.5;
  return s <= 0 ? 0 : s >= 255 ? 255 : std::uint8_t(s);
}

}  // namespace

Pixels landscape_picture() {
  Pixels out(std::size_t(kLandscapeWidth) * kLandscapeHeight * 4);
  for (std::uint32_t y = 0; y < kLandscapeHeight; ++y)
    for (std::uint32_t x = 0; x < kLandscapeWidth; ++x) {
      Colour c = sample((x + 0.5) / kLandscapeWidth, (y + 0.5) / kLandscapeHeight);
      std::uint8_t* o = &out[(std::size_t(y) * kLandscapeWidth + x) * 4];
      o[0] = to_byte(c.b);
      o[1] = to_byte(c.g);
      o[2] = to_byte(c.r);
      o[3] = 255;
    }
  return out;
}

}  // namespace make_data
