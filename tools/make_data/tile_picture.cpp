// "image.bmp": a tile whose every mistake shows. A checker under a diagonal shading shows
// filtering and scale; a big letter F, an up arrow at the top right and a green dot at the
// top left show any flip or turn; a framed border shows the edges; a rainbow bar along
// the bottom shows channel order. Each pixel averages 4x4 samples, so edges are smooth.
#include <cmath>

#include "noise.h"
#include "pictures.h"

namespace make_data {
namespace {

struct Colour {
  double r, g, b;
};

Colour blend(Colour a, Colour b, double t) { return {mix(a.r, b.r, t), mix(a.g, b.g, t), mix(a.b, b.b, t)}; }

bool inside(double u, double v, double x0, double y0, double x1, double y1) { return u >= x0 && u < x1 && v >= y0 && v < y1; }

// The letter F as three boxes; `grow` widens them for the outline.
bool in_letter(double u, double v, double grow) {
  return inside(u, v, 0.28 - grow, 0.18 - grow, 0.40 + grow, 0.78 + grow) ||
         inside(u, v, 0.28 - grow, 0.18 - grow, 0.72 + grow, 0.30 + grow) ||
         inside(u, v, 0.28 - grow, 0.44 - grow, 0.60 + grow, 0.54 + grow);
}

// An arrow pointing up, centred at (0.83, 0.2).
bool in_arrow(double u, double v) {
  const double x = u - 0.83, y = v - 0.20;
  const bool head = y >= -0.09 && y < -0.01 && std::fabs(x) < (y + 0.09) * 0.75;
  const bool shaft = y >= -0.01 && y < 0.09 && std::fabs(x) < 0.022;
  return head || shaft;
}

Colour rainbow(double t) {
  const double h = t * 6;
  const int sector = int(h) % 6;
  const double f = h - std::floor(h);
  switch (sector) {
    case 0: return {1, f, 0};
    case 1: return {1 - f, 1, 0};
    case 2: return {0, 1, f};
    case 3: return {0, 1 - f, 1};
    case 4: return {f, 0, 1};
    default: return {1, 0, 1 - f};
  }
}

Colour sample(double u, double v) {
  const int cu = int(u * 8), cv = int(v * 8);
  Colour c = ((cu + cv) & 1) ? Colour{0.78, 0.67, 0.51} : Colour{0.92, 0.88, 0.78};
  const double shade = mix(1.0, 0.78, (u + v) / 2);
  c = {c.r * shade, c.g * shade, c.b * shade};
  if (inside(u, v, 0.08, 0.85, 0.92, 0.92)) c = rainbow((u - 0.08) / 0.84);
  if (in_letter(u, v, 0.014)) c = {0.12, 0.05, 0.05};
  if (in_letter(u, v, 0)) c = blend({0.78, 0.10, 0.14}, {0.95, 0.45, 0.20}, v);
  if (in_arrow(u, v)) c = {0.10, 0.25, 0.80};
  const double du = u - 0.11, dv = v - 0.11;
  if (du * du + dv * dv < 0.045 * 0.045) c = {0.10, 0.70, 0.20};
  const double edge = std::fmin(std::fmin(u, 1 - u), std::fmin(v, 1 - v));
  if (edge < 0.038 && edge >= 0.030) c = {0.97, 0.97, 0.97};
  if (edge < 0.030) c = {0.12, 0.12, 0.25};
  return c;
}

std::uint8_t to_byte(double v) {
  const double s = v * 255 + 0.5;
  return s <= 0 ? 0 : s >= 255 ? 255 : std::uint8_t(s);
}

}  // namespace

Pixels tile_picture() {
  constexpr int kSamples = 4;
  Pixels out(std::size_t(kTileSide) * kTileSide * 4);
  for (std::uint32_t y = 0; y < kTileSide; ++y)
    for (std::uint32_t x = 0; x < kTileSide; ++x) {
      Colour sum{0, 0, 0};
      for (int sy = 0; sy < kSamples; ++sy)
        for (int sx = 0; sx < kSamples; ++sx) {
          Colour c = sample((x + (sx + 0.5) / kSamples) / kTileSide, (y + (sy + 0.5) / kSamples) / kTileSide);
          sum = {sum.r + c.r, sum.g + c.g, sum.b + c.b};
        }
      const double n = kSamples * kSamples;
      std::uint8_t* o = &out[(std::size_t(y) * kTileSide + x) * 4];
      o[0] = to_byte(sum.b / n);
      o[1] = to_byte(sum.g / n);
      o[2] = to_byte(sum.r / n);
      o[3] = 255;
    }
  return out;
}

}  // namespace make_data
