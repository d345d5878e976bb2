/*
 * Turns a point and a seed into repeatable smooth noise. A hash gives each integer lattice point a
 * value, value_noise blends the eight values around the point, and fbm sums that over several
 * octaves. Nothing is kept between calls, so results depend on the arguments alone.
 */
#include "noise.h"

#include <cmath>

namespace make_data {
namespace {

// A lattice point's value: an integer hash (a 32-bit finaliser) mapped to [0, 1).
double lattice(std::int64_t x, std::int64_t y, std::int64_t z, std::uint32_t seed) {
  std::uint32_t h = seed * 0x9E3779B9u;
  h ^= std::uint32_t(x) * 0x85EBCA6Bu;
  h = (h ^ (h >> 15)) * 0x2C1B3C6Du;
  h ^= std::uint32_t(y) * 0xC2B2AE35u;
  h = (h ^ (h >> 13)) * 0x297A2D39u;
  h ^= std::uint32_t(z) * 0x27D4EB2Fu;
  h = (h ^ (h >> 16)) * 0x85EBCA6Bu;
  h ^= h >> 13;
  // Keeps the top 24 bits, so the largest result is 16777215/16777216, just below 1.
  return (h >> 8) / double(1u << 24);
}

double fade(double t) { return t * t * (3 - 2 * t); }

}  // namespace

double smoothstep(double edge0, double edge1, double x) {
  double t = (x - edge0) / (edge1 - edge0);
  t = t < 0 ? 0 : t > 1 ? 1 : t;
  return t * t * (3 - 2 * t);
}

double mix(double a, double b, double t) { return a + (b - a) * t; }

double value_noise(double x, double y, double z, std::uint32_t seed) {
  // floor, unlike a cast, rounds down below zero: -0.25 gives cell -1 and fraction 0.75.
  const double fx = std::floor(x), fy = std::floor(y), fz = std::floor(z);
  const std::int64_t ix = std::int64_t(fx), iy = std::int64_t(fy), iz = std::int64_t(fz);
  const double tx = fade(x - fx), ty = fade(y - fy), tz = fade(z - fz);
  double c[2][2];
  for (int dz = 0; dz < 2; ++dz)
    for (int dy = 0; dy < 2; ++dy)
      c[dz][dy] = mix(lattice(ix, iy + dy, iz + dz, seed), lattice(ix + 1, iy + dy, iz + dz, seed), tx);
  return mix(mix(c[0][0], c[0][1], ty), mix(c[1][0], c[1][1], ty), tz);
}

double fbm(double x, double y, double z, int octaves, std::uint32_t seed) {
  double sum = 0, weight = 0.5, total = 0;
  for (int i = 0; i < octaves; ++i) {
    sum += weight * value_noise(x, y, z, seed + std::uint32_t(i) * 101u);
    total += weight;
    x = x * 2 + 17.3;  // shifted so the octaves' lattices do not line up
    y = y * 2 - 9.1;
    z = z * 2 + 5.7;
    weight *= 0.5;
  }
  // Three octaves weigh 0.875 in total; `octaves` must be at least 1, or this is 0/0.
  return sum / total;
}

}  // namespace make_data
