// Value noise over 2-D and 3-D lattices and its fractal sums. Only exactly rounded
// operations (+, *, /, floor) are used, so every machine computes the same pictures.
#pragma once

#include <cstdint>

namespace make_data {

double value_noise(double x, double y, double z, std::uint32_t seed);  // in [0, 1)
// Octaves of doubling frequency and halving weight, normalised back to [0, 1).
double fbm(double x, double y, double z, int octaves, std::uint32_t seed);

double smoothstep(double edge0, double edge1, double x);
double mix(double a, double b, double t);

}  // namespace make_data
