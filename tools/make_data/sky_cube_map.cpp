// "INCloudsCubemap.dds": a cloudy sky computed from each texel's direction alone, so the
// six faces meet without seams. The direction of a face texel follows the cube-face
// table: face, then (s, t) across it with t = 0 the first row in memory.
#include <cmath>

#include "noise.h"
#include "pictures.h"

namespace make_data {
namespace {

struct Vec {
  double x, y, z;
};

Vec normalise(Vec v) {
  const double n = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
  return {v.x / n, v.y / n, v.z / n};
}

// sc and tc in -1..1 across face f (0..5 = +X, -X, +Y, -Y, +Z, -Z).
Vec face_direction(int f, double sc, double tc) {
  switch (f) {
    case 0: return {1, -tc, -sc};
    case 1: return {-1, -tc, sc};
    case 2: return {sc, 1, tc};
    case 3: return {sc, -1, -tc};
    case 4: return {sc, -tc, 1};
    default: return {-sc, -tc, -1};
  }
}

struct Colour {
  double r, g, b;
};

Colour blend(Colour a, Colour b, double t) { return {mix(a.r, b.r, t), mix(a.g, b.g, t), mix(a.b, b.b, t)}; }

Colour sky(Vec d) {
  const double e = d.y;
  Colour c = e >= 0 ? blend({0.80, 0.87, 0.95}, {0.20, 0.42, 0.78}, smoothstep(0.0, 0.65, e))
                    : blend({0.66, 0.70, 0.75}, {0.28, 0.32, 0.38}, smoothstep(0.0, 0.5, -e));
  const Vec sun = normalise({0.45, 0.50, 0.74});
  double glow = std::fmax(0.0, d.x * sun.x + d.y * sun.y + d.z * sun.z);
  for (int i = 0; i < 6; ++i) glow *= glow;  // glow^64
  c = blend(c, {1.0, 0.94, 0.80}, 0.7 * glow);
  const double cover = smoothstep(0.47, 0.70, fbm(d.x * 3.2 + 11, d.y * 3.2, d.z * 3.2, 6, 7)) *
                       smoothstep(-0.08, 0.18, e);
  // Cloud tops facing the sun are lit; the sample a little towards it says how much.
  const double lit = fbm(d.x * 3.2 + 11 + sun.x * 0.12, d.y * 3.2 + sun.y * 0.12, d.z * 3.2 + sun.z * 0.12, 6, 7);
  const Colour cloud = blend({0.56, 0.58, 0.66}, {0.98, 0.98, 1.0}, smoothstep(0.35, 0.75, lit));
  return blend(c, cloud, cover * 0.92);
}

std::uint8_t to_byte(double v) {
  const double s = v * 255 + 0.5;
  return s <= 0 ? 0 : s >= 255 ? 255 : std::uint8_t(s);
}

}  // namespace

std::vector<Pixels> sky_cube_faces() {
  std::vector<Pixels> faces;
  for (int f = 0; f < 6; ++f) {
    Pixels out(std::size_t(kSkyFaceSide) * kSkyFaceSide * 4);
    for (std::uint32_t y = 0; y < kSkyFaceSide; ++y)
      for (std::uint32_t x = 0; x < kSkyFaceSide; ++x) {
        const double sc = 2 * (x + 0.5) / kSkyFaceSide - 1, tc = 2 * (y + 0.5) / kSkyFaceSide - 1;
        Colour c = sky(normalise(face_direction(f, sc, tc)));
        std::uint8_t* o = &out[(std::size_t(y) * kSkyFaceSide + x) * 4];
        o[0] = to_byte(c.b);
        o[1] = to_byte(c.g);
        o[2] = to_byte(c.r);
        o[3] = 255;
      }
    faces.push_back(std::move(out));
  }
  return faces;
}

}  // namespace make_data
